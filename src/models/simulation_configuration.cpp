/*
 * Generates the simulated market indices. For each configuration the date grid is built and its
 * size bounded, the index's discount curve is fetched, a Hull-White, lognormal or LGM generator is
 * set up from fixed or calibrated parameters, and its paths are wrapped together with their dates.
 * The three models share generate_paths, whose normals depend only on the seed and the grid
 * length, so equal seeds on equally long grids see the same draws. A failure in one configuration
 * ends the whole build.
 */
#include "models/simulation_configuration.hpp"

#include <cmath>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "calibration/black_term_volatility.hpp"
#include "calibration/constructed_element_store.hpp"
#include "models/brownian_motion.hpp"
#include "models/lgm.hpp"
#include "models/monte_carlo_simulation.hpp"
#include "time/quote_dates.hpp"
#include "time/schedule.hpp"
#include "utils/float_text.hpp"
#include "utils/integer.hpp"
#include "utils/interruption.hpp"

namespace ravelind {

namespace {

// Parallel vectors: times[i] is the year fraction from the reference date to dates[i], and each
// date lies strictly after the reference date.
struct Grid {
    std::vector<Date> dates;
    std::vector<double> times;
};

Result<Grid> simulation_grid(const SimulationConfiguration& configuration, const Date& reference_date) {
    const std::string index = configuration.market_index.to_string();
    if (!period_of(configuration.frequency))
        return invalid_value_failure(fmt::format(
            "Simulation for {} needs a frequency with a period length, got OtherFrequency", index));
    // A horizon past the calendar's range is an error, not a fault.
    const Date end = RV_TRY(add_quote_tenor(reference_date, configuration.horizon, index));
    MakeSchedule builder = MakeSchedule(reference_date, end).with_frequency(configuration.frequency);
    // Counted before anything is built or drawn: the paths keep every value.
    const std::uint64_t dates = builder.period_count();
    // At 12 counted dates, 250,000 paths make exactly 3,000,000 values and pass, while 300,000
    // make 3,600,000 and are refused. The saturating product keeps a huge path count from wrapping
    // below the bound.
    if (saturating_mul(configuration.n_paths, dates) > max_simulation_values)
        return invalid_value_failure(
            fmt::format("Simulation for {} of {} paths x {} dates exceeds the bound of {} values", index,
                        configuration.n_paths, dates, max_simulation_values));
    const Schedule schedule = RV_TRY(std::move(builder).build());
    Grid grid;
    // The reference date itself is left out: the grid holds only the later dates to simulate.
    for (const Date& d : schedule.dates)
        if (reference_date < d) {
            grid.dates.push_back(d);
            grid.times.push_back(year_fraction(configuration.day_counter, reference_date, d));
        }
    // build_one reads times.back(), which needs at least one entry.
    if (grid.dates.empty())
        return invalid_value_failure(fmt::format("Simulation for {} has an empty date grid", index));
    return grid;
}

// The grid comes first so that an oversized or empty request fails before any curve conversion or
// calibration is paid for.
Result<MonteCarloSimulationElement> build_one(const SimulationConfiguration& configuration,
                                              const ConstructedElementStore& elements, const QuoteSelector& quotes,
                                              const FixingStore& fixings, Level level) {
    const Date reference_date = quotes.reference_date();
    Grid grid = RV_TRY(simulation_grid(configuration, reference_date));
    const DiscountCurveElement* element = elements.discount_curve(configuration.market_index);
    if (element == nullptr)
        return Unexpected(
            RVError::not_found(fmt::format("Discount curve not found for index {}", configuration.market_index)));
    // Converted with the same day counter that measured the grid times, so a time means the same
    // to the curve and to the grid.
    const DiscountTermStructure<double> curve = RV_TRY(element->to_f64_term_structure(configuration.day_counter));

    std::vector<std::vector<double>> paths;
    // Stays empty except for a calibrated Hull-White model.
    std::optional<std::vector<HullWhiteCalibrationRecord>> diagnostics;
    const auto& model = configuration.model.model;
    if (const auto* hull_white = std::get_if<HullWhiteConfiguration>(&model)) {
        HullWhite generator(curve, hull_white->alpha);
        // Fixed parameters are validated before use; a source that is not fixed is taken as
        // calibrated.
        if (const GaussianRateModelParameters* fixed = hull_white->parameter_source.fixed()) {
            RV_CHECK(fixed->validate());
            generator = std::move(generator).with_constant_volatility(fixed->sigma);
        } else {
            RV_CHECK(generator.calibrate_with_configuration(*hull_white->parameter_source.calibrated(), elements,
                                                            quotes, curve, level));
            // Copied after calibration has filled the records, because the generator ends with
            // this block.
            diagnostics = generator.calibration_records;
        }
        paths = RV_TRY(generate_paths(generator, grid.times, configuration.n_paths, configuration.seed));
    } else if (const auto* lognormal = std::get_if<BrownianMotionConfiguration>(&model)) {
        // The lognormal paths start from the index's fixing on the reference date, so a failed
        // lookup ends the build.
        const double spot = RV_TRY(fixings.fixing(configuration.market_index, reference_date));
        const double horizon = grid.times.back();
        // One flat, continuously compounded rate that reproduces the curve's discount factor at
        // the last grid time. A factor of 0.90 at 2 years gives -ln(0.90) / 2, about 0.0527; the
        // curve's shape before that time does not enter.
        const double rate = -std::log(RV_TRY(curve.discount_factor_from_time(horizon))) / horizon;
        std::unique_ptr<TimeDependentVolatility> volatility;
        if (const LognormalModelParameters* fixed = lognormal->parameter_source.fixed()) {
            // A negative zero is a zero; NaN fails the comparison.
            if (!(std::isfinite(fixed->volatility) && fixed->volatility >= 0.0))
                return invalid_value_failure(fmt::format("Lognormal volatility must be finite and non-negative, got {}",
                                                         plain_double_text(fixed->volatility)));
            volatility = std::make_unique<ConstantVolatility>(fixed->volatility);
        } else {
            volatility = std::make_unique<PiecewiseConstantVolatility>(RV_TRY(bootstrap_black_term_volatility(
                *lognormal->parameter_source.calibrated(), elements, reference_date, configuration.day_counter)));
        }
        const BrownianMotion generator(lognormal->dividend_rate, std::move(volatility), spot, rate);
        paths = RV_TRY(generate_paths(generator, grid.times, configuration.n_paths, configuration.seed));
    } else {
        // The remaining model takes the whole model configuration and settles its own parameters
        // from the elements and quotes.
        const LgmRateModel<double> generator = RV_TRY(
            LgmRateModel<double>::from_configuration(configuration.model, curve, elements, quotes, level));
        paths = RV_TRY(generate_paths(generator, grid.times, configuration.n_paths, configuration.seed));
    }

    // The first step runs from time zero, so the number of steps equals the number of dates: 12
    // dates ending at time 1 give 1/12.
    const double dt = grid.times.back() / static_cast<double>(grid.times.size());
    // The dates are moved out here, so nothing below may read them from the grid; the paths are
    // converted value by value.
    auto simulation = std::make_unique<GeneratedMonteCarloSimulation>(
        std::move(grid.dates), paths, configuration.market_index, configuration.n_paths, dt);
    return MonteCarloSimulationElement(configuration.market_index, std::move(simulation), std::move(diagnostics));
}

}  // namespace

Result<std::vector<std::vector<double>>> generate_paths(const PathGenerator<double>& generator,
                                                        std::span<const double> times, std::uint64_t n_paths,
                                                        std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // One buffer serves all paths; each pass overwrites every entry before the generator reads it.
    std::vector<double> draws(times.size());
    std::vector<std::vector<double>> paths;
    paths.reserve(n_paths);
    for (std::uint64_t p = 0; p < n_paths; ++p) {
        // Checked once per path, so a long run can stop between paths, and the paths drawn so far
        // are then dropped.
        RV_CHECK(check_interruption());
        for (double& z : draws) {
            // u1 in [2^-52, 1) so that its logarithm is finite; theta in [0, 2 pi).
            const double u1 = static_cast<double>(std::max<std::uint64_t>(random() >> 12, 1)) * 0x1p-52;
            // Drawn in a statement of its own after u1, which fixes the order in which the two
            // words leave the stream. Merging both calls into one expression could change every
            // path.
            const double theta = 2.0 * std::numbers::pi * (static_cast<double>(random() >> 11) * 0x1p-53);
            // The smallest u1, 2^-52, limits a draw to sqrt(104 ln 2), about 8.49 in size.
            z = std::sqrt(-2.0 * std::log(u1)) * std::cos(theta);
        }
        std::vector<double>& path = paths.emplace_back(times.size(), 0.0);
        RV_CHECK(generator.generate(times, draws, path));
    }
    return paths;
}

Result<std::unordered_map<MarketIndex, MonteCarloSimulationElement>> SimulationBuilder::build(
    const std::vector<SimulationConfiguration>& configurations, const ConstructedElementStore& elements,
    const QuoteSelector& quotes, const FixingStore& fixings, Level level) {
    std::unordered_map<MarketIndex, MonteCarloSimulationElement> out;
    // Results are keyed by market index: when an index is configured twice, both simulations are
    // generated and the later one is kept.
    for (const SimulationConfiguration& configuration : configurations)
        out.insert_or_assign(configuration.market_index,
                             RV_TRY(build_one(configuration, elements, quotes, fixings, level)));
    return out;
}

}  // namespace ravelind
