#pragma once
// A generated simulated market index: dates, paths of differentiable values,
// and the mean step of the grid.

#include <cstdint>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/monte_carlo_simulation_element.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"

namespace ravelind {

class GeneratedMonteCarloSimulation final : public MonteCarloSimulation {
public:
    // Every value becomes a new input (a tape leaf while the tape records).
    GeneratedMonteCarloSimulation(std::vector<Date> dates, const std::vector<std::vector<double>>& paths,
                                  MarketIndex market_index, std::size_t n_paths, double dt);

    const std::vector<std::vector<Dual>>& path() const override { return paths_; }
    std::size_t n_paths() const override { return n_paths_; }
    const std::vector<Date>& dates() const override { return dates_; }
    double dt() const override { return dt_; }
    MarketIndex market_index() const override { return market_index_; }

private:
    std::vector<Date> dates_;
    std::vector<std::vector<Dual>> paths_;
    MarketIndex market_index_;
    std::size_t n_paths_;
    double dt_;
};

}  // namespace ravelind
