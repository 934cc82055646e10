/*
 * Checks the residuals and quote sensitivities that curve bootstrapping computes for its
 * calibration instruments. An instrument is built from a quote id, a step supplies curves,
 * discount policy, FX store and evaluation date, and the evaluation's price returns model value
 * minus quote, or the net value of a swap's legs. Expected numbers are mostly worked out by hand
 * from the cashflows on flat or two-point curves. The evaluation reads the step it was given and
 * not a snapshot, so the step must outlive it and later changes to the step show up in its
 * results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bootstrap_support.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/rates/make_swap.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;
using K = MarketIndex::Kind;

// exp(-r t) at yearly pillars: log-linear interpolation reproduces it exactly.
BootstrappedCurve flat_curve(MarketIndex index, double r, DayCounter dc = DayCounter::Actual365) {
    BootstrappedCurve c;
    // Nodes sit at whole years 0 to 40. Halfway between years 2 and 3 log-linear interpolation
    // gives sqrt(exp(-2r) * exp(-3r)) = exp(-2.5r), so dates between nodes lose nothing but
    // rounding. The times are plain numbers; dates reach them through the day counter set below.
    for (int year = 0; year <= 40; ++year) {
        c.times.push_back(year);
        c.discount_factors.push_back(std::exp(-r * year));
    }
    c.market_index = std::move(index);
    c.reference_date = reference;
    c.day_counter = dc;
    return c;
}

CalibrationInstrument instrument(const std::string& id, double mid) {
    const Quote q = make_quote(id, mid);
    CalibrationInstrumentType built = q.build_instrument(reference, Level::Mid).value();
    // The pillar is taken from the built instrument, so this has to come before built is moved
    // into the result.
    const Date pillar = q.calibration_pillar_date(built).value();
    return CalibrationInstrument{q, std::move(built), mid, pillar, Level::Mid};
}

// A single-currency market whose step points at the sibling members. A copy would keep pointing
// into the original, so it has to be used in place. The FX store is empty because nothing priced
// with it crosses currencies.
struct Market {
    BootstrappedCurve sofr = flat_curve(K::SOFR, 0.04);
    BootstrappedCurve term = flat_curve(K::TermSOFR3m, 0.045);
    BootstrapDiscountPolicy policy = usd_policy();
    FxStore fx;
    BootstrapStep step;
    Market() {
        step.curves = {{K::SOFR, &sofr}, {K::TermSOFR3m, &term}};
        step.discount_policy = &policy;
        step.fx_store = &fx;
        step.evaluation_date = reference;
    }
    BootstrapStepEvaluation evaluation() const { return BootstrapStepEvaluation(step); }
};

TEST(CalibrationResiduals, DepositAndFutures) {
    Market m;
    const Date maturity = Date::from_ymd(2025, 7, 10);
    const double tau = year_fraction(DayCounter::Actual360, reference, maturity);
    // The simple rate that reproduces the curve's growth over 181 days: exp(0.04 * 181 / 365) - 1
    // is about 0.02003, and dividing by 181 / 360 gives about 0.03985. A deposit quoted at that
    // rate must leave no residual.
    const double simple = (m.sofr.discount_factor(reference).value() / m.sofr.discount_factor(maturity).value() - 1) / tau;
    const auto deposit = instrument("FixedRateDeposit_USD_SOFR_6M", simple);
    EXPECT_NEAR(m.evaluation().price(deposit).value(), 0.0, 1e-15);
    EXPECT_EQ(m.evaluation().sensitivity(deposit).value(), -1.0);

    const auto futures = instrument("Future_USD_TermSOFR3m_H5", 96.5);
    const auto& contract = std::get<RateFutures>(futures.instrument.variant());
    const double forward =
        m.term.forward_rate(contract.start_date(), contract.end_date(), contract.rate_definition()).value();
    EXPECT_NEAR(m.evaluation().price(futures).value(), forward - 0.035, 1e-15);
    // A futures price means a rate of (100 - price) / 100, so 96.5 is 0.035. That rate enters the
    // residual with a minus sign, so one more price point lifts the residual by 0.01.
    EXPECT_EQ(m.evaluation().sensitivity(futures).value(), 0.01);
}

TEST(CalibrationResiduals, BondPriceAndYield) {
    Market m;
    const auto priced = instrument("FixedRateBond_USD_SOFR_3Y_Annual_0.05_AnchorPrice_Actual365", 101.0);
    const auto& bond = std::get<FixedRateBondCalibration>(priced.instrument.variant()).bond;
    // By hand: coupons and the redemption per unit disbursed, times 100.
    double pv = 0.0;
    // The disbursement matches neither branch because it is the amount the price is normalised by,
    // not a value to add. Coupon terms leave out the notional, which holds only for a bond of one
    // unit.
    for (const auto& flow : bond.leg().cashflows) {
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant()))
            pv += c->rate.rate * year_fraction(DayCounter::Actual365, c->accrual_start_date, c->accrual_end_date) *
                  m.sofr.discount_factor(c->payment_date).value();
        if (const auto* r = std::get_if<Redemption>(&flow.variant()))
            pv += r->amount * m.sofr.discount_factor(r->payment_date).value();
    }
    const auto evaluation = m.evaluation();
    EXPECT_NEAR(evaluation.fixed_leg_price(bond.leg(), m.sofr, 100.0).value(), 100.0 * pv, 1e-12);
    EXPECT_NEAR(evaluation.price(priced).value(), 100.0 * pv - 101.0, 1e-12);
    EXPECT_EQ(evaluation.sensitivity(priced).value(), -1.0);
    // Coupons worth 101 per 100 disbursed against a quote of 101: residual 0.
    CalibrationInstrument at_par = priced;
    // Only the stored value changes; the quote inside the copy still says 101. A zero residual
    // therefore also shows that price reads value and not the quote's mid.
    at_par.value = 100.0 * pv;
    EXPECT_NEAR(evaluation.price(at_par).value(), 0.0, 1e-12);

    // A yield quote is the price of the leg on a flat annual yield curve from the disbursement.
    const double y = 0.047;
    // The empty field between the two underscores, where the earlier id has AnchorPrice, selects
    // the yield strategy.
    const auto yielded = instrument("FixedRateBond_USD_SOFR_3Y_Annual_0.05__Actual365", y);
    const auto& yield_bond = std::get<FixedRateBondCalibration>(yielded.instrument.variant());
    EXPECT_EQ(yield_bond.strategy, BondCalibrationStrategy::AnchorYield);
    double hand = 0.0;
    for (const auto& flow : yield_bond.bond.leg().cashflows) {
        // Growth of 1 from the reference date at an annually compounded yield: 1.047 after one
        // year, 1.047 squared after two. Dividing by it takes the place of the discount curve.
        const auto growth = [&](const Date& d) { return std::pow(1.0 + y, year_fraction(DayCounter::Actual365, reference, d)); };
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant()))
            hand += c->rate.rate * year_fraction(DayCounter::Actual365, c->accrual_start_date, c->accrual_end_date) /
                    growth(c->payment_date);
        if (const auto* r = std::get_if<Redemption>(&flow.variant())) hand += r->amount / growth(r->payment_date);
    }
    const auto leg = yield_bond.bond.leg();
    EXPECT_NEAR(evaluation.yield_price(leg, std::nullopt, 100.0, y).value(), 100.0 * hand, 1e-9);
    const double model = evaluation.fixed_leg_price(leg, m.sofr, 100.0).value();
    EXPECT_NEAR(evaluation.price(yielded).value(), model - 100.0 * hand, 1e-9);
    // Central difference of the yield price with a bump of 1e-6. The divisor is negative because
    // the residual subtracts the yield price: a rising yield lowers that price and so raises the
    // residual. The exact comparison below leaves no room for another bump size or order of
    // operations.
    const double slope = (evaluation.yield_price(leg, std::nullopt, 100.0, y + 1e-6).value() -
                          evaluation.yield_price(leg, std::nullopt, 100.0, y - 1e-6).value()) /
                         -2e-6;
    EXPECT_EQ(evaluation.sensitivity(yielded).value(), slope);
    EXPECT_GT(slope, 0.0);
}

// The growth of 1 over t at a flat yield, each rule written out.
double flat_yield_growth(Compounding c, double y, double t, double f) {
    // The two formulas meet at one period: with y = 0.047, f = 2 and t = 0.5 both give 1.0235. At
    // t = 0.25 they part, 1.01175 against about 1.01168, which is what tells the mixed rules from
    // each other.
    const double simple = 1.0 + y * t;
    const double compounded = std::pow(1.0 + y / f, f * t);
    switch (c) {
        case Compounding::Simple: return simple;
        case Compounding::Compounded: return compounded;
        case Compounding::Continuous: return std::exp(y * t);
        // The mixed rules switch after one period of 1 / f years. Since both formulas agree at
        // that point, it does not matter on which side of the boundary rounding puts t.
        case Compounding::SimpleThenCompounded: return t <= 1.0 / f ? simple : compounded;
        case Compounding::CompoundedThenSimple: return t > 1.0 / f ? simple : compounded;
    }
    // NaN fails any EXPECT_NEAR, so a compounding rule without a case here cannot pass unnoticed.
    return std::nan("");
}

TEST(CalibrationResiduals, BondYieldResidualOnEachFlatYieldRule) {
    Market m;
    const double y = 0.047;
    // Monthly coupons put flows below, at and above one period of every f.
    struct Case {
        Compounding compounding;
        Frequency frequency;
        std::optional<DayCounter> yield_day_counter;
    };
    std::vector<Case> cases;
    for (const Compounding c : {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
                                Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple})
        for (const Frequency f : {Frequency::Annual, Frequency::Semiannual, Frequency::Quarterly})
            cases.push_back({c, f, std::nullopt});
    // The quote's own yield day counter, when it names one, measures the yield's times.
    cases.push_back({Compounding::SimpleThenCompounded, Frequency::Semiannual, DayCounter::Actual365});
    for (const Case& c : cases) {
        const std::string id = c.yield_day_counter ? "FixedRateBond_USD_SOFR_2Y_Monthly_0.05__Thirty360_Actual365"
                                                   : "FixedRateBond_USD_SOFR_2Y_Monthly_0.05__Thirty360";
        // The id supplies the quote, its yield day counter and the pillar date. It names no
        // compounding rule, so the bond it builds is replaced further down by one that carries the
        // case's definition.
        CalibrationInstrument quoted = instrument(id, y);
        ASSERT_EQ(quoted.quote.details.yield_day_counter, c.yield_day_counter);
        const RateDefinition definition{DayCounter::Thirty360, c.compounding, c.frequency};
        FixedRateBond<double> bond = MakeFixedRateBond<double>()
                                         .with_identifier(id)
                                         .with_rate(0.05)
                                         .with_notional(1.0)
                                         .with_rate_definition(definition)
                                         .with_payment_frequency(Frequency::Monthly)
                                         .with_start_date(reference)
                                         .with_maturity_date(quoted.pillar_date)
                                         .with_currency(Currency::USD)
                                         .with_discount_index(K::SOFR)
                                         .build()
                                         .value();
        // By hand: per unit disbursed at the reference date, times 100, the
        // flows at the flat yield and on the SOFR curve.
        const DayCounter yield_dc = c.yield_day_counter.value_or(DayCounter::Thirty360);
        const double f = periods_per_year(c.frequency);
        double at_yield = 0.0, on_curve = 0.0;
        for (const auto& flow : bond.leg().cashflows) {
            double amount = 0.0;
            Date date;
            if (const auto* coupon = std::get_if<FixedRateCoupon<double>>(&flow.variant())) {
                // Coupons accrue simply whatever the compounding rule, which applies only to the
                // yield. A full month on Thirty360 is 30 / 360, so it pays 0.05 / 12, about
                // 0.004167.
                amount = 0.05 * year_fraction(DayCounter::Thirty360, coupon->accrual_start_date, coupon->accrual_end_date);
                date = coupon->payment_date;
            } else if (const auto* r = std::get_if<Redemption>(&flow.variant())) {
                amount = r->amount;
                date = r->payment_date;
            } else {
                continue;
            }
            // Two clocks run here: the yield's times use yield_dc, while the curve's use the
            // Actual365 that flat_curve defaults to. The curve factor is written out as an
            // exponential, so the hand value does not depend on the curve's own interpolation.
            at_yield += amount / flat_yield_growth(c.compounding, y, year_fraction(yield_dc, reference, date), f);
            on_curve += amount * std::exp(-0.04 * year_fraction(DayCounter::Actual365, reference, date));
        }
        // The bond is moved away here, so its cashflows have to be summed before this point. The
        // quote and its yield day counter stay in place for price to read.
        quoted.instrument = FixedRateBondCalibration{std::move(bond), BondCalibrationStrategy::AnchorYield};
        SCOPED_TRACE(::testing::Message() << "compounding " << static_cast<int>(c.compounding) << ", f " << f
                                          << (c.yield_day_counter ? ", yield on Actual365" : ""));
        EXPECT_NEAR(m.evaluation().price(quoted).value(), 100.0 * (on_curve - at_yield), 1e-11);
    }
}

TEST(CalibrationResiduals, SwapsAndAnnuities) {
    Market m;
    const auto ois = instrument("OIS_USD_SOFR_2Y", 0.04);
    const auto& swap = std::get<OvernightIndexSwap>(ois.instrument.variant());
    const auto evaluation = m.evaluation();
    // The value of both legs; the fixed leg is received by default.
    const double pv = evaluation.fixed_float_pv(swap.legs()[0], swap.legs()[1]).value();
    // No quote is subtracted for a swap: the quoted rate is already in the fixed coupons, so the
    // value of the two legs is itself the residual.
    EXPECT_EQ(evaluation.price(ois).value(), pv);
    double annuity = 0.0;
    for (const auto& flow : swap.fixed_leg().cashflows) {
        const auto& c = std::get<FixedRateCoupon<double>>(flow.variant());
        annuity += year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date) *
                   m.sofr.discount_factor(c.payment_date).value();
    }
    // Raising the fixed rate by dr adds dr times this annuity to the received leg and leaves the
    // floating leg alone. The hand sum carries no sign and no notional, which fits a received leg
    // of one unit.
    EXPECT_NEAR(evaluation.sensitivity(ois).value(), annuity, 1e-15);

    // A paid fixed leg gives a negative annuity.
    const Swap<double> paid = MakeSwap<double>()
                                  .with_identifier("paid")
                                  .with_notional(1.0)
                                  .with_fixed_rate(0.04)
                                  .with_currency(Currency::USD)
                                  .with_market_index(K::TermSOFR3m)
                                  .with_start_date(reference)
                                  .with_maturity_date(Date::from_ymd(2027, 1, 10))
                                  .with_side(Side::PayShort)
                                  .build()
                                  .value();
    // The annuity takes the sign of the leg's side, so the derivative for a paid leg needs no
    // separate correction.
    const double paid_annuity = evaluation.fixed_leg_annuity(paid.fixed_leg()).value();
    EXPECT_LT(paid_annuity, 0.0);

    // The basis swap's derivative is the annuity of its floating pay leg.
    const auto basis = instrument("BasisSwap_USD_TermSOFR3m_SOFR_1Y", 0.001);
    const auto& basis_swap = std::get<BasisSwap<double>>(basis.instrument.variant());
    EXPECT_EQ(evaluation.sensitivity(basis).value(), evaluation.floating_leg_annuity(basis_swap.pay_leg()).value());
    EXPECT_LT(evaluation.sensitivity(basis).value(), 0.0);
    // Pricing stores the projected rate on the coupons.
    ASSERT_TRUE(evaluation.price(basis));
    // Each floating coupon adds 0 or 1, so the total counts the coupons that hold a fixing.
    // basis_swap refers into the instrument that was priced, so this sees the rates written to the
    // original coupons and has to run after price.
    std::size_t fixed = 0;
    for (const auto& flow : basis_swap.pay_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) fixed += c->fixing().has_value();
    EXPECT_EQ(fixed, 4u);
}

TEST(CalibrationResiduals, CompoundedCouponsAccrueSimply) {
    // A CDI fixed coupon is quoted compounded on business days; its term and
    // annuity still take rate x year fraction x notional.
    Market m;
    const Date start = reference, end = Date::from_ymd(2026, 1, 12);
    const RateDefinition cdi{DayCounter::Business252, Compounding::Compounded, Frequency::Annual};
    // The end date is also the payment date. A notional of 2 instead of 1 exposes a term that
    // forgets to scale by it.
    const auto coupon = fixed_cashflow<double>(InterestRate<double>{0.12, cdi}, start, end, end, 2.0).value();
    Leg<double> leg(AssetClass::InterestRate, std::nullopt, Currency::USD);
    leg.cashflows.push_back(coupon);
    // Compounding would earn 1.12^tau - 1 here, which equals 0.12 * tau only when tau is 0 or 1.
    const double tau = year_fraction(DayCounter::Business252, start, end);
    const double df = m.sofr.discount_factor(end).value();
    const auto evaluation = m.evaluation();
    // The factors are multiplied in a fixed order because the comparison is exact and another
    // grouping may round differently.
    EXPECT_EQ(evaluation.leg_pv(leg, m.sofr, nullptr).value(), 0.12 * (tau * 2.0) * df);
    EXPECT_EQ(evaluation.fixed_leg_annuity(leg).value(), (tau * 2.0) * df);
}

TEST(CalibrationResiduals, Failures) {
    Market m;
    const auto evaluation = m.evaluation();
    // The auto return type copies the error, so it outlives the temporary result it was read from.
    const auto error_of = [](const auto& result) { return result.error(); };

    // The coupon has an index but the leg's own market_index is unset, and leg_pv refuses the leg
    // even when it is handed a forward curve.
    Leg<double> floating(AssetClass::InterestRate, std::nullopt, Currency::USD);
    floating.cashflows.push_back(
        floating_cashflow<double>(K::TermSOFR3m, reference, Date::from_ymd(2025, 4, 10), Date::from_ymd(2025, 4, 10),
                                  1.0, 0.0, std::nullopt, std::nullopt)
            .value());
    Leg<double> with_index = floating;
    with_index.market_index = K::TermSOFR6m;
    Leg<double> constant(AssetClass::InterestRate, std::nullopt, Currency::USD);
    constant.cashflows.push_back(ConstantAmount{1.0, reference});
    const Leg<double> equity(AssetClass::Equity, std::nullopt, Currency::USD);
    // A fixed-income leg gets its curve by currency, and the policy has none for EUR. The Fx leg
    // in the table below gets further: the policy names a collateral curve, which the step then
    // lacks.
    const Leg<double> fixed_income(AssetClass::FixedIncome, std::nullopt, Currency::EUR);
    Leg<double> indexed_floating = floating;
    indexed_floating.market_index = K::TermSOFR3m;

    struct Case {
        const char* what;
        RVError error;
        RVError expected;
    };
    const Case cases[] = {
        {"forward curve", error_of(m.step.forward_curve_for_leg(with_index)),
         RVError::not_found("Missing forward curve TermSOFR6m")},
        {"discount curve", error_of(m.step.discount_curve_for_leg(Leg<double>(AssetClass::Fx, std::nullopt, Currency::EUR))),
         RVError::not_found("Missing discount curve COLL:EUR/USD")},
        {"asset class", error_of(m.step.discount_curve_for_leg(equity)),
         RVError::invalid_value("Unsupported asset class for discounting: Equity")},
        {"fixed income", error_of(m.step.discount_curve_for_leg(fixed_income)),
         RVError::invalid_value("No discount curve configured for currency EUR")},
        {"floating without index", error_of(evaluation.leg_pv(floating, m.sofr, &m.term)),
         RVError::invalid_value("Floating leg market index is required for forward rate calculation")},
        {"floating without forward", error_of(evaluation.leg_pv(indexed_floating, m.sofr, nullptr)),
         RVError::value_not_set("Missing forward curve")},
        {"constant amount", error_of(evaluation.leg_pv(constant, m.sofr, nullptr)),
         RVError::invalid_value("Unsupported cashflow type for PV calculation")},
        {"no disbursement", error_of(evaluation.fixed_leg_price(Leg<double>(AssetClass::FixedIncome, std::nullopt, Currency::USD), m.sofr, 100.0)),
         RVError::invalid_value("Cannot normalize fixed-leg price without an initial disbursement")},
        {"yield without disbursement", error_of(evaluation.yield_price(Leg<double>(AssetClass::FixedIncome, std::nullopt, Currency::USD), std::nullopt, 100.0, 0.05)),
         RVError::value_not_set("Initial disbursement date for yield calibration")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;

    // From here the leg gains one piece at a time so that a later check is reached: first a
    // disbursement without a rate definition, then a rate definition together with a floating
    // coupon that yield pricing refuses.
    Leg<double> disbursed(AssetClass::FixedIncome, std::nullopt, Currency::USD);
    disbursed.cashflows.push_back(Disbursement{1.0, reference});
    EXPECT_EQ(evaluation.yield_price(disbursed, std::nullopt, 100.0, 0.05).error(),
              RVError::value_not_set("Fixed-leg rate definition"));
    disbursed.rate = InterestRate<double>{0.05, RateDefinition{}};
    disbursed.cashflows.push_back(floating.cashflows.front());
    EXPECT_EQ(evaluation.yield_price(disbursed, std::nullopt, 100.0, 0.05).error(),
              RVError::invalid_value("Yield calibration requires a fixed-rate leg"));
    // Two disbursements normalise by their sum.
    Leg<double> two(AssetClass::FixedIncome, std::nullopt, Currency::USD);
    // The halves add up to 1, so the price is 100 times the redemption's discount factor. Dividing
    // by one disbursement alone would double it.
    two.cashflows = {Disbursement{0.5, reference}, Disbursement{0.5, reference},
                     Redemption{1.0, Date::from_ymd(2026, 1, 10)}};
    EXPECT_NEAR(evaluation.fixed_leg_price(two, m.sofr, 100.0).value(),
                100.0 * m.sofr.discount_factor(Date::from_ymd(2026, 1, 10)).value(), 1e-12);

    // Instruments whose curves are missing, and the residual list naming the failing one.
    const auto deposit = instrument("FixedRateDeposit_EUR_ESTR_6M", 0.03);
    const auto bond = instrument("FixedRateBond_EUR_ESTR_3Y_Annual_0.05_AnchorPrice", 100.0);
    const auto futures = instrument("Future_EUR_ESTR_H5", 97.0);
    EXPECT_EQ(evaluation.price(deposit).error(), RVError::not_found("Missing curve ESTR for deposit"));
    EXPECT_EQ(evaluation.price(bond).error(), RVError::not_found("Missing curve ESTR for fixed-rate bond"));
    EXPECT_EQ(evaluation.price(futures).error(), RVError::not_found("Missing curve ESTR for rate futures"));
    // The SOFR deposit prices, the ESTR deposit fails, and the futures would fail as well. The
    // error names the deposit, so the first failure in list order is the one reported, with the
    // quote's id added as context.
    const std::vector<CalibrationInstrument> list{instrument("FixedRateDeposit_USD_SOFR_6M", 0.04), deposit,
                                                  futures};
    EXPECT_EQ(evaluation.residual(list).error(),
              RVError::not_found("Missing curve ESTR for deposit")
                  .context("pricing calibration instrument 'FixedRateDeposit_EUR_ESTR_6M'"));

    CalibrationInstrument no_index = instrument("FixedRateDeposit_USD_SOFR_6M", 0.04);
    // held refers into the instrument, so assigning to it replaces the deposit in place. Each
    // right-hand side is fully built from the old values before the assignment overwrites them.
    auto& held = std::get<FixedRateDeposit<double>>(no_index.instrument);
    held = FixedRateDeposit<double>(held.identifier(), held.leg(), std::nullopt, held.units(), held.start_date(),
                                    held.maturity_date(), held.currency());
    EXPECT_EQ(evaluation.price(no_index).error(), RVError::not_found("Deposit has no market index"));
    Leg<double> rateless = held.leg();
    rateless.rate.reset();
    // The index is put back so that the missing rate is the only thing left to refuse.
    held = FixedRateDeposit<double>(held.identifier(), rateless, MarketIndex(K::SOFR), held.units(),
                                    held.start_date(), held.maturity_date(), held.currency());
    EXPECT_EQ(evaluation.price(no_index).error(), RVError::value_not_set("Deposit rate not set"));

    CalibrationInstrument unindexed_bond = bond;
    auto& bond_held = std::get<FixedRateBondCalibration>(unindexed_bond.instrument).bond;
    bond_held = FixedRateBond<double>(bond_held.identifier(), bond_held.leg(), std::nullopt, bond_held.units(),
                                      bond_held.currency());
    // The ESTR curve is missing here too, yet the error is about the index, so the index is
    // checked before a curve is looked up.
    EXPECT_EQ(evaluation.price(unindexed_bond).error(), RVError::not_found("Fixed-rate bond has no market index"));
}

// A curve through (0, 1) and (t, factor): read back exactly at its pillar.
BootstrappedCurve two_point_curve(MarketIndex index, const Date& pillar, double factor) {
    BootstrappedCurve c;
    // The second time is measured with the same Actual365 that is stored on the curve, so the
    // pillar date maps exactly to a node and the factor comes back unrounded, as the exact
    // comparisons need.
    c.times = {0.0, year_fraction(DayCounter::Actual365, reference, pillar)};
    c.discount_factors = {1.0, factor};
    c.market_index = std::move(index);
    c.reference_date = reference;
    c.day_counter = DayCounter::Actual365;
    c.interpolator = Interpolator::LogLinear;
    return c;
}

TEST(CalibrationResiduals, FxForwardsAgainstTheSpotAndBothCurves) {
    const auto points = instrument("FxForward_EURUSD_1Y_AnchorForwardPoints", 0.01);
    const auto outright = instrument("FxForward_EURUSD_1Y_AnchorOutrightPrice", 1.12);
    const Date delivery = points.pillar_date;
    // EUR is discounted on its collateral curve against the base USD, USD on SOFR.
    const MarketIndex eur = MarketIndex::collateral(Currency::EUR, Currency::USD);
    BootstrappedCurve base = two_point_curve(eur, delivery, 0.99);
    BootstrappedCurve quote = two_point_curve(K::SOFR, delivery, 0.98);
    const BootstrapDiscountPolicy policy = usd_policy();
    FxStore fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    BootstrapStep step;
    step.curves = {{eur, &base}, {K::SOFR, &quote}};
    step.discount_policy = &policy;
    step.fx_store = &fx;
    step.evaluation_date = reference;
    const BootstrapStepEvaluation evaluation(step);
    // The model forward is 1.1 * 0.99 / 0.98, about 1.1112245. Less the spot of 1.1 and the quoted
    // points of 0.01, this leaves about 0.0012245.
    EXPECT_EQ(evaluation.price(points).value(), 0.0012244897959181687);
    EXPECT_EQ(evaluation.sensitivity(points).value(), -1.0);
    EXPECT_EQ(evaluation.price(outright).value(), 1.1 * 0.99 / 0.98 - 1.12);
    EXPECT_EQ(evaluation.sensitivity(outright).value(), -1.0);
    // A spot stored the other way round is inverted.
    FxStore inverted = FxStore::from_records({{Currency::USD, Currency::EUR, 1.0 / 1.1}}).value();
    // The evaluation made earlier picks up the new store, since it reads the step at each call.
    // Inverting 1 / 1.1 may miss 1.1 by a rounding step, hence a tolerance in place of exact
    // equality.
    step.fx_store = &inverted;
    EXPECT_NEAR(evaluation.price(outright).value(), 1.1 * 0.99 / 0.98 - 1.12, 1e-15);

    step.curves.erase(eur);
    EXPECT_EQ(evaluation.price(points).error(),
              RVError::not_found("Missing discount curve COLL:EUR/USD for FX forward base currency"));
    step.curves = {{eur, &base}};
    EXPECT_EQ(evaluation.price(points).error(),
              RVError::not_found("Missing discount curve SOFR for FX forward quote currency"));
    FxStore empty;
    // The SOFR curve is still missing at this point, yet the error is about the spot, so an FX
    // forward looks for its spot before its quote currency's curve. Cross-currency swaps do it the
    // other way round.
    step.fx_store = &empty;
    EXPECT_EQ(evaluation.price(points).error(), RVError::not_found("No exchange rate path between EUR and USD"));
}

TEST(CalibrationResiduals, OptionKindsAreNotBootstrapped) {
    Market m;
    // Building these instruments succeeds; the refusal comes from price and sensitivity, each with
    // its own message. Price names the instrument through debug(), while sensitivity gives the
    // same text for all seven ids.
    for (const char* id : {"EquityCall_USD_XYZ_1Y_Absolute_95", "EquityPut_USD_XYZ_1Y_Absolute_95",
                           "FxCall_EURUSD_6M_Absolute_1.1", "FxPut_EURUSD_6M_Absolute_1.1",
                           "CapFloor_USD_TermSOFR3m_5Y_ATM_Normal",
                           "CapletFloorlet_USD_TermSOFR3m_3M_1Y_ATM_Straddle_Black",
                           "Swaption_USD_SOFR_1Y_5Y_ATM_Black"}) {
        const auto option = instrument(id, 0.2);
        EXPECT_EQ(m.evaluation().price(option).error(),
                  RVError::invalid_value(fmt::format(
                      "Calibration Instrumet of type {} is not supported for curve bootstrapping.",
                      option.instrument.debug())))
            << id;
        EXPECT_EQ(m.evaluation().sensitivity(option).error(),
                  RVError::invalid_value("Unsupported instrument type for quote sensitivity"))
            << id;
    }
}

// ---------------------------------------------------------------- cross-currency swaps

// EUR collateralised in USD at 3%, ESTR at 2.5%, SOFR at 4%, TermSOFR3m at
// 4.5%, EUR/USD 1.1.
struct CrossCurrencyMarket {
    // Members initialise in declaration order and eur is built from coll, so coll has to stay
    // above it.
    const MarketIndex coll = MarketIndex::collateral(Currency::EUR, Currency::USD);
    BootstrappedCurve sofr = flat_curve(K::SOFR, 0.04);
    BootstrappedCurve term = flat_curve(K::TermSOFR3m, 0.045);
    BootstrappedCurve estr = flat_curve(K::ESTR, 0.025);
    BootstrappedCurve eur = flat_curve(coll, 0.03);
    BootstrapDiscountPolicy policy = usd_policy();
    FxStore fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    BootstrapStep step;
    CrossCurrencyMarket() {
        step.curves = {{K::SOFR, &sofr}, {K::TermSOFR3m, &term}, {K::ESTR, &estr}, {coll, &eur}};
        step.discount_policy = &policy;
        step.fx_store = &fx;
        step.evaluation_date = reference;
    }
};

// Works like instrument but also passes a spot to the build. The callers give 1 / 1.1, which is
// EUR per USD, the inverse of the 1.1 held in the FX store.
CalibrationInstrument at_spot(const std::string& id, double mid, double spot) {
    const Quote q = make_quote(id, mid);
    CalibrationInstrumentType built = q.build_instrument(reference, Level::Mid, spot).value();
    const Date pillar = q.calibration_pillar_date(built).value();
    return CalibrationInstrument{q, std::move(built), mid, pillar, Level::Mid};
}

// A leg's value on flat continuous rates, worked from its cashflows: each
// floating coupon at the simple forward of its index's curve.
double flat_leg_value(const Leg<double>& leg, double discount_rate, double forward_rate) {
    const auto df = [](double r, const Date& date) {
        return std::exp(-r * year_fraction(DayCounter::Actual365, reference, date));
    };
    // A paid leg is worth the negative of a received one. Coupons and redemptions take this sign
    // and a disbursement the opposite one, because the notional that goes out first later comes
    // back.
    const double s = leg.side == Side::PayShort ? -1.0 : 1.0;
    double value = 0.0;
    for (const auto& flow : leg.cashflows) {
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant())) {
            const double tau = year_fraction(c->rate.rate_definition.day_counter, c->accrual_start_date, c->accrual_end_date);
            value += s * c->notional * c->rate.rate * tau * df(discount_rate, c->payment_date);
        } else if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) {
            const RateDefinition index_rate = c->index.rate_index_details()->rate_definition();
            // The forward below is a simple rate, so an index with another compounding rule would
            // make the hand value meaningless.
            EXPECT_EQ(index_rate.compounding, Compounding::Simple);
            const double period = year_fraction(index_rate.day_counter, c->accrual_start_date, c->accrual_end_date);
            // For 90 days at 4.5% on an Actual360 index, exp(0.045 * 90 / 365) - 1 is about
            // 0.011158, and over 90 / 360 that is a forward of about 0.04463.
            const double forward =
                (df(forward_rate, c->accrual_start_date) / df(forward_rate, c->accrual_end_date) - 1.0) / period;
            // The coupon accrues on its own day counter, which need not be the one its index uses
            // for the forward.
            const double tau = year_fraction(c->day_counter, c->accrual_start_date, c->accrual_end_date);
            value += s * c->notional * (forward + c->spread) * tau * df(discount_rate, c->payment_date);
        } else if (const auto* r = std::get_if<Redemption>(&flow.variant())) {
            value += s * r->amount * df(discount_rate, r->payment_date);
        } else if (const auto* d = std::get_if<Disbursement>(&flow.variant())) {
            value -= s * d->amount * df(discount_rate, d->payment_date);
        }
    }
    return value;
}

// The EUR leg's value plus the USD leg's over EUR/USD, each leg on its
// currency's curve; the derivative by the quote is the EUR leg's annuity. The
// USD legs project on TermSOFR3m, so that their value is not zero.
TEST(CalibrationResiduals, CrossCurrencySwapsAddTheSecondLegOverTheSpot) {
    CrossCurrencyMarket m;
    const BootstrapStepEvaluation evaluation(m.step);
    const auto fixed = at_spot("FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_3Y", 0.03, 1 / 1.1);
    const auto& ff = std::get<FixFloatCrossCurrencySwap<double>>(fixed.instrument.variant());
    // The fixed leg has no floating coupons, so its forward rate of 0.0 goes unused. The USD leg
    // is divided by 1.1 to bring it into EUR, the currency of the sum.
    const double fixed_expected =
        flat_leg_value(ff.domestic_leg(), 0.03, 0.0) + flat_leg_value(ff.foreign_leg(), 0.04, 0.045) / 1.1;
    // If the USD leg were worth almost nothing, a missing or inverted spot conversion would pass
    // the comparison that follows.
    EXPECT_GT(std::abs(flat_leg_value(ff.foreign_leg(), 0.04, 0.045)), 1e-3);
    EXPECT_NEAR(evaluation.price(fixed).value(), fixed_expected, 1e-15);
    double fixed_annuity = 0.0;
    for (const auto& flow : ff.domestic_leg().cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant()))
            fixed_annuity += c->notional *
                             year_fraction(c->rate.rate_definition.day_counter, c->accrual_start_date, c->accrual_end_date) *
                             std::exp(-0.03 * year_fraction(DayCounter::Actual365, reference, c->payment_date));
    EXPECT_NEAR(evaluation.sensitivity(fixed).value(), fixed_annuity, 1e-15);

    const auto floating = at_spot("FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_3Y", 0.002, 1 / 1.1);
    const auto& fl = std::get<FloatFloatCrossCurrencySwap<double>>(floating.instrument.variant());
    const double floating_expected =
        flat_leg_value(fl.domestic_leg(), 0.03, 0.025) + flat_leg_value(fl.foreign_leg(), 0.04, 0.045) / 1.1;
    EXPECT_NEAR(evaluation.price(floating).value(), floating_expected, 1e-15);
    // The quote acts as a spread on the EUR leg, so its derivative is the discounted accrual sum
    // without the forward rates.
    double floating_annuity = 0.0;
    for (const auto& flow : fl.domestic_leg().cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant()))
            floating_annuity += c->notional * year_fraction(c->day_counter, c->accrual_start_date, c->accrual_end_date) *
                                std::exp(-0.03 * year_fraction(DayCounter::Actual365, reference, c->payment_date));
    EXPECT_NEAR(evaluation.sensitivity(floating).value(), floating_annuity, 1e-15);
    EXPECT_EQ(evaluation.sensitivity(floating).value(), evaluation.floating_leg_annuity(fl.domestic_leg()).value());

    // A store holding the pair the other way round gives the same X.
    FxStore inverted = FxStore::from_records({{Currency::USD, Currency::EUR, 1 / 1.1}}).value();
    m.step.fx_store = &inverted;
    EXPECT_NEAR(evaluation.price(fixed).value(), fixed_expected, 1e-15);
}

// The curves in order (the first leg's discount and forward, then the
// second's), then the spot.
TEST(CalibrationResiduals, CrossCurrencySwapsLookUpTheirCurvesThenTheSpot) {
    const auto floating = at_spot("FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_3Y", 0.002, 1 / 1.1);
    // A new market for each call keeps the removals from adding up. The empty store is declared
    // outside the if because the step holds its address until price returns.
    const auto error_without = [&](std::vector<MarketIndex> removed, bool without_spot) {
        CrossCurrencyMarket m;
        for (const auto& index : removed) m.step.curves.erase(index);
        FxStore empty;
        if (without_spot) m.step.fx_store = &empty;
        return BootstrapStepEvaluation(m.step).price(floating).error();
    };
    const MarketIndex coll = MarketIndex::collateral(Currency::EUR, Currency::USD);
    // Each call puts back the item just reported and leaves the later ones out, so the errors
    // reveal the lookup order one step at a time. SOFR both discounts and projects the USD leg of
    // this swap.
    EXPECT_EQ(error_without({coll, K::ESTR, K::SOFR}, true), RVError::not_found("Missing discount curve COLL:EUR/USD"));
    EXPECT_EQ(error_without({K::ESTR, K::SOFR}, true), RVError::not_found("Missing forward curve ESTR"));
    EXPECT_EQ(error_without({K::SOFR}, true), RVError::not_found("Missing discount curve SOFR"));
    EXPECT_EQ(error_without({}, true), RVError::not_found("No exchange rate path between EUR and USD"));
    // The second leg's forward curve is read after its discount curve: a
    // term-rate leg discounted on SOFR.
    const auto term = at_spot("FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_3Y", 0.002, 1 / 1.1);
    CrossCurrencyMarket m;
    m.step.curves.erase(K::TermSOFR3m);
    EXPECT_EQ(BootstrapStepEvaluation(m.step).price(term).error(),
              RVError::not_found("Missing forward curve TermSOFR3m"));
    // A null store has a message of its own, distinct from an empty store that lacks the pair.
    // TermSOFR3m is still missing, which does not matter because this swap projects its USD leg on
    // SOFR.
    m.step.fx_store = nullptr;
    EXPECT_EQ(BootstrapStepEvaluation(m.step).price(floating).error(), RVError::not_found("FxStore not available."));
}

}  // namespace
}  // namespace ravelind
