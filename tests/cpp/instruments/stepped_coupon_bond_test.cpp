// Stepped-coupon bonds: the positional coupon and notional lists, the
// redemptions where the outstanding notional steps down, the builder's and
// the bond's checks in their order, and the call schedule.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "instruments/fixedincome/make_stepped_coupon_bond.hpp"
#include "time/calendars/calendar.hpp"
#include "time/calendars/weekends_only.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// Only the rate and its definition matter to the tests. The notional of 1.0 and the three
// identical placeholder dates are template values: in the built leg each coupon carries the
// outstanding notional and the dates of its own schedule period instead.
CashflowType<Dual> fixed(double rate, DayCounter counter = DayCounter::Thirty360,
                         Compounding compounding = Compounding::Simple) {
    const Date p = template_placeholder_date();
    return FixedRateCoupon<Dual>{InterestRate<Dual>{Dual(rate), RateDefinition{counter, compounding, Frequency::Annual}},
                                 1.0, p, p, p};
}

// Both optional arguments are empty, so the definition carries no cap and the leg stays free of
// embedded options. The capped case further down fills the second one.
CashflowType<Dual> floating(MarketIndex index, double spread = 0.001) {
    return CashflowType<Dual>::floating(std::move(index), std::nullopt, std::nullopt, Dual(spread));
}

// Five semiannual periods from 2025-01-15 to 2027-07-15.
MakeSteppedCouponBond five_periods() {
    // Both lists are shorter than the five periods, so every build from this baseline relies on
    // the last entry repeating: 4% then 5% four times, and 100 outstanding then 75 four times.
    // Tests take a fresh copy and change one or two settings, so altering these values shifts the
    // expected numbers throughout.
    return MakeSteppedCouponBond{}
        .with_identifier("STEP")
        .with_start_date(d(2025, 1, 15))
        .with_maturity_date(d(2027, 7, 15))
        .with_notional(100.0)
        .with_currency(Currency::USD)
        .with_coupons({fixed(0.04), fixed(0.05)})
        .with_notional_percentages({1.0, 0.75});
}

// One flat shape for every kind of cashflow, so a leg can be compared with a table. Coupons put
// their notional in the third field, redemptions and disbursements their amount; the rate stays
// 0.0 for anything but a fixed coupon.
struct Row {
    CashflowTypeKind kind;
    Date date;
    double notional_or_amount;
    double rate = 0.0;
};

// Keeps the leg's own order, which the tests compare position by position. A cashflow of any other
// type adds no row, so it would show up as a size mismatch only if the expected count included it.
std::vector<Row> rows(const Leg<Dual>& leg) {
    std::vector<Row> out;
    for (const auto& flow : leg.cashflows) {
        const auto& v = flow.variant();
        // std::get_if yields null when the variant holds another type, so at most one branch adds
        // a row. The kind comes from the flow itself rather than from the branch taken, which lets
        // the tests check it independently.
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v))
            out.push_back({flow.kind(), c->payment_date, c->notional, c->rate.rate.value()});
        else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v))
            out.push_back({flow.kind(), c->payment_date, c->notional});
        else if (const auto* c = std::get_if<Redemption>(&v))
            out.push_back({flow.kind(), c->payment_date, c->amount});
        else if (const auto* c = std::get_if<Disbursement>(&v))
            out.push_back({flow.kind(), c->payment_date, c->amount});
    }
    return out;
}

