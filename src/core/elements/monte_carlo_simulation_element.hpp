#pragma once
// How the market holds a simulated market index: the paths behind a shared
// handle (never duplicated) and the calibration diagnostics of its model.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/shared_element.hpp"
#include "core/pillars.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"
#include "time/period.hpp"

namespace ravelind {

// The calibration of a Hull-White model to one instrument.
struct HullWhiteCalibrationRecord {
    std::string identifier;
    Period expiry;
    double t = 0.0;
    double big_t = 0.0;
    double market_vol = 0.0;
    double market_price = 0.0;
    double model_price = 0.0;
    double sigma = 0.0;
    double forward_rate = 0.0;
    double effective_strike = 0.0;

    friend bool operator==(const HullWhiteCalibrationRecord&, const HullWhiteCalibrationRecord&) = default;
};

// Simulated values of one index: one path per draw, one value per date.
class MonteCarloSimulation : public Pillars<Dual> {
public:
    virtual const std::vector<std::vector<Dual>>& path() const = 0;
    virtual std::size_t n_paths() const = 0;
    virtual const std::vector<Date>& dates() const = 0;
    virtual double dt() const = 0;
    virtual MarketIndex market_index() const = 0;

    // A simulation carries no quote sensitivities of its own.
    PillarList<Dual> pillars() const override { return {}; }
    std::vector<std::string> pillar_labels() const override { return {}; }
    void put_pillars_on_tape() override {}
};

// Copying an element copies the records and shares the simulation.
class MonteCarloSimulationElement : public SharedElement<MonteCarloSimulation> {
public:
    MonteCarloSimulationElement(MarketIndex market_index, std::unique_ptr<MonteCarloSimulation> simulation,
                                std::optional<std::vector<HullWhiteCalibrationRecord>> calibration_records = {})
        : SharedElement(std::move(market_index), std::move(simulation)),
          calibration_records(std::move(calibration_records)) {}

    Borrow<MonteCarloSimulation> simulation() const { return get(); }

    std::optional<std::vector<HullWhiteCalibrationRecord>> calibration_records;
};

}  // namespace ravelind
