// XVA runs on the LGM market model from a bootstrapped SOFR curve: paths
// independent of the worker count, the exposure of a swap against an
// independent Monte Carlo of the Gaussian state, and CVA against closed forms.

#include <gtest/gtest.h>

#include <random>

#include "../market/context_support.hpp"
#include "../support/interruption_check.hpp"
#include "instruments/rates/make_swap.hpp"
#include "xva/model_setup.hpp"
#include "xva/xva_engine.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using testing::today;
using Kind = MarketIndex::Kind;

// Runs the XVA engine on small portfolios under one Gaussian rate model and checks the results
// against other workers, stop requests and separately computed values. Quotes go into a store, the
// store and a curve configuration make a context, and `run` builds an engine from it, puts the
// claims in one netting set and returns exposures, XVA values and sensitivities. Reference values
// use the same context's curve, so a mismatch points at the simulation or the aggregation rather
// than at the market data. The credit terms are shared, and the seed is fixed, so repeated runs
// with equal settings can be compared number by number.
const std::vector<std::pair<std::string, double>> sofr_quotes{
    {"FixedRateDeposit_USD_SOFR_3M", 0.045}, {"Swap_USD_SOFR_1Y", 0.043}, {"Swap_USD_SOFR_2Y", 0.041},
    {"Swap_USD_SOFR_3Y", 0.040},           {"Swap_USD_SOFR_5Y", 0.039}, {"Swap_USD_SOFR_10Y", 0.038}};

PricingContext sofr_context() {
    QuoteStore store(today);
    std::vector<std::string> ids;
    // The curve configuration names its instruments by these ids, so an id must be in the store
    // under the same spelling; building both from one loop keeps them in step.
    for (const auto& [id, mid] : sofr_quotes) {
        store.add_quote(testing::make_quote(id, mid));
        ids.push_back(id);
    }
    PricingContext context;
    context.with_quote_store(std::move(store)).with_curve_configurations({testing::curve(Kind::SOFR, ids)});
    return context;
}

// A five-year quarterly SOFR swap from today, unadjusted: its resets fall on
// the quarterly exposure grid, which steps back from its maturity.
std::vector<ContingentClaim> swap_claims(double fixed_rate, Side side = Side::LongReceive) {
    // With a null calendar and unadjusted dates no period end moves for a weekend or holiday. A
    // coupon's accrual start can then fall exactly on an exposure date, which the reference
    // valuation relies on.
    const auto swap = MakeSwap<double>{}
                          .with_identifier("IRS")
                          .with_start_date(today)
                          .with_maturity_date(today.advance(5, TimeUnit::Years).value())
                          .with_notional(1e6)
                          .with_fixed_rate(fixed_rate)
                          .with_currency(Currency::USD)
                          .with_market_index(Kind::SOFR)
                          .with_fixed_leg_frequency(Frequency::Quarterly)
                          .with_floating_leg_frequency(Frequency::Quarterly)
                          .with_calendar(Calendar(NullCalendar{}))
                          .with_business_day_convention(BusinessDayConvention::Unadjusted)
                          .with_termination_date_convention(BusinessDayConvention::Unadjusted)
                          .build()
                          .value();
    return SwapTrade<double>{swap, 1e6, today, side}.into_contingent_claims().value();
}

// The seed is constant, so two configurations made with the same arguments ask for the same draws.
// Sigma may be zero, which makes the rates deterministic; the one-payment CVA test uses that.
XvaEngineConfig lgm(double sigma, double lambda, std::size_t n_paths) {
    XvaEngineConfig c;
    c.model_configs.push_back({Kind::SOFR, lambda,
                               ParameterSource<GaussianRateModelParameters>{GaussianRateModelParameters{sigma}},
                               std::nullopt});
    c.n_paths = n_paths;
    c.seed = 11;
    c.frequency = Frequency::Quarterly;
    return c;
}

// The closed forms below turn the spread and recovery into a flat default intensity: 0.015 / (1 -
// 0.4) = 0.025 a year.
const CsaTerms csa{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD, .credit_spread = 0.015,
                   .recovery = 0.4, .funding_spread = 0.004};

