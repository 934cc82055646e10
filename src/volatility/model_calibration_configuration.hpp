/*
 * Plain values that name a surface or a cube by its market index and narrow its instruments by
 * expiry, tenor and strike. They compare member by member, so two configurations are equal exactly
 * when source and basket both match.
 */
#pragma once
// Which constructed volatility market a model is calibrated to, and which of
// its instruments.

#include <cstdint>
#include <optional>
#include <vector>

#include "indices/market_index.hpp"
#include "time/period.hpp"
#include "volatility/strike.hpp"

namespace ravelind {

// The private constructor leaves surface and cube as the ways to build one from an index, and the
// two differ even on the same index.
class CalibrationSource {
public:
    enum class Kind : std::uint8_t { Surface, Cube };

    static CalibrationSource surface(MarketIndex index) { return {Kind::Surface, std::move(index)}; }
    static CalibrationSource cube(MarketIndex index) { return {Kind::Cube, std::move(index)}; }

    Kind kind() const { return kind_; }
    const MarketIndex& market_index() const { return market_index_; }

    friend bool operator==(const CalibrationSource&, const CalibrationSource&) = default;

private:
    CalibrationSource(Kind kind, MarketIndex index) : kind_(kind), market_index_(std::move(index)) {}
    Kind kind_;
    MarketIndex market_index_;
};

// Absent coordinates do not restrict the basket.
struct CalibrationBasket {
    // An absent list and an empty one are different values and compare unequal.
    std::optional<std::vector<Period>> expiries;
    std::optional<std::vector<Period>> tenors;
    std::optional<Strike> strike;

    friend bool operator==(const CalibrationBasket&, const CalibrationBasket&) = default;
};

struct ModelCalibrationConfiguration {
    CalibrationSource source;
    CalibrationBasket calibration_basket;

    friend bool operator==(const ModelCalibrationConfiguration&, const ModelCalibrationConfiguration&) = default;
};

}  // namespace ravelind
