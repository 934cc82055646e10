// European swaptions under Hull-White by Jamshidian's decomposition, against
// a quadrature of the payoff at expiry, put-call parity, the underlying swap
// and the intrinsic value without variance; the construction and valuation
// errors; risks against differences.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "callable_support.hpp"
#include "instruments/rates/make_swaption.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"
#include "pricers/rates/hull_white_swaption_pricer.hpp"

namespace ravelind {
namespace {

using namespace callable_test;
using pricer_test::expect_error;
using pricer_test::sensitivity;

// These tests reuse two request kinds throughout. Value alone yields a price, while asking for
// Sensitivities adds the tape's backward pass.
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);

const double notional = 1e6;
const double alpha = 0.05;

// The start date of the underlying is not passed, so the builder supplies it. The defaults give a
// one-year option on a swap ending five years after expiry, struck at 4%; the parity test repeats
// that 0.04 as a literal, so the two must change together.
EuropeanSwaption<Dual> swaption(SwaptionType type, Date expiry = d(2026, 1, 15), double strike = 0.04,
                                Date maturity = d(2031, 1, 15)) {
    return MakeSwaption<Dual>{}
        .with_identifier("SWPT")
        .with_expiry_date(expiry)
        .with_maturity_date(maturity)
        .with_strike(strike)
        .with_notional(notional)
        .with_currency(Currency::USD)
        .with_market_index(Kind::SOFR)
        .with_swaption_type(type)
        .build()
        .value();
}

EuropeanSwaptionTrade<Dual> trade_of(EuropeanSwaption<Dual> s, Side side = Side::LongReceive) {
    return EuropeanSwaptionTrade<Dual>{std::move(s), notional, E, side};
}

PricerConfiguration swaption_configuration(ModelConfiguration model,
                                           PricerImplementation implementation = PricerImplementation::of(
                                               PricerImplementation::Kind::HullWhiteClosedForm)) {
    return PricerConfiguration{InstrumentType::EuropeanSwaption, std::move(implementation),
                               {PricingModelConfiguration{Kind::SOFR, std::move(model)}}};
}

// The discount policy is not part of the configuration: it is set after construction from the
// context's CSA policy. The model's index, SOFR, and the curve that discounts can therefore
// differ, which the separate-curve test relies on.
ClosedFormHullWhiteSwaptionPricer pricer_of(ModelConfiguration model, const PricingContext& context) {
    auto pricer = ClosedFormHullWhiteSwaptionPricer::from_configuration(swaption_configuration(std::move(model)), Kind::SOFR)
                      .value();
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(context.csa_policy()));
    return pricer;
}

// The requests are taken by value because the span handed to evaluate points into them, and the
// parameter lives until the call returns. The default model shares alpha with quadrature(), so
// both sides of the comparison use the same mean reversion.
Result<EvaluationResults> run(const PricingContext& context, const EuropeanSwaptionTrade<Dual>& trade,
                              std::vector<Request> requests, ModelConfiguration model = fixed_hull_white(0.01, alpha)) {
    MarketView view = MarketView::base(context);
    return evaluate(pricer_of(std::move(model), context), trade, std::span<const Request>(requests), view);
}

double price(const PricingContext& context, const EuropeanSwaptionTrade<Dual>& trade,
             ModelConfiguration model = fixed_hull_white(0.01, alpha)) {
    const auto r = run(context, trade, {value}, std::move(model));
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    // NaN compares unequal to everything, so a failed valuation also fails the caller's comparison
    // instead of passing as some plausible number.
    return r ? *r->price : std::nan("");
}

// The fixed-rate coupons of the underlying's fixed leg, in leg order.
std::vector<FixedRateCoupon<Dual>> fixed_coupons(const EuropeanSwaption<Dual>& s) {
    std::vector<FixedRateCoupon<Dual>> out;
    // The leg may hold flows that are not fixed-rate coupons, so get_if skips the other
    // alternatives. The last element returned is then the last coupon, on which the callers put
    // the principal.
    for (const auto& flow : s.swap().fixed_leg().cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) out.push_back(*c);
    return out;
}