// Takes the claims by value and moves them into the netting set, so a caller may pass a temporary
// or keep its own copy for a reference valuation.
ExposureResult run(const PricingContext& context, const XvaEngineConfig& config, std::vector<ContingentClaim> claims,
                   std::size_t workers) {
    XvaEngine engine = XvaEngine::from_market(MarketView::base(context), config).value();
    NettingSets sets;
    sets.emplace("A", NettingSet::with_csa_terms(std::move(claims), csa));
    auto result = engine.run(sets, {.workers = workers});
    // The message is built only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result) << result.error().to_string();
    return std::move(*result);
}

// Gives the scale for a tolerance shared by a whole vector: an entry near zero is then judged
// against the largest magnitude and not against itself. An empty vector gives 0.
double largest(const std::vector<double>& values) {
    double m = 0.0;
    for (double x : values) m = std::max(m, std::abs(x));
    return m;
}

TEST(XvaOnLgm, TheSamePathsOnOneTwoOrEightWorkers) {
    const PricingContext context = sofr_context();
    // Fifty paths do not divide evenly by eight workers, so the comparison also covers shares of
    // unequal size.
    const auto one = run(context, lgm(0.01, 0.03, 50), swap_claims(0.039), 1);
    ASSERT_FALSE(one.sensitivities.empty());
    std::vector<double> values, sensitivities;
    for (const auto& v : one.xva_values) values.push_back(v.value);
    for (const auto& [label, s] : one.sensitivities) sensitivities.push_back(s);
    for (std::size_t workers : {2u, 8u}) {
        SCOPED_TRACE(workers);
        const auto other = run(context, lgm(0.01, 0.03, 50), swap_claims(0.039), workers);
        ASSERT_EQ(other.exposures.size(), 1u);
        // Path values must match bit for bit, since a path may not depend on who computes it. The
        // XVA values and sensitivities below get a slack of 1e-10 of the largest entry, because a
        // floating-point sum can change in its last digits when its terms are grouped differently.
        EXPECT_EQ(other.exposures[0].values, one.exposures[0].values);
        EXPECT_EQ(other.exposures[0].epe(), one.exposures[0].epe());
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR(other.xva_values[k].value, values[k], 1e-10 * largest(values));
        ASSERT_EQ(other.sensitivities.size(), sensitivities.size());
        for (std::size_t k = 0; k < sensitivities.size(); ++k) {
            // Sensitivities are matched by position, so the labels must come in the same order
            // too, whatever the number of workers.
            EXPECT_EQ(other.sensitivities[k].first, one.sensitivities[k].first);
            EXPECT_NEAR(other.sensitivities[k].second, sensitivities[k], 1e-10 * largest(sensitivities));
        }
    }
}

// Paths walked date by date poll the caller's stop on their own threads; a
// check that never stops changes no number.
TEST(XvaOnLgm, AStopFailsTheRunAndACheckThatNeverStopsChangesNoNumber) {
    const PricingContext context = sofr_context();
    const auto plain = run(context, lgm(0.01, 0.03, 50), swap_claims(0.039), 2);
    {
        // The inner scope ends the life of this check's installation before the stopping check is
        // installed further down.
        interruption_testing::CountingCheck never;
        const ScopedInterruptionCheck installed(never, std::chrono::steady_clock::duration::zero());
        const auto watched = run(context, lgm(0.01, 0.03, 50), swap_claims(0.039), 2);
        // Without this the equalities below could pass simply because the check was never
        // consulted.
        EXPECT_GE(never.asked(), 1u);
        ASSERT_EQ(watched.exposures.size(), 1u);
        // Exact equality is fair here, even for the aggregated numbers, because both runs use two
        // workers.
        EXPECT_EQ(watched.exposures[0].values, plain.exposures[0].values);
        ASSERT_EQ(watched.xva_values.size(), plain.xva_values.size());
        for (std::size_t k = 0; k < plain.xva_values.size(); ++k)
            EXPECT_EQ(watched.xva_values[k].value, plain.xva_values[k].value);
        EXPECT_EQ(watched.sensitivities, plain.sensitivities);
    }
    // This check stops at its first ask, so the run must fail as soon as it polls.
    interruption_testing::CountingCheck first(1);
    const ScopedInterruptionCheck installed(first, std::chrono::steady_clock::duration::zero());
    // The engine is driven directly because `run` expects success and unwraps the result.
    XvaEngine engine = XvaEngine::from_market(MarketView::base(context), lgm(0.01, 0.03, 50)).value();
    NettingSets sets;
    sets.emplace("A", NettingSet::with_csa_terms(swap_claims(0.039), csa));
    const auto stopped = engine.run(sets, {.workers = 2});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RVError::evaluation("Interrupted"));
}

