#pragma once
// FX forwards valued on the forward rate S x Db / Dq of two discount curves,
// each currency's chosen by the discount policy: the contract's value at
// delivery discounted in the quote currency, signed by the side, in the base
// currency. A non-deliverable forward is valued as a deliverable one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/discountable.hpp"
#include "core/pricer.hpp"
#include "core/side.hpp"
#include "instruments/fx/fx_forward.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

template <class MD>
class FxForwardState final : public MarketDataState<FxForwardState<MD>, MD> {
public:
    using MarketDataState<FxForwardState<MD>, MD>::MarketDataState;
};

namespace fx {

// The curves the policy gives the base and the quote currency, in that order.
struct DiscountIndices {
    MarketIndex base;
    MarketIndex quote;

    // Each distinct curve once: a reverse sweep already sums every use of a
    // pillar, so listing a shared curve twice would double its risk.
    std::vector<MarketIndex> distinct() const {
        if (base == quote) return {base};
        return {base, quote};
    }
};

Result<DiscountIndices> discount_indices(const DiscountPolicy* policy, Currency base, Currency quote,
                                         std::string_view missing_policy);

// The discount curves of both currencies (as far as the policy gives them),
// the base-to-quote spot and the conversion of the quote currency.
std::optional<MarketDataRequest> forward_request(const DiscountPolicy* policy, Currency base, Currency quote);

// S x Db / Dq at a date, one node; NotFound for a missing curve or FX store.
template <class S>
Result<Dual> forward_rate(const S& state, const DiscountIndices& indices, Currency base, Currency quote,
                          const Date& date, Dual* quote_factor = nullptr) {
    const DiscountCurveElement* base_curve = RV_TRY(state.get_discount_curve_element(indices.base));
    const Dual db = RV_TRY(base_curve->curve()->discount_factor(date));
    const DiscountCurveElement* quote_curve = RV_TRY(state.get_discount_curve_element(indices.quote));
    const Dual dq = RV_TRY(quote_curve->curve()->discount_factor(date));
    const Dual spot = RV_TRY(state.get_exchange_rate(base, quote));
    if (quote_factor) *quote_factor = dq;
    return Dual(spot * db / dq);
}

// The pillars of each distinct curve, then of an option's surface when given,
// then every stored FX rate; a curve pillar or rate the valuation left off
// the tape counts 0, a surface pillar must be on it.
template <class S>
Result<void> add_curve_and_fx_pillars(PillarSensitivities& pairs, const S& state, const DiscountIndices& indices,
                                      const Pillars<Dual>* surface = nullptr) {
    for (const MarketIndex& index : indices.distinct()) {
        const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(index));
        RV_CHECK(pairs.add(element->curve()->pillars(), MissingNode::Zero));
    }
    if (surface) RV_CHECK(pairs.add(surface->pillars()));
    if (const auto* md = state.market_data())
        if (const FxStore* store = market_data_access::fx_store(*md)) RV_CHECK(pairs.add(store->pillars(), MissingNode::Zero));
    return {};
}

}  // namespace fx

class FxForwardPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for FX forward";

    std::optional<MarketDataRequest> market_data_request(const FxForwardTrade& trade) const {
        return fx::forward_request(discount_policy(), trade.forward.base_currency(), trade.forward.quote_currency());
    }

    template <class MD>
    Result<FxForwardState<MD>> make_state(const FxForwardTrade&, MD&& answer, Date) const {
        return FxForwardState<MD>(std::forward<MD>(answer));
    }

    template <class S>
    Result<double> handle_value(const FxForwardTrade& trade, S& state) const {
        const FxForward& forward = trade.forward;
        // Points are quoted against a spot the trade does not keep, so they
        // do not give the contract rate; valuing the outright instead would be
        // a plausible wrong number for a booked trade.
        if (!forward.forward_price() && forward.forward_points())
            return Unexpected(RVError::invalid_value(fmt::format(
                "FX forward {} has forward points but no forward price; its value needs the contract rate",
                forward.identifier())));
        return record_value(state, [&]() -> Result<Dual> {
            const fx::DiscountIndices indices = RV_TRY(discount_indices(forward));
            Dual dq;
            const Dual f = RV_TRY(fx::forward_rate(state, indices, forward.base_currency(), forward.quote_currency(),
                                                   forward.delivery_date(), &dq));
            const Dual notional(trade.notional);
            const double s = sign(trade.side);
            // Without a contract rate (and without points) the forward is
            // worth its outright leg; the side signs it as it signs a priced
            // forward.
            const Dual value = forward.forward_price() ? Dual(s * notional * (f - *forward.forward_price()) * dq)
                                                       : Dual(s * notional * f * dq);
            return in_base_currency(state, value, forward.quote_currency());
        });
    }

    // The forward rate in quote units per base unit: no notional, side or
    // conversion, and no change to the tape's recording.
    template <class S>
    Result<double> handle_fair_rate(const FxForwardTrade& trade, S& state, std::uint64_t target) const {
        if (target != 0) return Unexpected(RVError::invalid_value("Fair-rate target must be zero for this product"));
        const FxForward& forward = trade.forward;
        const fx::DiscountIndices indices = RV_TRY(discount_indices(forward));
        const Dual f = RV_TRY(fx::forward_rate(state, indices, forward.base_currency(), forward.quote_currency(),
                                               forward.delivery_date()));
        return f.value();
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const FxForwardTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const fx::DiscountIndices indices = RV_TRY(discount_indices(trade.forward));
                return fx::add_curve_and_fx_pillars(pairs, state, indices);
            },
            SensitivityOptions{.missing_value_message = "Missing value in FX forward state"});
    }

private:
    Result<fx::DiscountIndices> discount_indices(const FxForward& forward) const {
        return fx::discount_indices(discount_policy(), forward.base_currency(), forward.quote_currency(),
                                    "Discount policy required for FX forward pricing");
    }
};

}  // namespace ravelind
