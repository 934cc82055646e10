#pragma once
// What every pricer state offers over the market data it owns: lookups of the
// answer's curves, exchange rates and fixings, the placing of all its pillars
// on the tape, and the read-out of the FX sensitivities. Written once over
// `market_data()`; a state derives from `PricerStateOperations<Itself>`.
//
// The answer type is the provider's own. It holds its curve elements either in
// an element store (`elements.discount_curves`) or directly, its FX store and
// base currency either optionally or always; the access helpers below read
// both shapes.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ad/dual.hpp"
#include "calibration/constructed_element_store.hpp"
#include "core/evaluation_results.hpp"
#include "core/pricer.hpp"
#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "curves/curve_element.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "quotes/fx_store.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

namespace market_data_access {

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

template <class MD>
auto& discount_curves(MD& md) {
    if constexpr (requires { md.elements.discount_curves; }) return md.elements.discount_curves;
    else return md.discount_curves;
}

// The other element maps, when the answer has them.
// The dividend and credit curves, then the volatility surfaces, when the
// answer has them: each borrowed for writing while its pillars are placed.
template <class MD>
void put_other_pillars_on_tape(MD& md) {
    if constexpr (requires { md.elements.dividend_curves; })
        for (auto& entry : md.elements.dividend_curves) entry.second.curve_mut()->put_pillars_on_tape();
    if constexpr (requires { md.elements.credit_curves; })
        for (auto& entry : md.elements.credit_curves) entry.second.curve_mut()->put_pillars_on_tape();
    if constexpr (requires { md.elements.volatility_surfaces; })
        for (auto& entry : md.elements.volatility_surfaces) entry.second.surface_mut()->put_pillars_on_tape();
}

// The volatility cubes, when the answer has them. A state's own placing
// leaves them out: only the pricers that read a cube place and read its pillars.
template <class MD>
void put_cube_pillars_on_tape(MD& md) {
    if constexpr (requires { md.elements.volatility_cubes; })
        for (auto& entry : md.elements.volatility_cubes) entry.second.cube_mut()->put_pillars_on_tape();
}

// The pillars of every surface, then of every cube, of the answer; a pillar
// without a node fails.
template <class MD>
Result<void> add_volatility_pillars(const MD& md, PillarSensitivities& pairs) {
    if constexpr (requires { md.elements.volatility_surfaces; })
        for (const auto& entry : md.elements.volatility_surfaces) RV_CHECK(pairs.add(entry.second.surface()->pillars()));
    if constexpr (requires { md.elements.volatility_cubes; })
        for (const auto& entry : md.elements.volatility_cubes) RV_CHECK(pairs.add(entry.second.cube()->pillars()));
    return {};
}

template <class MD>
auto* fx_store(MD& md) {
    using F = std::remove_cvref_t<decltype(md.fx_store)>;
    if constexpr (is_optional<F>::value) return md.fx_store ? &*md.fx_store : nullptr;
    else return &md.fx_store;
}

template <class MD>
std::optional<Currency> base_currency(const MD& md) {
    return md.base_currency;
}

template <class MD>
bool anchor_fixings(const MD& md) {
    return md.anchor_fixings;
}

}  // namespace market_data_access

inline RVError market_data_missing() { return RVError::not_found("MarketDataResponse not available."); }

template <class Derived>
class PricerStateOperations {
public:
    Result<const DiscountCurveElement*> get_discount_curve_element(const MarketIndex& index) const {
        const auto* md = self().market_data();
        if (md == nullptr) return Unexpected(market_data_missing());
        const auto& curves = market_data_access::discount_curves(*md);
        const auto found = curves.find(index);
        if (found == curves.end()) return Unexpected(RVError::not_found(fmt::format("Curve for index {}", index)));
        return &found->second;
    }

    // The other element maps, for answers that hold them.
    Result<const DividendCurveElement*> get_dividend_curve_element(const MarketIndex& index) const {
        return lookup(index, [](const auto& md) -> const auto& { return md.elements.dividend_curves; },
                      "Dividend curve for index {}");
    }
    Result<const CreditCurveElement*> get_credit_curve_element(const MarketIndex& index) const {
        return lookup(index, [](const auto& md) -> const auto& { return md.elements.credit_curves; },
                      "Credit curve for index {}");
    }
    Result<const VolatilitySurfaceElement*> get_volatility_surface_element(const MarketIndex& index) const {
        return lookup(index, [](const auto& md) -> const auto& { return md.elements.volatility_surfaces; },
                      "Volatility surface for index {}");
    }
    // The surface of the pair as asked for (not inverted), else of the inverted pair.
    Result<ConstructedElementStore::FxSurface> get_fx_volatility_surface(const FxPair& pair) const {
        const auto* md = self().market_data();
        if (md == nullptr) return Unexpected(market_data_missing());
        if (auto found = md->elements.fx_volatility_surface(pair)) return *found;
        return Unexpected(RVError::not_found(fmt::format("Volatility surface for FX pair {}", pair.to_string())));
    }

