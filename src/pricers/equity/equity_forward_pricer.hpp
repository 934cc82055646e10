#pragma once
// Equity forwards: the spot is the equity's fixing on the evaluation date,
// carried to delivery on the dividend curve (factor 1 without one) and the
// curve stored under the equity's own index; the payoff is discounted on the
// policy's curve, signed by the side and converted into the base currency.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "instruments/equity/equity_forward.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

namespace equity {

// An equity state: the evaluation date and the spot the last value recorded.
template <class Derived, class MD>
class SpotState : public DatedMarketDataState<Derived, MD> {
public:
    using DatedMarketDataState<Derived, MD>::DatedMarketDataState;
    // With its node, read by the sensitivities.
    std::optional<Dual> spot;
};

}  // namespace equity

template <class MD>
class EquityForwardState final : public equity::SpotState<EquityForwardState<MD>, MD> {
public:
    using equity::SpotState<EquityForwardState<MD>, MD>::SpotState;
};

namespace equity {

// The factor of the equity's dividend curve at a date, when the answer holds
// one: carry without dividends otherwise.
template <class S>
Result<std::optional<Dual>> dividend_factor(const S& state, const MarketIndex& index, const Date& date) {
    const auto element = state.get_dividend_curve_element(index);
    if (!element) return std::optional<Dual>();
    return std::optional<Dual>(RV_TRY((*element)->curve()->discount_factor(date)));
}

// The dividend curve's pillars, when the answer holds one.
template <class S>
Result<void> add_dividend_pillars(PillarSensitivities& pairs, const S& state, const MarketIndex& index) {
    if (const auto element = state.get_dividend_curve_element(index)) RV_CHECK(pairs.add((*element)->curve()->pillars()));
    return {};
}

// The spot's sensitivity under the equity index's text.
Result<void> add_spot(PillarSensitivities& pairs, const MarketIndex& index, const std::optional<Dual>& spot,
                      std::string_view missing_spot);

}  // namespace equity

class EquityForwardPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market data request";
    static constexpr std::string_view unanswered_request_message =
        "Equity forward supports only Value, FairRate and Sensitivities";

    // The policy's curve for the forward, else the equity's own.
    Result<MarketIndex> discount_index(const EquityForwardTrade& trade) const {
        if (const DiscountPolicy* policy = discount_policy()) return policy->accept(trade.forward);
        return trade.forward.market_index();
    }

    // The equity's curve and optional dividend curve, the policy's curve, its
    // fixing on the trade date and the conversion of its currency.
    std::optional<MarketDataRequest> market_data_request(const EquityForwardTrade& trade) const {
        const EquityForward& forward = trade.forward;
        const auto discount = discount_index(trade);
        if (!discount) return std::nullopt;
        const MarketIndex& index = forward.market_index();
        std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(index),
                                                        ConstructedElementRequest::optional_dividend_curve(index)};
        if (discount_policy() && *discount != index)
            elements.push_back(ConstructedElementRequest::discount_curve(*discount));
        return MarketDataRequest{}
            .with_constructed_elements_request(std::move(elements))
            .with_fixings_request({FixingRequest{index, trade.trade_date}})
            .with_fx_request({FxRequest{std::nullopt, std::nullopt, forward.currency()}});
    }

    // The terms and the delivery checked against the evaluation date, then
    // the request above with the fixing moved to the evaluation date.
    Result<MarketDataRequest> market_data_request(const EquityForwardTrade& trade, Date evaluation_date,
                                                  bool) const {
        // -0.0 passes: it is not below zero.
        if (!std::isfinite(trade.notional) || trade.notional < 0.0 || !std::isfinite(trade.forward.strike()))
            return Unexpected(RVError::invalid_value(
                "Equity forward requires a finite strike and finite non-negative notional"));
        if (trade.forward.delivery_date() < evaluation_date)
            return Unexpected(RVError::invalid_value("Equity forward delivery precedes the evaluation date"));
        auto request = market_data_request(trade);
        if (!request) return Unexpected(RVError::invalid_value(std::string(missing_request_message)));
        return std::move(*request).with_fixings_request({FixingRequest{trade.forward.market_index(), evaluation_date}});
    }

    template <class MD>
    Result<EquityForwardState<MD>> make_state(const EquityForwardTrade&, MD&& answer, Date evaluation_date) const {
        return EquityForwardState<MD>(std::forward<MD>(answer), evaluation_date);
    }

    template <class S>
    Result<double> handle_value(const EquityForwardTrade& trade, S& state) const {
        const EquityForward& forward = trade.forward;
        const MarketIndex& index = forward.market_index();
        const MarketIndex discount = RV_TRY(discount_index(trade));
        state.spot.reset();
        return record_value(state, [&]() -> Result<Dual> {
            if (state.market_data() == nullptr) return Unexpected(market_data_missing());
            const Dual spot(RV_TRY(state.get_fixing(index, state.evaluation_date())));
            state.spot = spot;
            const Date& delivery = forward.delivery_date();
            const Dual own = RV_TRY(RV_TRY(state.get_discount_curve_element(index))->curve()->discount_factor(delivery));
            const Dual dd = RV_TRY(RV_TRY(state.get_discount_curve_element(discount))->curve()->discount_factor(delivery));
            const std::optional<Dual> q = RV_TRY(equity::dividend_factor(state, index, delivery));
            const Dual f = q ? Dual(spot * *q / own) : Dual(spot / own);
            const Dual value(((f - forward.strike()) * dd) * (trade.notional * sign(trade.side)));
            return in_base_currency(state, value, forward.currency());
        });
    }

    // The forward price S x Q / Do in plain numbers; the tape is not touched.
    template <class S>
    Result<double> handle_fair_rate(const EquityForwardTrade& trade, S& state, std::uint64_t target) const {
        if (target != 0) return Unexpected(RVError::invalid_value("Equity-forward fair-rate target must be zero"));
        const EquityForward& forward = trade.forward;
        const MarketIndex& index = forward.market_index();
        const double spot = RV_TRY(state.get_fixing(index, state.evaluation_date()));
        const std::optional<Dual> q = RV_TRY(equity::dividend_factor(state, index, forward.delivery_date()));
        const DiscountCurveElement* own = RV_TRY(state.get_discount_curve_element(index));
        const double d = RV_TRY(own->curve()->discount_factor(forward.delivery_date())).value();
        return spot * (q ? q->value() : 1.0) / d;
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const EquityForwardTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const MarketIndex& index = trade.forward.market_index();
                const MarketIndex discount = RV_TRY(discount_index(trade));
                RV_CHECK(equity::add_spot(pairs, index, state.spot,
                                          "Equity forward spot was not recorded for sensitivities"));
                if (discount != index)
                    RV_CHECK(pairs.add(RV_TRY(state.get_discount_curve_element(discount))->curve()->pillars()));
                RV_CHECK(pairs.add(RV_TRY(state.get_discount_curve_element(index))->curve()->pillars()));
                RV_CHECK(equity::add_dividend_pillars(pairs, state, index));
                pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
                return {};
            },
            SensitivityOptions{.missing_value_message = "Equity forward price was not recorded after valuation."});
    }
};

}  // namespace ravelind
