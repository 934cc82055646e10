/*
 * Checks how an overnight coupon splits its accrual period into daily observations and turns their
 * fixings into one rate. A table over the 2025-01-20 holiday pins the windows, weights, lockout
 * mapping and due fixings for each convention. The rate tests then give such coupons a discount
 * curve for future days and a fixing source for past ones. The overnight conventions have to be
 * set before a coupon is asked for its due fixings or its rate, because a coupon without them
 * refuses both.
 */
#include "instruments/cashflows/floating_rate_coupon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "indices/rate_index_details.hpp"

namespace ravelind {
namespace {

Date jan(unsigned d) { return Date::from_ymd(2025, 1, d); }
Date ymd(int y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d); }

using OCC = OvernightCouponConventions;

// SOFR coupons over Martin Luther King Day (Monday 2025-01-20), paying on 01-23.
FloatingRateCoupon<double> sofr_coupon(const Date& start, const OCC& conventions, double spread = 0.0) {
    FloatingRateCoupon<double> coupon(MarketIndex::Kind::SOFR, start, jan(23), jan(23), 100.0, spread);
    // An ASSERT macro cannot stand in a function that returns a value, so a refusal is only
    // recorded here and the test goes on.
    EXPECT_TRUE(coupon.set_overnight_conventions(conventions));
    return coupon;
}

struct Window {
    Date start;
    Date end;
    int weight_days;  // Actual360 weight, in days
};

// A fixing is due once the evaluation date is later than its own date, so on 01-17 the fixing of
// 01-16 is due and that of 01-17 is not.
struct DueCase {
    Date evaluation;
    std::vector<Date> due;
};

struct MappingCase {
    const char* name;
    Date accrual_start;
    OCC conventions;
    std::vector<Window> windows;
    std::vector<std::size_t> observed;  // the window each period uses
    std::vector<DueCase> due;
};

// The fields by position are averaging, lookback days, lockout days, observation shift and spread
// compounding. The defaults are expected to mean daily compounding with nothing else switched on.
const OCC plain{};
const OCC lookback2{OvernightAveraging::Compound, 2, 0, false, false};
const OCC lockout2{OvernightAveraging::Compound, 0, 2, false, false};
const OCC lookback2_shift{OvernightAveraging::Compound, 2, 0, true, false};
const OCC lookback2_lockout1{OvernightAveraging::Compound, 2, 1, false, false};
// Without a lookback the shift changes nothing for a start on a business day. From Saturday 01-18
// it makes the first weight 4 days, Friday to Tuesday, where plain gives 3.
const OCC shift_alone{OvernightAveraging::Compound, 0, 0, true, false};

// Without a shift the weights follow the accrual days while the observations move back. With
// lookback 2 from 01-16, the second period accrues from 01-17 to 01-21 and weighs 4 days, although
// it reads the fixing of 01-15, whose window is one day long. With the shift the weight is the
// length of the observed window, so the 4 days move to the last period, which observes 01-17. A
// lockout leaves windows and weights alone and changes which window is read.
const MappingCase mapping_cases[] = {
    // Thursday 2025-01-16 to Thursday 2025-01-23: business days 16, 17, 21, 22.
    {"plain", jan(16), plain,
     {{jan(16), jan(17), 1}, {jan(17), jan(21), 4}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 1, 2, 3},
     {{jan(10), {}}, {jan(16), {}}, {jan(17), {jan(16)}}, {jan(22), {jan(16), jan(17), jan(21)}},
      {jan(24), {jan(16), jan(17), jan(21), jan(22)}}}},
    {"lookback 2", jan(16), lookback2,
     {{jan(14), jan(15), 1}, {jan(15), jan(16), 4}, {jan(16), jan(17), 1}, {jan(17), jan(21), 1}},
     {0, 1, 2, 3},
     {{jan(10), {}}, {jan(16), {jan(14), jan(15)}}, {jan(17), {jan(14), jan(15), jan(16)}},
      {jan(22), {jan(14), jan(15), jan(16), jan(17)}}, {jan(24), {jan(14), jan(15), jan(16), jan(17)}}}},
    {"lockout 2", jan(16), lockout2,
     {{jan(16), jan(17), 1}, {jan(17), jan(21), 4}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 1, 1, 1},
     {{jan(10), {}}, {jan(16), {}}, {jan(17), {jan(16)}}, {jan(22), {jan(16), jan(17)}},
      {jan(24), {jan(16), jan(17)}}}},
    {"lookback 2 with shift", jan(16), lookback2_shift,
     {{jan(14), jan(15), 1}, {jan(15), jan(16), 1}, {jan(16), jan(17), 1}, {jan(17), jan(21), 4}},
     {0, 1, 2, 3},
     {{jan(10), {}}, {jan(16), {jan(14), jan(15)}}, {jan(17), {jan(14), jan(15), jan(16)}},
      {jan(24), {jan(14), jan(15), jan(16), jan(17)}}}},
    {"lookback 2 with lockout 1", jan(16), lookback2_lockout1,
     {{jan(14), jan(15), 1}, {jan(15), jan(16), 4}, {jan(16), jan(17), 1}, {jan(17), jan(21), 1}},
     {0, 1, 2, 2},
     {{jan(10), {}}, {jan(16), {jan(14), jan(15)}}, {jan(17), {jan(14), jan(15), jan(16)}},
      {jan(24), {jan(14), jan(15), jan(16)}}}},
    {"shift alone", jan(16), shift_alone,
     {{jan(16), jan(17), 1}, {jan(17), jan(21), 4}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 1, 2, 3},
     {{jan(16), {}}, {jan(17), {jan(16)}}, {jan(24), {jan(16), jan(17), jan(21), jan(22)}}}},
    // Saturday 2025-01-18: the first observation is Friday 01-17; without a
    // shift its weight runs from the Saturday.
    {"Saturday plain", jan(18), plain,
     {{jan(17), jan(21), 3}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 1, 2},
     {{jan(10), {}}, {jan(17), {}}, {jan(18), {jan(17)}}, {jan(22), {jan(17), jan(21)}},
      {jan(24), {jan(17), jan(21), jan(22)}}}},
    {"Saturday lookback 2", jan(18), lookback2,
     {{jan(15), jan(16), 3}, {jan(16), jan(17), 1}, {jan(17), jan(21), 1}},
     {0, 1, 2},
     {{jan(10), {}}, {jan(17), {jan(15), jan(16)}}, {jan(18), {jan(15), jan(16), jan(17)}},
      {jan(24), {jan(15), jan(16), jan(17)}}}},
    {"Saturday lockout 2", jan(18), lockout2,
     {{jan(17), jan(21), 3}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 0, 0},
     {{jan(17), {}}, {jan(18), {jan(17)}}, {jan(24), {jan(17)}}}},
    {"Saturday lookback 2 with shift", jan(18), lookback2_shift,
     {{jan(15), jan(16), 1}, {jan(16), jan(17), 1}, {jan(17), jan(21), 4}},
     {0, 1, 2},
     {{jan(17), {jan(15), jan(16)}}, {jan(24), {jan(15), jan(16), jan(17)}}}},
    {"Saturday lookback 2 with lockout 1", jan(18), lookback2_lockout1,
     {{jan(15), jan(16), 3}, {jan(16), jan(17), 1}, {jan(17), jan(21), 1}},
     {0, 1, 1},
     {{jan(17), {jan(15), jan(16)}}, {jan(24), {jan(15), jan(16)}}}},
    {"Saturday shift alone", jan(18), shift_alone,
     {{jan(17), jan(21), 4}, {jan(21), jan(22), 1}, {jan(22), jan(23), 1}},
     {0, 1, 2},
     {{jan(17), {}}, {jan(18), {jan(17)}}, {jan(24), {jan(17), jan(21), jan(22)}}}},
};

// A lockout shows in two results: lockout_observation points late periods to an earlier window,
// and overnight_fixing_dates leaves out the fixings that are then not read.
TEST(OvernightPeriods, ObservationWindowsWeightsAndDueFixings) {
    for (const MappingCase& c : mapping_cases) {
        SCOPED_TRACE(c.name);
        const auto coupon = sofr_coupon(c.accrual_start, c.conventions);
        auto periods = coupon.overnight_periods(c.conventions);
        ASSERT_TRUE(periods) << periods.error().to_string();
        ASSERT_EQ(periods->size(), c.windows.size());
        for (std::size_t i = 0; i < c.windows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "period " << i);
            EXPECT_EQ((*periods)[i].observation_start, c.windows[i].start);
            EXPECT_EQ((*periods)[i].observation_end, c.windows[i].end);
            EXPECT_DOUBLE_EQ((*periods)[i].accrual_fraction, c.windows[i].weight_days / 360.0);
            // The index is capped at the last unlocked period. With 4 periods and a lockout of 2
            // the cap is 4 - 2 - 1 = 1, giving 0, 1, 1, 1; the 3 periods from Saturday give 0, 0,
            // 0.
            EXPECT_EQ(lockout_observation(i, periods->size(), c.conventions.lockout_days), c.observed[i]);
        }
        for (const DueCase& d : c.due) {
            SCOPED_TRACE(testing::Message() << "evaluated on " << d.evaluation.to_string());
            auto due = coupon.overnight_fixing_dates(d.evaluation);
            ASSERT_TRUE(due);
            EXPECT_EQ(*due, d.due);
        }
    }
}