    // One unit of `from` in `to`, with its dependence on the stored rates.
    Result<Dual> get_exchange_rate(Currency from, Currency to) const {
        const auto* md = self().market_data();
        if (md == nullptr) return Unexpected(market_data_missing());
        const FxStore* store = market_data_access::fx_store(*md);
        if (store == nullptr) return Unexpected(RVError::not_found("FxStore not available."));
        return store->get_fx_rate(from, to);
    }

    // The fixing stored for exactly that date; no neighbouring date is used.
    Result<double> get_fixing(const MarketIndex& index, const Date& date) const {
        const auto* md = self().market_data();
        if (md == nullptr) return Unexpected(market_data_missing());
        const auto series = md->fixings.find(index);
        if (series != md->fixings.end()) {
            const auto found = series->second.find(date);
            if (found != series->second.end()) return found->second;
        }
        return Unexpected(RVError::not_found(fmt::format("Fixing for index {} on date {} not found.", index, date.to_string())));
    }

    // (label "EUR/USD", adjoint) per stored rate; empty without FX store.
    Result<std::vector<std::pair<std::string, double>>> get_fx_sensitivities() const {
        std::vector<std::pair<std::string, double>> out;
        const auto* md = self().market_data();
        if (md == nullptr) return out;
        const FxStore* store = market_data_access::fx_store(*md);
        if (store == nullptr) return out;
        for (const auto& [label, rate] : store->pillars()) out.emplace_back(label, RV_TRY(pillar_adjoint(rate.get())));
        return out;
    }

    // Every curve's pillars, then every FX rate, become fresh tape leaves.
    void put_pillars_on_tape() {
        auto* md = self_mut().market_data_mut();
        if (md == nullptr) return;
        for (auto& entry : market_data_access::discount_curves(*md)) entry.second.curve_mut()->put_pillars_on_tape();
        market_data_access::put_other_pillars_on_tape(*md);
        if (FxStore* store = market_data_access::fx_store(*md)) store->put_pillars_on_tape();
    }

private:
    template <class Element, class Map>
    Result<const Element*> lookup_in(const MarketIndex& index, const Map& map, std::string_view message) const {
        const auto found = map.find(index);
        if (found == map.end()) return Unexpected(RVError::not_found(fmt::format(fmt::runtime(message), index)));
        return &found->second;
    }
    template <class MapOf>
    auto lookup(const MarketIndex& index, MapOf&& map_of, std::string_view message) const {
        using Element = typename std::remove_cvref_t<decltype(map_of(*self().market_data()))>::mapped_type;
        const auto* md = self().market_data();
        if (md == nullptr) return Result<const Element*>(Unexpected(market_data_missing()));
        return lookup_in<Element>(index, map_of(*md), message);
    }

    const Derived& self() const { return static_cast<const Derived&>(*this); }
    Derived& self_mut() { return static_cast<Derived&>(*this); }
};

// The answer and the kept value every state starts from.
template <class Derived, class MD>
class MarketDataState : public PricerStateOperations<Derived> {
public:
    using MarketDataType = MD;
    explicit MarketDataState(std::optional<MD> market_data) : market_data_(std::move(market_data)) {}

    const MD* market_data() const { return market_data_ ? &*market_data_ : nullptr; }
    MD* market_data_mut() { return market_data_ ? &*market_data_ : nullptr; }
    KeptValue& kept_value() { return kept_; }
    const KeptValue& kept_value() const { return kept_; }

private:
    KeptValue kept_;
    std::optional<MD> market_data_;
};

// A value in the answer's base currency: times the rate from `currency` into
// it (one node) when the answer names another base currency, else unchanged.
// NotFound "FxStore not available." when a rate is needed and the answer
// holds no FX store.
template <class S>
Result<Dual> in_base_currency(const S& state, Dual value, Currency currency) {
    const auto* md = state.market_data();
    if (md == nullptr) return value;
    const std::optional<Currency> base = market_data_access::base_currency(*md);
    if (!base || *base == currency) return value;
    const Dual rate = RV_TRY(state.get_exchange_rate(currency, *base));
    return Dual(value * rate);
}

// A state that also keeps the evaluation date its valuation runs from.
template <class Derived, class MD>
class DatedMarketDataState : public MarketDataState<Derived, MD> {
public:
    DatedMarketDataState(std::optional<MD> market_data, Date evaluation_date)
        : MarketDataState<Derived, MD>(std::move(market_data)), evaluation_date_(evaluation_date) {}
    Date evaluation_date() const { return evaluation_date_; }

private:
    Date evaluation_date_;
};

// The default cashflow table: the given legs as held, leg by leg and flow by
// flow in leg order, amounts and notionals signed by the leg's side and a
// disbursement by the opposite sign; nothing discounted or filtered. An
// option-embedded cashflow has no row form: NotImplemented.
Result<CashflowsTable> legs_cashflows_table(std::span<const Leg<Dual>> legs);

}  // namespace ravelind
