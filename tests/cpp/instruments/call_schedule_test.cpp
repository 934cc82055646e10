/*
 * Checks how bond call dates and pricing inputs are accepted, first as values and then as JSON
 * text. Entries are built by two small helpers and pass through validate(), or through
 * sorted_call_schedule(), which orders a list and refuses overlapping windows. The JSON tests show
 * that parsing and validation are separate steps: text with a negative strike or a zero price
 * still parses, so code that reads records has to validate them afterwards. Several tests walk a
 * table of inputs paired with the exact error text, so rewording a message breaks them.
 */
#include "instruments/fixedincome/call_schedule.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// An entry with no end date counts as its start date alone, not as open-ended: in the overlap
// table below, a call on 2031-01-01 does not collide with one on 2032-01-01.
CallScheduleEntry call(Date start, double strike = 100.0) { return {start, std::nullopt, strike}; }
// Both ends belong to the window, so giving the same date twice makes a valid window of one day.
CallScheduleEntry window(Date start, Date end, double strike = 100.0) { return {start, end, strike}; }

TEST(CallScheduleEntry, ValidatesWindowOrderBeforeStrike) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CallScheduleEntry entry;
        const char* error;  // null: valid
    };
    // The row with strike -1.0 breaks both rules, as its end is also one day before its start, and
    // it expects the window message; that row fixes the order of the two checks. Above zero there
    // is no minimum strike: 1e-300 passes, while 0 and -0 are both refused and keep their sign in
    // the message.
    const Case cases[] = {
        {window(d(2030, 6, 30), d(2030, 6, 30)), nullptr},
        {call(d(2030, 6, 30), 1e-300), nullptr},
        {call(d(2030, 6, 30), 101.25), nullptr},
        {window(d(2030, 6, 30), d(2030, 6, 29), -1.0), "Bond call window end date must not precede its start date"},
        {call(d(2030, 6, 30), 0.0), "Bond call strike must be finite and positive, got 0"},
        {call(d(2030, 6, 30), -0.0), "Bond call strike must be finite and positive, got -0"},
        {call(d(2030, 6, 30), -100.0), "Bond call strike must be finite and positive, got -100"},
        {call(d(2030, 6, 30), -1e-7), "Bond call strike must be finite and positive, got -0.0000001"},
        {call(d(2030, 6, 30), inf), "Bond call strike must be finite and positive, got inf"},
        {call(d(2030, 6, 30), -inf), "Bond call strike must be finite and positive, got -inf"},
        {call(d(2030, 6, 30), nan), "Bond call strike must be finite and positive, got NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_json_text(c.entry));
        const auto r = c.entry.validate();
        if (!c.error) {
            // GoogleTest evaluates the streamed text only when the expectation fails, so error()
            // is not called on a successful result.
            EXPECT_TRUE(r.has_value()) << r.error().to_string();
            continue;
        }
        // An assertion rather than an expectation, because the next lines read an error that a
        // successful result would not hold.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(r.error().detail(), c.error);
    }
}

