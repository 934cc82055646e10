/*
 * Reads overnight coupon conventions from JSON text and compares them with values built in code.
 * One table covers records that must be accepted, with left-out keys filled in, and another the
 * exact messages for refused ones. The last test guards equality and hashing, which the first also
 * relies on when it compares what was read with what was expected.
 */
#include "core/overnight_coupon_conventions.hpp"

#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using OCC = OvernightCouponConventions;

TEST(OvernightCouponConventions, RecordsFillLeftOutKeysWithTheDefaults) {
    struct Case {
        const char* text;
        OCC expected;
    };
    // A key the type does not know, here "other", is ignored and does not fail the read. A
    // lookback of -1 is accepted as it stands, unlike a negative lockout.
    const Case cases[] = {
        {"{}", OCC{}},
        {R"({"lookback_days": 2})", OCC{OvernightAveraging::Compound, 2, 0, false, false}},
        {R"({"averaging": "Simple", "lockout_days": 3, "observation_shift": true, "other": 1})",
         OCC{OvernightAveraging::Simple, 0, 3, true, false}},
        {R"({"compound_spread_daily": true, "lookback_days": -1})",
         OCC{OvernightAveraging::Compound, -1, 0, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = from_json_text<OCC>(c.text);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, c.expected);
        EXPECT_EQ(std::hash<OCC>{}(*read), std::hash<OCC>{}(c.expected));
    }
}

TEST(OvernightCouponConventions, RecordsRefuseWrongNamesAndTypes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Variant names are case-sensitive, the lockout is read as an unsigned integer, and 1 does not
    // pass for true. Each message starts with the key at fault.
    const Case cases[] = {
        {R"({"averaging": "simple"})", "averaging: unknown variant `simple`, expected `Compound` or `Simple`"},
        {R"({"lockout_days": -1})", "lockout_days: invalid value: integer `-1`, expected u64"},
        {R"({"observation_shift": 1})", "observation_shift: invalid type: integer `1`, expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = from_json_text<OCC>(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().detail(), c.message);
    }
}

TEST(OvernightCouponConventions, EqualityAndHashSeeEveryField) {
    const OCC base{};
    // Each entry differs from the default in exactly one field, so a field left out of the
    // comparison or the hash fails on its own line of the table.
    const OCC changed[] = {
        {OvernightAveraging::Simple, 0, 0, false, false}, {OvernightAveraging::Compound, 1, 0, false, false},
        {OvernightAveraging::Compound, 0, 1, false, false}, {OvernightAveraging::Compound, 0, 0, true, false},
        {OvernightAveraging::Compound, 0, 0, false, true},
    };
    for (const OCC& c : changed) {
        SCOPED_TRACE(c.debug());
        EXPECT_NE(c, base);
        EXPECT_NE(std::hash<OCC>{}(c), std::hash<OCC>{}(base));
    }
}

}  // namespace
}  // namespace ravelind