TEST(SteppedCouponBond, DefinitionsAndPercentagesApplyByPositionTheLastRepeating) {
    const auto bond = five_periods().build();
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // bond that was built.
    ASSERT_TRUE(bond.has_value()) << bond.error().to_string();
    using K = CashflowTypeKind;
    // The step from 1.0 to 0.75 pays back (1.0 - 0.75) * 100 = 25 at the end of the first period,
    // listed after that period's coupon, which still accrues on the full 100. The remaining 75
    // comes back after the last coupon, so the redemptions add up to the 100 disbursed at the
    // start. All amounts are positive, whichever way they flow.
    const std::vector<std::tuple<K, Date, double, double>> expected{
        {K::Disbursement, d(2025, 1, 15), 100.0, 0.0},   {K::FixedRateCoupon, d(2025, 7, 15), 100.0, 0.04},
        {K::Redemption, d(2025, 7, 15), 25.0, 0.0},      {K::FixedRateCoupon, d(2026, 1, 15), 75.0, 0.05},
        {K::FixedRateCoupon, d(2026, 7, 15), 75.0, 0.05}, {K::FixedRateCoupon, d(2027, 1, 15), 75.0, 0.05},
        {K::FixedRateCoupon, d(2027, 7, 15), 75.0, 0.05}, {K::Redemption, d(2027, 7, 15), 75.0, 0.0},
    };
    const auto got = rows(bond->leg());
    // Must be fatal: the loop below indexes both vectors by the same counter and would run past
    // the end of the shorter one.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, std::get<0>(expected[i]));
        EXPECT_EQ(got[i].date, std::get<1>(expected[i]));
        // Exact comparison works because 100, 75 and 25 and the fractions they come from are
        // exactly representable in binary.
        EXPECT_EQ(got[i].notional_or_amount, std::get<2>(expected[i]));
        EXPECT_EQ(got[i].rate, std::get<3>(expected[i]));
    }
    const Leg<Dual>& leg = bond->leg();
    // The leg starts at its first coupon payment, not at the bond's start of 2025-01-15 when the
    // notional is disbursed.
    EXPECT_EQ(leg.start_date, d(2025, 7, 15));
    EXPECT_EQ(leg.end_date, d(2027, 7, 15));
    EXPECT_EQ(leg.side, Side::LongReceive);
    EXPECT_TRUE(leg.is_linear);
    // Fixed definitions contribute no index, so an all-fixed leg has none.
    EXPECT_FALSE(leg.market_index);
    EXPECT_EQ(leg.asset_class(), AssetClass::FixedIncome);
    // The unexpanded lists are kept as given.
    EXPECT_EQ(bond->coupons().size(), 2u);
    EXPECT_EQ(bond->notional_percentages(), (std::vector<double>{1.0, 0.75}));
    EXPECT_EQ(bond->units(), 100.0);

    // Equal consecutive percentages redeem nothing between them; the last
    // period redeems what is outstanding.
    const auto flat = five_periods().with_notional_percentages({1.0, 0.5, 0.5}).build().value();
    // The percentages 1.0, 0.5, 0.5 leave 100, then 50 for the other four periods: 50 is redeemed
    // after the first period and 50 at maturity.
    double redeemed = 0.0;
    std::vector<Date> dates;
    for (const auto& r : rows(flat.leg()))
        if (r.kind == CashflowTypeKind::Redemption) {
            redeemed += r.notional_or_amount;
            dates.push_back(r.date);
        }
    // The dates are checked as well as the sum, because a redemption of zero between equal
    // percentages would leave the sum at 100 and be visible only as an extra date.
    EXPECT_EQ(dates, (std::vector<Date>{d(2025, 7, 15), d(2027, 7, 15)}));
    EXPECT_EQ(redeemed, 100.0);
}

TEST(SteppedCouponBond, TheLegsMarketIndexIsTheOneForwardIndexOfTheDefinitions) {
    // The fixed definition is ignored when the index is chosen, so a fixed-then-floating bond
    // reports the floating index.
    EXPECT_EQ(five_periods().with_coupons({fixed(0.04), floating(Kind::SOFR)}).build().value().leg().market_index,
              MarketIndex(Kind::SOFR));
    // Two different indexes leave no single answer, so the leg reports none rather than the first
    // or the last.
    EXPECT_FALSE(five_periods().with_coupons({floating(Kind::SOFR), floating(Kind::TermSOFR3m)}).build().value().leg().market_index);
    // A capped definition is option-embedded: the leg is no longer linear.
    const auto capped = CashflowType<Dual>::floating(Kind::SOFR, std::nullopt, 0.06, Dual(0.0));
    // The single capped definition repeats over all five periods. The cap affects linearity only:
    // the index is still reported.
    const auto bond = five_periods().with_coupons({capped}).build().value();
    EXPECT_EQ(bond.leg().market_index, MarketIndex(Kind::SOFR));
    EXPECT_FALSE(bond.leg().is_linear);
}