// ∫ f(y) φ(y) dy over [lo, hi] by Simpson's rule.
double simpson(const std::function<double(double)>& f, double lo, double hi, int intervals = 20000) {
    const double h = (hi - lo) / intervals;
    const auto g = [&](double y) { return f(y) * std::exp(-0.5 * y * y) / std::sqrt(2.0 * M_PI); };
    double sum = g(lo) + g(hi);
    // Simpson's weights run 1, 4, 2, 4, ..., 4, 1, which needs an even number of intervals; the
    // default of 20000 is even. An odd count would give the last interior point the weight 2 and
    // spoil the rule.
    for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * g(lo + i * h);
    return sum * h / 3.0;
}

// P(Te)·E[(±(1 − Σ qᵢFᵢ exp(−Bᵢsy − Bᵢ²s²/2)))⁺], y standard normal,
// Fᵢ = Pᵢ/Pₑ, s² the state variance at expiry; split at the payoff's kink.
double quadrature(const EuropeanSwaption<Dual>& s, double sigma, bool payer) {
    const auto element = curve_on(DayCounter::Actual365);
    const auto curve = element.curve();
    const auto p = [&](const Date& date) { return curve->discount_factor(date)->value(); };
    const double te = year_fraction(DayCounter::Actual365, E, s.expiry_date());
    // Standard deviation of the mean-reverting state at expiry. For sigma 0.01 and te = 1 it is
    // 0.01 * sqrt((1 - exp(-0.1)) / 0.1), about 0.009755, slightly below the 0.01 that a model
    // without mean reversion would give.
    const double deviation = sigma * std::sqrt((1.0 - std::exp(-2.0 * alpha * te)) / (2.0 * alpha));
    std::vector<double> q, f, b;
    const auto flows = fixed_coupons(s);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const auto& c = flows[i];
        const double tau = year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
        // The swap's fixed side is treated as a bond: strike times accrual on each coupon, plus
        // the unit principal on the last. With a strike of 0.04 and an accrual of 0.5 the amounts
        // would be 0.02, and 1.02 at the end.
        q.push_back(s.strike() * tau + (i + 1 == flows.size() ? 1.0 : 0.0));
        f.push_back(p(c.payment_date) / p(s.expiry_date()));
        // B measures how strongly a zero bond seen at expiry reacts to the state. For a payment
        // one year after expiry it is (1 - exp(-0.05)) / 0.05, about 0.9754, and it grows with the
        // remaining time.
        b.push_back((1.0 - std::exp(-alpha * (year_fraction(DayCounter::Actual365, E, c.payment_date) - te))) / alpha);
    }
    // Value at expiry of the coupon bond per unit notional, as a function of y. The -B²s²/2 term
    // makes each exponential average to 1, so the bond's mean is the sum of q times F. With
    // positive q and B it falls strictly as y rises, which leaves a single crossing of par.
    const auto bond = [&](double y) {
        double sum = 0.0;
        for (std::size_t i = 0; i < q.size(); ++i)
            sum += q[i] * f[i] * std::exp(-b[i] * deviation * y - b[i] * b[i] * deviation * deviation / 2.0);
        return sum;
    };
    double lo = -12.0, hi = 12.0;
    for (int i = 0; i < 200; ++i) {
        // Because the bond falls in y, a value above 1 means the crossing lies to the right, so lo
        // moves up; otherwise hi moves down. Two hundred halvings of a width of 24 go well past
        // double resolution.
        const double mid = 0.5 * (lo + hi);
        (bond(mid) > 1.0 ? lo : hi) = mid;
    }
    const double kink = 0.5 * (lo + hi);
    const auto payoff = [&](double y) { return payer ? std::max(1.0 - bond(y), 0.0) : std::max(bond(y) - 1.0, 0.0); };
    // Simpson's rule needs a smooth integrand, so each side of the kink is integrated separately;
    // a kink inside an interval would cost far more accuracy than the 1e-9 asked for. The normal
    // mass beyond 12 deviations is below 1e-32 and can be left out.
    return p(s.expiry_date()) * (simpson(payoff, -12.0, kink) + simpson(payoff, kink, 12.0)) * notional;
}

