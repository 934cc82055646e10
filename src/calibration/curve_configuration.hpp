#pragma once
// The definition of one discount or projection curve to construct, and its
// resolution against a quote source into calibration instruments or a quoted
// curve.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "calibration/bootstrap_discount_policy.hpp"
#include "calibration/calibration_instrument.hpp"
#include "calibration/quoted_curve.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class CurveConfiguration {
public:
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    // Both set: a composite curve, the product of the two curves' factors.
    std::optional<MarketIndex> base_index;
    std::optional<MarketIndex> spread_index;
    DayCounter day_counter = DayCounter::Actual360;
    Interpolator interpolator = Interpolator::LogLinear;
    bool enable_extrapolation = true;
    std::vector<std::string> quotes;

    CurveConfiguration() = default;
    explicit CurveConfiguration(MarketIndex index) : market_index(std::move(index)) {}

    // Unchecked: `validate_definition` checks it.
    static CurveConfiguration composite(MarketIndex market_index, MarketIndex base_index, MarketIndex spread_index);
    Result<void> validate_definition() const;

    // Reads every configured quote at the level into calibration instruments
    // sorted by pillar date (or a quoted curve, or nothing for a composite).
    // The FX spot goes to the instrument builders unchanged.
    Result<void> resolve(const QuoteSelector& selector, Level level, std::optional<double> fx_spot = std::nullopt);

    // A resolved copy whose instruments are built again from their quotes at
    // another FX spot (the spot enters the instruments of cross-currency
    // quotes); values, pillar dates and order are kept.
    Result<CurveConfiguration> at_fx_spot(std::optional<double> fx_spot) const;

    // The curves this one needs, its own index included; needs a resolved configuration.
    Result<std::unordered_set<MarketIndex>> dependencies(const BootstrapDiscountPolicy& policy) const;
    // Whether a resolved instrument's residual reads the FX store.
    bool reads_fx_spot() const;
    // The quote identifiers of the resolved instruments, in pillar order.
    std::vector<std::string> pillar_labels() const;

    const std::optional<std::vector<CalibrationInstrument>>& calibration_instruments() const {
        return calibration_instruments_;
    }
    const std::optional<QuotedCurve>& quoted_curve() const { return quoted_curve_; }
    // The empty date until resolved.
    const Date& reference_date() const { return reference_date_; }

    // The record fields only; the resolution state is not compared.
    friend bool operator==(const CurveConfiguration& a, const CurveConfiguration& b) {
        return a.market_index == b.market_index && a.base_index == b.base_index && a.spread_index == b.spread_index &&
               a.day_counter == b.day_counter && a.interpolator == b.interpolator &&
               a.enable_extrapolation == b.enable_extrapolation && a.quotes == b.quotes;
    }

private:
    std::optional<std::vector<CalibrationInstrument>> calibration_instruments_;
    std::optional<QuotedCurve> quoted_curve_;
    Date reference_date_ = Date::empty();
};

// The FX spot a curve's instruments are built at: for a currency
// collateralised in another, one unit of the collateral currency in the
// index's currency when the store gives it; none for any other index.
std::optional<double> resolution_fx_spot(const MarketIndex& index, const FxStore& store);

template <>
struct record::RecordTraits<CurveConfiguration> {
    using C = CurveConfiguration;
    static constexpr std::string_view name = "CurveConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    // The composite indices are written only when present; every field after
    // the index may be left off the end of the array form.
    static constexpr auto fields = std::tuple{
        field("market_index", &C::market_index),
        Field<C, std::optional<MarketIndex>>{"base_index", &C::base_index, Presence::Defaulted, true},
        Field<C, std::optional<MarketIndex>>{"spread_index", &C::spread_index, Presence::Defaulted, true},
        defaulted("day_counter", &C::day_counter),
        defaulted("interpolator", &C::interpolator),
        defaulted("enable_extrapolation", &C::enable_extrapolation),
        defaulted("quotes", &C::quotes),
    };
};

}  // namespace ravelind
