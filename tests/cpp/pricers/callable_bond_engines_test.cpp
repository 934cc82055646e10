// The callable stepped-coupon bond engines, the Hull-White trinomial lattice
// and the backward Fourier evolution, through the bond analytics against a
// pricing context's market view: plain discounting without calls, the
// straight bond behind calls that are never worth exercising, deterministic
// discounting at zero sigma, the cap of a call today, the order of prices
// in sigma and spread, the errors, and risks against differences.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../core/calling_order.hpp"
#include "callable_support.hpp"
#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"
#include "pricers/fixedincome/tree_based_bond_pricer.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using namespace callable_test;
using pricer_test::expect_error;
using pricer_test::sensitivity;

const Request value = Request::of(Request::Kind::Value);
const Request oas = Request::of(Request::Kind::OAS);
const Request zspread = Request::of(Request::Kind::ZSpread);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Request cashflows = Request::of(Request::Kind::Cashflows);

// 12 steps a year: on a Thirty360 curve every coupon date of the test bond
// (the 15th of a month) is a grid point.
const TimeGridConfiguration monthly{12, 2048, DayCounter::Thirty360};

struct Lattice {
    using Pricer = TreeBasedBondPricer;
    static PricerImplementation implementation(TimeGridConfiguration grid, std::uint64_t = 0) {
        return PricerImplementation::tree_based(grid);
    }
    // The lattice reproduces the curve at its grid times to rounding.
    static constexpr double straight_tolerance = 1e-10;
};

struct Fourier {
    using Pricer = BackwardFourierEvolutionBondPricer;
    static PricerImplementation implementation(TimeGridConfiguration grid, std::uint64_t points = 256) {
        return PricerImplementation::backward_fourier_evolution(grid, {points, 10.0});
    }
    // The periodic convolution of a value function that is not periodic, and
    // its linear reading at the decayed states, err by about 7e-6 of the
    // price at 256 points on a 5-year bond (1.5e-6 at 1024).
    static constexpr double straight_tolerance = 1e-5;
};

template <class E>
class CallableEngine : public ::testing::Test {
protected:
    void TearDown() override { rewind_to_init_fwd(); }

    static PricerConfiguration configuration(double sigma, TimeGridConfiguration grid = monthly,
                                             std::uint64_t points = 256) {
        return bond_configuration(E::implementation(grid, points), fixed_hull_white(sigma));
    }
    static Result<EvaluationResults> run(const PricingContext& context, const SteppedCouponBondTrade& trade,
                                         std::vector<Request> requests) {
        MarketView view = MarketView::base(context);
        return evaluate(with_sofr_policy<typename E::Pricer>(), trade, std::span<const Request>(requests), view);
    }
    static double price(const PricingContext& context, const SteppedCouponBondTrade& trade) {
        const auto r = run(context, trade, {value});
        EXPECT_TRUE(r.has_value()) << r.error().to_string();
        return r ? *r->price : std::nan("");
    }
};

using Engines = ::testing::Types<Lattice, Fourier>;
TYPED_TEST_SUITE(CallableEngine, Engines);

// The plain value of a flow list on the supplied curve: Σ A·P(t)·exp(−τ·s)
// with τ the curve's own years from E.
double discounted(const std::vector<std::pair<Date, double>>& flows, DayCounter counter, double spread,
                  const std::function<double(const Date&)>& time_of = {}) {
    const auto element = curve_on(counter);
    double sum = 0.0;
    for (const auto& [date, amount] : flows) {
        const double t = time_of ? time_of(date) : year_fraction(counter, E, date);
        sum += amount * element.curve()->discount_factor_from_time(t)->value() * std::exp(-spread * t);
    }
    return sum;
}

// The bond's flows after E from the coupon formula: rate × Thirty360 accrual × notional.
std::vector<std::pair<Date, double>> hand_flows(const SteppedCouponBond& bond) {
    std::vector<std::pair<Date, double>> out;
    for (const auto& flow : bond.leg().cashflows) {
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant()))
            out.emplace_back(c->payment_date, c->rate.rate.value() *
                                                  year_fraction(DayCounter::Thirty360, c->accrual_start_date,
                                                                c->accrual_end_date) *
                                                  c->notional);
        else if (const auto* r = std::get_if<Redemption>(&flow.variant()))
            out.emplace_back(r->payment_date, r->amount);
    }
    return out;
}

