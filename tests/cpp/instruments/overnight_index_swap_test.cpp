/*
 * Tests the path from market inputs to an overnight index swap and its claims. A
 * MakeOvernightIndexSwap collects index, conventions, terms and dates. Its relative dates must be
 * resolved against a reference date before build can derive the schedule and produce a fixed and
 * an overnight leg, or an error. The swap type checks its legs again on its own, and a trade turns
 * them into contingent claims. Cases mainly start from the maker of sofr_ois and change an input
 * or two, so their dates follow the SOFR calendar unless another is set.
 */
#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

#include "instruments/rates/make_overnight_index_swap.hpp"
#include "time/calendars/calendar.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// SOFR: spot in two business days, payment two business days after each
// accrual end, on the SOFR calendar (2025-01-20 and 2025-02-17 are holidays).
MakeOvernightIndexSwap sofr_ois() {
    // Neither a tenor nor a maturity is set, so a test has to add one before it builds; without
    // either, build fails with the detail "Tenor". Single conventions are changed through the
    // public conventions member.
    return MakeOvernightIndexSwap{}
        .with_market_index(Kind::SOFR)
        .with_conventions(OisConventions::for_index(Kind::SOFR))
        .with_notional(1e7)
        .with_fixed_rate(0.043)
        .with_reference_date(d(2025, 1, 16));
}

// Keeps leg order and skips other cash flows silently, so a test that wants to rule them out must
// also look at the leg itself. The pointers refer into the leg and are valid only while it lives
// and its cash flows stay unchanged.
template <class C>
std::vector<const C*> coupons_of(const Leg<double>& leg) {
    std::vector<const C*> out;
    for (const auto& cf : leg.cashflows)
        if (const auto* c = std::get_if<C>(&cf.variant())) out.push_back(c);
    return out;
}