class HullWhiteSwaption : public ::testing::Test {
protected:
    // TearDown runs even when an ASSERT leaves the test early, so the tape is rewound before the
    // next test records on it.
    void TearDown() override { rewind_to_init_fwd(); }
    const PricingContext context = context_of({curve_on(DayCounter::Actual365)});
};

TEST_F(HullWhiteSwaption, PayerAndReceiverMatchAQuadratureOfThePayoffAtExpiry) {
    for (const double strike : {0.03, 0.04, 0.05}) {
        for (const SwaptionType type : {SwaptionType::Payer, SwaptionType::Receiver}) {
            SCOPED_TRACE(testing::Message() << strike << " " << debug_name(type));
            const auto s = swaption(type, d(2026, 1, 15), strike);
            const double expected = quadrature(s, 0.01, type == SwaptionType::Payer);
            // The tolerance is relative to the quadrature, which works because an option with
            // positive variance has a strictly positive value here.
            EXPECT_NEAR(price(context, trade_of(s)), expected, 1e-9 * expected);
        }
    }
    // A short position is the mirror.
    EXPECT_EQ(price(context, trade_of(swaption(SwaptionType::Payer), Side::PayShort)),
              -price(context, trade_of(swaption(SwaptionType::Payer))));
}

// Payer − receiver = N·(Pe − Σ q·Dp): the forward-starting payer swap,
// whatever sigma; it is the underlying swap with its fixed leg paid. On a
// curve measuring time as the floating coupons accrue (Actual360), their
// projected amounts telescope to Pe − P(end).
TEST_F(HullWhiteSwaption, ParityGivesTheUnderlyingSwapWhateverSigma) {
    const PricingContext on360 = context_of({curve_on(DayCounter::Actual360)});
    const auto payer = swaption(SwaptionType::Payer);
    const auto curve = curve_on(DayCounter::Actual360);
    // Starts from the discount factor at expiry, the value of the unit received there, and then
    // subtracts the coupons and the final principal of the fixed leg.
    double forward_payer = curve.curve()->discount_factor(payer.expiry_date())->value();
    const auto flows = fixed_coupons(payer);
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const auto& c = flows[i];
        const double tau = year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
        forward_payer -= (0.04 * tau + (i + 1 == flows.size() ? 1.0 : 0.0)) * curve.curve()->discount_factor(c.payment_date)->value();
    }
    // The underlying receives fixed: paying it is its negative.
    DiscountedCashflowPricer<SwapTrade<Dual>> swap_pricer;
    swap_pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(on360.csa_policy()));
    MarketView view = MarketView::base(on360);
    // The second argument of the trade is 1.0, yet the result is compared with amounts on the full
    // notional: the swap's own flows already carry that size, and passing notional again would
    // scale it twice.
    const double swap_value =
        *evaluate(swap_pricer, SwapTrade<Dual>{payer.swap(), 1.0, E, Side::LongReceive}, std::vector<Request>{value}, view)
             .value()
             .price;
    // A payer and a receiver at the same strike gain equally from variance, so sigma cancels in
    // the difference. Zero is included because the pricer then takes its intrinsic value, and
    // parity must hold there too.
    for (const double sigma : {0.0, 0.005, 0.02}) {
        SCOPED_TRACE(sigma);
        const double difference = price(on360, trade_of(payer), fixed_hull_white(sigma, alpha)) -
                                  price(on360, trade_of(swaption(SwaptionType::Receiver)), fixed_hull_white(sigma, alpha));
        // The first check compares with the hand-built forward from discount factors, the second
        // with a swap valued by another pricer on its projected coupons. Both allow 0.01 on a
        // notional of one million.
        EXPECT_NEAR(difference, notional * forward_payer, 1e-8 * notional);
        EXPECT_NEAR(difference, -swap_value, 1e-8 * notional);
    }
}