TYPED_TEST(CallableEngine, WithoutCallsTheBondIsDiscountedPlainly) {
    // Whatever the configuration: a bond without calls never reads it.
    const PricingContext context = context_of({curve_on(DayCounter::Actual365)});
    const auto bond = stepped_maker().build().value();
    const auto r = this->run(context, stepped_trade(bond, BondPricingAnchor::z_spread(0.012)), {value, zspread, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->price, discounted(hand_flows(bond), DayCounter::Actual365, 0.012), 1e-10);
    EXPECT_EQ(*r->z_spread, 0.012);
    EXPECT_LT(sensitivity(*r->sensitivities, "CALL.ZSpread"), 0.0);
    // Its refusals are those of a bond without calls.
    expect_error(this->run(context, stepped_trade(bond, BondPricingAnchor::oas(0.0)), {value}),
                 "Invalid value error: OAS requires a bond with an issuer call schedule");
    expect_error(this->run(context, stepped_trade(bond, BondPricingAnchor::z_spread(0.0)), {oas}),
                 "Invalid value error: OAS is not defined for a bond without an issuer call schedule");
}

// Calls at 10,000 are never exercised: the callable bond is the straight one.
TYPED_TEST(CallableEngine, CallsFarOutOfTheMoneyPriceAsTheStraightBond) {
    const auto bond = stepped_maker(bermudan(10000.0)).build().value();
    const auto flows = hand_flows(bond);
    struct Case {
        const char* name;
        DayCounter configured;
        double spread;
    };
    // The grid measures time as the curve does, whatever day counter is
    // configured: on a Thirty360 curve the coupon dates are grid points.
    for (const Case c : {Case{"as the curve", DayCounter::Thirty360, 0.0}, Case{"Actual365 configured", DayCounter::Actual365, 0.0},
                         Case{"with a spread", DayCounter::Actual365, 0.01}}) {
        SCOPED_TRACE(c.name);
        const PricingContext context =
            context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01, {12, 2048, c.configured})});
        const double straight = discounted(flows, DayCounter::Thirty360, c.spread);
        EXPECT_NEAR(this->price(context, stepped_trade(bond, BondPricingAnchor::oas(c.spread))), straight,
                    TypeParam::straight_tolerance * straight);
    }
    // On an Actual365 curve the dates round to the grid: to 2025-01-15 + 5Y,
    // 1826 days, over ⌈12 × 1826/365⌉ = 61 steps.
    const double horizon = 1826.0 / 365.0;
    const auto on_grid = [&](const Date& date) {
        return std::round(year_fraction(DayCounter::Actual365, E, date) / horizon * 61.0) * horizon / 61.0;
    };
    const PricingContext context = context_of({curve_on(DayCounter::Actual365)}, {this->configuration(0.01)});
    const double callable = this->price(context, stepped_trade(bond, BondPricingAnchor::oas(0.0)));
    const double rounded = discounted(flows, DayCounter::Actual365, 0.0, on_grid);
    EXPECT_NEAR(callable, rounded, TypeParam::straight_tolerance * rounded);
    double bound = 0.0;
    const auto element = curve_on(DayCounter::Actual365);
    for (const auto& [date, amount] : flows)
        bound += amount * std::abs(element.curve()->discount_factor_from_time(on_grid(date))->value() -
                                   element.curve()->discount_factor(date)->value());
    EXPECT_GT(bound, 1e-4) << "the rounding must show";
    EXPECT_LE(std::abs(callable - discounted(flows, DayCounter::Actual365, 0.0)),
              bound + TypeParam::straight_tolerance * rounded);
}

// Calls never worth exercising leave the straight bond, risks included: the
// curve's pillars through the fitted lattice or drift weigh each flow by its
// own discount factor, the spread by its time. The straight bond's risks come
// from the curve's own factors on the tape.
TYPED_TEST(CallableEngine, CallsNeverExercisedHaveTheStraightBondsRisks) {
    const double spread = 0.003;
    const auto bond = stepped_maker(bermudan(10000.0)).build().value();
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01)});
    const auto r = this->run(context, stepped_trade(bond, BondPricingAnchor::oas(spread)), {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    rewind_to_init_fwd();

    const auto element = curve_on(DayCounter::Thirty360);
    start_recording_fwd();
    set_mark_fwd();
    element.curve_mut()->put_pillars_on_tape();
    const auto curve = element.curve();
    Dual straight;
    double spread_risk = 0.0;
    for (const auto& [date, amount] : hand_flows(bond)) {
        const double t = year_fraction(DayCounter::Thirty360, E, date);
        const Dual p = curve->discount_factor_from_time(t).value();
        straight = straight + p * (amount * std::exp(-spread * t));
        spread_risk += -t * amount * p.value() * std::exp(-spread * t);
    }
    stop_recording_fwd();
    ASSERT_TRUE(straight.backward_to_mark());
    const double tolerance = 10 * TypeParam::straight_tolerance;
    EXPECT_NEAR(*r->price, straight.value(), tolerance * straight.value());
    for (const auto& [label, pillar] : curve->pillars()) {
        SCOPED_TRACE(label);
        const double expected = pillar_adjoint(pillar.get()).value();
        EXPECT_NEAR(sensitivity(*r->sensitivities, label), expected, tolerance * std::max(1.0, std::abs(expected)));
    }
    EXPECT_NEAR(sensitivity(*r->sensitivities, "CALL.OAS"), spread_risk, tolerance * std::abs(spread_risk));
    rewind_to_init_fwd();
}

// The recorded valuation holds what its sensitivities need: the curve's
// factor at each grid time, the amounts, the sigmas and the spread, and one
// node of the value; nothing of the grid. Four times the steps, on a lattice
// sixteen times the nodes, adds one node a step: the curve's factor, one
// node on this curve.
TYPED_TEST(CallableEngine, TheRecordingGrowsWithTheStepsNotTheNodes) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const auto recorded = [&](std::uint64_t per_year) {
        const PricingContext context =
            context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01, {per_year, 2048, DayCounter::Thirty360})});
        const auto r = this->run(context, stepped_trade(bond, BondPricingAnchor::oas(0.0)), {value});
        EXPECT_TRUE(r.has_value());
        const std::size_t length = pricer_test::tape_len();
        rewind_to_init_fwd();
        return static_cast<double>(length);
    };
    const double coarse = recorded(12);
    const double fine = recorded(48);
    // 60 and 240 steps.
    EXPECT_EQ(fine - coarse, 240 - 60);
}

