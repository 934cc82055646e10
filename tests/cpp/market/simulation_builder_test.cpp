/*
 * Builds Monte Carlo simulations from three bootstrapped curves and checks their dates, paths and
 * error messages. A configuration goes through one of two routes, eager initialisation of a
 * context or a request through a view, and the finished element is copied into a plain Built for
 * comparison. Volatility is set to zero where values are checked, since the paths then follow from
 * the discount curve in closed form. Curves have to exist before a simulation can be built, so the
 * test that calls the builder directly initialises its context first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "context_support.hpp"
#include "market/market_view.hpp"
#include "models/simulation_configuration.hpp"
#include "utils/json_record.hpp"

namespace ravelind::testing {
namespace {

// The defaults give 20 paths with seed 42, monthly steps and a small sigma; tests override what
// they examine. The horizon is dereferenced unchecked, so it must be a period that parses, which
// 0D and 2147483647Y both do.
SimulationConfiguration hull_white(const char* horizon, Frequency frequency = Frequency::Monthly, double sigma = 0.01,
                                   std::uint64_t n_paths = 20, std::uint64_t seed = 42) {
    SimulationConfiguration c;
    c.market_index = A;
    c.model = ModelConfiguration{HullWhiteConfiguration{0.05, {GaussianRateModelParameters{sigma}}}};
    c.n_paths = n_paths;
    c.seed = seed;
    c.horizon = *Period::from_str(horizon);
    c.frequency = frequency;
    return c;
}

// The simulation of A as eager initialisation built it.
struct Built {
    std::vector<Date> dates;
    std::vector<std::vector<double>> paths;
    std::size_t n_paths = 0;
    double dt = 0;
};

// Copies everything out while the borrow is held, so the result stays usable after the context and
// its cache are gone. Dual values are reduced to their plain value, so derivatives are not
// compared.
Built read(const MonteCarloSimulationElement& element) {
    const Borrow<MonteCarloSimulation> s = element.simulation();
    Built out{s->dates(), {}, s->n_paths(), s->dt()};
    for (const auto& path : s->path()) {
        std::vector<double>& values = out.paths.emplace_back();
        for (const Dual& v : path) values.push_back(v.value());
    }
    return out;
}

// A failure of initialize is handed on unchanged, which lets the tests compare its full message.
// find is used so that an absent simulation also becomes an error result and not an exception.
Result<Built> initialized(std::vector<SimulationConfiguration> configurations) {
    PricingContext context = three_curve_context();
    context.with_simulation_configurations(std::move(configurations));
    RV_CHECK(context.initialize());
    const auto& simulations = context.constructed_elements().simulations;
    const auto found = simulations.find(A);
    if (found == simulations.end()) return Unexpected(RVError::not_found("no simulation of A"));
    return read(found->second);
}

// The same simulation built on demand through a view of an uninitialised context.
Result<Built> on_demand(std::vector<SimulationConfiguration> configurations) {
    PricingContext context = three_curve_context();
    context.with_simulation_configurations(std::move(configurations));
    const MarketView view = MarketView::base(context);
    // initialize is not called here, so the request itself has to bring about both the discount
    // curve and the simulation.
    const MarketData answer = RV_TRY(view.handle_request(
        MarketDataRequest().with_constructed_elements_request({ConstructedElementRequest::simulation(A)})));
    return read(answer.elements.simulations.at(A));
}

// The grid leaves out today and ends at the horizon. Dates are laid back from the end, so a
// remainder falls in the first period: 14 months quarterly end on 2026-03-10 and start on
// 2025-03-10, two months after today, giving five dates.
TEST(SimulationBuilder, DateGrids) {
    const struct {
        const char* what;
        SimulationConfiguration configuration;
        std::vector<Date> first_dates;
        std::size_t count;
        Date last;
    } cases[] = {
        {"five years monthly", hull_white("5Y"), {Date::from_ymd(2025, 2, 10), Date::from_ymd(2025, 3, 10)}, 60,
         Date::from_ymd(2030, 1, 10)},
        {"a short first period", hull_white("14M", Frequency::Quarterly),
         {Date::from_ymd(2025, 3, 10), Date::from_ymd(2025, 6, 10)}, 5, Date::from_ymd(2026, 3, 10)},
        {"no frequency", hull_white("2Y", Frequency::NoFrequency), {Date::from_ymd(2027, 1, 10)}, 1,
         Date::from_ymd(2027, 1, 10)},
        {"once", hull_white("2Y", Frequency::Once), {Date::from_ymd(2027, 1, 10)}, 1, Date::from_ymd(2027, 1, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both routes must give the same grid for the same configuration.
        for (const auto& built : {initialized({c.configuration}), on_demand({c.configuration})}) {
            ASSERT_TRUE(built) << built.error().to_string();
            ASSERT_EQ(built->dates.size(), c.count);
            // This form of std::equal reads as many built dates as first_dates has, so the size
            // has to be asserted before it.
            EXPECT_TRUE(std::equal(c.first_dates.begin(), c.first_dates.end(), built->dates.begin()));
            EXPECT_EQ(built->dates.back(), c.last);
            // dt is the average step and not the length of a particular period. For 2Y with a
            // single date it is 730 / 365 / 1 = 2. The expected value is compared exactly.
            EXPECT_EQ(built->dt, year_fraction(DayCounter::Actual365, today, c.last) / double(c.count));
            ASSERT_EQ(built->paths.size(), 20u);
            for (const auto& path : built->paths) EXPECT_EQ(path.size(), c.count);
        }
    }
}

TEST(SimulationBuilder, PathsDependOnSeedAndPathNumberOnly) {
    const Built base = *initialized({hull_white("1Y", Frequency::Monthly, 0.01, 10)});
    EXPECT_EQ(initialized({hull_white("1Y", Frequency::Monthly, 0.01, 10)})->paths, base.paths);
    EXPECT_EQ(on_demand({hull_white("1Y", Frequency::Monthly, 0.01, 10)})->paths, base.paths);
    EXPECT_NE(initialized({hull_white("1Y", Frequency::Monthly, 0.01, 10, 43)})->paths, base.paths);
    // The four paths must equal the first four of ten, so the random numbers of a path may not
    // depend on how many paths are requested.
    const Built fewer = *initialized({hull_white("1Y", Frequency::Monthly, 0.01, 4)});
    EXPECT_TRUE(std::equal(fewer.paths.begin(), fewer.paths.end(), base.paths.begin()));

    // Zero paths is accepted and gives an empty simulation, not an error.
    const Built none = *initialized({hull_white("1Y", Frequency::Monthly, 0.01, 0)});
    EXPECT_EQ(none.n_paths, 0u);
    EXPECT_TRUE(none.paths.empty());
    // The later configuration of an index wins (a context refuses two; the builder takes them).
    PricingContext context = three_curve_context();
    ASSERT_TRUE(context.initialize());
    // Path count and horizon differ between the two, so 3 paths and 24 dates identify the second
    // configuration as the one kept.
    const auto both = SimulationBuilder::build(
        {hull_white("1Y", Frequency::Monthly, 0.01, 10), hull_white("2Y", Frequency::Monthly, 0.01, 3)},
        context.constructed_elements(), context.quote_store(), *context.fixing_store(), Level::Mid);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 1u);
    const Built later = read(both->at(A));
    EXPECT_EQ(later.paths.size(), 3u);
    EXPECT_EQ(later.dates.size(), 24u);
}

// Without volatility a Hull-White path is the curve's instantaneous forward.
TEST(SimulationBuilder, ZeroSigmaFollowsTheCurve) {
    PricingContext context = three_curve_context();
    // Negative zero must pass the check for a non-negative sigma, while -1 is refused in the error
    // cases below.
    context.with_simulation_configurations({hull_white("1Y", Frequency::Quarterly, -0.0, 2)});
    ASSERT_TRUE(context.initialize());
    const Built built = read(context.constructed_elements().simulations.at(A));
    const auto curve = *context.constructed_elements().discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    for (std::size_t i = 0; i < built.dates.size(); ++i) {
        const double t = year_fraction(DayCounter::Actual365, today, built.dates[i]), d = 1.0 / 365;
        // The forward is a difference over one day: f = ln(D(t + d) / D(t)) / -d. If D fell from
        // 0.96 to 0.9599, this would give about 0.038. The tolerance of 1e-15 leaves room for
        // little more than rounding.
        const double f = std::log(*curve.discount_factor_from_time(t + d) / *curve.discount_factor_from_time(t)) / -d;
        EXPECT_NEAR(built.paths[0][i], f, 1e-15) << i;
        EXPECT_EQ(built.paths[1][i], built.paths[0][i]);
    }
}

TEST(SimulationBuilder, LgmShortRates) {
    SimulationConfiguration c = hull_white("2Y");
    // The model is read from JSON text, so this test also depends on the names and nesting of the
    // JSON form. The result is dereferenced unchecked and must parse.
    c.model = *from_json_text<ModelConfiguration>(R"({"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.0}}}})");
    const Built built = *initialized({c});
    ASSERT_EQ(built.paths.size(), 20u);
    // No volatility: every path is the same deterministic short rate.
    EXPECT_EQ(built.paths[3], built.paths[0]);
    EXPECT_EQ(built.paths[0].size(), 24u);
}

// Takes index, seed and grid from hull_white and then replaces the model, so the sigma passed
// there has no effect. 2Y quarterly gives eight dates.
SimulationConfiguration lognormal(double volatility, std::optional<double> dividend = std::nullopt) {
    SimulationConfiguration c = hull_white("2Y", Frequency::Quarterly, 0.0, 3);
    c.model = ModelConfiguration{BrownianMotionConfiguration{{LognormalModelParameters{volatility}}, dividend}};
    return c;
}

// The lognormal model takes its starting spot from the fixing of A on the reference date, so the
// fixings passed in decide both the level of the paths and whether the build succeeds.
Result<Built> with_fixings(const SimulationConfiguration& c, const std::vector<std::pair<Date, double>>& fixings) {
    PricingContext context = three_curve_context();
    auto store = std::make_shared<FixingStore>();
    for (const auto& [date, value] : fixings) store->add_fixing(A, date, value);
    context.with_fixing_store(std::move(store)).with_simulation_configurations({c});
    RV_CHECK(context.initialize());
    return read(context.constructed_elements().simulations.at(A));
}

TEST(SimulationBuilder, LognormalSpots) {
    PricingContext context = three_curve_context();
    ASSERT_TRUE(context.initialize());
    const auto curve = *context.constructed_elements().discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    // No volatility, no dividend: spot e^(r t), r the rate to the last date.
    const Built flat = *with_fixings(lognormal(0.0), {{today, 100.0}});
    const double last = year_fraction(DayCounter::Actual365, today, flat.dates.back());
    // One constant rate is used for the whole path, taken from the discount factor at the last
    // date. With D = 0.92 at two years, r is about 0.0417, so a spot of 100 grows to 104.26 after
    // one year and to 100 / 0.92 = 108.70 at the end.
    const double r = -std::log(*curve.discount_factor_from_time(last)) / last;
    for (const auto& path : flat.paths)
        for (std::size_t i = 0; i < path.size(); ++i) {
            const double t = year_fraction(DayCounter::Actual365, today, flat.dates[i]);
            EXPECT_NEAR(path[i], 100.0 * std::exp(r * t), 1e-11) << i;
        }
    const Built dividend = *with_fixings(lognormal(0.0, 0.02), {{today, 100.0}});
    // The dividend yield is subtracted from the rate: over two years 0.02 lowers the final spot by
    // a factor of e^-0.04, about 0.961.
    EXPECT_NEAR(dividend.paths[0].back(), 100.0 * std::exp((r - 0.02) * last), 1e-11);

    // The spot is not carried forward: a fixing from the day before does not stand in for today's.
    // The message names the date here, and the index when it has no fixings at all.
    EXPECT_EQ(with_fixings(lognormal(0.2), {{today.add_period(*Period::from_str("-1D")), 100.0}}).error().to_string(),
              "building Monte Carlo simulations: Not found error: Fixings of index SOFR for date 2025-01-10 not found "
              "in fixings data.");
    EXPECT_EQ(with_fixings(lognormal(0.2), {}).error().to_string(),
              "building Monte Carlo simulations: Not found error: Index SOFR not found in fixings data.");
    EXPECT_EQ(with_fixings(lognormal(-0.2), {{today, 100.0}}).error().to_string(),
              "building Monte Carlo simulations: Invalid value error: Lognormal volatility must be finite and "
              "non-negative, got -0.2");
}

// The same context initialises without simulations in other tests, so these failures belong to the
// simulation stage, as the common prefix shows. NaN needs its own case because a plain test for
// sigma < 0 would let it through.
TEST(SimulationBuilder, Errors) {
    SimulationConfiguration missing = hull_white("1Y");
    missing.market_index = MarketIndex::Kind::TONAR;
    SimulationConfiguration lgm = hull_white("1Y");
    lgm.model = ModelConfiguration{LgmConfiguration{0.02, {GaussianRateModelParameters{std::nan("")}}}};
    const struct {
        const char* what;
        SimulationConfiguration configuration;
        const char* message;
    } cases[] = {
        {"a horizon past the date range", hull_white("2147483647Y"),
         "building Monte Carlo simulations: Invalid value error: Tenor 2147483647Y of SOFR is outside the supported "
         "date range"},
        {"a frequency without period", hull_white("1Y", Frequency::OtherFrequency),
         "building Monte Carlo simulations: Invalid value error: Simulation for SOFR needs a frequency with a period "
         "length, got OtherFrequency"},
        {"an empty grid", hull_white("0D"),
         "building Monte Carlo simulations: Invalid value error: Simulation for SOFR has an empty date grid"},
        {"no discount curve", missing,
         "building Monte Carlo simulations: Not found error: Discount curve not found for index TONAR"},
        {"a negative sigma", hull_white("1Y", Frequency::Monthly, -1.0),
         "building Monte Carlo simulations: Invalid value error: Gaussian short-rate sigma must be finite and "
         "non-negative, got -1"},
        {"a NaN LGM sigma", lgm,
         "building Monte Carlo simulations: Invalid value error: Gaussian short-rate sigma must be finite and "
         "non-negative, got NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PricingContext context = three_curve_context();
        context.with_simulation_configurations({c.configuration});
        const auto r = context.initialize();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

}  // namespace
}  // namespace ravelind::testing
