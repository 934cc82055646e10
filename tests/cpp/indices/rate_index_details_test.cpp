/*
 * Checks the market conventions attached to each rate index against a table with one row per
 * index. The first test looks up the details of every row and compares them field by field,
 * including the swap conventions for a ten-year tenor. The second covers a rule that depends on
 * the tenor, which a single tenor per row cannot show. The last walks the same table for the
 * calendars and shows that editing one that was handed out does not affect later ones. The table
 * can be used in both halves because they share one translation unit.
 */
#include "indices/rate_index_details.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;
using DC = DayCounter;
using F = Frequency;

// Shorthand that keeps the table rows to one line each; being constexpr, it lets the definitions
// below be compile-time constants.
constexpr RateDefinition rd(DayCounter dc, Compounding c, Frequency f) { return {dc, c, f}; }
constexpr RateDefinition a360 = rd(DC::Actual360, Compounding::Simple, F::Annual);
constexpr RateDefinition a365 = rd(DC::Actual365, Compounding::Simple, F::Annual);
constexpr RateDefinition t360 = rd(DC::Thirty360, Compounding::Simple, F::Annual);
// The one compounded definition among these. It serves the CDI row, as both the index rate and the
// fixed leg.
constexpr RateDefinition b252 = rd(DC::Business252, Compounding::Compounded, F::Annual);
// Differs from a365 in frequency alone. The TIBOR rows use it for the index rate and keep a365 for
// the fixed leg, so the two must not be merged.
constexpr RateDefinition a365_semi = rd(DC::Actual365, Compounding::Simple, F::Semiannual);

// Rows are filled by position, so the order of these fields is part of the table: moving or
// inserting one shifts the meaning of the values after it. Several neighbours share a type, such
// as the two leg frequencies, and swapping those would still compile.
struct Case {
    Kind index;
    Currency currency;
    // Compared twice, with the calendar name in the details and with the name reported by the
    // calendar object itself, so both must use this spelling.
    std::string_view calendar;
    RateDefinition rate_definition;
    // Independent of the settlement days further down: FedFunds has 0 here and 2 there, SOFR has 1
    // and 2, and the BBSW rows have 0 and 1.
    std::uint32_t fixing_lag;
    Frequency frequency;
    // Not the same as a daily frequency. The rows marked true are daily, but SHIBOR1d is daily and
    // marked false.
    bool in_arrears;
    // Swap conventions for a 10Y tenor.
    RateDefinition fixed;
    std::int32_t settlement_days;
    // Valid for the ten-year tenor alone. The BBSW rows say Semiannual here, while the same
    // indices give Quarterly for shorter swaps.
    Frequency fixed_leg;
    // Rows not in arrears repeat the frequency of the index, so BBSW2m pays every two months. Rows
    // in arrears pay Annual, apart from CDI, which pays Once.
    Frequency floating_leg;
    // Equals the day counter of the index's own rate definition in each row, while the fixed leg
    // may differ: EURIBOR and NIBOR pair Thirty360 fixed with Actual360 floating, and SHIBOR pairs
    // Actual365 with Actual360.
    DayCounter floating_day_counter;
};