// The number of periods must be greater than the lockout, so that one fixing is left to repeat.
// This also refuses a coupon with no periods under a lockout of 0, since 0 is not less than 0.
TEST(OvernightPeriods, Refusals) {
    // One business day (Friday to Tuesday over the holiday weekend) cannot be locked out.
    FloatingRateCoupon<double> one_day(MarketIndex::Kind::SOFR, jan(17), jan(21), jan(21), 1.0, 0.0);
    auto locked = one_day.overnight_periods({OvernightAveraging::Compound, 0, 1, false, false});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().detail(), "Overnight lockout must be shorter than the coupon");
    EXPECT_EQ(one_day.overnight_periods(plain)->size(), 1u);
    // An empty accrual period on a business day gives no period either.
    FloatingRateCoupon<double> empty(MarketIndex::Kind::SOFR, jan(21), jan(21), jan(21), 1.0, 0.0);
    EXPECT_EQ(empty.overnight_periods(plain).error().detail(), "Overnight lockout must be shorter than the coupon");

    // No conventions are set on this coupon, so it counts as a term coupon although its index is
    // SOFR.
    const FloatingRateCoupon<double> term(MarketIndex::Kind::SOFR, jan(16), jan(23), jan(23), 1.0, 0.0);
    EXPECT_EQ(term.overnight_fixing_dates(jan(20)).error().detail(), "Not an overnight coupon");
    auto not_overnight = term.overnight_rate(jan(10), [](const Date&) -> Result<double> { return 1.0; },
                                             [](const Date&) -> std::optional<double> { return 0.0; });
    EXPECT_EQ(not_overnight.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(not_overnight.error().detail(), "Not an overnight coupon");
    auto reversed = sofr_coupon(jan(23), plain);
    EXPECT_EQ(reversed.overnight_rate(jan(10), [](const Date&) -> Result<double> { return 1.0; }, {})
                  .error()
                  .detail(),
              "Invalid overnight accrual period or lookback");
}