// At zero sigma both engines discount deterministically on the grid: the
// issuer calls wherever holding on is worth more than the call price.
TYPED_TEST(CallableEngine, ZeroSigmaDiscountsDeterministically) {
    const double spread = 0.003;
    const auto bond = stepped_maker(bermudan(101.0)).build().value();
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.0)});
    const auto element = curve_on(DayCounter::Thirty360);
    const auto p = [&](int k) { return k == 0 ? 1.0 : element.curve()->discount_factor_from_time(k / 12.0)->value(); };
    std::vector<double> amounts(61, 0.0);
    for (const auto& [date, amount] : hand_flows(bond))
        amounts[static_cast<std::size_t>(std::lround(year_fraction(DayCounter::Thirty360, E, date) * 12.0))] += amount;
    // Calls at 12, 24, 36 and 48 months; 20% is redeemed after 18 months.
    const auto call = [](int k) { return k == 12 ? 101.0 : (k == 24 || k == 36 || k == 48) ? 0.8 * 101.0 : -1.0; };
    double v = amounts[60];
    bool exercised = false;
    for (int k = 59; k >= 0; --k) {
        double hold = v * p(k + 1) / p(k) * std::exp(-spread / 12.0);
        if (call(k) > 0.0 && call(k) < hold) {
            hold = call(k);
            exercised = true;
        }
        v = amounts[static_cast<std::size_t>(k)] + hold;
    }
    ASSERT_TRUE(exercised) << "the case must call";
    EXPECT_NEAR(this->price(context, stepped_trade(bond, BondPricingAnchor::oas(spread))), v, 1e-10 * v);
}

// A call on the evaluation date caps the value at the call price: a bond
// started a year ago, callable today at 99.
TYPED_TEST(CallableEngine, ACallTodayCapsTheValue) {
    const auto bond = stepped_maker({{E, std::nullopt, 99.0}, {d(2026, 1, 15), std::nullopt, 100.0}})
                          .with_start_date(d(2024, 1, 15))
                          .with_notional_percentages({1.0})
                          .build()
                          .value();
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01)});
    EXPECT_EQ(this->price(context, stepped_trade(bond, BondPricingAnchor::oas(0.0))), 99.0);
}

// More volatility makes the issuer's option dearer and the bond cheaper; so
// does a higher spread.
TYPED_TEST(CallableEngine, BermudanPriceNeverRisesWithSigmaOrSpread) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const double straight = discounted(hand_flows(bond), DayCounter::Thirty360, 0.0);
    double previous = straight;
    for (const double sigma : {0.002, 0.005, 0.01, 0.02}) {
        SCOPED_TRACE(sigma);
        const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(sigma)});
        const double p = this->price(context, stepped_trade(bond, BondPricingAnchor::oas(0.0)));
        EXPECT_LE(p, previous);
        previous = p;
    }
    EXPECT_LT(previous, straight - 1.0) << "the option must be worth something";
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01)});
    previous = std::numeric_limits<double>::infinity();
    for (const double spread : {-0.01, 0.0, 0.005, 0.02}) {
        SCOPED_TRACE(spread);
        const double p = this->price(context, stepped_trade(bond, BondPricingAnchor::oas(spread)));
        EXPECT_LT(p, previous);
        previous = p;
    }
}

// A dirty price anchors the OAS; the OAS reprices it.
TYPED_TEST(CallableEngine, APriceAnchorSolvesTheOas) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {this->configuration(0.01)});
    const auto r = this->run(context, stepped_trade(bond, BondPricingAnchor::dirty_price(99.5)), {oas, value});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_NEAR(*r->price, 99.5, 1e-9);
    EXPECT_NEAR(this->price(context, stepped_trade(bond, BondPricingAnchor::oas(*r->oas))), 99.5, 1e-9);
    EXPECT_GT(*r->oas, 0.0);
}