// The engine's own chunk set-up with `check` installed on the chunk's thread,
// asked at every poll there.
class PolledOnTheChunk final : public XvaModelSetup {
public:
    // Holds the check by reference, so the check must outlive the run; the counts are read from it
    // afterwards.
    PolledOnTheChunk(const XvaEngine& engine, InterruptionCheck& check) : setup_(engine), check_(check) {}
    Result<ChunkResult> with_model(std::span<const Date> grid, const ChunkBody& body) const override {
        // Installed inside the call, so it takes effect on the thread that executes the chunk and
        // lasts until the body has returned.
        const ScopedInterruptionCheck installed(check_, std::chrono::steady_clock::duration::zero());
        return setup_.with_model(grid, body);
    }

private:
    InternalModelSetup setup_;
    InterruptionCheck& check_;
};

// A path walked date by date is swept for its sensitivities by walking its
// dates again, last first; a stop asked there ends the run as one asked on
// the way forward does.
TEST(XvaOnLgm, AStopDuringAPathsSensitivityPassEndsTheRun) {
    const PricingContext context = sofr_context();
    // One path; the run's result and how often its chunk asked the check.
    const auto polled = [&](bool sensitivities, std::size_t stop_from) {
        // One path and one worker make the number of polls repeatable, so a count from one run can
        // be used as a stopping point in the next.
        XvaEngine engine = XvaEngine::from_market(MarketView::base(context), lgm(0.01, 0.03, 1)).value();
        NettingSets sets;
        sets.emplace("A", NettingSet::with_csa_terms(swap_claims(0.039), csa));
        // A stop_from of 0 never stops; a positive value stops at that ask, counted from 1.
        interruption_testing::CountingCheck check(stop_from);
        auto result = engine.run(sets, PolledOnTheChunk(engine, check), {.workers = 1, .sensitivities = sensitivities});
        return std::pair(std::move(result), check.asked());
    };
    // The run without sensitivities measures the polls of the forward walk alone; the next one
    // measures forward walk and sweep together.
    const auto [values, forward] = polled(false, 0);
    ASSERT_TRUE(values) << values.error().to_string();
    const auto [swept, both] = polled(true, 0);
    ASSERT_TRUE(swept) << swept.error().to_string();
    ASSERT_FALSE(swept->sensitivities.empty());
    // The sweep polls too: the first of its polls and its last stop the run.
    EXPECT_GT(both, forward);
    // If the forward walk asked 20 times and the full run 40, the stops would fall on asks 21 and
    // 40, the two ends of the sweep.
    for (const std::size_t stop_from : {forward + 1, both}) {
        SCOPED_TRACE(stop_from);
        const auto [stopped, asked] = polled(true, stop_from);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), RVError::evaluation("Interrupted"));
        // The count must end at the stopping ask: once told to stop, the run does not poll again.
        EXPECT_EQ(asked, stop_from);
    }
}

// The swap's value at t in time-t money for the LGM state x, from the
// curve's discount factors: P(t, T) = P(T)/P(t) exp(-(H_T - H_t) x - (H_T² - H_t²) ζ_t / 2).
struct ClosedFormLgm {
    // Kept by reference, so the curve must outlive the model.
    const DiscountTermStructure<double>& curve;
    double sigma;
    double lambda;