// Without variance, at expiry today or with a zero sigma, each bond option
// is worth its intrinsic value: the payer (Pe − Σ q·Dp)⁺, the receiver the rest.
TEST_F(HullWhiteSwaption, WithoutVarianceTheValueIsIntrinsic) {
    const auto curve = curve_on(DayCounter::Actual365);
    for (const Date expiry : {E, d(2026, 1, 15)}) {
        for (const double strike : {0.02, 0.06}) {
            SCOPED_TRACE(testing::Message() << expiry.to_string() << " " << strike);
            const auto payer = swaption(SwaptionType::Payer, expiry, strike, d(2030, 1, 15));
            double forward = curve.curve()->discount_factor(expiry)->value();
            const auto flows = fixed_coupons(payer);
            for (std::size_t i = 0; i < flows.size(); ++i) {
                const auto& c = flows[i];
                const double tau = year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
                forward -= (strike * tau + (i + 1 == flows.size() ? 1.0 : 0.0)) *
                           curve.curve()->discount_factor(c.payment_date)->value();
            }
            // Exactly one source of variance is removed per case: expiring today leaves no time
            // although sigma is 0.01, and the 2026 expiry has time but no sigma.
            const double sigma = expiry == E ? 0.01 : 0.0;
            EXPECT_NEAR(price(context, trade_of(payer), fixed_hull_white(sigma, alpha)),
                        notional * std::max(forward, 0.0), 1e-9 * notional);
            // At most one of the two expected values is nonzero, since they are the positive parts
            // of forward and of its negative. Testing both sides shows that the out-of-the-money
            // option comes out as zero.
            EXPECT_NEAR(price(context, trade_of(swaption(SwaptionType::Receiver, expiry, strike, d(2030, 1, 15))),
                              fixed_hull_white(sigma, alpha)),
                        notional * std::max(-forward, 0.0), 1e-9 * notional);
        }
    }
}

// A discount curve other than the index's rescales each bond option by the
// ratio of the two factors at its payment date: 0.97 at every payment here.
TEST_F(HullWhiteSwaption, ASeparateDiscountCurveRescalesEachOption) {
    // Adding -ln(0.97)/t to the zero rate multiplies exp(-z t) by 0.97 at any t > 0; at t = 2 the
    // addition is about 0.01523. At t = 0 the formula would divide by zero, and the factor there
    // must stay 1.
    const auto scaled = [](double t) {
        return t == 0.0 ? 0.0 : zero_rate(t) - std::log(0.97) / t;
    };
    PricingContext two = context_of({curve_on(DayCounter::Actual365),
                                     curve_on(DayCounter::Actual365, -1, 0.0, Kind::TermSOFR3m, "D", scaled)});
    // The context holds both curves, and this policy selects the TermSOFR3m one for discounting,
    // while the pricer's model stays on SOFR.
    two.with_csa_policy(SingleCurveCSADiscountPolicy(Kind::TermSOFR3m, Currency::USD));
    for (const SwaptionType type : {SwaptionType::Payer, SwaptionType::Receiver}) {
        const auto trade = trade_of(swaption(type));
        const double single = price(context, trade);
        const auto r = run(two, trade, {value, risk});
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_NEAR(*r->price, 0.97 * single, 1e-9 * single);
        // Both curves carry risk.
        EXPECT_NE(sensitivity(*r->sensitivities, "D-3"), 0.0);
        EXPECT_NE(sensitivity(*r->sensitivities, "C-1"), 0.0);
    }
}