TYPED_TEST(CallableEngine, RisksMatchCentralDifferencesAtAFixedSpreadAndSigma) {
    const double spread = 0.002;
    const auto bond = stepped_maker(bermudan()).build().value();
    const auto trade = stepped_trade(bond, BondPricingAnchor::oas(spread));
    const auto configuration = this->configuration(0.01, monthly, 64);
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {configuration});
    const auto r = this->run(context, trade, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const auto& map = *r->sensitivities;
    const double h = 1e-6;
    for (int pillar = 1; pillar <= 6; ++pillar) {
        SCOPED_TRACE(pillar);
        const double up = this->price(context_of({curve_on(DayCounter::Thirty360, pillar, h)}, {configuration}), trade);
        const double down = this->price(context_of({curve_on(DayCounter::Thirty360, pillar, -h)}, {configuration}), trade);
        const double fd = (up - down) / (2 * h);
        EXPECT_NEAR(sensitivity(map, fmt::format("C-{}", pillar)), fd, 1e-5 * std::max(1.0, std::abs(fd)));
    }
    EXPECT_EQ(sensitivity(map, "C-10"), 0.0) << "pillars past maturity do not move the bond";
    const double up = this->price(context, stepped_trade(bond, BondPricingAnchor::oas(spread + h)));
    const double down = this->price(context, stepped_trade(bond, BondPricingAnchor::oas(spread - h)));
    const double fd = (up - down) / (2 * h);
    EXPECT_NEAR(sensitivity(map, "CALL.OAS"), fd, 1e-5 * std::abs(fd));

    // A short position is the mirror; the table is the contract's, whatever the engine.
    const auto short_r = this->run(context, stepped_trade(bond, BondPricingAnchor::oas(spread), Side::PayShort),
                                   {value, cashflows});
    ASSERT_TRUE(short_r.has_value());
    EXPECT_EQ(*short_r->price, -*r->price);
    EXPECT_EQ(short_r->cashflows->amount().size(), bond.leg().cashflows.size());
    MarketView view = MarketView::base(context);
    pricer_test::Counting counting(view);
    testing::expect_calling_order(with_sofr_policy<typename TypeParam::Pricer>(), trade, counting);
}

// With a calibrated sigma the volatility quotes are risk factors: each
// sigma moves with its own swaption through the calibration's Jacobian.
TYPED_TEST(CallableEngine, CalibratedSigmaRisksMatchScenarioDifferences) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const auto trade = stepped_trade(bond, BondPricingAnchor::oas(0.001));
    const auto configuration = bond_configuration(TypeParam::implementation(monthly, 64), calibrated_hull_white());
    const PricingContext context = quoted_context({configuration});
    const auto r = this->run(context, trade, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const double h = 1e-6;
    for (const auto& [id, vol] : swaption_vols) {
        SCOPED_TRACE(id);
        const auto at = [&](double shock) {
            MarketView view(context, Scenario{{Shock{id, shock}}});
            std::vector<Request> requests{value};
            return *evaluate(with_sofr_policy<typename TypeParam::Pricer>(), trade, std::span<const Request>(requests), view)
                        .value()
                        .price;
        };
        const double fd = (at(h) - at(-h)) / (2 * h);
        EXPECT_LT(fd, 0.0) << "more volatility, dearer calls";
        EXPECT_NEAR(sensitivity(*r->sensitivities, id), fd, 1e-5 * std::abs(fd));
    }
}

// Both engines value one model: their difference shrinks as the time grid
// and the Fourier grid refine. Plain valuations, straight from the engines.
TEST(CallableEngines, FourierAndLatticeAgreeAsTheGridsRefine) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const auto flows = plain_cashflows(remaining_cashflows(bond.leg(), E).value());
    struct Source {
        const char* name;
        PricingContext context;
        ModelConfiguration model;
    };
    Source sources[] = {{"fixed sigma", context_of({curve_on(DayCounter::Thirty360)}), fixed_hull_white(0.01)},
                        {"calibrated sigma", quoted_context({}), calibrated_hull_white()}};
    struct Refinement {
        std::uint64_t per_year, points;
        double tolerance;
    };
    for (Source& source : sources) {
        SCOPED_TRACE(source.name);
        ASSERT_TRUE(source.context.initialize());
        const ConstructedElementStore& elements = source.context.constructed_elements();
        const DiscountCurveElement& element = *elements.discount_curve(Kind::SOFR);
        const auto curve = element.curve();
        const PrimalCurve plain(*curve);
        auto parameters = HullWhiteParameters<double>::make(source.model).value();
        ASSERT_TRUE(parameters.resolve_calibration(elements, source.context.quote_store(), Level::Mid, Kind::SOFR));
        const BondValuationInputs<double> inputs{plain, flows, E, curve->day_counter(), bond.leg(), bond.call_schedule(), 100.0};
        double previous = std::numeric_limits<double>::infinity();
        for (const Refinement level : {Refinement{12, 64, 3e-2}, Refinement{48, 1024, 1e-3}, Refinement{192, 4096, 1.5e-4}}) {
            SCOPED_TRACE(level.per_year);
            const TimeGridConfiguration grid{level.per_year, 100000, curve->day_counter()};
            const CallableBondModel<double> model{parameters, grid};
            const double lattice = TreeBasedEngine::value<double>(model, inputs, 0.0).value();
            const double fourier =
                BackwardFourierEvolutionEngine::value<double>({model, {level.points, 10.0}}, inputs, 0.0).value();
            const double gap = std::abs(lattice - fourier);
            EXPECT_LT(gap, level.tolerance);
            EXPECT_LT(gap, previous);
            previous = gap;
        }
    }
}