    // Lambda must not be zero, which would give 0/0. It is 0 today and grows more slowly than
    // time: with lambda 0.03 and t = 5 it is about 4.64.
    double h(double t) const { return (1.0 - std::exp(-lambda * t)) / lambda; }
    // The variance of the state at t, zero today. With sigma 0.01, lambda 0.03 and t = 1 it is
    // about 0.000103, a standard deviation near 0.0101.
    double zeta(double t) const { return sigma * sigma * (std::exp(2.0 * lambda * t) - 1.0) / (2.0 * lambda); }
    double time(const Date& d) const { return year_fraction(DayCounter::Actual365, today, d); }
    // Equal dates give exactly 1, whatever x is. From today with x = 0 the exponent vanishes and
    // the curve's own discount factor is left.
    double bond(const Date& from, const Date& to, double x) const {
        const double t = time(from), big_t = time(to);
        const double p = curve.discount_factor(to).value() / curve.discount_factor(from).value();
        return p * std::exp(-(h(big_t) - h(t)) * x - 0.5 * (h(big_t) * h(big_t) - h(t) * h(t)) * zeta(t));
    }
    double value(const std::vector<ContingentClaim>& claims, const Date& at, double x) const {
        double v = 0.0;
        for (const auto& c : claims) {
            // A payment falling on the valuation date counts as already made, so the value at
            // maturity is zero.
            if (c.payment_date <= at) continue;
            double amount = 0.0;
            if (const auto* fixed = std::get_if<FixedAmount>(&c.evaluation_strategy)) {
                amount = fixed->amount;
            } else {
                const auto& floating = std::get<FloatingCoupon>(c.evaluation_strategy);
                // The growth is already for the whole period, so only the spread is multiplied by
                // a year fraction. Bonds of 0.99 to the start and 0.98 to the end give about
                // 0.0102. The formula needs an accrual start no earlier than `at`, which holds
                // because the resets lie on the exposure grid.
                const double growth = bond(at, *c.accrual_start, x) / bond(at, *c.accrual_end, x) - 1.0;
                amount = growth + floating.spread * year_fraction(floating.day_counter, *c.accrual_start, *c.accrual_end);
            }
            const double notional = c.side == Side::PayShort ? -c.notional : c.notional;
            v += amount * notional * bond(at, c.payment_date, x);
        }
        return v;
    }
};

TEST(XvaOnLgm, ExpectedPositiveExposureAgreesWithAnIndependentMonteCarlo) {
    const PricingContext context = sofr_context();
    const double sigma = 0.01, lambda = 0.03;
    const std::size_t n = 2000;
    const auto claims = swap_claims(0.039);
    const auto result = run(context, lgm(sigma, lambda, n), claims, 4);
    const NpvCube& cube = result.exposures.at(0);
    const auto epe = cube.epe();

    const MarketData market = MarketView::base(context).handle_request(testing::curves_request({Kind::SOFR})).value();
    const auto curve = market.elements.discount_curve(Kind::SOFR)->to_f64_term_structure(DayCounter::Actual365).value();
    const ClosedFormLgm model{curve, sigma, lambda};
    std::mt19937_64 draws(20250110);
    std::normal_distribution<double> normal;
    const std::size_t m = 6000;
    // The end dates are left out because they carry no randomness: today the state is zero, and on
    // the last date nothing remains to be paid. Writing i + 1 < size also avoids unsigned
    // wrap-around for an empty grid.
    for (std::size_t i = 1; i + 1 < cube.dates.size(); ++i) {
        SCOPED_TRACE(cube.dates[i].to_string());
        // The engine's own spread of max(V, 0) at the date.
        double sum = 0.0, sum_sq = 0.0;
        for (const auto& row : cube.values) {
            const double p = std::max(row[i], 0.0);
            sum += p;
            sum_sq += p * p;
        }
        // The variance of the mean, not of a single path: mean square less squared mean, divided
        // once more by the number of paths.
        const double engine_var = (sum_sq / n - (sum / n) * (sum / n)) / n;
        // The state at a date is normal with mean zero and variance zeta, so one draw reaches the
        // date directly without walking a path.
        const double sd = std::sqrt(model.zeta(model.time(cube.dates[i])));
        double own = 0.0, own_sq = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double p = std::max(model.value(claims, cube.dates[i], sd * normal(draws)), 0.0);
            own += p;
            own_sq += p * p;
        }
        const double own_mean = own / m;
        const double own_var = (own_sq / m - own_mean * own_mean) / m;
        // The two estimates are independent, so their variances add. Standard errors of 30 and 40
        // combine to 50, and the means may then differ by 200.
        EXPECT_NEAR(epe[i], own_mean, 4.0 * std::sqrt(engine_var + own_var));
    }
}

