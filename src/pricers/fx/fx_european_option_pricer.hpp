#pragma once
// FX European options by the Black formula on the forward S x Db / Dq, each
// currency's curve chosen by the discount policy, the volatility read at the
// strike on the pair's surface (or at 1/K on the reversed pair's), time from
// the evaluation date to expiry; discounted in the quote currency, signed by
// the side and converted into the base currency.

#include <optional>
#include <string_view>
#include <utility>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "instruments/fx/fx_european_option.hpp"
#include "models/brownian_motion.hpp"
#include "pricers/black_option.hpp"
#include "pricers/fx/fx_forward_pricer.hpp"
#include "pricers/pricer_state.hpp"
#include "volatility/oriented_fx_vol_surface.hpp"

namespace ravelind {

template <class MD>
class FxEuropeanOptionState final : public DatedMarketDataState<FxEuropeanOptionState<MD>, MD> {
public:
    using DatedMarketDataState<FxEuropeanOptionState<MD>, MD>::DatedMarketDataState;
};

class FxEuropeanOptionPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for FX option";

    // The two currencies' curves, the surface of the option's pair, the spot
    // and the conversion of the quote currency.
    std::optional<MarketDataRequest> market_data_request(const FxEuropeanOptionTrade& trade) const {
        const FxEuropeanOption& option = trade.option;
        auto request = fx::forward_request(discount_policy(), option.base_currency(), option.quote_currency());
        if (!request) return std::nullopt;
        std::vector<ConstructedElementRequest> elements = request->constructed_elements().value_or(
            std::vector<ConstructedElementRequest>{});
        elements.push_back(ConstructedElementRequest::volatility_surface(option.market_index()));
        return std::move(*request).with_constructed_elements_request(std::move(elements));
    }

    template <class MD>
    Result<FxEuropeanOptionState<MD>> make_state(const FxEuropeanOptionTrade&, MD&& answer,
                                                 Date evaluation_date) const {
        return FxEuropeanOptionState<MD>(std::forward<MD>(answer), evaluation_date);
    }

    template <class S>
    Result<double> handle_value(const FxEuropeanOptionTrade& trade, S& state) const {
        const FxEuropeanOption& option = trade.option;
        return record_value(state, [&]() -> Result<Dual> {
            const fx::DiscountIndices indices = RV_TRY(discount_indices(option));
            const double time = year_fraction(option.day_counter(), state.evaluation_date(), option.expiry_date());
            Dual dq;
            const Dual forward = RV_TRY(fx::forward_rate(state, indices, option.base_currency(),
                                                         option.quote_currency(), option.expiry_date(), &dq));
            const double strike = resolved_strike(option.strike(), forward.value(), RelativeStrike::Additive);
            const OrientedFxVolSurface surface = RV_TRY(oriented_surface(option, state));
            RV_CHECK(check_black_strike_surface(*surface.element().surface()));
            const Dual volatility = RV_TRY(surface.volatility_from_date(option.expiry_date(), strike));
            const Dual price = RV_TRY(BrownianMotion::closed_form_price(
                forward, volatility, option.option_type() == OptionType::Call, strike, time));
            const Dual value(dq * price * (trade.notional * sign(trade.side)));
            return in_base_currency(state, value, option.quote_currency());
        });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const FxEuropeanOptionTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const fx::DiscountIndices indices = RV_TRY(discount_indices(trade.option));
                const OrientedFxVolSurface surface = RV_TRY(oriented_surface(trade.option, state));
                const auto borrowed = surface.element().surface();
                return fx::add_curve_and_fx_pillars(pairs, state, indices, &*borrowed);
            },
            SensitivityOptions{.missing_value_message = "Missing value in FX option state"});
    }

private:
    Result<fx::DiscountIndices> discount_indices(const FxEuropeanOption& option) const {
        return fx::discount_indices(discount_policy(), option.base_currency(), option.quote_currency(),
                                    "Discount policy required for FX option pricing");
    }

    // The surface of the pair, else of the reversed pair read at 1/K.
    template <class S>
    static Result<OrientedFxVolSurface> oriented_surface(const FxEuropeanOption& option, const S& state) {
        const FxPair pair = RV_TRY(option.pair());
        const auto found = RV_TRY(state.get_fx_volatility_surface(pair));
        return OrientedFxVolSurface(found.surface, found.inverted);
    }
};

}  // namespace ravelind