TEST_F(HullWhiteSwaption, RisksMatchCentralDifferences) {
    const auto trade = trade_of(swaption(SwaptionType::Receiver));
    const auto r = run(context, trade, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const double h = 1e-7;
    for (int pillar = 1; pillar <= 7; ++pillar) {
        SCOPED_TRACE(pillar);
        // Both bumped prices rebuild the curve from scratch with a single pillar moved, so the
        // difference involves none of the recorded derivatives it is checked against.
        const double fd = (price(context_of({curve_on(DayCounter::Actual365, pillar, h)}), trade) -
                           price(context_of({curve_on(DayCounter::Actual365, pillar, -h)}), trade)) /
                          (2 * h);
        // The tolerance is relative for large risks, with a floor of 1e-5 in absolute terms so
        // that a pillar with almost no risk is not held to an impossible precision.
        EXPECT_NEAR(sensitivity(*r->sensitivities, fmt::format("C-{}", pillar)), fd, 1e-5 * std::max(1.0, std::abs(fd)));
    }
    // [Sensitivities, Sensitivities]: one value, no price, the same risks.
    const auto twice = run(context, trade, {risk, risk});
    ASSERT_TRUE(twice.has_value());
    EXPECT_FALSE(twice->price);
    EXPECT_EQ(twice->sensitivities, r->sensitivities);
}

// With a calibrated sigma the swaption quotes carry the volatility risk.
TEST_F(HullWhiteSwaption, CalibratedSigmaRisksMatchScenarioDifferences) {
    const PricingContext quoted = quoted_context({});
    const auto trade = trade_of(swaption(SwaptionType::Payer, d(2027, 1, 15), 0.04, d(2032, 1, 15)));
    const auto r = run(quoted, trade, {value, risk}, calibrated_hull_white(alpha));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const double h = 1e-6;
    for (const auto& [id, vol] : swaption_vols) {
        SCOPED_TRACE(id);
        // Reprices under a scenario that shifts one volatility quote, with a new view for each
        // shock, so that sigma is calibrated again to the shifted quote before the swaption is
        // valued.
        const auto at = [&](double shock) {
            MarketView view(quoted, Scenario{{Shock{id, shock}}});
            std::vector<Request> requests{value};
            return *evaluate(pricer_of(calibrated_hull_white(alpha), quoted), trade, std::span<const Request>(requests), view)
                        .value()
                        .price;
        };
        const double fd = (at(h) - at(-h)) / (2 * h);
        EXPECT_NEAR(sensitivity(*r->sensitivities, id), fd, 1e-5 * std::max(1.0, std::abs(fd)));
    }
    // The 2Y swaption's sigma holds up to the 2Y expiry: the 3Y quote moves nothing.
    EXPECT_NE(sensitivity(*r->sensitivities, swaption_vols[1].first), 0.0);
    EXPECT_EQ(sensitivity(*r->sensitivities, swaption_vols[2].first), 0.0);
}

TEST(HullWhiteSwaptionConstruction, ConfigurationErrors) {
    // Calls error() straight away, so it may be used only with configurations that construction
    // refuses; the accepted one is tested separately at the end.
    const auto message = [](const PricerConfiguration& c) {
        return ClosedFormHullWhiteSwaptionPricer::from_configuration(c, Kind::SOFR).error().to_string();
    };
    EXPECT_EQ(message(swaption_configuration(fixed_hull_white(0.01),
                                             PricerImplementation::of(PricerImplementation::Kind::BlackClosedForm))),
              "Invalid value error: EuropeanSwaption requires HullWhiteClosedForm");
    auto other_index = swaption_configuration(fixed_hull_white(0.01));
    other_index.models.front().market_index = Kind::ESTR;
    EXPECT_EQ(message(other_index), "Invalid value error: EuropeanSwaption requires a HullWhite model for SOFR");
    // The index is right here but the model is of another type. The message is the same as for a
    // Hull-White model on the wrong index, because both leave no usable model for SOFR.
    EXPECT_EQ(message(swaption_configuration(
                  ModelConfiguration{BrownianMotionConfiguration{{LognormalModelParameters{0.2}}, std::nullopt}})),
              "Invalid value error: EuropeanSwaption requires a HullWhite model for SOFR");
    // Zero is refused along with negative values: B = (1 - exp(-alpha t)) / alpha would be 0/0.
    // NaN needs its own case because it is false in any ordered comparison.
    for (const double a : {0.0, -0.1, std::nan("")})
        EXPECT_EQ(message(swaption_configuration(fixed_hull_white(0.01, a))),
                  "Invalid value error: Hull-White alpha must be finite and positive");
    EXPECT_EQ(message(swaption_configuration(fixed_hull_white(std::nan("")))),
              "Invalid value error: Gaussian short-rate sigma must be finite and non-negative, got NaN");
    // Negative zero compares equal to zero, so it counts as non-negative and must be accepted,
    // unlike the NaN just above.
    EXPECT_TRUE(ClosedFormHullWhiteSwaptionPricer::from_configuration(swaption_configuration(fixed_hull_white(-0.0)),
                                                                      Kind::SOFR));
}

TEST_F(HullWhiteSwaption, ValuationErrors) {
    expect_error(run(context, trade_of(swaption(SwaptionType::Payer, d(2025, 1, 14))), {value}),
                 "Invalid value error: Swaption expiry 2025-01-14 is before curve reference date 2025-01-15");
    // The underlying starts half a year before expiry: its first coupon is paid on expiry.
    auto early = MakeSwaption<Dual>{}
                     .with_identifier("SWPT")
                     .with_expiry_date(d(2026, 1, 15))
                     .with_start_date(d(2025, 1, 15))
                     .with_maturity_date(d(2030, 1, 15))
                     .with_strike(0.04)
                     .with_notional(notional)
                     .with_currency(Currency::USD)
                     .with_market_index(Kind::SOFR)
                     .with_fixed_leg_frequency(Frequency::Annual)
                     .build()
                     .value();
    // Annual periods from 2025-01-15 put the first payment on 2026-01-15, the expiry itself. The
    // rule is strict: a payment on the expiry date is refused, not just one before it.
    expect_error(run(context, trade_of(early), {value}),
                 "Invalid value error: Swaption fixed-leg payment 2026-01-15 must be after expiry 2026-01-15");
    const auto s = swaption(SwaptionType::Payer);
    // The swap is assembled by hand from an empty fixed leg and a valid floating leg, to reach the
    // pricer with an underlying that has nothing to decompose into bond options.
    Leg<Dual> empty(AssetClass::InterestRate, std::nullopt, Currency::USD);
    const EuropeanSwaption<Dual> no_coupons(
        "SWPT", Swap<Dual>("U", empty, s.swap().floating_leg(), Kind::SOFR, Currency::USD), 0.04, s.expiry_date(),
        SwaptionType::Payer, Currency::USD);
    expect_error(run(context, trade_of(no_coupons), {value}),
                 "Invalid value error: Swaption underlying fixed leg has no coupons");
    // Calibrated without a cube in the context: the market view's error.
    const auto r = run(context, trade_of(s), {value}, calibrated_hull_white(alpha));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tag(), ErrorKind::NotFound);
}