TEST(XvaOnLgm, TodaysExposureIsTheSwapsValueOnItsCurve) {
    // On an Actual360 curve, with the Actual360 floating coupons accruing the
    // curve's growth: each date read as a date, each coupon as its period.
    const PricingContext context = sofr_context();
    const auto claims = swap_claims(0.039);
    // Four paths are enough because nothing has been simulated yet at the first date; the loop at
    // the end checks that every path starts from the same value.
    const auto result = run(context, lgm(0.01, 0.03, 4), claims, 2);
    const MarketData market = MarketView::base(context).handle_request(testing::curves_request({Kind::SOFR})).value();
    const auto curve = market.elements.discount_curve(Kind::SOFR)->to_f64_term_structure(DayCounter::Actual360).value();
    double expected = 0.0;
    for (const auto& c : claims) {
        if (c.payment_date <= today) continue;
        const double df = curve.discount_factor(c.payment_date).value();
        double amount = 0.0;
        if (const auto* fixed = std::get_if<FixedAmount>(&c.evaluation_strategy))
            amount = fixed->amount;
        else
            amount = curve.discount_factor(*c.accrual_start).value() / curve.discount_factor(*c.accrual_end).value() - 1.0;
        expected += amount * (c.side == Side::PayShort ? -c.notional : c.notional) * df;
    }
    // The tolerance is a billionth of the notional, 0.001 in currency.
    for (const auto& row : result.exposures.at(0).values) EXPECT_NEAR(row[0], expected, 1e-9 * 1e6);
}

TEST(XvaOnLgm, WithoutVolatilityOnePaymentsCvaIsInClosedForm) {
    const PricingContext context = sofr_context();
    const Date pay = Date::from_ymd(2029, 11, 20);
    const double n = 2.5e6;
    const auto result =
        run(context, lgm(0.0, 0.03, 3), {xva_testing::fixed_claim("ZERO", pay, 1.0, n)}, 2);
    const auto& grid = result.exposures.at(0).dates;
    // The last date must be the payment date, since the closed form takes the date before it as
    // the last one with exposure.
    ASSERT_EQ(grid.back(), pay);
    const MarketData market = MarketView::base(context).handle_request(testing::curves_request({Kind::SOFR})).value();
    const double p0t = market.elements.discount_curve(Kind::SOFR)->curve()->discount_factor(pay).value().value();
    const double lambda = csa.credit_spread / (1.0 - csa.recovery);
    const double t_k = year_fraction(DayCounter::Actual365, today, grid[grid.size() - 2]);
    // With no volatility the exposure discounted to today is n * p0t on every date before payment
    // and zero on the payment date. The default probabilities of the intervals then telescope to
    // one minus the survival to t_k: at 4.5 years, 1 - exp(-0.1125), about 0.106.
    const double expected = (1.0 - csa.recovery) * n * p0t * (1.0 - std::exp(-lambda * t_k));
    EXPECT_NEAR(result.xva_values.at(0).value, expected, 1e-12 * expected);
}

TEST(XvaOnLgm, CvaIsTheProfileWeightedByDiscountAndDefault) {
    const PricingContext context = sofr_context();
    // Two hundred paths suffice because the expected value is built from this run's own profile,
    // so sampling noise cancels and the tolerance can be near rounding.
    const auto result = run(context, lgm(0.012, 0.02, 200), swap_claims(0.041, Side::PayShort), 3);
    const NpvCube& cube = result.exposures.at(0);
    const auto epe = cube.epe();
    const MarketData market = MarketView::base(context).handle_request(testing::curves_request({Kind::SOFR})).value();
    const auto curve = market.elements.discount_curve(Kind::SOFR)->to_f64_term_structure(DayCounter::Actual360).value();
    const double lambda = csa.credit_spread / (1.0 - csa.recovery);
    auto survival = [&](const Date& d) { return std::exp(-lambda * year_fraction(DayCounter::Actual365, today, d)); };
    double expected = 0.0;
    // Default in an interval is charged with the exposure at its end date, so the sum starts at 1
    // and today's exposure does not enter. A quarter of a year from today carries a default
    // probability of about 1 - exp(-0.00625) = 0.0062.
    for (std::size_t i = 1; i < cube.dates.size(); ++i)
        expected += epe[i] * curve.discount_factor(cube.dates[i]).value() *
                    (survival(cube.dates[i - 1]) - survival(cube.dates[i]));
    expected *= 1.0 - csa.recovery;
    // The tolerance is relative to the expected value, so it must be positive; a zero profile
    // would make the comparison empty.
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(result.xva_values.at(0).value, expected, 1e-12 * expected);
}

}  // namespace
}  // namespace ravelind