// An effective date is taken as the start even when a reference date is present; otherwise the
// start is the reference date plus the settlement days and the forward start. The end is the
// maturity date or the start plus the tenor, and it stays on a weekend, as 2025-04-27 does, unless
// the end-of-month rule moves it.
TEST(MakeOvernightIndexSwap, ScheduleDatesFromSpotForwardStartAndMonthEnds) {
    struct Case {
        const char* name;
        MakeOvernightIndexSwap maker;
        OisScheduleDates expected;
    };
    // The sign of the forward period decides the roll. From spot 2025-01-21, minus one day is the
    // holiday 01-20 and goes back to 01-17, while plus five days is 01-26 and goes on to 01-27.
    auto with_forward = [](Period forward) {
        auto m = sofr_ois();
        m.conventions.forward_start = forward;
        return m;
    };
    // An explicit flag overrides the one derived from a month-end start: from 2025-02-28 an unset
    // flag leads to 03-31 and false leads to 03-28.
    auto with_eom = [](bool eom) {
        auto m = sofr_ois().with_effective_date(d(2025, 2, 28)).with_tenor(Period(1, TimeUnit::Months));
        m.conventions.end_of_month = eom;
        return m;
    };
    const Case cases[] = {
        // Thursday plus two business days over Martin Luther King day.
        {"spot lag", sofr_ois().with_tenor(Period(1, TimeUnit::Years)), {d(2025, 1, 21), d(2026, 1, 21), false}},
        // The spot date less a day is the holiday: rolled back to Friday.
        {"negative forward start", with_forward(Period(-1, TimeUnit::Days)).with_tenor(Period(1, TimeUnit::Months)),
         {d(2025, 1, 17), d(2025, 2, 17), false}},
        // Five days on is a Sunday: rolled forward. The end is not adjusted here.
        {"positive forward start", with_forward(Period(5, TimeUnit::Days)).with_tenor(Period(3, TimeUnit::Months)),
         {d(2025, 1, 27), d(2025, 4, 27), false}},
        // The last business day of February turns the flag on: one month
        // later is the last business day of March.
        {"end-of-month start", sofr_ois().with_effective_date(d(2025, 2, 28)).with_tenor(Period(1, TimeUnit::Months)),
         {d(2025, 2, 28), d(2025, 3, 31), true}},
        {"end of month off", with_eom(false), {d(2025, 2, 28), d(2025, 3, 28), false}},
        // August ends on a Sunday: the end rolls back to Friday.
        {"month end on a weekend",
         sofr_ois().with_effective_date(d(2025, 7, 31)).with_tenor(Period(1, TimeUnit::Months)),
         {d(2025, 7, 31), d(2025, 8, 29), true}},
        // A tenor in days never moves to the month end.
        {"end of month with days", sofr_ois().with_effective_date(d(2025, 2, 28)).with_tenor(Period(30, TimeUnit::Days)),
         {d(2025, 2, 28), d(2025, 3, 30), true}},
        {"effective and maturity dates",
         sofr_ois().with_effective_date(d(2025, 3, 3)).with_maturity_date(d(2025, 9, 3)),
         {d(2025, 3, 3), d(2025, 9, 3), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor is the reference date when there is one, even for cases whose start is an
        // effective date.
        const auto anchor = c.maker.reference_date.value_or(c.maker.effective_date.value_or(Date()));
        const auto dates = c.maker.schedule_dates(anchor);
        ASSERT_TRUE(dates.has_value()) << dates.error().to_string();
        EXPECT_EQ(dates->start_date, c.expected.start_date);
        EXPECT_EQ(dates->end_date, c.expected.end_date);
        EXPECT_EQ(dates->end_of_month, c.expected.end_of_month);
        // The swap's first accrual starts there.
        const auto swap = c.maker.build();
        ASSERT_TRUE(swap.has_value()) << swap.error().to_string();
        const auto fixed = coupons_of<FixedRateCoupon<double>>(swap->fixed_leg());
        ASSERT_FALSE(fixed.empty());
        // The two agree because the expected start dates in the table are business days. A start
        // on a weekend can be moved when the schedule is built, as the one-date row among the
        // refusals shows.
        EXPECT_EQ(fixed.front()->accrual_start_date, c.expected.start_date);
    }
}

TEST(MakeOvernightIndexSwap, EffectiveDateOnlyResolvesAndIsTheStart) {
    // The spot date from the effective date is computed but not used.
    const auto m = MakeOvernightIndexSwap{}
                       .with_market_index(Kind::SOFR)
                       .with_effective_date(d(2025, 1, 17))
                       .with_tenor(Period(6, TimeUnit::Months));
    // An effective date is enough to resolve the maker, without a reference date. The six months
    // are counted from that date and not from a spot date two business days later.
    EXPECT_TRUE(m.is_resolved());
    const auto dates = m.schedule_dates(d(2025, 1, 17)).value();
    EXPECT_EQ(dates.start_date, d(2025, 1, 17));
    EXPECT_EQ(dates.end_date, d(2025, 7, 17));
}

TEST(MakeOvernightIndexSwap, PaymentsLagTheAccrualEndOnThePaymentCalendar) {
    // Fixed annual coupon 2025-01-21 to 2026-01-21, paid two business days later.
    const auto one_year = sofr_ois().with_tenor(Period(1, TimeUnit::Years)).build().value();
    const auto fixed = coupons_of<FixedRateCoupon<double>>(one_year.fixed_leg());
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0]->accrual_end_date, d(2026, 1, 21));
    EXPECT_EQ(fixed[0]->payment_date, d(2026, 1, 23));
    // The leg's own dates are payment dates, not accrual dates. With a single coupon the first and
    // the last are the same day.
    EXPECT_EQ(one_year.fixed_leg().start_date, d(2026, 1, 23));
    EXPECT_EQ(one_year.fixed_leg().end_date, d(2026, 1, 23));

    // A Friday accrual end paid two business days later is a Tuesday; on the
    // null calendar it is the Sunday.
    auto monthly = sofr_ois().with_tenor(Period(1, TimeUnit::Months));
    ASSERT_TRUE(monthly.build().has_value()) << monthly.build().error().to_string();
    // The temporary swap and the pointer into its leg last until the end of this full expression,
    // so the payment date has to be read here and the pointer must not be kept.
    EXPECT_EQ(coupons_of<FloatingRateCoupon<double>>(monthly.build().value().overnight_leg())[0]->payment_date,
              d(2025, 2, 25));
    monthly.conventions.payment_calendar = NullCalendar{};
    EXPECT_EQ(coupons_of<FloatingRateCoupon<double>>(monthly.build().value().overnight_leg())[0]->payment_date,
              d(2025, 2, 23));

    // Without a lag the payment convention moves a date that the payment
    // calendar closes (1 May on TARGET); moved before the accrual end, the
    // coupon is refused.
    auto may_day = [](BusinessDayConvention convention) {
        // 2025-05-01 is a business day on the SOFR calendar, so the accrual end stays there and
        // only the payment has to move.
        auto m = sofr_ois().with_effective_date(d(2025, 4, 1)).with_maturity_date(d(2025, 5, 1));
        m.conventions.payment_lag = 0;
        m.conventions.payment_calendar = Calendar::try_from("TARGET").value();
        m.conventions.payment_convention = convention;
        return m.build();
    };
    const auto following = may_day(BusinessDayConvention::Following);
    ASSERT_TRUE(following.has_value()) << following.error().to_string();
    EXPECT_EQ(coupons_of<FixedRateCoupon<double>>(following->fixed_leg())[0]->payment_date, d(2025, 5, 2));
    EXPECT_EQ(coupons_of<FloatingRateCoupon<double>>(following->overnight_leg())[0]->payment_date, d(2025, 5, 2));
    // Preceding would pay on 2025-04-30, a day before the accrual end. The coupon's own error
    // reaches the caller of build unchanged.
    const auto preceding = may_day(BusinessDayConvention::Preceding);
    ASSERT_FALSE(preceding.has_value());
    EXPECT_EQ(preceding.error().detail(), "Invalid coupon notional or accrual period");
}