TEST(HullWhiteSwaptionCriticalRate, BracketAndImplicitStep) {
    // One zero bond worth 0.9 at r = 0 with B = 2 hits par at r = ln(0.9)/2.
    std::vector<SwaptionCouponTerm> one{{1.0, 2.0, Dual(0.9), Dual(0.9), E}};
    const double r = find_critical_rate(one).value();
    EXPECT_NEAR(r, std::log(0.9) / 2.0, 1e-15);
    start_recording_fwd();
    set_mark_fwd();
    // The term is given a new Dual once recording has started, so that the input has a node on the
    // tape after the mark and its adjoint can be read below.
    one[0].a = Dual(0.9);
    // The search itself works on plain numbers. This step keeps the root's value and attaches its
    // derivative by the implicit function theorem, so the iterations need not be recorded.
    const Dual implicit = implicit_critical_rate(one, r).value();
    EXPECT_NEAR(implicit.value(), r, 1e-15);
    // dR/dA = 1/(A·B) at the root.
    ASSERT_TRUE(implicit.backward_to_mark());
    EXPECT_NEAR(one[0].a.adjoint()->val.val, 1.0 / (0.9 * 2.0), 1e-12);
    // This test has no fixture to clean up after it, so it stops the recording and rewinds the
    // tape itself.
    stop_recording_fwd();
    rewind_to_init_fwd();
    // With B = 0 the bond is worth 0.9 at any rate, so par is never crossed and there is no
    // bracket to find.
    std::vector<SwaptionCouponTerm> flat{{1.0, 0.0, Dual(0.9), Dual(0.9), E}};
    EXPECT_EQ(find_critical_rate(flat).error(),
              RVError::unexpected("Could not bracket the Hull-White critical short rate"));
    // Here the bond is at par at any rate, so zero does solve the equation, but the derivative
    // with respect to the rate is also zero and the implicit step would divide by it.
    std::vector<SwaptionCouponTerm> none{{1.0, 0.0, Dual(1.0), Dual(1.0), E}};
    EXPECT_EQ(implicit_critical_rate(none, 0.0).error(), RVError::unexpected("Hull-White critical-rate derivative is zero"));
}

}  // namespace
}  // namespace ravelind