// The conventions as the markets publish them, one row per index.
const Case cases[] = {
    {Kind::FedFunds, Currency::USD, "UnitedStates(FederalReserve)", a360, 0, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::CDI, Currency::BRL, "Brazil(Settlement)", b252, 0, F::Daily, true, b252, 0, F::Once, F::Once, DC::Business252},
    {Kind::DESTR, Currency::DKK, "Denmark", a360, 0, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::KOFR, Currency::KRW, "SouthKorea(Settlement)", a365, 0, F::Daily, true, a365, 2, F::Annual, F::Annual, DC::Actual365},
    {Kind::ZARONIA, Currency::ZAR, "SouthAfrica", a365, 0, F::Daily, true, a365, 0, F::Annual, F::Annual, DC::Actual365},
    {Kind::BBSW1m, Currency::AUD, "Australia(Settlement)", a365, 0, F::Monthly, false, a365, 1, F::Semiannual, F::Monthly, DC::Actual365},
    {Kind::BBSW2m, Currency::AUD, "Australia(Settlement)", a365, 0, F::Bimonthly, false, a365, 1, F::Semiannual, F::Bimonthly, DC::Actual365},
    {Kind::BBSW3m, Currency::AUD, "Australia(Settlement)", a365, 0, F::Quarterly, false, a365, 1, F::Semiannual, F::Quarterly, DC::Actual365},
    {Kind::BBSW4m, Currency::AUD, "Australia(Settlement)", a365, 0, F::EveryFourthMonth, false, a365, 1, F::Semiannual, F::EveryFourthMonth, DC::Actual365},
    {Kind::BBSW6m, Currency::AUD, "Australia(Settlement)", a365, 0, F::Semiannual, false, a365, 1, F::Semiannual, F::Semiannual, DC::Actual365},
    {Kind::BKBM1m, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::Monthly, false, a365, 0, F::Semiannual, F::Monthly, DC::Actual365},
    {Kind::BKBM2m, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::Bimonthly, false, a365, 0, F::Semiannual, F::Bimonthly, DC::Actual365},
    {Kind::BKBM3m, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::Quarterly, false, a365, 0, F::Semiannual, F::Quarterly, DC::Actual365},
    {Kind::BKBM4m, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::EveryFourthMonth, false, a365, 0, F::Semiannual, F::EveryFourthMonth, DC::Actual365},
    {Kind::BKBM6m, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::Semiannual, false, a365, 0, F::Semiannual, F::Semiannual, DC::Actual365},
    {Kind::NIBOR1m, Currency::NOK, "Norway", a360, 2, F::Monthly, false, t360, 2, F::Annual, F::Monthly, DC::Actual360},
    {Kind::NIBOR3m, Currency::NOK, "Norway", a360, 2, F::Quarterly, false, t360, 2, F::Annual, F::Quarterly, DC::Actual360},
    {Kind::NIBOR6m, Currency::NOK, "Norway", a360, 2, F::Semiannual, false, t360, 2, F::Annual, F::Semiannual, DC::Actual360},
    {Kind::NIBOR12m, Currency::NOK, "Norway", a360, 2, F::Annual, false, t360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::SHIBOR1d, Currency::CNY, "China(IB)", a360, 0, F::Daily, false, a365, 0, F::Quarterly, F::Daily, DC::Actual360},
    {Kind::SHIBOR1w, Currency::CNY, "China(IB)", a360, 1, F::Weekly, false, a365, 1, F::Quarterly, F::Weekly, DC::Actual360},
    {Kind::SHIBOR2w, Currency::CNY, "China(IB)", a360, 1, F::Biweekly, false, a365, 1, F::Quarterly, F::Biweekly, DC::Actual360},
    {Kind::SHIBOR1m, Currency::CNY, "China(IB)", a360, 1, F::Monthly, false, a365, 1, F::Quarterly, F::Monthly, DC::Actual360},
    {Kind::SHIBOR3m, Currency::CNY, "China(IB)", a360, 1, F::Quarterly, false, a365, 1, F::Quarterly, F::Quarterly, DC::Actual360},
    {Kind::SHIBOR6m, Currency::CNY, "China(IB)", a360, 1, F::Semiannual, false, a365, 1, F::Quarterly, F::Semiannual, DC::Actual360},
    {Kind::SHIBOR12m, Currency::CNY, "China(IB)", a360, 1, F::Annual, false, a365, 1, F::Quarterly, F::Annual, DC::Actual360},
    {Kind::EURIBOR1w, Currency::EUR, "TARGET", a360, 2, F::Weekly, false, t360, 2, F::Annual, F::Weekly, DC::Actual360},
    {Kind::SOFR, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::SOFRCompounded, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::TermSOFR1m, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Monthly, false, a360, 2, F::Semiannual, F::Monthly, DC::Actual360},
    {Kind::TermSOFR3m, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Quarterly, false, a360, 2, F::Semiannual, F::Quarterly, DC::Actual360},
    {Kind::TermSOFR6m, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Semiannual, false, a360, 2, F::Semiannual, F::Semiannual, DC::Actual360},
    {Kind::TermSOFR12m, Currency::USD, "UnitedStates(Sofr)", a360, 1, F::Annual, false, a360, 2, F::Semiannual, F::Annual, DC::Actual360},
    {Kind::ESTR, Currency::EUR, "TARGET", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::EURIBOR1m, Currency::EUR, "TARGET", a360, 2, F::Monthly, false, t360, 2, F::Annual, F::Monthly, DC::Actual360},
    {Kind::EURIBOR3m, Currency::EUR, "TARGET", a360, 2, F::Quarterly, false, t360, 2, F::Annual, F::Quarterly, DC::Actual360},
    {Kind::EURIBOR6m, Currency::EUR, "TARGET", a360, 2, F::Semiannual, false, t360, 2, F::Annual, F::Semiannual, DC::Actual360},
    {Kind::EURIBOR12m, Currency::EUR, "TARGET", a360, 2, F::Annual, false, t360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::SONIA, Currency::GBP, "UnitedKingdom(Settlement)", a365, 0, F::Daily, true, a365, 0, F::Annual, F::Annual, DC::Actual365},
    {Kind::TONAR, Currency::JPY, "Japan", a365, 1, F::Daily, true, a365, 2, F::Annual, F::Annual, DC::Actual365},
    {Kind::TIBOR3m, Currency::JPY, "Japan", a365_semi, 2, F::Quarterly, false, a365, 2, F::Semiannual, F::Quarterly, DC::Actual365},
    {Kind::TIBOR6m, Currency::JPY, "Japan", a365_semi, 2, F::Semiannual, false, a365, 2, F::Semiannual, F::Semiannual, DC::Actual365},
    {Kind::SARON, Currency::CHF, "Switzerland", a360, 0, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::CORRA, Currency::CAD, "Canada(Settlement)", a365, 0, F::Daily, true, a365, 1, F::Annual, F::Annual, DC::Actual365},
    {Kind::AONIA, Currency::AUD, "Australia(Settlement)", a365, 0, F::Daily, true, a365, 2, F::Annual, F::Annual, DC::Actual365},
    {Kind::NZONIA, Currency::NZD, "NewZealand(Wellington)", a365, 0, F::Daily, true, a365, 2, F::Annual, F::Annual, DC::Actual365},
    {Kind::NOWA, Currency::NOK, "Norway", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::SWESTR, Currency::SEK, "Sweden", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
    {Kind::ICP, Currency::CLP, "NullCalendar", a360, 1, F::Daily, true, a360, 2, F::Annual, F::Annual, DC::Actual360},
};

// A new rate index needs a row in the table as well as its details, or the count below no longer
// matches.
TEST(RateIndexDetails, ConventionsOfAll49Indices) {
    // Fatal, because with a different number of rows the loop would no longer stand for the whole
    // range of rate indices.
    ASSERT_EQ(std::size(cases), MarketIndex::rate_index_count);
    for (const auto& c : cases) {
        const MarketIndex index(c.index);
        SCOPED_TRACE(index.to_string());
        const auto details = index.rate_index_details();
        ASSERT_TRUE(details);
        EXPECT_EQ(details->name(), index.to_string());
        // The details point back to the index they came from, so a lookup that returned a
        // neighbour's entry would fail here even if the conventions were the same.
        EXPECT_EQ(details->market_index(), index);
        // The quote type has no column in the table because the expected value is the same for
        // every index.
        EXPECT_EQ(details->quote_type(), 2);
        EXPECT_EQ(details->currency(), c.currency);
        EXPECT_EQ(details->calendar_name(), c.calendar);
        EXPECT_EQ(details->rate_definition(), c.rate_definition) << details->rate_definition().debug();
        EXPECT_EQ(details->fixing_lag(), c.fixing_lag);
        EXPECT_EQ(details->frequency(), c.frequency);
        EXPECT_EQ(details->is_in_arrears(), c.in_arrears);
        // The conventions are compared as one value, so a difference in any compared field fails
        // the row. The business day rule is the same for each index and is therefore written here
        // instead of in the table.
        const SwapConventions expected{c.fixed, c.settlement_days, c.fixed_leg, c.floating_leg,
                                       c.floating_day_counter, BusinessDayConvention::ModifiedFollowing};
        EXPECT_EQ(details->swap_conventions(Period(10, TimeUnit::Years)), expected);
    }
}

// The split is at 48 months: 47 months gives Quarterly and 48 gives Semiannual. It depends on the
// tenor and not on the index's own frequency, as the BBSW1m and BBSW6m rows show. BKBM3m stays
// Semiannual at one year, so the rule does not extend to that family.
TEST(RateIndexDetails, BbswFixedLegIsQuarterlyBelowFourYears) {
    struct TenorCase {
        Kind index;
        Period tenor;
        Frequency fixed_leg;
    };
    // At about 30.44 days a month, 1458 days come to 47.9 months and round to 48, hence
    // Semiannual; cutting off the fraction would give 47 and the wrong side of the split. 1430
    // days come to 46.98 and round to 47, hence Quarterly. 209 weeks are 1463 days, or 48 months,
    // and 200 weeks are 1400 days, or 46.
    const TenorCase tenor_cases[] = {
        {Kind::BBSW3m, {3, TimeUnit::Years}, F::Quarterly},
        {Kind::BBSW3m, {4, TimeUnit::Years}, F::Semiannual},
        {Kind::BBSW3m, {10, TimeUnit::Years}, F::Semiannual},
        {Kind::BBSW3m, {18, TimeUnit::Months}, F::Quarterly},
        {Kind::BBSW3m, {47, TimeUnit::Months}, F::Quarterly},
        {Kind::BBSW3m, {48, TimeUnit::Months}, F::Semiannual},
        {Kind::BBSW6m, {2, TimeUnit::Years}, F::Quarterly},
        {Kind::BBSW1m, {5, TimeUnit::Years}, F::Semiannual},
        // Tenors in days or weeks are read as the nearest whole number of months.
        {Kind::BBSW3m, {1461, TimeUnit::Days}, F::Semiannual},  // 4Y with a leap day
        {Kind::BBSW3m, {1458, TimeUnit::Days}, F::Semiannual},  // 4Y whose maturity rolled back
        {Kind::BBSW3m, {1430, TimeUnit::Days}, F::Quarterly},   // 3Y11M
        {Kind::BBSW3m, {1096, TimeUnit::Days}, F::Quarterly},   // 3Y
        {Kind::BBSW3m, {209, TimeUnit::Weeks}, F::Semiannual},
        {Kind::BBSW3m, {200, TimeUnit::Weeks}, F::Quarterly},
        {Kind::BKBM3m, {1, TimeUnit::Years}, F::Semiannual},
        {Kind::BKBM3m, {10, TimeUnit::Years}, F::Semiannual},
    };
    for (const auto& c : tenor_cases) {
        SCOPED_TRACE(fmt::format("{} {}", MarketIndex(c.index).to_string(), c.tenor));
        // Unwrapped without a check, since the indices listed above are rate indices, for which
        // the first test asserts that details exist.
        const auto details = *MarketIndex(c.index).rate_index_details();
        // Checks the fixed leg frequency alone; the other conventions are compared at ten years in
        // the first test.
        EXPECT_EQ(details.swap_conventions(c.tenor).fixed_leg_frequency, c.fixed_leg);
    }
}

}  // namespace
}  // namespace ravelind

