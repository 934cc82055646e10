/*
 * Prices deposits, swaps, overnight index swaps, basis swaps and floating rate notes on small
 * hand-made markets, and checks the results against closed forms, repricing at the fair rate and
 * central differences. A trade comes from a builder, with_policy gives the pricer its discount
 * policy, and evaluate_with runs the request against a TestMarket holding curves, fixings and FX
 * rates. Later tests call the pricer's parts directly: the market data request, the choice of
 * discount index and the state that puts curve pillars on the tape. That tape is shared between
 * evaluations, so it must not grow from one to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../core/calling_order.hpp"
#include "core/discount_policy.hpp"
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/fixedincome/make_floating_rate_note.hpp"
#include "instruments/rates/make_basis_swap.hpp"
#include "instruments/rates/make_overnight_index_swap.hpp"
#include "instruments/rates/make_swap.hpp"
#include "market/market_data.hpp"
#include "pricer_support.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Request cashflows = Request::of(Request::Kind::Cashflows);

// Returns a new policy on each call, because a pricer takes ownership of the one it is given.
std::unique_ptr<DiscountPolicy> csa() { return std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD); }
// The discount curve is looked up by the leg's currency, and only USD is mapped. A flow in another
// currency would have no curve under this policy.
std::unique_ptr<DiscountPolicy> fixed_income() {
    return std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR));
}

template <class P>
P with_policy(std::unique_ptr<DiscountPolicy> policy) {
    P pricer;
    pricer.set_discount_policy(std::move(policy));
    return pricer;
}

TestMarket c5_market() {
    TestMarket market;
    market.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR));
    return market;
}

// The factor in closed form, so expected values do not depend on the curve object under test. For
// a payment 365 days after E it gives exp(-0.05) = 0.951229.
double c5_df(const Date& date) { return std::exp(-0.05 * year_fraction(DayCounter::Actual365, E, date)); }

// ---------------------------------------------------------------- deposits

const RateDefinition act360{DayCounter::Actual360, Compounding::Simple, Frequency::Annual};

FixedRateDepositTrade<Dual> deposit(Date start, Date maturity, double rate, double notional = 1e6,
                                    Side side = Side::LongReceive) {
    // The trade date is E whatever the start, so the same helper makes deposits that start later,
    // start today or are already running.
    auto product = MakeFixedRateDeposit<Dual>{}
                       .with_identifier("DEP")
                       .with_start_date(start)
                       .with_maturity_date(maturity)
                       .with_notional(notional)
                       .with_rate(rate)
                       .with_rate_definition(act360)
                       .with_currency(Currency::USD)
                       .with_side(side)
                       .build()
                       .value();
    return FixedRateDepositTrade<Dual>{std::move(product), notional, E, side};
}

// The curve a bootstrap gives from this one deposit quote: the factor at
// maturity that reprices it (the start interpolated log-linearly from E), and
// its sensitivity to the quote.
DiscountCurveElement curve_of_quote(Date start, Date maturity, double q, const std::string& label) {
    // Log-linear interpolation gives D(start) = df^a, where a is the start's share of the time to
    // maturity. Repricing needs D(start) = df * (1 + q * tau), hence df = (1 + q * tau)^(-1 / (1 -
    // a)). For a start on E, a is 0: with q = 0.043 and 181 days, tau is 0.502778 and df is 1 /
    // 1.021619 = 0.978838.
    const double tau = year_fraction(DayCounter::Actual360, start, maturity);
    const double a = year_fraction(DayCounter::Actual365, E, start) / year_fraction(DayCounter::Actual365, E, maturity);
    const double df = std::pow(1.0 + q * tau, -1.0 / (1.0 - a));
    // The derivative of df in q. In the example with a = 0 it is -tau * df^2, about -0.48172.
    const double ddf = -(1.0 / (1.0 - a)) * tau * df / (1.0 + q * tau);
    // The curve is built on factors but its pillar is the quote: the pillar value is q, and ddf
    // links the factor at maturity to it. The factor at E is fixed at 1 and has no row. This is
    // what makes the reported risk one to the quote and not to the factor.
    auto curve = DiscountTermStructure<Dual>::make({E, maturity}, {Dual(1.0), Dual(df)}, DayCounter::Actual365,
                                                   Interpolator::LogLinear, true)
                     .value()
                     .with_pillar_values({Dual(q)})
                     .value()
                     .with_pillar_labels({label})
                     .value()
                     .with_ift_sensitivities({{ddf}});
    return DiscountCurveElement(Kind::SOFR, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)));
}

TEST(DiscountedCashflowPricer, DepositRepricesOnTheCurveOfItsOwnQuote) {
    const double q = 0.043;
    const double n = 1e6;
    const auto pricer = with_policy<DepositPricer>(fixed_income());
    // With the later start the disbursement is still to come and is discounted too. With a start
    // on E it is paid on the evaluation date itself, and the zero price shows that such a flow
    // still counts as unpaid.
    for (const Date start : {d(2025, 1, 17), E}) {
        const Date maturity = start.advance(6, TimeUnit::Months).value();
        TestMarket market;
        // The curve depends on the deposit's dates, so each start needs its own.
        market.curves.insert_or_assign(Kind::SOFR, curve_of_quote(start, maturity, q, "USD-DEP-6M"));
        const auto trade = deposit(start, maturity, q, n);
        const auto r = evaluate_with(pricer, trade, market, {value, Request::fair_rate(0), risk});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_LT(std::abs(*r->price), 1e-12 * n) << start.to_string();
        EXPECT_NEAR(*r->fair_rate, q, 1e-12);
        const double tau = year_fraction(DayCounter::Actual360, start, maturity);
        const double df = market.curves.at(Kind::SOFR).curve()->discount_factor(maturity).value().value();
        // At par the slope in the quote reduces to -n * tau * df, because the start factor moves
        // with the same quote and its share a cancels. For the start on E that is about -1e6 *
        // 0.502778 * 0.978838 = -492,138.
        EXPECT_NEAR(sensitivity(*r->sensitivities, "USD-DEP-6M"), -n * tau * df, 1e-9 * n * tau);
        testing::expect_calling_order(pricer, trade, market);
    }
}

TEST(DiscountedCashflowPricer, SeasonedDepositValuesItsUnpaidFlows) {
    const auto pricer = with_policy<DepositPricer>(fixed_income());
    auto market = c5_market();
    // The deposit began three months before E, so its disbursement is history while its coupon and
    // redemption are due in April.
    const Date start = d(2024, 10, 15);
    const Date maturity = d(2025, 4, 15);
    const auto trade = deposit(start, maturity, 0.04);
    const auto r = evaluate_with(pricer, trade, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // Interest runs over the full 182 days, not just the part after E: 0.04 * 182 / 360 * 1e6 =
    // 20,222.22.
    const double coupon = 0.04 * year_fraction(DayCounter::Actual360, start, maturity) * 1e6;
    EXPECT_NEAR(*r->price, (coupon + 1e6) * c5_df(maturity), 1e-8);
    // The value drops the paid flow but the table does not, giving disbursement, coupon and
    // redemption. The size is asserted before the first row is read.
    ASSERT_EQ(r->cashflows->size(), 3u) << "the paid disbursement stays in the table";
    EXPECT_EQ(r->cashflows->amount()[0], -1e6);
}

// ---------------------------------------------------------------- swaps

MakeSwap<Dual> swap_maker(double rate, Side side = Side::LongReceive) {
    // Returns the builder and not the swap, so that a test can override dates, index or frequency
    // before building. The default start lies two days after E, so no coupon has begun and no
    // fixing is needed.
    return MakeSwap<Dual>{}
        .with_identifier("SWP")
        .with_start_date(d(2025, 1, 17))
        .with_maturity_date(d(2030, 1, 17))
        .with_notional(1e6)
        .with_fixed_rate(rate)
        .with_currency(Currency::USD)
        .with_market_index(Kind::SOFR)
        .with_side(side);
}

SwapTrade<Dual> swap(double rate, Side side = Side::LongReceive) {
    return SwapTrade<Dual>{swap_maker(rate, side).build().value(), 1e6, E, side};
}

TEST(DiscountedCashflowPricer, SwapAtItsFairRateValuesToZeroAndSidesMirror) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    const auto quoted = evaluate_with(pricer, swap(0.04), market, {value, Request::fair_rate(0)}).value();
    const double fair = *quoted.fair_rate;
    // At 4% on a 5% curve the swap is well off par. Without this check, the zero value and the
    // mirrored sign could both hold trivially.
    EXPECT_GT(std::abs(*quoted.price), 1.0);
    // The price is linear in the fixed rate, so one step from the quoted swap must land on zero.
    EXPECT_NEAR(*evaluate_with(pricer, swap(fair), market, {value}).value().price, 0.0, 1e-8);

    const auto mirrored = evaluate_with(pricer, swap(0.04, Side::PayShort), market, {value, Request::fair_rate(0)}).value();
    // The fair rate belongs to the contract's flows and not to the holder, so it is the same for
    // both sides while the price changes sign.
    EXPECT_NEAR(*mirrored.fair_rate, fair, 1e-14);
    EXPECT_NEAR(*mirrored.price, -*quoted.price, 1e-8);
    testing::expect_calling_order(pricer, swap(0.04), market);
}

TEST(DiscountedCashflowPricer, OvernightIndexSwapLikewise) {
    const auto pricer = with_policy<OvernightIndexSwapPricer>(csa());
    auto market = c5_market();
    auto make = [](double rate, Side side) {
        return OvernightIndexSwapTrade{MakeOvernightIndexSwap{}
                                           .with_identifier("OIS")
                                           .with_market_index(Kind::SOFR)
                                           .with_tenor(Period(2, TimeUnit::Years))
                                           .with_fixed_rate(rate)
                                           .with_notional(1e6)
                                           .with_reference_date(E)
                                           .with_side(side)
                                           .build()
                                           .value(),
                                       1e6, E, side};
    };
    const auto quoted = evaluate_with(pricer, make(0.04, Side::LongReceive), market, {value, Request::fair_rate(0)});
    ASSERT_TRUE(quoted.has_value()) << quoted.error().to_string();
    const double fair = *quoted->fair_rate;
    EXPECT_NEAR(*evaluate_with(pricer, make(fair, Side::LongReceive), market, {value}).value().price, 0.0, 1e-8);
    const auto mirrored = evaluate_with(pricer, make(0.04, Side::PayShort), market, {value, Request::fair_rate(0)}).value();
    EXPECT_NEAR(*mirrored.fair_rate, fair, 1e-14);
    EXPECT_NEAR(*mirrored.price, -*quoted->price, 1e-8);
    // On a flat continuous 5% curve the compounded overnight par rate is near
    // the simple Act360 equivalent of 5%.
    EXPECT_NEAR(fair, 0.05 * 360.0 / 365.0, 2e-3);
    testing::expect_calling_order(pricer, make(0.04, Side::LongReceive), market);
}

TEST(DiscountedCashflowPricer, SeasonedOvernightCouponCompoundsFixingsAndKeepsItsForecastRisk) {
    const auto pricer = with_policy<OvernightIndexSwapPricer>(csa());
    // Effective two months before E with a one-year tenor, so the overnight coupon is part fixed
    // and part forecast. No reference date is given: the effective date replaces it.
    const auto trade = OvernightIndexSwapTrade{MakeOvernightIndexSwap{}
                                                   .with_identifier("OIS")
                                                   .with_market_index(Kind::SOFR)
                                                   .with_effective_date(d(2024, 11, 15))
                                                   .with_tenor(Period(1, TimeUnit::Years))
                                                   .with_fixed_rate(0.04)
                                                   .with_notional(1e6)
                                                   .build()
                                                   .value(),
                                               1e6, E, Side::LongReceive};
    // Builds the same fixings whatever the bump, so differences between two such markets come from
    // the curve alone. A pillar of -1 leaves the curve as it is.
    auto market_of = [&](double bump_pillar, double bump) {
        TestMarket market;
        market.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, bump_pillar, bump));
        // The coupon itself says which days it needs up to E. Deriving them here by another rule
        // could leave a gap that stops the evaluation.
        for (const auto& flow : trade.swap.overnight_leg().cashflows)
            if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) {
                const std::vector<Date> dates = c->overnight_fixing_dates(E).value();
                // The fixings are at 4.5% against a 5% curve, so taking one for the other would
                // show in the coupon's rate.
                for (const Date& date : dates) market.fixings[Kind::SOFR][date] = 0.045;
            }
        return market;
    };
    auto market = market_of(-1, 0.0);
    ASSERT_FALSE(market.fixings.empty());
    const auto r = evaluate_with(pricer, trade, market, {value, risk, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The current coupon's rate is the coupon's own daily compounding.
    const auto curve = c5(Kind::SOFR).curve();
    // The coupon works on plain doubles while the curve returns a Dual, so the derivative part is
    // dropped. A failed lookup is passed on as an error.
    const DiscountFactorSource df = [&](const Date& date) -> Result<double> {
        return RV_TRY(curve->discount_factor(date)).value();
    };
    // A missing day comes back as nullopt, which leaves the coupon to decide what its absence
    // means.
    const FixingSource fixing = [&](const Date& date) -> std::optional<double> {
        const auto& series = market.fixings.at(Kind::SOFR);
        const auto found = series.find(date);
        return found == series.end() ? std::nullopt : std::optional<double>(found->second);
    };
    // The comparison sits inside nested searches that may match nothing. The flag turns "no row
    // found" into a failure.
    bool compared = false;
    const auto& table = *r->cashflows;
    for (const auto& flow : trade.swap.overnight_leg().cashflows) {
        const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant());
        // Strict on both sides: only a coupon that began before E and ends after it uses fixings
        // and curve together. Others are left out of this comparison.
        if (c == nullptr || !(c->accrual_start_date < E && E < c->accrual_end_date)) continue;
        const double expected = c->overnight_rate(E, df, fixing).value();
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table.type()[i] == CashflowKind::Kind::FloatingRateCoupon &&
                table.coupon_details()[i]->accrual_start == c->accrual_start_date) {
                EXPECT_NEAR(*table.fixing()[i], expected, 1e-15);
                compared = true;
            }
    }
    EXPECT_TRUE(compared);
    const auto& map = *r->sensitivities;
    // Daily compounding adds rounding to each value: a wider step.
    const double h = 1e-5;
    // Key i is paired with a bump of pillar i, so the keys must be in the curve's pillar order.
    // Key 0 is left out of the comparison.
    for (std::size_t i = 1; i < map.instrument_keys.size(); ++i) {
        auto up = market_of(static_cast<double>(i), h);
        auto down = market_of(static_cast<double>(i), -h);
        const double diff = (*evaluate_with(pricer, trade, up, {value}).value().price -
                             *evaluate_with(pricer, trade, down, {value}).value().price) /
                            (2 * h);
        // The tolerance is relative for large risks, with a floor of 0.001. A pillar with next to
        // no risk would otherwise be judged on rounding noise.
        EXPECT_NEAR(map.exposure[i], diff, std::max(1e-3, 1e-6 * std::abs(diff))) << map.instrument_keys[i];
    }
}

TEST(DiscountedCashflowPricer, BasisSwapAndNoteAtTheirFairSpreadsValueToZero) {
    TestMarket eur;
    // The base currency equals the trade's, and no FX store is set up.
    eur.base = Currency::EUR;
    // Three different levels: 5% and 5.2% to forecast the two legs and 4.9% to discount. If the
    // curves were mixed up, the fair spread would no longer bring the swap to zero.
    eur.curves.insert_or_assign(Kind::EURIBOR3m, c5(Kind::EURIBOR3m, -1, 0.0, 0.05));
    eur.curves.insert_or_assign(Kind::EURIBOR6m, c5(Kind::EURIBOR6m, -1, 0.0, 0.052));
    eur.curves.insert_or_assign(Kind::ESTR, c5(Kind::ESTR, -1, 0.0, 0.049));
    const auto basis_pricer =
        with_policy<BasisSwapPricer>(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::ESTR, Currency::EUR));
    // Only the pay spread can be varied, so the fair rate must be asked for on the pay leg to be
    // of use when passed back in.
    auto basis = [](double pay_spread) {
        return BasisSwapTrade<Dual>{MakeBasisSwap<Dual>{}
                                        .with_identifier("BAS")
                                        .with_start_date(d(2025, 1, 17))
                                        .with_maturity_date(d(2028, 1, 17))
                                        .with_notional(1e6)
                                        .with_currency(Currency::EUR)
                                        .with_pay_market_index(Kind::EURIBOR3m)
                                        .with_receive_market_index(Kind::EURIBOR6m)
                                        .with_pay_spread(pay_spread)
                                        .build()
                                        .value(),
                                    1e6, E, Side::LongReceive};
    };
    const auto quoted = basis(0.0);
    // The pay leg is found by its index, since the order of the legs inside the swap is not
    // assumed. If leg 0 is not on EURIBOR3m, the pay leg is leg 1.
    const std::uint64_t pay_leg = quoted.swap.legs()[0].market_index == MarketIndex(Kind::EURIBOR3m) ? 0 : 1;
    const auto fair = evaluate_with(basis_pricer, quoted, eur, {value, Request::fair_rate(pay_leg)});
    ASSERT_TRUE(fair.has_value()) << fair.error().to_string();
    EXPECT_GT(std::abs(*fair->price), 1.0);
    EXPECT_NEAR(*evaluate_with(basis_pricer, basis(*fair->fair_rate), eur, {value}).value().price, 0.0, 1e-8);
    testing::expect_calling_order(basis_pricer, quoted, eur);

    const auto note_pricer = with_policy<FloatingRateNotePricer>(fixed_income());
    auto market = c5_market();
    // The note is quoted on a notional of 100, which is why its zero is held to 1e-10 where the
    // swaps on 1e6 use 1e-8: the same relative precision.
    auto note = [](double spread) {
        return FloatingRateNoteTrade<Dual>{MakeFloatingRateNote<Dual>{}
                                               .with_identifier("FRN")
                                               .with_start_date(d(2025, 1, 17))
                                               .with_maturity_date(d(2027, 1, 17))
                                               .with_notional(100.0)
                                               .with_spread(spread)
                                               .with_forward_index(Kind::SOFR)
                                               .with_currency(Currency::USD)
                                               .build()
                                               .value(),
                                           100.0, E, Side::LongReceive};
    };
    // Starts from a spread of 1%. The fair spread here is the one that brings the value to zero,
    // not to the notional.
    const auto note_fair = evaluate_with(note_pricer, note(0.01), market, {value, Request::fair_rate(0)});
    ASSERT_TRUE(note_fair.has_value()) << note_fair.error().to_string();
    EXPECT_NEAR(*evaluate_with(note_pricer, note(*note_fair->fair_rate), market, {value}).value().price, 0.0, 1e-10);
    testing::expect_calling_order(note_pricer, note(0.01), market);
}

TEST(DiscountedCashflowPricer, CurveRiskMatchesCentralDifferences) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    const auto trade = swap(0.04);
    const auto r = evaluate_with(pricer, trade, market, {risk}).value();
    const auto& map = *r.sensitivities;
    // The one curve both forecasts and discounts, yet each of its pillars is listed once, with the
    // two effects added up. The size is asserted before the keys are used as pillar numbers.
    ASSERT_EQ(map.instrument_keys.size(), 13u);
    const double h = 1e-7;
    for (std::size_t i = 1; i < map.instrument_keys.size(); ++i) {
        // Fresh markets for each pillar, so a bump does not carry over into the next difference.
        auto up = c5_market();
        auto down = c5_market();
        up.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), h));
        down.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, static_cast<double>(i), -h));
        const double diff = (*evaluate_with(pricer, trade, up, {value}).value().price -
                             *evaluate_with(pricer, trade, down, {value}).value().price) /
                            (2 * h);
        // Relative to the difference, but never tighter than 1e-5 in absolute terms, which covers
        // pillars the swap hardly depends on.
        EXPECT_NEAR(map.exposure[i], diff, 1e-5 * std::max(1.0, std::abs(diff))) << map.instrument_keys[i];
    }
}

TEST(DiscountedCashflowPricer, ForeignSwapIsConvertedWithItsFxRisk) {
    const DiscountedCashflowPricer<SwapTrade<Dual>> pricer;  // discounted on the one EUR curve
    // The later call on the builder replaces USD and SOFR with EUR and ESTR, leaving the rest of
    // the standard swap.
    auto make = [] {
        return SwapTrade<Dual>{swap_maker(0.03).with_currency(Currency::EUR).with_market_index(Kind::ESTR).build().value(),
                               1e6, E, Side::LongReceive};
    };
    TestMarket eur;
    eur.base = Currency::EUR;
    eur.curves.insert_or_assign(Kind::ESTR, c5(Kind::ESTR));
    // With EUR as the base currency this is the unconverted value, against which both the
    // converted price and the FX risk are measured.
    const double local = *evaluate_with(pricer, make(), eur, {value}).value().price;

    // A copy with another base currency and one rate added. The curve is the same, so any change
    // in value comes from the conversion.
    TestMarket usd = eur;
    usd.base = Currency::USD;
    usd.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    const auto r = evaluate_with(pricer, make(), usd, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->price, 1.1 * local, 1e-8);
    // The price is the spot times the local value, so its slope in the spot is the local value
    // itself, without the factor 1.1.
    EXPECT_NEAR(sensitivity(*r->sensitivities, "EUR/USD"), local, 1e-8);

    // Two different failures: a market with no store at all, and a store whose only rate, GBP/USD,
    // does not lead from EUR to USD. Asking for the value alone is enough to meet either.
    TestMarket no_store = usd;
    no_store.fx.reset();
    expect_error(evaluate_with(pricer, make(), no_store, {value}), "Not found error: FxStore not available.");
    TestMarket no_path = usd;
    no_path.fx = FxStore::from_records({{Currency::GBP, Currency::USD, 1.3}}).value();
    expect_error(evaluate_with(pricer, make(), no_path, {value}),
                 "Not found error: No exchange rate path between EUR and USD");
}

// ---------------------------------------------------------------- seasoned swaps

// A term index: a coupon started before E is fixed at its accrual start. The
// value reads the fixing of the coupon still to be paid; the table also
// those of the paid ones it shows.
TEST(DiscountedCashflowPricer, SeasonedSwapValuesItsUnpaidFlowsWithTheCurrentFixing) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    // Forecasting runs on the term curve while the policy discounts on SOFR, so both must be in
    // the market.
    market.curves.insert_or_assign(Kind::TermSOFR3m, c5(Kind::TermSOFR3m));
    // Quarterly coupons from 2024-05-15 put three starts before E: May, August and November. The
    // November one ends on 2025-02-18, since 15 February is a Saturday and the Monday after is a
    // US holiday, and is therefore still unpaid on 2025-01-15.
    const auto trade = SwapTrade<Dual>{swap_maker(0.04)
                                           .with_market_index(Kind::TermSOFR3m)
                                           .with_start_date(d(2024, 5, 15))
                                           .with_maturity_date(d(2026, 5, 15))
                                           .with_fixed_leg_frequency(Frequency::Semiannual)
                                           .with_floating_leg_frequency(Frequency::Quarterly)
                                           .build()
                                           .value(),
                                       1e6, E, Side::LongReceive};
    // Three coupons started accruing before E; the last is still to be paid.
    std::vector<Date> starts;
    for (const auto& flow : trade.swap.floating_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant()))
            if (c->accrual_start_date < E) starts.push_back(c->accrual_start_date);
    ASSERT_EQ(starts.size(), 3u);
    // The running coupon gets its own fixing, 3.1% against 3%, so that the row checked later shows
    // which of them was used.
    for (const Date& start : starts) market.fixings[Kind::TermSOFR3m][start] = start == starts.back() ? 0.031 : 0.03;

    const auto r = evaluate_with(pricer, trade, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const CashflowsTable& table = *r->cashflows;
    double unpaid = 0.0;
    std::size_t paid = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Paid means before E, strictly. A flow on E itself would be added to the value.
        if (table.payment_date()[i] < E) {
            ++paid;
            continue;
        }
        // Discounts the amounts shown in the table with the closed-form factor, which ties the
        // table and the price together: the price must be the sum of its unpaid rows.
        unpaid += table.amount()[i] * c5_df(table.payment_date()[i]);
    }
    EXPECT_GE(paid, 3u) << "a paid coupon per leg stays in the table";
    EXPECT_NEAR(*r->price, unpaid, 1e-8);
    // Set only when the running coupon's row is found. Without it, a table that left the row out
    // would pass.
    bool current_shown = false;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table.type()[i] == CashflowKind::Kind::FloatingRateCoupon &&
            table.coupon_details()[i]->accrual_start == starts.back()) {
            EXPECT_EQ(table.fixing()[i], 0.031);
            current_shown = true;
        }
    EXPECT_TRUE(current_shown);

    const auto missing_text = [](const Date& day) {
        return fmt::format("Not found error: Fixings of index TermSOFR3m for date {} not found in fixings data.",
                           day.to_string());
    };
    // The running coupon's fixing alone: the same value, risk and fair rate;
    // a table still needs the paid coupons' and names the first it lacks.
    auto running_only = market;
    // Removes the fixings of the two paid coupons and keeps that of the running one.
    running_only.fixings[Kind::TermSOFR3m].erase(starts[0]);
    running_only.fixings[Kind::TermSOFR3m].erase(starts[1]);
    const auto full = evaluate_with(pricer, trade, market, {value, risk, Request::fair_rate(0)});
    const auto seasoned = evaluate_with(pricer, trade, running_only, {value, risk, Request::fair_rate(0)});
    ASSERT_TRUE(full.has_value()) << full.error().to_string();
    ASSERT_TRUE(seasoned.has_value()) << seasoned.error().to_string();
    // Compared for exact equality, not within a tolerance: a fixing that is not read cannot change
    // even the last digit.
    EXPECT_EQ(seasoned->price, full->price);
    EXPECT_EQ(seasoned->sensitivities, full->sensitivities);
    EXPECT_EQ(seasoned->fair_rate, full->fair_rate);
    expect_error(evaluate_with(pricer, trade, running_only, {value, cashflows}), missing_text(starts[0]));

    auto missing = market;
    // Now the other way round: the paid coupons' fixings are there and the running one's is gone,
    // which stops even a plain value.
    missing.fixings[Kind::TermSOFR3m].erase(starts.back());
    expect_error(evaluate_with(pricer, trade, missing, {value}), missing_text(starts.back()));

    // Without anchoring the running coupon is refused by name; the paid ones
    // only when a table shows them.
    auto unanchored = market;
    unanchored.anchor = false;
    // The copy brings along the count from earlier evaluations. It is cleared so that the last
    // check counts only requests made from here on.
    unanchored.asked = 0;
    const auto started_text = [](const Date& start, const Date& end) {
        return fmt::format("Invalid value error: Coupon from {} to {} of trade 'SWP' started before the evaluation "
                           "date 2025-01-15; a coupon that started before the evaluation date needs anchored fixings",
                           start.to_string(), end.to_string());
    };
    // A value meets only the unpaid coupon and names that one. The table shows every coupon, so it
    // stops at the first, whose end is the start of the second.
    expect_error(evaluate_with(pricer, trade, unanchored, {value}), started_text(starts.back(), d(2025, 2, 18)));
    expect_error(evaluate_with(pricer, trade, unanchored, {cashflows}), started_text(starts[0], starts[1]));
    EXPECT_EQ(unanchored.asked, 0u) << "refused before the market is asked";
}

// An overnight index without overnight conventions: a coupon started before E
// compounds the stored daily fixings to E, then the curve's growth to its
// end; the request asks for every past business day of the started coupons.
TEST(DiscountedCashflowPricer, SeasonedOvernightSwapCompoundsItsStartedCoupons) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    // The index stays SOFR, so each quarterly coupon needs a fixing for every business day, where
    // the term swap needed one per coupon.
    const auto trade = SwapTrade<Dual>{swap_maker(0.04)
                                           .with_start_date(d(2024, 5, 15))
                                           .with_maturity_date(d(2026, 5, 15))
                                           .with_floating_leg_frequency(Frequency::Quarterly)
                                           .build()
                                           .value(),
                                       1e6, E, Side::LongReceive};
    struct Accrual {
        Date start, end;
    };
    std::vector<Accrual> started;
    for (const auto& flow : trade.swap.floating_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant()))
            if (c->accrual_start_date < E) started.push_back({c->accrual_start_date, c->accrual_end_date});
    ASSERT_EQ(started.size(), 3u);
    const Calendar sofr = MarketIndex(Kind::SOFR).rate_index_details().value().calendar();
    // The business days of the started coupons, in order and strictly before E: the growth from E
    // onwards comes from the curve.
    std::vector<Date> days;
    for (const Date& day : sofr.business_day_list(started.front().start, E))
        if (day < E) days.push_back(day);
    // The rate changes with the day, so a skipped or shifted fixing alters the result. The days
    // lie before E and the remainder keeps the minus sign: the day before E gives 0.03 - 0.0005 =
    // 0.0295.
    const auto fixing_on = [&](const Date& day) { return 0.03 + 0.0005 * static_cast<double>((day - E) % 7); };
    for (const Date& day : days) market.fixings[Kind::SOFR][day] = fixing_on(day);

    // The value asks for the days of the coupon still to be paid; a table for
    // those of the paid ones too.
    std::vector<FixingRequest> every_day, valued;
    for (const Date& day : days) {
        every_day.push_back(FixingRequest{Kind::SOFR, day, false});
        // The running coupon is the last to have started, so its days are those not before its
        // start. Earlier days belong to coupons already paid.
        if (!(day < started.back().start)) valued.push_back(every_day.back());
    }
    EXPECT_EQ(*pricer.market_data_request(trade, E, true).value().fixings(), valued);
    // The wider scope is what a table needs. The same trade and date then ask for the paid
    // coupons' days too, and the comparison covers the order as well as the days.
    EXPECT_EQ(*pricer.market_data_request(trade, E, true, FixingScope::Shown).value().fixings(), every_day);

    // Each fixing over its business day, Actual360; the curve's factor is 1 at E.
    const auto rate = [&](const Accrual& p) {
        double growth = 1.0;
        for (std::size_t i = 0; i < days.size(); ++i) {
            // The period includes its first day and excludes its last, so a day on the boundary of
            // two coupons counts once, in the later one.
            if (days[i] < p.start || !(days[i] < p.end)) continue;
            // A fixing holds until the next business day, so a Friday counts for three days: at 3%
            // that is a factor of 1 + 0.03 * 3 / 360 = 1.00025. The period's end cuts the last
            // step short, and the last known fixing runs no further than E.
            const Date next = i + 1 < days.size() ? std::min(days[i + 1], p.end) : std::min(E, p.end);
            growth *= 1.0 + fixing_on(days[i]) * static_cast<double>(next - days[i]) / 360.0;
        }
        // Only the running coupon has a part after E. Its growth there is D(E) / D(end), with D(E)
        // = 1.
        if (E < p.end) growth /= c5_df(p.end);
        // Turns the compounded growth back into a simple Actual360 rate over the whole coupon, the
        // form in which the table reports a fixing.
        return (growth - 1.0) / (static_cast<double>(p.end - p.start) / 360.0);
    };
    const auto r = evaluate_with(pricer, trade, market, {value, cashflows});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const CashflowsTable& table = *r->cashflows;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table.type()[i] != CashflowKind::Kind::FloatingRateCoupon) continue;
        for (const Accrual& p : started)
            if (table.coupon_details()[i]->accrual_start == p.start) {
                EXPECT_NEAR(*table.fixing()[i], rate(p), 1e-14) << p.start.to_string();
                ++shown;
            }
    }
    // Each started coupon must be found exactly once: a missing row or a duplicate would both
    // break the count.
    EXPECT_EQ(shown, started.size());

    const auto missing_text = [](const Date& day) {
        return fmt::format("Not found error: Fixings of index SOFR for date {} not found in fixings data.",
                           day.to_string());
    };
    // Days of the paid coupons missing: the same value; a table names the first.
    auto paid_missing = market;
    // Two gaps, so that the error below also shows which one is named: the earlier, days[1].
    paid_missing.fixings[Kind::SOFR].erase(days[1]);
    // Makes sure the second gap lies before the running coupon. If it fell inside, the value would
    // fail for a reason this step is not about.
    ASSERT_LT(days[40], started.back().start);
    paid_missing.fixings[Kind::SOFR].erase(days[40]);
    const auto unpaid_only = evaluate_with(pricer, trade, paid_missing, {value});
    ASSERT_TRUE(unpaid_only.has_value()) << unpaid_only.error().to_string();
    EXPECT_EQ(unpaid_only->price, r->price);
    expect_error(evaluate_with(pricer, trade, paid_missing, {cashflows}), missing_text(days[1]));

    auto missing = market;
    // Five business days before E, inside the running coupon as the next line checks, so a plain
    // value must need it.
    const Date running_day = days[days.size() - 5];
    ASSERT_FALSE(running_day < started.back().start);
    missing.fixings[Kind::SOFR].erase(running_day);
    expect_error(evaluate_with(pricer, trade, missing, {value}), missing_text(running_day));
}

// An OIS leg under its own conventions, from November 2023: its paid coupon's
// days are read only by a table, its running coupon's by every request.
TEST(DiscountedCashflowPricer, SeasonedOvernightIndexSwapReadsThePaidCouponsDaysOnlyForItsTable) {
    const auto pricer = with_policy<OvernightIndexSwapPricer>(csa());
    // Two years from November 2023 with E in January 2025: the first coupon is over and paid, the
    // second is running.
    const auto trade = OvernightIndexSwapTrade{MakeOvernightIndexSwap{}
                                                   .with_identifier("OIS")
                                                   .with_market_index(Kind::SOFR)
                                                   .with_effective_date(d(2023, 11, 15))
                                                   .with_tenor(Period(2, TimeUnit::Years))
                                                   .with_fixed_rate(0.04)
                                                   .with_notional(1e6)
                                                   .build()
                                                   .value(),
                                               1e6, E, Side::LongReceive};
    std::vector<Date> paid_days, running_days;
    for (const auto& flow : trade.swap.overnight_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant()); c && c->accrual_start_date < E) {
            // Sorted by payment date and not by the end of accrual, because the payment decides
            // whether a coupon still counts towards the value.
            auto& days = c->payment_date < E ? paid_days : running_days;
            const std::vector<Date> due = c->overnight_fixing_dates(E).value();
            days.insert(days.end(), due.begin(), due.end());
        }
    ASSERT_FALSE(paid_days.empty());
    ASSERT_FALSE(running_days.empty());
    auto full = c5_market();
    // The rate follows the day of the month, 0.0465 on a 15th for example, so swapped or missing
    // days would change the compounding.
    for (const auto* days : {&paid_days, &running_days})
        for (const Date& day : *days) full.fixings[Kind::SOFR][day] = 0.045 + 0.0001 * static_cast<double>(day.day());
    // Takes away the paid coupon's days only. What differs between the two markets is then what
    // value, risk and fair rate must not read.
    auto running_only = full;
    for (const Date& day : paid_days) running_only.fixings[Kind::SOFR].erase(day);

    const std::vector<Request> all{value, risk, Request::fair_rate(0)};
    const auto expected = evaluate_with(pricer, trade, full, all);
    const auto seasoned = evaluate_with(pricer, trade, running_only, all);
    ASSERT_TRUE(expected.has_value()) << expected.error().to_string();
    ASSERT_TRUE(seasoned.has_value()) << seasoned.error().to_string();
    EXPECT_EQ(seasoned->price, expected->price);
    EXPECT_EQ(seasoned->sensitivities, expected->sensitivities);
    EXPECT_EQ(seasoned->fair_rate, expected->fair_rate);
    expect_error(evaluate_with(pricer, trade, running_only, {value, cashflows}),
                 fmt::format("Not found error: Fixings of index SOFR for date {} not found in fixings data.",
                             paid_days.front().to_string()));
    // The complete market does give a table, so the error above comes from the removed days and
    // from nothing else in the trade.
    ASSERT_TRUE(evaluate_with(pricer, trade, full, {cashflows}).has_value());
}

// ---------------------------------------------------------------- requests

TEST(DiscountedCashflowPricer, MarketDataRequestNamesEachCurveOnceAndOneFxPerLeg) {
    const auto pricer = with_policy<SwapPricer>(csa());
    const auto request = pricer.market_data_request(swap(0.04), E, true).value();
    ASSERT_TRUE(request.constructed_elements());
    // SOFR is named by the forecast of the floating leg and by the discounting of both legs, but
    // is asked for once.
    EXPECT_EQ(*request.constructed_elements(),
              std::vector<ConstructedElementRequest>{ConstructedElementRequest::discount_curve(Kind::SOFR)});
    ASSERT_TRUE(request.fx());
    // One conversion entry per leg, even though both legs are in USD. Unlike the curves, these
    // entries are not merged.
    EXPECT_EQ(request.fx()->size(), 2u);
    EXPECT_FALSE(request.fixings()) << "a swap starting after E needs no fixing";
}

// ---------------------------------------------------------------- discount index

Leg<Dual> fixed_leg(std::optional<MarketIndex> discount, std::optional<MarketIndex> market) {
    // A leg with a single 1% coupon on 100, running one year from E. The two indices are
    // parameters because the choice of discount curve depends on which of them is set.
    Leg<Dual> leg(AssetClass::InterestRate, std::move(discount), Currency::USD);
    leg.market_index = std::move(market);
    leg.cashflows.push_back(FixedRateCoupon<Dual>{{Dual(0.01), act360}, 100.0, E, d(2026, 1, 15), d(2026, 1, 15)});
    return leg;
}

Leg<Dual> floating_leg(std::optional<MarketIndex> discount, std::optional<MarketIndex> market) {
    Leg<Dual> leg(AssetClass::InterestRate, std::move(discount), Currency::USD);
    leg.market_index = std::move(market);
    leg.cashflows.push_back(FloatingRateCoupon<Dual>(Kind::SOFR, E, d(2026, 1, 15), d(2026, 1, 15), 100.0, Dual(0.0)));
    return leg;
}

TEST(DiscountedCashflowPricer, SelectDiscountIndex) {
    // The first list has one plain USD curve: the USD collateral curve beside it is not taken as a
    // candidate, or the third case would be ambiguous. The second list has two, SOFR and FedFunds.
    const std::vector<MarketIndex> one{Kind::SOFR, MarketIndex::collateral(Currency::USD, Currency::EUR), Kind::ESTR};
    const std::vector<MarketIndex> two{Kind::SOFR, Kind::FedFunds};
    struct Case {
        Leg<Dual> leg;
        std::vector<MarketIndex> curves;
        std::string expected;  // the index, or the error
    };
    // Without a policy, a fixed leg takes its own discount index, then its market index, even one
    // not among the curves, then the one curve of its currency. A floating leg uses neither of its
    // indices and relies on the currency alone. No curve for the currency, or more than one, is an
    // error, and the wording differs between the two kinds of leg.
    const std::vector<Case> cases{
        {fixed_leg(Kind::ESTR, Kind::SOFR), one, "ESTR"},
        {fixed_leg(std::nullopt, Kind::FedFunds), one, "FedFunds"},
        {fixed_leg(std::nullopt, std::nullopt), one, "SOFR"},
        {floating_leg(Kind::ESTR, Kind::SOFR), one, "SOFR"},
        {fixed_leg(std::nullopt, std::nullopt), {Kind::ESTR},
         "Not found error: No discount curve found for currency USD. Provide a leg market index or load a risk-free "
         "curve for this currency."},
        {fixed_leg(std::nullopt, std::nullopt), two,
         "Invalid value error: Multiple discount curves found for currency USD. Set leg market index to select "
         "discount curve explicitly."},
        {floating_leg(std::nullopt, Kind::SOFR), {Kind::ESTR},
         "Not found error: No discount curve found for currency USD. For derivative legs without CSA this curve is "
         "required as risk-free discounting curve."},
        {floating_leg(std::nullopt, Kind::SOFR), two,
         "Invalid value error: Multiple discount curves found for currency USD. Set a leg market index or a discount "
         "policy to disambiguate discounting."},
    };
    for (const auto& c : cases) {
        // The null policy is what brings the leg's own indices into play.
        const auto r = dcf::select_discount_index(c.leg, nullptr, c.curves);
        EXPECT_EQ(r ? r->to_string() : r.error().to_string(), c.expected);
    }
    const auto policy = csa();
    // With a policy the rest is ignored: the leg names ESTR and FedFunds and the list is
    // ambiguous, yet the policy's SOFR comes back.
    EXPECT_EQ(dcf::select_discount_index(fixed_leg(Kind::ESTR, Kind::FedFunds), policy.get(), two).value(),
              MarketIndex(Kind::SOFR));
}

// ---------------------------------------------------------------- errors

SwapTrade<Dual> hand_swap(Leg<Dual> first, Leg<Dual> second) {
    // Joins two legs directly, so that the tests can form swaps no builder above is asked for,
    // such as one with two fixed legs.
    return SwapTrade<Dual>{Swap<Dual>("HAND", std::move(first), std::move(second), Kind::SOFR, Currency::USD), 1.0, E,
                           Side::LongReceive};
}

TEST(DiscountedCashflowPricer, Errors) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    auto nonlinear = fixed_leg(std::nullopt, std::nullopt);
    nonlinear.is_linear = false;
    // The errors quote the leg's own leg_index and not its place in the swap. Numbers such as 7
    // and 3 cannot be mistaken for positions 0 and 1.
    nonlinear.leg_index = 7;
    auto option = fixed_leg(std::nullopt, std::nullopt);
    option.leg_index = 3;
    option.cashflows.push_back(OptionEmbeddedCoupon<Dual>{});
    auto constant = fixed_leg(std::nullopt, std::nullopt);
    constant.leg_index = 4;
    constant.cashflows.push_back(ConstantAmount{1.0, d(2026, 1, 15)});
    auto daily = floating_leg(std::nullopt, Kind::SOFR);
    // Replaces the coupon with one that starts after E, so that no fixing is missing and the daily
    // spread compounding is what stops the request.
    daily.cashflows[0] = [] {
        FloatingRateCoupon<Dual> c(Kind::SOFR, d(2025, 2, 18), d(2026, 2, 18), d(2026, 2, 18), 100.0, Dual(0.0));
        EXPECT_TRUE(c.set_overnight_conventions(OvernightCouponConventions{.compound_spread_daily = true}));
        return CashflowType<Dual>(c);
    }();
    auto mixed = fixed_leg(std::nullopt, Kind::SOFR);
    // A redemption between the two coupons: the leg is refused for mixing fixed and floating
    // coupons, not for holding a principal flow.
    mixed.cashflows.push_back(Redemption{100.0, d(2026, 1, 15)});
    mixed.cashflows.push_back(floating_leg(std::nullopt, Kind::SOFR).cashflows[0]);
    // Priced without trouble as a flow, but with no coupon there is no rate to solve for.
    Leg<Dual> principal(AssetClass::InterestRate, std::nullopt, Currency::USD);
    principal.cashflows.push_back(Redemption{100.0, d(2026, 1, 15)});

    struct Case {
        SwapTrade<Dual> trade;
        std::vector<Request> requests;
        std::string message;
    };
    const auto plain = fixed_leg(std::nullopt, std::nullopt);
    // The faulty legs are tried with different requests, as a bad leg must be refused whatever is
    // asked. Leg numbers in a request count from 0, so 2 is just past the end of a swap. Asking
    // for two fair rates is refused even when both name the same leg.
    const std::vector<Case> cases{
        {hand_swap(plain, nonlinear), {cashflows},
         "Invalid value error: Leg 7 is not linear. DiscountedCashflowPricer only supports linear payoffs"},
        {hand_swap(option, plain), {Request::fair_rate(1)},
         "Invalid value error: Option-embedded coupon found in leg 3. DiscountedCashflowPricer does not support "
         "non-linear payoffs"},
        {hand_swap(constant, plain), {risk},
         "Invalid value error: Unsupported cashflow type in leg 4. DiscountedCashflowPricer only supports "
         "FixedRateCoupon, FloatingRateCoupon, Redemption and Disbursement cashflows."},
        {hand_swap(plain, floating_leg(std::nullopt, std::nullopt)), {value},
         "Not found error: A market index must be set to price floating rate coupons."},
        {hand_swap(plain, plain), {Request::fair_rate(2)},
         "Invalid value error: Fair-rate leg 2 is out of range for 2 legs (zero-based)"},
        {hand_swap(plain, daily), {Request::fair_rate(1)},
         "Invalid value error: Fair spread does not support daily spread compounding on the selected leg"},
        {hand_swap(mixed, plain), {Request::fair_rate(0)},
         "Invalid value error: Selected fair-rate leg mixes fixed and floating coupons"},
        {hand_swap(principal, plain), {value, Request::fair_rate(0)},
         "Invalid value error: Selected fair-rate leg has no identifiable coupon exposure"},
        {hand_swap(plain, plain), {Request::fair_rate(0), Request::fair_rate(0)},
         "Invalid value error: Request one fair-rate target per evaluation"},
    };
    for (const auto& c : cases) expect_error(evaluate_with(pricer, c.trade, market, c.requests), c.message);

    const auto deposit_pricer = with_policy<DepositPricer>(fixed_income());
    // A deposit has one leg, so leg 1, valid for a swap, is out of range here.
    expect_error(evaluate_with(deposit_pricer, deposit(E, d(2025, 7, 15), 0.04), market, {Request::fair_rate(1)}),
                 "Invalid value error: Fair-rate leg 1 is out of range for 1 legs (zero-based)");
    // The policy without any currency mapped. The same deposit and market work with the mapped
    // one, so the error comes from the policy.
    const auto refusing = with_policy<DepositPricer>(
        std::make_unique<FixedIncomeDiscountPolicy>(FixedIncomeDiscountPolicy(false)));
    expect_error(evaluate_with(refusing, deposit(E, d(2025, 7, 15), 0.04), market, {value}),
                 "Invalid value error: No discount curve configured for currency USD");
}

TEST(DiscountedCashflowPricer, OverriddenDiscountCurveIsListedWithZeroRisk) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    market.curves.insert_or_assign(Kind::ESTR,
                                   factor_curve(Kind::ESTR, "E5", [](double t) { return std::exp(-0.03 * t); }, {0, 12, 24}));
    // The first leg names ESTR, but the CSA policy discounts both legs on SOFR.
    const auto trade = hand_swap(fixed_leg(Kind::ESTR, std::nullopt), fixed_leg(std::nullopt, std::nullopt));
    const auto r = evaluate_with(pricer, trade, market, {risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The ESTR curve is still part of the risk report although nothing is discounted on it. Its
    // pillars get exactly zero and not a missing key, while the coupon paid one year from E gives
    // SOFR risk at C5-12.
    for (const char* label : {"E5-0", "E5-12", "E5-24"}) EXPECT_EQ(sensitivity(*r->sensitivities, label), 0.0);
    EXPECT_NE(sensitivity(*r->sensitivities, "C5-12"), 0.0);
}

TEST(DiscountedCashflowPricer, StateLookups) {
    using State = DCFState<TestMarketData>;
    State state(TestMarketData{}, std::span<const Leg<Dual>>{}, E);
    EXPECT_EQ(state.get_discount_curve_element(Kind::SOFR).error().to_string(), "Not found error: Curve for index SOFR");
    TestMarketData md;
    // Fixings on both sides of 2 January. The lookup takes exact dates only: it neither
    // interpolates nor falls back to the day before.
    md.fixings[Kind::SOFR][d(2024, 1, 1)] = 0.05;
    md.fixings[Kind::SOFR][d(2024, 1, 3)] = 0.05;
    State with_fixings(std::move(md), std::span<const Leg<Dual>>{}, E);
    EXPECT_EQ(with_fixings.get_fixing(Kind::SOFR, d(2024, 1, 2)).error().to_string(),
              "Not found error: Fixing for index SOFR on date 2024-01-02 not found.");
    EXPECT_EQ(with_fixings.get_fixing(Kind::SOFR, d(2024, 1, 3)).value(), 0.05);
    // Without a store even USD to USD is an error in this state, while the sensitivities are
    // simply empty.
    EXPECT_EQ(with_fixings.get_exchange_rate(Currency::USD, Currency::USD).error().to_string(),
              "Not found error: FxStore not available.");
    EXPECT_TRUE(with_fixings.get_fx_sensitivities().value().empty());

    // A state with no market answer. Lookups report that as an error, but the FX sensitivities are
    // empty and placing pillars does nothing, so a caller need not test for an answer before those
    // two.
    struct Absent : MarketDataState<Absent, TestMarketData> {
        Absent() : MarketDataState<Absent, TestMarketData>(std::nullopt) {}
    } absent;
    EXPECT_EQ(absent.get_fixing(Kind::SOFR, E).error().to_string(), "Not found error: MarketDataResponse not available.");
    EXPECT_EQ(absent.get_discount_curve_element(Kind::SOFR).error().to_string(),
              "Not found error: MarketDataResponse not available.");
    EXPECT_TRUE(absent.get_fx_sensitivities().value().empty());
    absent.put_pillars_on_tape();

    // Rates placed while the tape does not record have no node.
    TestMarketData fx;
    fx.fx_store = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}, {Currency::GBP, Currency::USD, 1.3}}).value();
    State unrecorded(std::move(fx), std::span<const Leg<Dual>>{}, E);
    unrecorded.put_pillars_on_tape();
    EXPECT_EQ(unrecorded.get_fx_sensitivities().error().tag(), ErrorKind::NodeNotIndexedInTape);
}

TEST(PricerState, LookupsOfAMarketAnswer) {
    struct State : MarketDataState<State, MarketData> {
        // The lookups come from the base class, so a state needs no more than this constructor to
        // use them.
        explicit State(MarketData md) : MarketDataState<State, MarketData>(std::move(md)) {}
    };
    const State state{MarketData{}};
    // Every lookup in an empty answer must say what kind of object is missing and for which index
    // or pair. The FX pair is printed without a separator, unlike the stored rates' "EUR/USD".
    EXPECT_EQ(state.get_dividend_curve_element(MarketIndex::equity("ABC")).error().to_string(),
              "Not found error: Dividend curve for index EQ:ABC");
    EXPECT_EQ(state.get_credit_curve_element(MarketIndex::credit("X")).error().to_string(),
              "Not found error: Credit curve for index " + MarketIndex::credit("X").to_string());
    EXPECT_EQ(state.get_volatility_surface_element(Kind::SOFR).error().to_string(),
              "Not found error: Volatility surface for index SOFR");
    EXPECT_EQ(state.get_fx_volatility_surface(FxPair{Currency::EUR, Currency::USD}).error().to_string(),
              "Not found error: Volatility surface for FX pair EURUSD");
    // Equal currencies need no stored rate.
    EXPECT_EQ(state.get_exchange_rate(Currency::EUR, Currency::EUR).value().value(), 1.0);
}

TEST(PricerState, PlacesEveryCurvePillarAndFxRateOnTheRecordingTape) {
    TestMarketData md;
    md.elements.discount_curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR));
    md.fx_store = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    DCFState<TestMarketData> state(std::move(md), std::span<const Leg<Dual>>{}, E);
    // Recording must be on before the pillars are placed, or they get no node, as the unrecorded
    // state above shows.
    start_recording_fwd();
    state.put_pillars_on_tape();
    for (const auto& [label, pillar] : state.market_data()->elements.discount_curves.at(Kind::SOFR).curve()->pillars())
        EXPECT_TRUE(pillar.get().on_tape()) << label;
    // One stored rate gives one entry. No backward sweep has run, so only the count is checked,
    // not the number.
    EXPECT_EQ(state.get_fx_sensitivities().value().size(), 1u);
    // This test drives the tape by hand and has no fixture to tidy up, so it stops and rewinds the
    // tape itself.
    stop_recording_fwd();
    rewind_to_init_fwd();
}

TEST(DiscountedCashflowPricer, RepeatedEvaluationsDoNotGrowTheTape) {
    const auto pricer = with_policy<SwapPricer>(csa());
    auto market = c5_market();
    const auto trade = swap(0.04);
    // The first evaluation comes before the length is read, so that whatever it leaves behind once
    // is part of the baseline.
    ASSERT_TRUE(evaluate_with(pricer, trade, market, {value, risk}));
    const auto len = tape_len();
    // The repeats also ask for the fair rate, which the first run did not. The length must still
    // match, so each evaluation has to give back the nodes it adds, for every request it serves.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(evaluate_with(pricer, trade, market, {value, risk, Request::fair_rate(0)}));
    EXPECT_EQ(tape_len(), len);
}

}  // namespace
}  // namespace ravelind