TEST(CallSchedule, SortsByStartDateBeforeTestingOverlap) {
    const char* overlap = "Bond call schedule contains overlapping inclusive windows";
    struct Case {
        const char* name;
        std::vector<CallScheduleEntry> entries;
        bool overlaps;
    };
    // Because both ends count, a window to 2030-06-30 collides with a call on 2030-06-30 but not
    // with one on 2030-07-01. In the last row, comparing neighbours in the given order could miss
    // the clash between the first and third entries; after sorting, the window from 2030-01-01 to
    // 2030-03-01 stands directly before the call on 2030-03-01.
    const Case cases[] = {
        {"empty", {}, false},
        {"one entry", {call(d(2030, 1, 1))}, false},
        {"window ends the day before the next call", {window(d(2030, 1, 1), d(2030, 6, 30)), call(d(2030, 7, 1))},
         false},
        {"window ends on the next call", {window(d(2030, 1, 1), d(2030, 6, 30)), call(d(2030, 6, 30))}, true},
        {"two calls on one day", {call(d(2031, 1, 15)), call(d(2031, 1, 15), 101.0)}, true},
        {"reverse order, disjoint", {call(d(2032, 1, 1)), call(d(2031, 1, 1)), window(d(2030, 1, 1), d(2030, 12, 31))},
         false},
        // Out of order, the window only overlaps the call once both are sorted.
        {"reverse order, overlapping", {call(d(2030, 3, 1)), call(d(2031, 1, 1)), window(d(2030, 1, 1), d(2030, 3, 1))},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = sorted_call_schedule(c.entries);
        if (c.overlaps) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().tag(), ErrorKind::InvalidValue);
            EXPECT_EQ(r.error().detail(), overlap);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        // Sorting must not drop or merge entries. For the empty list this is the whole check,
        // since the loop below has no pair to compare.
        ASSERT_EQ(r->size(), c.entries.size());
        // Strictly less, not less or equal: two entries with the same start date would share that
        // day and be refused as overlapping.
        for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT((*r)[i - 1].start_date, (*r)[i].start_date);
    }
}

TEST(CallSchedule, SortIsStableAndKeepsEveryEntry) {
    // The later call is given first, and the two entries differ in strike and end date. Comparing
    // whole entries afterwards shows that these values moved together with their start dates.
    const auto r = sorted_call_schedule({call(d(2031, 1, 1), 102.0), window(d(2030, 1, 1), d(2030, 6, 1), 101.0)});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0], window(d(2030, 1, 1), d(2030, 6, 1), 101.0));
    EXPECT_EQ((*r)[1], call(d(2031, 1, 1), 102.0));
}

TEST(CallScheduleEntryRecord, ReadsEitherStartNameAndWritesThreeKeys) {
    // With `date` as the start name and no `end_date` key at all, the entry equals one built
    // without an end.
    const auto by_date = from_json_text<CallScheduleEntry>(R"({"date": "2030-07-01", "strike": 100.5})");
    ASSERT_TRUE(by_date.has_value()) << by_date.error().to_string();
    EXPECT_EQ(*by_date, call(d(2030, 7, 1), 100.5));
    const auto by_start =
        from_json_text<CallScheduleEntry>(R"({"strike": 100, "end_date": null, "start_date": "2030-07-01"})");
    ASSERT_TRUE(by_start.has_value()) << by_start.error().to_string();
    EXPECT_EQ(*by_start, call(d(2030, 7, 1), 100.0));
    // The output does not depend on the input's form: the keys come in a fixed order although
    // `strike` was read first, a missing end is written as null, and the whole number 100 is
    // written as 100.0.
    EXPECT_EQ(to_json_text(*by_start), R"({"start_date":"2030-07-01","end_date":null,"strike":100.0})");
    const auto w = window(d(2030, 1, 1), d(2030, 6, 30), 99.5);
    EXPECT_EQ(to_json_text(w), R"({"start_date":"2030-01-01","end_date":"2030-06-30","strike":99.5})");
    // Goes through the JSON value instead of text, so a window has to survive the round trip with
    // its end date intact.
    EXPECT_EQ(from_json<CallScheduleEntry>(to_json(w)).value(), w);
    // Reading does not validate.
    EXPECT_TRUE(from_json_text<CallScheduleEntry>(R"({"date": "2030-07-01", "strike": -5})").has_value());
}

TEST(CallScheduleEntryRecord, RefusesMissingDuplicateAndUnknownKeys) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"end_date": null})", "missing field `start_date`"},
        {R"({"strike": 100})", "missing field `start_date`"},
        {R"({"date": "2030-07-01"})", "missing field `strike`"},
        {R"({"date": "2030-07-01", "start_date": "2030-07-01", "strike": 100})", "duplicate field `start_date`"},
        {R"({"start_date": "2030-07-01", "date": "2030-08-01", "strike": 100})", "duplicate field `start_date`"},
        {R"({"date": "2030-07-01", "strike": 100, "notional": 1})",
         "unknown field `notional`, expected one of `date`, `start_date`, `end_date`, `strike`"},
        {R"({"Date": "2030-07-01", "strike": 100})",
         "unknown field `Date`, expected one of `date`, `start_date`, `end_date`, `strike`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<CallScheduleEntry>(c.json);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::Deserialization);
        EXPECT_EQ(r.error().detail(), c.error);
    }
}

