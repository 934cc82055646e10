#pragma once
// Equity European options by the Black formula: the spot is the equity's
// fixing on the evaluation date, carried to expiry on the dividend curve
// (factor 1 without one) and the policy's discount curve, the volatility read
// at the strike's smile key, time from the evaluation date to expiry; the
// value is discounted, signed by the side and converted into the base currency.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "instruments/equity/equity_european_option.hpp"
#include "models/brownian_motion.hpp"
#include "pricers/black_option.hpp"
#include "pricers/equity/equity_forward_pricer.hpp"
#include "pricers/pricer_state.hpp"
#include "volatility/f64_key.hpp"

namespace ravelind {

template <class MD>
class EquityOptionState final : public equity::SpotState<EquityOptionState<MD>, MD> {
public:
    using equity::SpotState<EquityOptionState<MD>, MD>::SpotState;
};

class BlackEuropeanOptionPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market data request";

    // The policy's curve for the option, else the equity's own.
    Result<MarketIndex> discount_index(const EquityEuropeanOptionTrade& trade) const {
        if (const DiscountPolicy* policy = discount_policy()) return policy->accept(trade.option);
        return trade.option.market_index();
    }

    // The equity's curve, its dividend curve when one is supplied, its
    // surface, the policy's curve, its fixing on the trade date and the
    // conversion of the currency.
    std::optional<MarketDataRequest> market_data_request(const EquityEuropeanOptionTrade& trade) const {
        return request_on(trade, trade.trade_date);
    }
    // The same with the fixing of the evaluation date: the spot the option is valued on.
    Result<MarketDataRequest> market_data_request(const EquityEuropeanOptionTrade& trade, Date evaluation_date,
                                                  bool) const {
        auto request = request_on(trade, evaluation_date);
        if (!request) return Unexpected(RVError::invalid_value(std::string(missing_request_message)));
        return *std::move(request);
    }

    template <class MD>
    Result<EquityOptionState<MD>> make_state(const EquityEuropeanOptionTrade&, MD&& answer,
                                             Date evaluation_date) const {
        return EquityOptionState<MD>(std::forward<MD>(answer), evaluation_date);
    }

    template <class S>
    Result<double> handle_value(const EquityEuropeanOptionTrade& trade, S& state) const {
        const EquityEuropeanOption& option = trade.option;
        const MarketIndex& index = option.market_index();
        const MarketIndex discount = RV_TRY(discount_index(trade));
        const Date& expiry = option.expiry_date();
        const double time = year_fraction(option.day_counter(), state.evaluation_date(), expiry);
        state.spot.reset();
        return record_value(state, [&]() -> Result<Dual> {
            if (state.market_data() == nullptr) return Unexpected(market_data_missing());
            const Dual spot(RV_TRY(state.get_fixing(index, state.evaluation_date())));
            state.spot = spot;
            const VolatilitySurfaceElement* surface = RV_TRY(state.get_volatility_surface_element(index));
            RV_CHECK(check_black_strike_surface(*surface->surface()));
            // The surface keeps its nodes by smile key (Atm 0, Relative its
            // offset), not by the strike priced.
            const Dual volatility =
                RV_TRY(surface->surface()->volatility_from_date(expiry, smile_key(option.strike()).value()));
            const Dual dd = RV_TRY(RV_TRY(state.get_discount_curve_element(discount))->curve()->discount_factor(expiry));
            const std::optional<Dual> q = RV_TRY(equity::dividend_factor(state, index, expiry));
            const Dual forward = q ? Dual(spot * *q / dd) : Dual(spot / dd);
            const double strike = resolved_strike(option.strike(), forward.value(), RelativeStrike::Additive);
            const Dual price = RV_TRY(BrownianMotion::closed_form_price(
                forward, volatility, option.option_type() == OptionType::Call, strike, time));
            const Dual value(dd * price * (trade.notional * sign(trade.side)));
            return in_base_currency(state, value, option.currency());
        });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const EquityEuropeanOptionTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const MarketIndex& index = trade.option.market_index();
                const MarketIndex discount = RV_TRY(discount_index(trade));
                RV_CHECK(equity::add_spot(pairs, index, state.spot, "Spot not recorded on state"));
                RV_CHECK(pairs.add(RV_TRY(state.get_volatility_surface_element(index))->surface()->pillars()));
                RV_CHECK(pairs.add(RV_TRY(state.get_discount_curve_element(discount))->curve()->pillars()));
                RV_CHECK(equity::add_dividend_pillars(pairs, state, index));
                pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
                return {};
            },
            SensitivityOptions{.missing_value_message = "State does not contain price, altough it was requested."});
    }

private:
    // A policy that refuses the option leaves no request.
    std::optional<MarketDataRequest> request_on(const EquityEuropeanOptionTrade& trade, const Date& spot_date) const {
        const EquityEuropeanOption& option = trade.option;
        const auto discount = discount_index(trade);
        if (!discount) return std::nullopt;
        const MarketIndex& index = option.market_index();
        // The dividend curve may be missing: without one the carry has no dividends.
        std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(index),
                                                        ConstructedElementRequest::optional_dividend_curve(index),
                                                        ConstructedElementRequest::volatility_surface(index)};
        if (discount_policy() && *discount != index)
            elements.push_back(ConstructedElementRequest::discount_curve(*discount));
        return MarketDataRequest{}
            .with_constructed_elements_request(std::move(elements))
            .with_fixings_request({FixingRequest{index, spot_date}})
            .with_fx_request({FxRequest{std::nullopt, std::nullopt, option.currency()}});
    }
};

}  // namespace ravelind
