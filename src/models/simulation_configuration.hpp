#pragma once
// One simulated market index: its model, path count, seed and date grid;
// and the builder that generates the simulations.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/model_configuration.hpp"
#include "indices/market_index.hpp"
#include "models/hull_white.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"
#include "utils/record.hpp"

namespace ravelind {

struct ConstructedElementStore;

// No checks of its own: the date grid is tested when built, and zero paths
// give a simulation without paths.
struct SimulationConfiguration {
    // Placeholders until read: the keys are required.
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    ModelConfiguration model{HullWhiteConfiguration{}};
    std::uint64_t n_paths = 1000;
    std::uint64_t seed = 42;
    Period horizon;
    Frequency frequency = Frequency::Monthly;
    DayCounter day_counter = DayCounter::Actual365;

    friend bool operator==(const SimulationConfiguration&, const SimulationConfiguration&) = default;
};

// Paths x grid dates of one simulation, counted before it is built: the
// largest accepted keeps its paths and their table in Python within 1 GiB.
inline constexpr std::uint64_t max_simulation_values = 3'000'000;

class SimulationBuilder {
public:
    // One simulation per configuration from the store's curves, surfaces and
    // cubes; the quote source's reference date starts every simulation. One
    // of more than `max_simulation_values` is refused before it is drawn.
    static Result<std::unordered_map<MarketIndex, MonteCarloSimulationElement>> build(
        const std::vector<SimulationConfiguration>& configurations, const ConstructedElementStore& elements,
        const QuoteSelector& quotes, const FixingStore& fixings, Level level);
};

// n_paths paths of the generator on the grid from one pseudo-random stream
// seeded by `seed` (Box-Muller, cosine branch; two uniforms a time, time by
// time, path by path): path k is the same for every n_paths above k.
Result<std::vector<std::vector<double>>> generate_paths(const PathGenerator<double>& generator,
                                                        std::span<const double> times, std::uint64_t n_paths,
                                                        std::uint64_t seed);

// Unknown keys are ignored.
template <>
struct record::RecordTraits<SimulationConfiguration> {
    using C = SimulationConfiguration;
    static constexpr std::string_view name = "SimulationConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("market_index", &C::market_index),
        field("model", &C::model),
        defaulted("n_paths", &C::n_paths),
        defaulted("seed", &C::seed),
        field("horizon", &C::horizon),
        defaulted("frequency", &C::frequency),
        defaulted("day_counter", &C::day_counter),
    };
};

}  // namespace ravelind