#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

// There are two ways to get a calendar, through the details and through the free function, and
// they must agree for each index. Both must also hand out calendars without added holidays,
// whatever a caller did to one obtained earlier.
TEST(RateIndexDetails, CalendarsAreFreshValuesOfTheIndexMarket) {
    for (const auto& c : cases) {
        const auto details = *MarketIndex(c.index).rate_index_details();
        SCOPED_TRACE(details.name());
        EXPECT_EQ(details.calendar().impl_name(), c.calendar);
        EXPECT_TRUE(details.calendar().added_holidays().empty());
        EXPECT_EQ(rate_index_calendar(c.index), details.calendar());
    }
    const auto sofr = *MarketIndex(MarketIndex::Kind::SOFR).rate_index_details();
    // Held by value, so that the holiday added below goes into this copy and not into anything the
    // details hold.
    Calendar edited = sofr.calendar();
    const Date day = Date::from_ymd(2024, 3, 5);
    // The day has to be a business day beforehand; otherwise finding it closed after the edit
    // would prove nothing. 5 March 2024 is a Tuesday.
    ASSERT_TRUE(edited.is_business_day(day));
    edited.add_holiday(day);
    EXPECT_FALSE(edited.is_business_day(day));
    // Asks the same details object again after the edit, and the next line asks the free function.
    // If either shared state with the edited copy, the day would now be a holiday for every later
    // user.
    EXPECT_TRUE(sofr.calendar().is_business_day(day));
    EXPECT_TRUE(rate_index_calendar(MarketIndex::Kind::SOFR).is_business_day(day));
}

}  // namespace
}  // namespace ravelind