// Over a stretch without a call the node values grow like exp(B·|x|), B the
// stretch's years discounted by the mean reversion. Where they may grow
// beyond 1e4 the half-width is bounded by two spacings per standard
// deviation of a step's move, (points/4)·√v, and by node values within 1e10
// of the bond's amounts, ln(1e10)/B; below 5 standard deviations of the
// state the bond is refused. 30 years of 48 steps, calls at the indices given.
TEST(CallableEngines, AFourierGridIsBoundedWhereItsNodeValuesMayGrow) {
    const double dt = 1.0 / 48.0;
    const std::uint64_t steps = 1440;
    struct Case {
        const char* name;
        double alpha, sigma;
        std::uint64_t points;
        double standard_deviations;
        std::vector<std::uint64_t> calls;
        FourierWidth width;
        double half_width;
        std::string error;
    };
    const std::string values_message =
        "Invalid value error: Fourier grid of trade 'T' cannot hold 5 standard deviations of the Hull-White state (a "
        "half-width of 1.37) with its node values within 1e10 of the bond's amounts over its 25 years without a call "
        "(a half-width of at most 0.921); use the `TreeBased` engine";
    const std::string spacing_message =
        "Invalid value error: Fourier grid of trade 'T' cannot hold 5 standard deviations of the Hull-White state (a "
        "half-width of 0.548) with its 128 points spaced at most half a standard deviation of a step's move (a "
        "half-width of at most 0.0924); raise `points` or use the `TreeBased` engine";
    std::vector<std::uint64_t> yearly;
    for (std::uint64_t k = 48; k < steps; k += 48) yearly.push_back(k);
    const Case cases[] = {
        // A call a year: growth exp(1 × 1.64), the grid as configured, 10·√(0.03²·30).
        {"yearly calls", 0.0, 0.03, 1024, 10.0, yearly, FourierWidth::Range, 1.6431676725155184, ""},
        // 25 years after the call: exp(25 × 1.64) bounded to 1e10 at ln(1e10)/25.
        {"one call after 5 years", 0.0, 0.03, 1024, 10.0, {240}, FourierWidth::Values, 0.9210340371976183, ""},
        // 1024/4 × 0.02·√(1/48) below ln(1e10)/25.
        {"one call, sigma 2%", 0.0, 0.02, 1024, 10.0, {240}, FourierWidth::Spacing, 0.739008344562721, ""},
        // B = (1 − exp(−0.05 × 25))/0.05 = 14.3: growth exp(13.2) bounded, yet the range is the narrowest.
        {"one call, mean reversion", 0.05, 0.03, 1024, 10.0, {240}, FourierWidth::Range, 0.9247657208552797, ""},
        // No call price: the whole 30 years, ln(1e10)/30 below 5·√(0.03²·30) = 0.822.
        {"no call price", 0.0, 0.03, 1024, 10.0, {}, FourierWidth::Values, 0.0,
         "Invalid value error: Fourier grid of trade 'T' cannot hold 5 standard deviations of the Hull-White state (a "
         "half-width of 0.822) with its node values within 1e10 of the bond's amounts over its 30 years without a "
         "call (a half-width of at most 0.768); use the `TreeBased` engine"},
        {"sigma 5%", 0.0, 0.05, 1024, 10.0, {240}, FourierWidth::Values, 0.0, values_message},
        {"128 points", 0.0, 0.02, 128, 10.0, {240}, FourierWidth::Spacing, 0.0, spacing_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double v = c.alpha == 0.0 ? c.sigma * c.sigma * dt
                                         : c.sigma * c.sigma * -std::expm1(-2.0 * c.alpha * dt) / (2.0 * c.alpha);
        const std::vector<double> variances(steps, v);
        std::vector<double> factors;
        for (std::uint64_t h = 1; h <= steps; ++h) factors.push_back(std::exp(-0.04 * dt * static_cast<double>(h)));
        std::vector<std::optional<double>> call_prices(steps + 1);
        for (const std::uint64_t k : c.calls) call_prices[k] = 100.0;
        const auto grid = fourier_state_grid(variances, dt, c.alpha, {c.points, c.standard_deviations}, factors,
                                             call_prices, "T");
        if (!c.error.empty()) {
            ASSERT_FALSE(grid.has_value());
            EXPECT_EQ(grid.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(grid.has_value()) << grid.error().to_string();
        EXPECT_EQ(grid->width, c.width);
        EXPECT_NEAR(grid->half_width, c.half_width, 1e-13 * c.half_width);
        EXPECT_EQ(grid->nodes.front(), -grid->half_width);
    }
}

// A width bounded by the spacing moves with the smallest step variance: the
// calibrated sigmas' risks take that in. Ten years, one call after a year,
// mean reversion 0.001 and 40 standard deviations: growth exp(9.1 × 1.3).
TEST(CallableEngines, ABoundedFourierGridsRisksMatchScenarioDifferences) {
    const auto bond = stepped_maker({{d(2026, 1, 15), std::nullopt, 100.0}}).with_maturity_date(d(2035, 1, 15)).build().value();
    const auto trade = stepped_trade(bond, BondPricingAnchor::oas(0.001));
    const auto configuration = bond_configuration(PricerImplementation::backward_fourier_evolution(monthly, {1024, 40.0}),
                                                  calibrated_hull_white(0.001));
    const PricingContext context = quoted_context({configuration});
    const auto at = [&](const Scenario& scenario, std::vector<Request> requests) {
        MarketView view(context, scenario);
        return evaluate(with_sofr_policy<BackwardFourierEvolutionBondPricer>(), trade,
                        std::span<const Request>(requests), view);
    };
    const auto r = at(Scenario{}, {value, risk});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const double h = 1e-6;
    for (const auto& [id, vol] : swaption_vols) {
        SCOPED_TRACE(id);
        const double up = *at(Scenario{{Shock{id, h}}}, {value}).value().price;
        const double down = *at(Scenario{{Shock{id, -h}}}, {value}).value().price;
        const double fd = (up - down) / (2 * h);
        // The later expiries move sigmas after the call: risks near 3e-4, the differences' noise near 1e-7.
        EXPECT_NEAR(sensitivity(*r->sensitivities, id), fd, std::max(1e-5 * std::abs(fd), 1e-6));
    }
    rewind_to_init_fwd();
}

// A value that cancels what its node values hold rounds to noise of their
// size: it is refused, naming the trade, however narrow the grid. Without
// sigma the grid is the narrowest, the value the discounted amounts.
TEST(CallableEngines, AFourierValueRoundedAwayIsRefused) {
    const double dt = 0.5;
    const std::vector<double> variances(4, 0.0);
    const std::vector<double> factors{0.98, 0.96, 0.94, 0.92};
    const std::vector<std::optional<double>> call_prices(5);
    const auto state = fourier_state_grid(variances, dt, 0.0, {8, 10.0}, factors, call_prices, "T");
    ASSERT_TRUE(state.has_value());
    BondEventGrid<double> grid;
    grid.steps = 4;
    grid.horizon = 2.0;
    grid.call_prices = call_prices;
    // 100 at 2 years against its value paid at half a year, and a cent more.
    for (const double last : {0.0, 0.01}) {
        SCOPED_TRACE(last);
        grid.amounts = {0.0, -100.0 * 0.92 / 0.98 - last, 0.0, 0.0, 100.0};
        const auto value = backward_fourier_value(*state, grid, 0.0);
        if (last == 0.0) {
            ASSERT_FALSE(value.has_value());
            const std::string message = value.error().to_string();
            EXPECT_TRUE(message.starts_with("Invalid value error: Fourier grid of trade 'T' reaches node values "))
                << message;
            EXPECT_TRUE(message.ends_with(", beyond the 4.5e+09 within which the transforms' round-off stays below "
                                          "1e-6 of it; narrow `standard_deviations` or use the `TreeBased` engine"))
                << message;
        } else {
            ASSERT_TRUE(value.has_value()) << value.error().to_string();
            EXPECT_NEAR(*value, -0.01 * 0.98, 1e-12);
        }
    }
}

TEST(CallableEngines, CashflowTablesAreTheContractsUnderEitherEngine) {
    const auto bond = stepped_maker(bermudan()).build().value();
    const auto trade = stepped_trade(bond, BondPricingAnchor::oas(0.0));
    const auto tables = [&](auto pricer, PricerImplementation implementation) {
        const PricingContext context =
            context_of({curve_on(DayCounter::Thirty360)}, {bond_configuration(implementation, fixed_hull_white(0.01))});
        MarketView view = MarketView::base(context);
        return *evaluate(pricer, trade, std::vector<Request>{cashflows}, view).value().cashflows;
    };
    const auto lattice = tables(with_sofr_policy<TreeBasedBondPricer>(), PricerImplementation::tree_based(monthly));
    const auto fourier = tables(with_sofr_policy<BackwardFourierEvolutionBondPricer>(),
                                PricerImplementation::backward_fourier_evolution(monthly, {8, 10.0}));
    EXPECT_EQ(lattice, fourier);
    EXPECT_EQ(lattice.amount().size(), bond.leg().cashflows.size()) << "calls do not shorten the table";
    rewind_to_init_fwd();
}

// A grid beyond its bound is refused before anything is allocated; one at
// the bound passes and meets the next check, here a call on the last payment
// date after everything is redeemed (the event grid's), reached at once.
TEST(CallableEngines, GridsAreBoundedBeforeTheirNodesAreAllocated) {
    Leg<Dual> leg(AssetClass::FixedIncome, std::nullopt, Currency::USD);
    const Date redeemed = d(2025, 7, 15), last = d(2025, 10, 15);
    leg.cashflows.emplace_back(Disbursement{100.0, d(2024, 1, 15)});
    leg.cashflows.emplace_back(Redemption{100.0, redeemed});
    const std::vector<ResolvedCashflow<double>> flows{{redeemed, 101.0}, {last, 1.0}};
    const std::vector<CallScheduleEntry> calls{{last, std::nullopt, 100.0}};
    const auto element = curve_on(DayCounter::Thirty360);
    const auto curve = element.curve();
    const PrimalCurve plain(*curve);
    const BondValuationInputs<double> inputs{plain, flows, E, DayCounter::Thirty360, leg, calls, 100.0};
    struct Case {
        const char* name;
        bool lattice;
        double alpha, sigma;
        std::uint64_t steps, points;
        std::string error;
    };
    const std::string no_principal = "Invalid value error: No principal remains at bond exercise step ";
    const Case cases[] = {
        // One node a step: 9 counted per step.
        {"deterministic lattice at the bound", true, 0.05, 0.0, 1444444, 0, no_principal + "1444443"},
        {"deterministic lattice above it", true, 0.05, 0.0, 1444445, 0,
         "Invalid value error: Bond lattice of 1444445 steps and width 1 exceeds the bound of 13000000 nodes, counted "
         "as steps times (width + 8)"},
        // Without mean reversion step i holds 2i + 1 nodes: 2547 × (5095 + 8)
        // nodes pass; at 2548 steps width 5095 is already too much.
        {"widening lattice at the bound", true, 0.0, 0.01, 2547, 0, no_principal + "2546"},
        {"widening lattice above it", true, 0.0, 0.01, 2548, 0,
         "Invalid value error: Bond lattice of 2548 steps and width 5095 exceeds the bound of 13000000 nodes, counted "
         "as steps times (width + 8)"},
        {"Fourier grid at the bound", false, 0.05, 0.01, 9765, 1024, no_principal + "9764"},
        {"Fourier grid above it", false, 0.05, 0.01, 9766, 1024,
         "Invalid value error: Fourier grid of 9766 steps and 1024 points exceeds the bound of 10000000 nodes, counted "
         "as steps times points"},
        {"narrowest Fourier grid at the bound", false, 0.05, 0.01, 1250000, 8, no_principal + "1249999"},
        {"narrowest Fourier grid above it", false, 0.05, 0.01, 1250001, 8,
         "Invalid value error: Fourier grid of 1250001 steps and 8 points exceeds the bound of 10000000 nodes, counted "
         "as steps times points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallableBondModel<double> model{HullWhiteParameters<double>::make(fixed_hull_white(c.sigma, c.alpha)).value(),
                                              {10'000'000, c.steps, DayCounter::Thirty360}};
        const auto result = c.lattice ? TreeBasedEngine::value<double>(model, inputs, 0.0)
                                      : BackwardFourierEvolutionEngine::value<double>({model, {c.points, 10.0}}, inputs, 0.0);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.error);
    }
}

struct ErrorCase {
    const char* name;
    std::function<void(PricingContext&, SteppedCouponBondTrade&, std::vector<Request>&)> change;
    std::string lattice;
    std::string fourier;
};

TEST(CallableEngines, ErrorsInTheirOrder) {
    const auto callable = stepped_maker(bermudan()).build().value();
    const auto lattice_config = bond_configuration(PricerImplementation::tree_based(monthly), fixed_hull_white(0.01));
    const auto fourier_config = bond_configuration(
        PricerImplementation::backward_fourier_evolution(monthly, {64, 10.0}), fixed_hull_white(0.01));
    const std::uint64_t huge = std::uint64_t{1} << 40;
    // The engine's own implementation on the given grid, or the Fourier points given.
    auto configure = [](TimeGridConfiguration grid, ModelConfiguration model = fixed_hull_white(0.01),
                        MarketIndex index = Kind::SOFR, std::uint64_t points = 64) {
        return [=](PricingContext& c, SteppedCouponBondTrade&, std::vector<Request>&) {
            const bool lattice = c.pricer_configurations().front().pricer.kind() == PricerImplementation::Kind::TreeBased;
            c.with_pricer_configurations({bond_configuration(
                lattice ? PricerImplementation::tree_based(grid)
                        : PricerImplementation::backward_fourier_evolution(grid, {points, 10.0}),
                model, index)});
        };
    };
    const ErrorCase cases[] = {
        {"ZSpread anchor",
         [](auto&, auto& t, auto&) { t.pricing_anchor = BondPricingAnchor::z_spread(0.0); },
         "Invalid value error: An issuer-call bond must be anchored by clean price, dirty price, or OAS", ""},
        {"ZSpread request", [](auto&, auto&, auto& r) { r.push_back(zspread); },
         "Invalid value error: Use OAS rather than ZSpread for an issuer-call bond", ""},
        {"settlement", [](auto&, auto& t, auto&) { t.settlement_date = d(2025, 1, 17); },
         "Invalid value error: Callable-bond lattice settlement must equal the context evaluation date", ""},
        {"yield", [](auto&, auto&, auto& r) { r.push_back(Request::of(Request::Kind::YieldToMaturity)); },
         "Invalid value error: Yield-to-maturity and modified duration are not defined for SteppedCouponBond; use "
         "price, OAS, and sensitivities",
         ""},
        {"no configuration", [](auto& c, auto&, auto&) { c.with_pricer_configurations({}); },
         "Not found error: Pricer configuration not found for instrument type SteppedCouponBond", ""},
        {"the other engine's configuration",
         [&](auto& c, auto&, auto&) {
             // Each engine is given the other's.
             c.with_pricer_configurations({c.pricer_configurations().front().pricer.kind() ==
                                                   PricerImplementation::Kind::TreeBased
                                               ? fourier_config
                                               : lattice_config});
         },
         "Invalid value error: TreeBasedBondPricer requires a TreeBased context configuration, got "
         "BackwardFourierEvolution { time_grid: TimeGridConfiguration { steps_per_year: 12, max_steps: 2048, "
         "day_counter: Thirty360 }, fourier_grid: FourierGridConfiguration { points: 64, standard_deviations: 10.0 } }",
         "Invalid value error: BackwardFourierEvolutionBondPricer requires a BackwardFourierEvolution context "
         "configuration, got TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 12, max_steps: 2048, "
         "day_counter: Thirty360 } }"},
        {"Fourier points", configure(monthly, fixed_hull_white(0.01), Kind::SOFR, 12), "",
         "Invalid value error: Fourier grid points must be a power of two and at least 8"},
        {"no steps", configure({0, 2048, DayCounter::Thirty360}),
         "Invalid value error: Time-grid steps_per_year and max_steps must be positive", ""},
        {"model of another index", configure(monthly, fixed_hull_white(0.01), Kind::TermSOFR3m),
         "Not found error: Bond pricing model not found for index SOFR", ""},
        {"Brownian motion",
         configure(monthly, ModelConfiguration{BrownianMotionConfiguration{{LognormalModelParameters{0.2}}, std::nullopt}}),
         "Invalid value error: BrownianMotion is not a short-rate callable-bond model", ""},
        {"negative sigma", configure(monthly, fixed_hull_white(-0.01)),
         "Invalid value error: Gaussian short-rate sigma must be finite and non-negative, got -0.01", ""},
        {"steps beyond u32", configure({huge, huge, DayCounter::Thirty360}),
         "Invalid value error: Bond lattice step count exceeds u32",
         "Invalid value error: Fourier time-step count exceeds u32"},
        {"a negative discount factor",
         [](auto& c, auto&, auto&) {
             // Linear factors falling through zero before the maturity.
             ConstructedElementStore store;
             auto curve = DiscountTermStructure<Dual>::make({E, d(2030, 1, 15)}, {Dual(1.0), Dual(-0.5)},
                                                            DayCounter::Thirty360, Interpolator::Linear, true)
                              .value();
             put_element(store.discount_curves, MarketIndex(Kind::SOFR),
                         DiscountCurveElement(Kind::SOFR, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve))));
             c.with_constructed_elements(std::move(store));
         },
         "Invalid value error: Bond lattice requires positive discount factors",
         "Invalid value error: Backward Fourier evolution requires positive discount factors"},
    };
    for (const bool lattice : {true, false}) {
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << (lattice ? "lattice: " : "Fourier: ") << c.name);
            PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {lattice ? lattice_config : fourier_config});
            auto trade = stepped_trade(callable, BondPricingAnchor::oas(0.0));
            std::vector<Request> requests{value};
            c.change(context, trade, requests);
            MarketView view = MarketView::base(context);
            const std::string expected = lattice ? (c.lattice.empty() ? "" : c.lattice) : (c.fourier.empty() ? c.lattice : c.fourier);
            if (expected.empty()) continue;
            if (lattice)
                expect_error(evaluate(with_sofr_policy<TreeBasedBondPricer>(), trade, std::span<const Request>(requests), view),
                             expected);
            else
                expect_error(evaluate(with_sofr_policy<BackwardFourierEvolutionBondPricer>(), trade,
                                      std::span<const Request>(requests), view),
                             expected);
        }
    }
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