// The coupon day counter, when given, replaces every fixed coupon's rate
// definition by (it, Simple, Annual); when not, each coupon keeps its own.
TEST(SteppedCouponBond, CouponDayCounterOverridesOnlyWhenGiven) {
    const auto coupon = fixed(0.05, DayCounter::Actual360, Compounding::Compounded);
    // 16 days left in January, then 28, 31, 30, 31 and 30, and 15 in July make 181.
    const double days = 181.0;  // 2025-01-15 to 2025-07-15
    const auto own = five_periods().with_coupons({coupon}).build().value();
    // Position 0 holds the initial disbursement, so the first coupon is at 1. The reference points
    // into the bond, which therefore has to stay a named variable while it is used.
    const auto& first = std::get<FixedRateCoupon<Dual>>(own.leg().cashflows[1].variant());
    EXPECT_EQ(first.rate.rate_definition, (RateDefinition{DayCounter::Actual360, Compounding::Compounded, Frequency::Annual}));
    EXPECT_NEAR(first.amount()->value(), 0.05 * days / 360.0 * 100.0, 1e-12);

    const auto overridden =
        five_periods().with_coupons({coupon}).with_coupon_day_counter(DayCounter::Actual365).build().value();
    const auto& replaced = std::get<FixedRateCoupon<Dual>>(overridden.leg().cashflows[1].variant());
    // Both the day counter and the compounding differ from the coupon's own definition, so keeping
    // either would fail here. The frequency is Annual before and after, so this comparison cannot
    // tell whether it was replaced.
    EXPECT_EQ(replaced.rate.rate_definition, (RateDefinition{DayCounter::Actual365, Compounding::Simple, Frequency::Annual}));
    // 0.05 * 181 / 365 * 100 is about 2.47945.
    EXPECT_NEAR(replaced.amount()->value(), 0.05 * days / 365.0 * 100.0, 1e-12);
}

TEST(SteppedCouponBond, ScheduleSettingsReachTheSchedule) {
    // Unadjusted 2027-07-15 is a Thursday: end on a Saturday instead.
    auto maker = five_periods().with_maturity_date(d(2027, 7, 17)).with_calendar(WeekendsOnly{});
    maker.business_day_convention = BusinessDayConvention::Following;
    // Saturday 2027-07-17 rolls forward to Monday 2027-07-19. The same maker is built again below,
    // so build must leave it usable.
    const auto bond = maker.build().value();
    // The termination date follows the convention in force when none is set.
    EXPECT_EQ(bond.leg().end_date, d(2027, 7, 19));
    // An explicit termination convention takes precedence over the general one, which is still
    // Following, so the end date stays on the Saturday.
    maker.termination_date_convention = BusinessDayConvention::Unadjusted;
    EXPECT_EQ(maker.build().value().leg().end_date, d(2027, 7, 17));

    // A first coupon date gives a short first period.
    const auto stub = five_periods().with_first_coupon_date(d(2025, 4, 15)).with_date_generation_rule(DateGenerationRule::Forward).build().value();
    // The first period runs three months, from 2025-01-15 to 2025-04-15, and its coupon follows
    // the disbursement at position 0.
    EXPECT_EQ(std::get<FixedRateCoupon<Dual>>(stub.leg().cashflows[1].variant()).payment_date, d(2025, 4, 15));
    // Yearly steps back from 2027-07-15 reach 2026-07-15 and 2025-07-15; the next would fall
    // before the start. That leaves three periods, still enough for the two coupons and two
    // percentages of the baseline, since a list longer than the period count is rejected.
    const auto annual = five_periods().with_payment_frequency(Frequency::Annual).build();
    ASSERT_TRUE(annual.has_value()) << annual.error().to_string();
    EXPECT_EQ(annual->leg().start_date, d(2025, 7, 15));  // backward: a short first period to July
}

