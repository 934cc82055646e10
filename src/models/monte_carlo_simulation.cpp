/*
 * Lifts plain double paths into differentiable ones in the same path and time order, and stores
 * the other arguments as given.
 */
#include "models/monte_carlo_simulation.hpp"

namespace ravelind {

GeneratedMonteCarloSimulation::GeneratedMonteCarloSimulation(std::vector<Date> dates,
                                                             const std::vector<std::vector<double>>& paths,
                                                             MarketIndex market_index, std::size_t n_paths,
                                                             double dt)
    : dates_(std::move(dates)), market_index_(std::move(market_index)), n_paths_(n_paths), dt_(dt) {
    paths_.reserve(paths.size());
    for (const std::vector<double>& values : paths) {
        // The reference stays valid because paths_ next grows in the following iteration, which
        // takes a new one.
        std::vector<Dual>& out = paths_.emplace_back();
        out.reserve(values.size());
        for (double v : values) out.emplace_back(v);
    }
}

}  // namespace ravelind
