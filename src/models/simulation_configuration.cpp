#include "models/simulation_configuration.hpp"

namespace ravelind {

Result<std::unordered_map<MarketIndex, MonteCarloSimulationElement>> SimulationBuilder::build(
    const std::vector<SimulationConfiguration>&, const ConstructedElementStore&, const QuoteSelector&,
    const FixingStore&, Level) {
    return Unexpected(RVError::not_implemented("Monte Carlo simulation construction"));
}

}  // namespace ravelind
