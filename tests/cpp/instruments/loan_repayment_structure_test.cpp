/*
 * Checks the JSON form of a loan's repayment structure in both directions. Text is parsed to a
 * value, compared with the expected one and written back, so that each accepted spelling is tied
 * to one written form. Refused text must give a Deserialization error that names the problem.
 */
#include "instruments/fixedincome/loan_repayment_structure.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

// Reading accepts more than writing produces: {"Bullet": null} comes back as plain "Bullet", and
// the extra "note" key is lost. A fraction of 1.5 passes through, so code that needs a range must
// check it after reading.
TEST(LoanRepaymentStructureRecord, ReadsEachVariantAndWritesItBack) {
    const struct {
        const char* json;
        LoanRepaymentStructure expected;
        const char* written;
    } cases[] = {
        {R"("Bullet")", LoanRepaymentStructure::bullet(), R"("Bullet")"},
        {R"("French")", LoanRepaymentStructure::french(), R"("French")"},
        {R"({"Bullet": null})", LoanRepaymentStructure::bullet(), R"("Bullet")"},
        {R"({"Balloon": {"residual_fraction": 0.25}})", LoanRepaymentStructure::balloon(0.25),
         R"({"Balloon":{"residual_fraction":0.25}})"},
        // Unknown keys inside Balloon are ignored; the range is not read's business.
        {R"({"Balloon": {"residual_fraction": 1.5, "note": "x"}})", LoanRepaymentStructure::balloon(1.5),
         R"({"Balloon":{"residual_fraction":1.5}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<LoanRepaymentStructure>(c.json);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(to_json_text(*r), c.written);
    }
}

// Names are case-sensitive, and Balloon needs an object because it carries data.
TEST(LoanRepaymentStructureRecord, RefusesOtherNamesAndABalloonWithoutItsFraction) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"("bullet")", "unknown variant `bullet`, expected one of `Bullet`, `French`, `Balloon`"},
        {R"("Balloon")", "invalid type: unit variant, expected struct variant"},
        {R"({"Balloon": {}})", "missing field `residual_fraction`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<LoanRepaymentStructure>(c.json);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::Deserialization);
        // Looks for the message inside the detail, which may hold more text around it.
        EXPECT_NE(r.error().detail().find(c.error), std::string::npos) << r.error().detail();
    }
}

}  // namespace
}  // namespace ravelind