// Each coupon is paid the lag's business days after its own accrual end,
// whatever lag, frequency and payment calendar.
TEST(MakeOvernightIndexSwap, EveryCouponLagsItsOwnAccrualEnd) {
    // Two of the three payment calendars differ from the calendar of the accrual schedule, and the
    // joint one closes when either market does, so a lag counted on the wrong calendar shows up.
    const Calendar calendars[] = {Calendar::try_from("UnitedStates(Sofr)").value(), Calendar::try_from("TARGET").value(),
                                  Calendar::try_from("JointCalendar(JoinHolidays,Japan,UnitedKingdom(Settlement))").value()};
    // A lag of 400 business days pays long after the one-year swap has ended, and with daily
    // coupons a lag of 2 already passes the next accrual end. Payment dates therefore have to be
    // advanced from each accrual end and cannot be picked from the accrual schedule.
    for (const std::int32_t lag : {1, 2, 3, 7, 23, 400}) {
        for (const Frequency frequency : {Frequency::Weekly, Frequency::Monthly, Frequency::Daily}) {
            for (const Calendar& calendar : calendars) {
                SCOPED_TRACE(fmt::format("lag {} {} {}", lag, debug_name(frequency), calendar.impl_name()));
                auto maker = sofr_ois().with_tenor(Period(1, TimeUnit::Years));
                maker.conventions.payment_lag = lag;
                maker.conventions.floating_frequency = frequency;
                maker.conventions.fixed_frequency = frequency;
                maker.conventions.payment_calendar = calendar;
                maker.conventions.payment_convention = BusinessDayConvention::ModifiedFollowing;
                const auto swap = maker.build();
                ASSERT_TRUE(swap.has_value()) << swap.error().to_string();
                // The expected date is worked out afresh from one accrual end, so a shift carried
                // from coupon to coupon cannot go unnoticed.
                const auto paid_after = [&](const Date& accrual_end) {
                    const Date lagged = calendar.advance(accrual_end, lag, TimeUnit::Days,
                                                         BusinessDayConvention::ModifiedFollowing, false).value();
                    return calendar.adjust(lagged, BusinessDayConvention::ModifiedFollowing);
                };
                const auto floating = coupons_of<FloatingRateCoupon<double>>(swap->overnight_leg());
                const auto fixed = coupons_of<FixedRateCoupon<double>>(swap->fixed_leg());
                // The monthly schedule is the sparsest and has 12 coupons a year. The bound keeps
                // the check of the overnight coupons from passing on a leg that is empty or nearly
                // so.
                ASSERT_GT(floating.size(), 10u);
                for (const auto* c : floating) ASSERT_EQ(c->payment_date, paid_after(c->accrual_end_date));
                for (const auto* c : fixed) ASSERT_EQ(c->payment_date, paid_after(c->accrual_end_date));
            }
        }
    }
}

