/*
 * Checks the JSON form of the prepayment model configuration in both directions. Good texts are
 * parsed, compared with a value built in code and written back; bad texts must fail as
 * deserialization errors that name the cause.
 */
#include "core/prepayment_model_configuration.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

TEST(PrepaymentModelConfigurationRecord, ReadsEachVariantAndWritesItBack) {
    // The written text is not always the input. In the refinancing case the keys come back in a
    // fixed order, the integer 2 becomes 2.0 and the unknown key x is dropped.
    const struct {
        const char* json;
        PrepaymentModelConfiguration expected;
        const char* written;
    } cases[] = {
        {R"("None")", PrepaymentModelConfiguration(), R"("None")"},
        {R"({"Cpr": 0.03})", PrepaymentModelConfiguration::cpr(0.03), R"({"Cpr":0.03})"},
        {R"({"CprCurve": [["2025-01-01", 0.02], ["2026-01-01", 0.04]]})",
         PrepaymentModelConfiguration::cpr_curve({{d(2025, 1, 1), 0.02}, {d(2026, 1, 1), 0.04}}),
         R"({"CprCurve":[["2025-01-01",0.02],["2026-01-01",0.04]]})"},
        {R"({"CprCurve": []})", PrepaymentModelConfiguration::cpr_curve({}), R"({"CprCurve":[]})"},
        {R"({"Refinancing": {"maximum_cpr": 0.1, "base_cpr": 0.02, "incentive_multiplier": 2, "x": 1}})",
         PrepaymentModelConfiguration::refinancing({0.02, 2.0, 0.1}),
         R"({"Refinancing":{"base_cpr":0.02,"incentive_multiplier":2.0,"maximum_cpr":0.1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<PrepaymentModelConfiguration>(c.json);
        // Stops this test at the first text that fails to parse, since the lines below dereference
        // the result.
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(to_json_text(*r), c.written);
    }
}

TEST(PrepaymentModelConfigurationRecord, RefusesBareDataVariantsAndMalformedPoints) {
    // A variant that carries data cannot be given as a bare name, variant names are
    // case-sensitive, and a curve point must be an array of exactly two entries, not an object.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"("Cpr")", "invalid type: unit variant, expected newtype variant"},
        {R"("none")", "unknown variant `none`"},
        {R"({"CprCurve": [["2025-01-01"]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"CprCurve": [["2025-01-01", 0.02, 3]]})", "invalid length 3, expected a tuple of size 2"},
        {R"({"CprCurve": [{"date": "2025-01-01", "cpr": 0.02}]})", "expected a tuple of size 2"},
        {R"({"Refinancing": {"base_cpr": 0.02, "maximum_cpr": 0.1}})", "missing field `incentive_multiplier`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<PrepaymentModelConfiguration>(c.json);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::Deserialization);
        // Looks for the cause anywhere in the detail, so text around it does not matter.
        EXPECT_NE(r.error().detail().find(c.error), std::string::npos) << r.error().detail();
    }
}

}  // namespace
}  // namespace ravelind