TEST(BondPricingAnchor, PricesMustBePositiveAndEveryAnchorFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only the two prices have to be positive; a spread may be zero or negative, as -0.002 and
    // -0.5 show. A NaN price reports the finiteness message and not the positivity one, so a
    // caller can tell the two failures apart.
    const struct {
        BondPricingAnchor anchor;
        const char* error;
    } cases[] = {
        {BondPricingAnchor::clean_price(99.5), nullptr},
        {BondPricingAnchor::dirty_price(1e-9), nullptr},
        {BondPricingAnchor::z_spread(-0.002), nullptr},
        {BondPricingAnchor::z_spread(0.0), nullptr},
        {BondPricingAnchor::oas(-0.5), nullptr},
        {BondPricingAnchor::clean_price(0.0), "Clean and dirty bond prices must be positive"},
        {BondPricingAnchor::dirty_price(-1.0), "Clean and dirty bond prices must be positive"},
        {BondPricingAnchor::clean_price(nan), "Bond pricing anchor must be finite"},
        {BondPricingAnchor::dirty_price(inf), "Bond pricing anchor must be finite"},
        {BondPricingAnchor::z_spread(nan), "Bond pricing anchor must be finite"},
        {BondPricingAnchor::oas(-inf), "Bond pricing anchor must be finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_json_text(c.anchor));
        const auto r = c.anchor.validate();
        if (!c.error) {
            EXPECT_TRUE(r.has_value());
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(r.error().detail(), c.error);
    }
}

TEST(BondPricingAnchorRecord, OneKeyMapOfTheVariantName) {
    const BondPricingAnchor anchors[] = {BondPricingAnchor::clean_price(99.5), BondPricingAnchor::dirty_price(101.0),
                                         BondPricingAnchor::z_spread(-0.002), BondPricingAnchor::oas(0.0075)};
    // These names are the stored format and are matched by case, `OAS` included. Each text sits at
    // the index of its anchor above, so a new variant needs an entry in both arrays and a larger
    // loop bound.
    const char* texts[] = {R"({"CleanPrice":99.5})", R"({"DirtyPrice":101.0})", R"({"ZSpread":-0.002})",
                           R"({"OAS":0.0075})"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(to_json_text(anchors[i]), texts[i]);
        EXPECT_EQ(from_json_text<BondPricingAnchor>(texts[i]).value(), anchors[i]);
    }
    // Reading does not validate.
    EXPECT_EQ(from_json_text<BondPricingAnchor>(R"({"CleanPrice": 0})").value(), BondPricingAnchor::clean_price(0));

    // The detail starts with the key at which reading failed, then a colon and the reason. A
    // number inside quotes is not converted: "99.5" is refused as a string.
    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"cleanprice": 99.5})",
         "cleanprice: unknown variant `cleanprice`, expected one of `CleanPrice`, `DirtyPrice`, `ZSpread`, `OAS`"},
        {R"({"Oas": 0.01})", "Oas: unknown variant `Oas`, expected one of `CleanPrice`, `DirtyPrice`, `ZSpread`, `OAS`"},
        {R"({"CleanPrice": "99.5"})", "CleanPrice: invalid type: string \"99.5\", expected f64"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<BondPricingAnchor>(c.json);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().detail(), c.error);
    }
    // Exactly one key is allowed, since two would leave it open which anchor is meant. A bare
    // variant name is refused too, as it carries no value.
    EXPECT_FALSE(from_json_text<BondPricingAnchor>(R"({"CleanPrice": 99.5, "OAS": 0.01})").has_value());
    EXPECT_FALSE(from_json_text<BondPricingAnchor>(R"("CleanPrice")").has_value());
}

}  // namespace
}  // namespace ravelind