// Discount factors of a flat 4% continuously compounded curve.
Result<double> curve(const Date& d) { return std::exp(-0.04 * static_cast<double>(d - jan(1)) / 365.0); }

// The simple Actual360 rate that the curve implies over a window: the
// fixing that the market would have published.
double implied(const Date& s, const Date& z) {
    // Over adjoining windows these rates telescope: each factor 1 + rate * days / 360 equals
    // curve(s) / curve(z), so the product depends on the first and last dates alone. z must be
    // later than s, or the division is by zero.
    return (*curve(s) / *curve(z) - 1.0) / (static_cast<double>(z - s) / 360.0);
}

TEST(OvernightRate, ShortcutEqualsTheFullPath) {
    const auto coupon = sofr_coupon(jan(16), plain);
    const auto windows = *coupon.overnight_periods(plain);
    std::map<Date, double> fixings;
    for (const auto& w : windows) fixings[w.observation_start] = implied(w.observation_start, w.observation_end);
    const FixingSource stored = [&](const Date& d) -> std::optional<double> {
        auto it = fixings.find(d);
        return it == fixings.end() ? std::nullopt : std::optional<double>(it->second);
    };
    auto shortcut = coupon.overnight_rate(jan(16), curve, stored);
    // Evaluated after the period, every rate comes from the stored fixings.
    auto full = coupon.overnight_rate(jan(24), curve, stored);
    ASSERT_TRUE(shortcut && full);
    // Plain compounding from 01-16 to 01-23 reduces to two discount factors over 7/360. The
    // day-by-day results below get a wider tolerance, because dividing by 7/360 magnifies the
    // rounding of their products about 51 times.
    EXPECT_NEAR(*shortcut, (*curve(jan(16)) / *curve(jan(23)) - 1.0) / (7.0 / 360.0), 1e-15);
    EXPECT_NEAR(*full, *shortcut, 1e-13);
    // Forecast through the full path (lookback 0 but the evaluation date moves
    // the coupon off the shortcut) on mixed past and future days.
    auto mixed = coupon.overnight_rate(jan(21), curve, stored);
    ASSERT_TRUE(mixed);
    EXPECT_NEAR(*mixed, *shortcut, 1e-13);
}