TEST(MakeOvernightIndexSwap, LegsHoldCouponsOnlyDiscountedOnTheIndex) {
    // The floating day counter and the lookback are meant for the overnight leg alone; the fixed
    // coupons must stay on Actual360. Two years give 2 annual and 8 quarterly coupons.
    auto m = sofr_ois().with_tenor(Period(2, TimeUnit::Years)).with_spread(0.001).with_side(Side::PayShort);
    m.conventions.floating_frequency = Frequency::Quarterly;
    m.conventions.floating_day_counter = DayCounter::Actual365;
    m.conventions.overnight.lookback_days = 2;
    const auto swap = m.build().value();
    EXPECT_EQ(swap.identifier(), "OIS");
    EXPECT_EQ(swap.currency(), Currency::USD);
    EXPECT_EQ(swap.market_index(), MarketIndex(Kind::SOFR));
    const auto& fixed = swap.fixed_leg();
    const auto& overnight = swap.overnight_leg();
    ASSERT_EQ(fixed.cashflows.size(), 2u);
    ASSERT_EQ(overnight.cashflows.size(), 8u);
    // coupons_of would pass over a foreign cash flow, so each flow is tested directly. An exchange
    // of notional at the end would fail here.
    for (const auto& cf : fixed.cashflows) EXPECT_TRUE(std::holds_alternative<FixedRateCoupon<double>>(cf.variant()));
    for (const auto* c : coupons_of<FixedRateCoupon<double>>(fixed)) {
        // Simple, at the fixed frequency, on the index's day counter.
        EXPECT_EQ(c->rate.rate_definition,
                  (RateDefinition{DayCounter::Actual360, Compounding::Simple, Frequency::Annual}));
        EXPECT_EQ(c->rate.rate, 0.043);
        EXPECT_EQ(c->notional, 1e7);
    }
    for (const auto* c : coupons_of<FloatingRateCoupon<double>>(overnight)) {
        EXPECT_EQ(c->day_counter, DayCounter::Actual365);
        EXPECT_EQ(c->spread, 0.001);
        EXPECT_EQ(c->overnight_conventions(), m.conventions.overnight);
    }
    EXPECT_EQ(coupons_of<FloatingRateCoupon<double>>(overnight).size(), 8u);
    // Both legs discount on the index but only the overnight leg takes its rates from it, so the
    // fixed leg has a discount index and no market index.
    EXPECT_EQ(fixed.discount_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(overnight.discount_index(), MarketIndex(Kind::SOFR));
    EXPECT_EQ(fixed.market_index, std::nullopt);
    EXPECT_EQ(overnight.market_index, MarketIndex(Kind::SOFR));
    // The side given to the maker is that of the fixed leg, and the overnight leg gets the
    // opposite one. PayShort thus pays fixed and receives overnight.
    EXPECT_EQ(fixed.side, Side::PayShort);
    EXPECT_EQ(overnight.side, Side::LongReceive);
    EXPECT_EQ(fixed.leg_index, 0u);
    EXPECT_EQ(overnight.leg_index, 1u);
    EXPECT_EQ(fixed.rate->rate, 0.043);
    EXPECT_EQ(fixed.spread, std::nullopt);
    EXPECT_EQ(overnight.spread, 0.001);
    EXPECT_EQ(overnight.rate, std::nullopt);
    EXPECT_EQ(fixed.asset_class(), AssetClass::InterestRate);
    EXPECT_TRUE(fixed.is_linear && overnight.is_linear);
}

// The additional calendar replaces the index calendar for the fixed leg and is not joined with it.
// A joint calendar would keep the Juneteenth closing and move the fixed end to 06-20 as well.
TEST(MakeOvernightIndexSwap, FixedLegOnTheAdditionalCalendar) {
    // 2025-06-19 (Juneteenth) closes the SOFR calendar but not TARGET.
    auto m = sofr_ois().with_effective_date(d(2025, 3, 19)).with_maturity_date(d(2025, 6, 19));
    m.conventions.fixed_frequency = Frequency::Monthly;
    m.conventions.floating_frequency = Frequency::Monthly;
    m.conventions.additional_calendar = Calendar::try_from("TARGET").value();
    const auto swap = m.build().value();
    EXPECT_EQ(coupons_of<FixedRateCoupon<double>>(swap.fixed_leg()).back()->accrual_end_date, d(2025, 6, 19));
    EXPECT_EQ(coupons_of<FloatingRateCoupon<double>>(swap.overnight_leg()).back()->accrual_end_date, d(2025, 6, 20));
}

// Several rows carry two faults to pin which one is reported: unresolved dates, empty dates and a
// wrong index each come before a bad notional. Moving a check in build can therefore break a row
// even though both faults are still caught.
TEST(MakeOvernightIndexSwap, RefusesInOrder) {
    const std::string unresolved =
        "MakeOvernightIndexSwap has unresolved date inputs. Supply a reference or effective date and absolute coupon "
        "dates, or call maker.build_using(&context)";
    // NaN compares false with every number, so a test for notional <= 0 alone would let it
    // through. These rows need a check for finite values, which infinity fails too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows share this maker, which works only because the with_ methods return a changed copy
    // and leave base as it was.
    auto base = sofr_ois().with_tenor(Period(1, TimeUnit::Years));
    auto conv = [&](auto change) {
        auto m = base;
        change(m.conventions);
        return m;
    };
    auto no_anchor = base;
    // Unset and empty are different states. An empty effective date leaves this maker unresolved
    // because nothing else can anchor it, while beside a valid reference date the same empty date
    // is an InvalidValue.
    no_anchor.reference_date.reset();
    struct Case {
        const char* name;
        MakeOvernightIndexSwap maker;
        ErrorKind kind;
        std::string detail;
    };
    // The maturity must be strictly later than the start, so equal dates are refused too. In the
    // one-date row 2025-01-18 and 01-19 pass that check, but Following carries both over the
    // weekend and the holiday to 01-21, and the schedule is left without a period.
    const Case cases[] = {
        {"no reference or effective date", no_anchor, ErrorKind::UnresolvedProduct, unresolved},
        {"empty reference date", base.with_reference_date(Date()), ErrorKind::UnresolvedProduct, unresolved},
        {"empty effective date used", no_anchor.with_effective_date(Date()), ErrorKind::UnresolvedProduct,
         unresolved},
        {"effective tenor", base.with_effective_tenor(Period(1, TimeUnit::Months)), ErrorKind::UnresolvedProduct,
         unresolved},
        {"first date tenor", base.with_first_date_tenor(Period(3, TimeUnit::Months)).with_notional(0.0),
         ErrorKind::UnresolvedProduct, unresolved},
        {"next-to-last tenor", base.with_next_to_last_date_tenor(Period(9, TimeUnit::Months)),
         ErrorKind::UnresolvedProduct, unresolved},
        {"empty effective date beside a reference", base.with_effective_date(Date()), ErrorKind::InvalidValue,
         "MakeOvernightIndexSwap dates must not be empty"},
        {"empty maturity", base.with_maturity_date(Date()).with_notional(-1.0), ErrorKind::InvalidValue,
         "MakeOvernightIndexSwap dates must not be empty"},
        {"no index", [&] { auto m = base; m.market_index.reset(); return m; }(), ErrorKind::ValueNotSet,
         "Market index"},
        {"equity index", base.with_market_index(MarketIndex::equity("ABC")), ErrorKind::InvalidValue,
         "Index is not rate index"},
        {"term index before bad terms", base.with_market_index(Kind::EURIBOR3m).with_notional(0.0),
         ErrorKind::InvalidValue, "OIS requires a daily overnight rate index"},
        {"term overnight-style index", base.with_market_index(Kind::TermSOFR3m), ErrorKind::InvalidValue,
         "OIS requires a daily overnight rate index"},
        {"zero notional", base.with_notional(0.0), ErrorKind::InvalidValue, "Invalid OIS notional, rate, or lag"},
        {"negative notional", base.with_notional(-5.0), ErrorKind::InvalidValue,
         "Invalid OIS notional, rate, or lag"},
        {"NaN notional", base.with_notional(nan), ErrorKind::InvalidValue, "Invalid OIS notional, rate, or lag"},
        {"infinite fixed rate", base.with_fixed_rate(inf), ErrorKind::InvalidValue,
         "Invalid OIS notional, rate, or lag"},
        {"NaN spread", base.with_spread(nan), ErrorKind::InvalidValue, "Invalid OIS notional, rate, or lag"},
        {"negative settlement days", conv([](OisConventions& c) { c.settlement_days = -1; }), ErrorKind::InvalidValue,
         "Invalid OIS notional, rate, or lag"},
        {"negative payment lag", conv([](OisConventions& c) { c.payment_lag = -1; }), ErrorKind::InvalidValue,
         "Invalid OIS notional, rate, or lag"},
        {"negative lookback", conv([](OisConventions& c) { c.overnight.lookback_days = -1; }),
         ErrorKind::InvalidValue, "Invalid OIS notional, rate, or lag"},
        {"maturity on the start", base.with_effective_date(d(2025, 3, 3)).with_maturity_date(d(2025, 3, 3)),
         ErrorKind::InvalidValue, "OIS maturity must follow its effective date"},
        {"maturity before the start", base.with_effective_date(d(2025, 3, 3)).with_maturity_date(d(2025, 3, 2)),
         ErrorKind::InvalidValue, "OIS maturity must follow its effective date"},
        // A weekend swap adjusted onto one business day has no period.
        {"schedule of one date",
         conv([](OisConventions& c) { c.convention = BusinessDayConvention::Following; })
             .with_effective_date(d(2025, 1, 18))
             .with_maturity_date(d(2025, 1, 19)),
         ErrorKind::InvalidValue, "Empty OIS schedule"},
        {"no tenor or maturity", [&] { auto m = base; m.tenor.reset(); return m; }(), ErrorKind::ValueNotSet,
         "Tenor"},
        {"other frequency", conv([](OisConventions& c) { c.fixed_frequency = Frequency::OtherFrequency; }),
         ErrorKind::InvalidValue, "Payment frequency OtherFrequency has no tenor to generate a schedule"},
        {"other floating frequency", conv([](OisConventions& c) { c.floating_frequency = Frequency::OtherFrequency; }),
         ErrorKind::InvalidValue, "Payment frequency OtherFrequency has no tenor to generate a schedule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.maker.build();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), c.kind);
        EXPECT_EQ(r.error().detail(), c.detail);
    }
}

// Dates beyond the supported range must come back as an error that names the tenor and the swap,
// with OIS as the identifier when none was given.
TEST(MakeOvernightIndexSwap, OutOfRangeTenorIsAnErrorNotAStop) {
    const auto far = sofr_ois().with_identifier("OIS-X").with_tenor(Period(300000, TimeUnit::Years)).build();
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(far.error().tag(), ErrorKind::InvalidValue);
    EXPECT_EQ(far.error().detail(), "Tenor 300000Y of OIS-X is outside the supported date range");
    auto back = sofr_ois().with_tenor(Period(1, TimeUnit::Years));
    // The forward start is applied before the tenor, so the message shows this period and not the
    // one-year tenor, which would be in range.
    back.conventions.forward_start = Period(-300000, TimeUnit::Years);
    EXPECT_EQ(back.build().error().detail(), "Tenor -300000Y of OIS is outside the supported date range");
}

// build_using supplies the missing reference date and builds in one call, while resolve_dates
// stops after the dates and writes them into the maker itself.
TEST(MakeOvernightIndexSwap, BuildUsingResolvesTenorsAndTheReferenceDate) {
    auto m = MakeOvernightIndexSwap{}
                 .with_market_index(Kind::SOFR)
                 .with_conventions(OisConventions::for_index(Kind::SOFR))
                 .with_tenor(Period(1, TimeUnit::Years));
    EXPECT_FALSE(m.is_resolved());
    const auto swap = m.build_using(d(2025, 1, 16)).value();
    EXPECT_EQ(coupons_of<FixedRateCoupon<double>>(swap.fixed_leg())[0]->accrual_start_date, d(2025, 1, 21));
    auto pending = m.with_first_date_tenor(Period(6, TimeUnit::Months));
    ASSERT_TRUE(pending.resolve_dates(d(2025, 1, 16)).has_value());
    EXPECT_TRUE(pending.is_resolved());
    EXPECT_EQ(pending.reference_date, d(2025, 1, 16));
    // Six months from the reference date on the SOFR calendar.
    EXPECT_EQ(pending.conventions.first_date, d(2025, 7, 16));
    // The tenor has to be cleared once it has become first_date. A date tenor that is still
    // pending makes build report an unresolved product even when a reference date is set.
    EXPECT_EQ(pending.first_date_tenor, std::nullopt);
}

TEST(OvernightIndexSwap, RefusesTermIndicesAndMixedLegs) {
    const auto swap = sofr_ois().with_tenor(Period(1, TimeUnit::Years)).build().value();
    const auto& fixed = swap.fixed_leg();
    const auto& overnight = swap.overnight_leg();
    const std::string legs = "OIS requires fixed and overnight coupon legs in its index currency";
    auto make = [](const Leg<double>& a, const Leg<double>& b, MarketIndex index, Currency ccy) {
        return OvernightIndexSwap::make("X", a, b, std::move(index), ccy);
    };
    // The unchanged legs are accepted, so each refusal below comes from the one thing it changes.
    EXPECT_TRUE(make(fixed, overnight, Kind::SOFR, Currency::USD).has_value());
    EXPECT_EQ(make(fixed, overnight, Kind::EURIBOR3m, Currency::USD).error().detail(),
              "OIS requires a daily overnight rate index");
    EXPECT_EQ(make(fixed, overnight, MarketIndex::equity("A"), Currency::USD).error().detail(),
              "Index is not rate index");
    EXPECT_EQ(make(overnight, fixed, Kind::SOFR, Currency::USD).error().detail(), legs);
    EXPECT_EQ(make(fixed, fixed, Kind::SOFR, Currency::USD).error().detail(), legs);
    EXPECT_EQ(make(fixed, overnight, Kind::SOFR, Currency::EUR).error().detail(), legs);
    // SOFRCompounded passes the check for a daily overnight index and is refused because the legs
    // were built on SOFR.
    EXPECT_EQ(make(fixed, overnight, Kind::SOFRCompounded, Currency::USD).error().detail(), legs);
    Leg<double> empty = fixed;
    empty.cashflows.clear();
    EXPECT_EQ(make(empty, overnight, Kind::SOFR, Currency::USD).error().detail(), legs);
    // An overnight leg whose coupons carry no overnight conventions.
    Leg<double> term = overnight;
    for (auto& cf : term.cashflows) {
        const auto& c = std::get<FloatingRateCoupon<double>>(cf.variant());
        // This constructor leaves the overnight conventions unset, and that alone makes the leg
        // unfit. The new coupon is complete before the assignment overwrites the one that c refers
        // to.
        cf = FloatingRateCoupon<double>(c.index, c.accrual_start_date, c.accrual_end_date, c.payment_date, c.notional,
                                        c.spread);
    }
    EXPECT_EQ(make(fixed, term, Kind::SOFR, Currency::USD).error().detail(), legs);
    Leg<double> unindexed = overnight;
    // The coupons still carry SOFR, but the leg has to name the index as well.
    unindexed.market_index.reset();
    EXPECT_EQ(make(fixed, unindexed, Kind::SOFR, Currency::USD).error().detail(), legs);
}

// With annual coupons a one-year swap has one coupon per leg and so gives two claims, the fixed
// one first. Their trade id comes from the swap's identifier.
TEST(OvernightIndexSwapTrade, ClaimsOfBothLegsUnlessTheObservationIsNonstandard) {
    const auto swap = sofr_ois().with_tenor(Period(1, TimeUnit::Years)).with_identifier("OIS-1").build().value();
    const OvernightIndexSwapTrade trade{swap, 1e7, d(2025, 1, 16), Side::LongReceive};
    const auto claims = trade.into_contingent_claims().value();
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].trade_id, "OIS-1");
    EXPECT_TRUE(std::holds_alternative<FixedAmount>(claims[0].evaluation_strategy));
    EXPECT_TRUE(std::holds_alternative<FloatingCoupon>(claims[1].evaluation_strategy));
    EXPECT_EQ(claims[1].market_index, MarketIndex(Kind::SOFR));

    // The lookback is no obstacle to building the swap; the refusal comes only when the trade is
    // turned into claims, so callers must handle an error there even for a valid swap.
    auto looked_back = sofr_ois().with_tenor(Period(1, TimeUnit::Years));
    looked_back.conventions.overnight.lookback_days = 2;
    const OvernightIndexSwapTrade refused{looked_back.build().value(), 1e7, d(2025, 1, 16), Side::LongReceive};
    const auto r = refused.into_contingent_claims();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), ErrorKind::NotImplemented);
}

}  // namespace
}  // namespace ravelind