TEST(SteppedCouponBond, CallScheduleIsCheckedAgainstTheBondsLifeAndSorted) {
    // An entry without an end date is callable on that one date; the third value is the strike.
    const CallScheduleEntry first{d(2026, 1, 15), std::nullopt, 101.0};
    const CallScheduleEntry window{d(2026, 7, 15), d(2027, 1, 15), 100.0};
    const auto bond = five_periods().with_call_schedule({window, first}).build();
    ASSERT_TRUE(bond.has_value()) << bond.error().to_string();
    // The entries were given latest first, and the bond holds them in date order.
    EXPECT_EQ(bond->call_schedule(), (std::vector<CallScheduleEntry>{first, window}));
}

// One way to break a valid maker, with the error kind and the exact message expected from build.
struct ErrorCase {
    const char* name;
    // The cases use generic lambdas, each with its own type; std::function gives them one type to
    // be stored under.
    std::function<void(MakeSteppedCouponBond&)> change;
    ErrorKind kind;
    std::string detail;
};

TEST(SteppedCouponBond, BuildErrorsInTheirOrder) {
    // Several cases break two things at once to pin which check comes first: a missing start,
    // maturity, notional or identifier is reported ahead of the second gap, a NaN notional ahead
    // of empty coupons, and empty coupons ahead of empty percentages. The tenor case keeps its
    // absolute maturity date and is still unresolved. Call windows must lie strictly inside the
    // bond's life, so touching the start or final payment fails, and sharing a single day counts
    // as overlap.
    const ErrorCase cases[] = {
        {"tenor", [](auto& m) { m.maturity_tenor = Period(2, TimeUnit::Years); }, ErrorKind::UnresolvedProduct,
         "MakeSteppedCouponBond has unresolved date tenors. Supply the corresponding absolute dates or call "
         "maker.build_using(&context)"},
        {"call tenors", [](auto& m) { m.call_schedule_tenors = {{Period(1, TimeUnit::Years), std::nullopt, 100.0}}; },
         ErrorKind::UnresolvedProduct,
         "MakeSteppedCouponBond has unresolved date tenors. Supply the corresponding absolute dates or call "
         "maker.build_using(&context)"},
        {"empty date", [](auto& m) { m.next_to_last_coupon_date = Date::empty(); }, ErrorKind::InvalidValue,
         "MakeSteppedCouponBond dates must not be empty"},
        {"no start", [](auto& m) { m.start_date.reset(); m.identifier.reset(); }, ErrorKind::ValueNotSet, "Start date"},
        {"no maturity", [](auto& m) { m.maturity_date.reset(); m.notional.reset(); }, ErrorKind::ValueNotSet,
         "Maturity date"},
        {"no notional", [](auto& m) { m.notional.reset(); m.identifier.reset(); }, ErrorKind::ValueNotSet, "Notional"},
        {"no identifier", [](auto& m) { m.identifier.reset(); m.currency.reset(); }, ErrorKind::ValueNotSet,
         "Identifier"},
        {"no currency", [](auto& m) { m.currency.reset(); }, ErrorKind::ValueNotSet, "Currency"},
        {"zero notional", [](auto& m) { m.notional = 0.0; }, ErrorKind::InvalidValue,
         "Stepped-coupon bond notional must be finite and positive"},
        {"NaN notional", [](auto& m) { m.notional = std::nan(""); m.coupons.clear(); }, ErrorKind::InvalidValue,
         "Stepped-coupon bond notional must be finite and positive"},
        {"other frequency", [](auto& m) { m.payment_frequency = Frequency::OtherFrequency; }, ErrorKind::InvalidValue,
         "Payment frequency OtherFrequency has no tenor to generate a schedule"},
        {"no period", [](auto& m) { m.maturity_date = d(2025, 1, 15); }, ErrorKind::InvalidValue,
         "Stepped-coupon bond requires at least one coupon period"},
        {"no coupons", [](auto& m) { m.coupons.clear(); m.notional_percentages.clear(); }, ErrorKind::InvalidValue,
         "Stepped-coupon bond requires at least one coupon definition"},
        {"no percentages", [](auto& m) { m.notional_percentages.clear(); }, ErrorKind::InvalidValue,
         "Stepped-coupon bond requires at least one notional percentage"},
        {"too many coupons",
         [](auto& m) { m.maturity_date = d(2026, 1, 15); m.coupons = {fixed(0.01), fixed(0.02), fixed(0.03)}; },
         ErrorKind::InvalidValue, "Coupon list has 3 entries but the bond has only 2 payment periods"},
        {"too many percentages",
         [](auto& m) { m.maturity_date = d(2026, 1, 15); m.notional_percentages = {1.0, 0.5, 0.25}; },
         ErrorKind::InvalidValue, "Notional-percentage list has 3 entries but the bond has only 2 payment periods"},
        {"first not one", [](auto& m) { m.notional_percentages = {0.9}; }, ErrorKind::InvalidValue,
         "The first outstanding-notional percentage must be 1.0"},
        {"first just off one", [](auto& m) { m.notional_percentages = {1.0 + 2e-12}; }, ErrorKind::InvalidValue,
         "The first outstanding-notional percentage must be 1.0"},
        {"increasing", [](auto& m) { m.notional_percentages = {1.0, 1.5}; }, ErrorKind::InvalidValue,
         "Outstanding-notional percentages must be non-increasing"},
        // Passes the builder's order check; the zero notional of its period fails the coupon.
        {"zero in the middle", [](auto& m) { m.notional_percentages = {1.0, 0.0, 0.0}; }, ErrorKind::InvalidValue,
         "Invalid coupon notional or accrual period"},
        {"units", [](auto& m) { m.units = -1.0; }, ErrorKind::InvalidValue,
         "Stepped-coupon bond units must be finite and positive"},
        {"NaN coupon", [](auto& m) { m.coupons = {fixed(std::nan(""))}; }, ErrorKind::InvalidValue,
         "Coupon rates and spreads must be finite"},
        {"window from the start", [](auto& m) { m.call_schedule = {{d(2025, 1, 15), d(2025, 7, 15), 100.0}}; },
         ErrorKind::InvalidValue,
         "Bond call window 2025-01-15 through 2025-07-15 must follow start 2025-01-15 and precede final payment "
         "2027-07-15"},
        {"window to the end", [](auto& m) { m.call_schedule = {{d(2027, 1, 15), d(2027, 7, 15), 100.0}}; },
         ErrorKind::InvalidValue,
         "Bond call window 2027-01-15 through 2027-07-15 must follow start 2025-01-15 and precede final payment "
         "2027-07-15"},
        {"bad strike", [](auto& m) { m.call_schedule = {{d(2026, 1, 15), std::nullopt, 0.0}}; }, ErrorKind::InvalidValue,
         "Bond call strike must be finite and positive, got 0"},
        {"overlap",
         [](auto& m) { m.call_schedule = {{d(2026, 1, 15), d(2026, 7, 15), 100.0}, {d(2026, 7, 15), std::nullopt, 100.0}}; },
         ErrorKind::InvalidValue, "Bond call schedule contains overlapping inclusive windows"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new maker, so one case's damage cannot reach the next.
        MakeSteppedCouponBond maker = five_periods();
        c.change(maker);
        const auto r = maker.build();
        // Fatal because error() is read next; a failure here also ends the test and skips the
        // remaining cases.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), c.kind);
        EXPECT_EQ(r.error().detail(), c.detail);
    }
    // Within 1e-12 of 1.0 is 1.0.
    EXPECT_TRUE(five_periods().with_notional_percentages({1.0 + 5e-13, 0.5}).build().has_value());
}

// The standalone validator is stricter than build and words some failures differently: 1.5 after
// 1.0 is out of range here but an ordering error from build, and a zero is rejected here by the
// percentage check itself.
TEST(SteppedCouponBond, PercentageValidationNamesTheFirstOffender) {
    // In the third case -0.25 is reported although 1.5 is also out of range, because the earlier
    // entry wins. NaN has to land in the range error even though every ordered comparison with it
    // is false.
    const std::pair<std::vector<double>, std::string> cases[] = {
        {{}, "Stepped-coupon bond requires at least one notional percentage"},
        {{1.0, 0.0}, "Outstanding-notional percentages must be in (0, 1], got 0"},
        {{1.0, -0.25, 1.5}, "Outstanding-notional percentages must be in (0, 1], got -0.25"},
        {{1.0, 1.5}, "Outstanding-notional percentages must be in (0, 1], got 1.5"},
        {{1.0, std::nan("")}, "Outstanding-notional percentages must be in (0, 1], got NaN"},
        {{0.9, 0.8}, "The first outstanding-notional percentage must be 1.0"},
        {{1.0, 0.5, 0.75}, "Outstanding-notional percentages must be non-increasing"},
    };
    for (const auto& [percentages, message] : cases) {
        SCOPED_TRACE(message);
        const auto r = validate_notional_percentages(percentages);
        ASSERT_FALSE(r.has_value());
        // Compares the whole error, so the kind is checked together with the message.
        EXPECT_EQ(r.error(), RVError::invalid_value(message));
    }
    // Equal neighbours are allowed, and the list need not fall to zero: what is left is redeemed
    // at maturity.
    EXPECT_TRUE(validate_notional_percentages(std::vector<double>{1.0, 1.0, 0.2}).has_value());
}

// Call entries given as tenors are dated from the reference date on the
// bond's calendar and convention: (tenor, strike) one date, (start, end,
// strike) a window.
TEST(SteppedCouponBond, BuildUsingDatesTheCallTenors) {
    MakeSteppedCouponBond maker = five_periods();
    maker.start_date.reset();
    // A tenor of zero days puts the start on the reference date itself, while the maturity keeps
    // its absolute date. The absolute start is cleared first so that the tenor alone supplies it.
    maker.start_tenor = Period(0, TimeUnit::Days);
    // From 2025-01-15, one year gives 2026-01-15, 18 months gives 2026-07-15 and two years gives
    // 2027-01-15. Both ends of a window are counted from the reference date, not the end from the
    // window's start.
    maker.call_schedule_tenors = {{Period(1, TimeUnit::Years), std::nullopt, 101.0},
                                  {Period(18, TimeUnit::Months), Period(2, TimeUnit::Years), 100.0}};
    EXPECT_FALSE(maker.is_resolved());
    const auto bond = maker.build_using(d(2025, 1, 15));
    ASSERT_TRUE(bond.has_value()) << bond.error().to_string();
    EXPECT_EQ(bond->call_schedule(), (std::vector<CallScheduleEntry>{{d(2026, 1, 15), std::nullopt, 101.0},
                                                                    {d(2026, 7, 15), d(2027, 1, 15), 100.0}}));
    EXPECT_FALSE(maker.is_resolved()) << "build_using leaves the maker unchanged";

    // On the bond's calendar and convention: a year from Friday 2025-01-17
    // is a Saturday.
    maker.calendar = WeekendsOnly{};
    // Following moves Saturday 2026-01-17 to Monday 2026-01-19.
    maker.business_day_convention = BusinessDayConvention::Following;
    maker.call_schedule_tenors = {{Period(1, TimeUnit::Years), std::nullopt, 100.0}};
    EXPECT_EQ(maker.build_using(d(2025, 1, 17)).value().call_schedule().front().start_date, d(2026, 1, 19));
}

}  // namespace
}  // namespace ravelind