TEST(OvernightRate, AveragingAndSpreadCompounding) {
    const auto constant = [](double f) {
        return FixingSource([f](const Date&) -> std::optional<double> { return f; });
    };
    // Using this curve would turn the rate into an error, so a passing row also shows that no past
    // day was forecast.
    const DiscountFactorSource unused = [](const Date&) -> Result<double> {
        return Unexpected(RVError::not_found("no curve"));
    };
    struct Case {
        const char* name;
        Date start;
        OCC conventions;
        double spread;
        FixingSource fixings;
        double expected;
    };
    const double d = 1.0 / 360.0;
    const FixingSource stepped = [](const Date& date) -> std::optional<double> {
        if (date == jan(15)) return 0.01;
        if (date == jan(16)) return 0.02;
        if (date == jan(17)) return 0.03;
        return std::nullopt;
    };
    // The rate leaves the spread out. In the simple row 0.05 stays 0.05 despite a spread of 0.01.
    // In the compounded spread row each day grows at 0.04 + 0.01, and the 0.01 is taken off the
    // annualised result. From 01-16 the growth is three one-day factors and one of four days, so
    // interest is simple across the long weekend. The shifted Saturday row gives 0.15 / 6 = 0.025.
    const Case cases[] = {
        {"simple average of equal fixings", jan(16), {OvernightAveraging::Simple, 0, 0, false, false}, 0.01,
         constant(0.05), 0.05},
        {"compounded equal fixings", jan(16), plain, 0.0, constant(0.05),
         (std::pow(1.0 + 0.05 * d, 3) * (1.0 + 0.05 * 4 * d) - 1.0) / (7 * d)},
        {"spread compounded daily", jan(16), {OvernightAveraging::Compound, 0, 0, false, true}, 0.01, constant(0.04),
         (std::pow(1.0 + 0.05 * d, 3) * (1.0 + 0.05 * 4 * d) - 1.0) / (7 * d) - 0.01},
        // Weights 1, 1 and 4 days over the shifted windows: divided by 6/360, not 5/360.
        {"Saturday start, shifted", jan(18), {OvernightAveraging::Simple, 2, 0, true, false}, 0.0, stepped,
         (0.01 + 0.02 + 4 * 0.03) / 6.0},
        {"lockout repeats the last unlocked fixing", jan(16), {OvernightAveraging::Simple, 0, 2, false, false}, 0.0,
         [](const Date& date) -> std::optional<double> { return date == jan(16) ? 0.01 : 0.02; },
         (0.01 * 1 + 0.02 * 4 + 0.02 * 1 + 0.02 * 1) / 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coupon = sofr_coupon(c.start, c.conventions, c.spread);
        auto rate = coupon.overnight_rate(jan(24), unused, c.fixings);
        ASSERT_TRUE(rate) << rate.error().to_string();
        EXPECT_NEAR(*rate, c.expected, 1e-14);
    }
}

// A fixing is turned into growth by its index's convention and then annualised on the coupon's day
// counter. For SOFR, 0.05 * 7 / 360 divided by 7 / 365 gives about 0.05069.
TEST(OvernightRate, PastFixingsAreReadInTheIndexConvention) {
    const FixingSource five = [](const Date&) -> std::optional<double> { return 0.05; };
    const OCC simple{OvernightAveraging::Simple, 0, 0, false, false};
    // A SOFR fixing (Actual360) on a coupon that counts Actual365.
    auto coupon = sofr_coupon(jan(16), simple);
    coupon.day_counter = DayCounter::Actual365;
    auto rate = coupon.overnight_rate(jan(24), {}, five);
    ASSERT_TRUE(rate);
    EXPECT_NEAR(*rate, 0.05 * 365.0 / 360.0, 1e-15);

    // CDI compounds annually over 252 business days: five business days of
    // 12% grow by 1.12^(5/252).
    FloatingRateCoupon<double> cdi(MarketIndex::Kind::CDI, ymd(2025, 3, 10), ymd(2025, 3, 17), ymd(2025, 3, 17),
                                   100.0, 0.0);
    ASSERT_TRUE(cdi.set_overnight_conventions(plain));
    ASSERT_EQ(cdi.day_counter, DayCounter::Business252);
    auto cdi_rate = cdi.overnight_rate(ymd(2025, 3, 20), {}, [](const Date&) -> std::optional<double> { return 0.12; });
    ASSERT_TRUE(cdi_rate);
    // Growth of about 0.002251 divided by 5/252 gives a simple rate of about 11.35%, below the 12%
    // fixing because that one is an annually compounded rate.
    EXPECT_NEAR(*cdi_rate, (std::pow(1.12, 5.0 / 252.0) - 1.0) / (5.0 / 252.0), 1e-12);
}

// With lookback 2 the start date itself already needs the fixings of 01-14 and 01-15. The first is
// supplied, so the error must name the second; the curve could forecast that day but must not
// stand in for a past fixing.
TEST(OvernightRate, MissingPastFixingNamesIndexAndDate) {
    const auto coupon = sofr_coupon(jan(16), lookback2);
    auto rate = coupon.overnight_rate(jan(16), curve, [](const Date& d) -> std::optional<double> {
        if (d == jan(14)) return 0.04;
        return std::nullopt;
    });
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().tag(), ErrorKind::NotFound);
    EXPECT_EQ(rate.error().detail(), "Missing SOFR overnight fixing for 2025-01-15");
    // An error of the discount-factor source passes through.
    auto no_curve = sofr_coupon(jan(16), plain).overnight_rate(
        jan(10), [](const Date&) -> Result<double> { return Unexpected(RVError::not_found("no curve")); }, {});
    EXPECT_EQ(no_curve.error().detail(), "no curve");
}

}  // namespace
}  // namespace ravelind
