#pragma once
// European swaptions under the one-factor Hull-White model by Jamshidian's
// decomposition: the fixed leg is a coupon bond repaying par with its last
// coupon, the swaption a put (payer) or call (receiver) on it struck at par,
// split at the critical short rate into zero-coupon bond options. The
// critical rate is searched on plain numbers and made differentiable by one
// implicit-function step, so curve and volatility risks flow through it.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model_configuration.hpp"
#include "core/pricer.hpp"
#include "core/pricer_configuration.hpp"
#include "core/side.hpp"
#include "instruments/rates/european_swaption.hpp"
#include "models/hull_white_parameters.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

template <class MD>
class HullWhiteSwaptionState final : public MarketDataState<HullWhiteSwaptionState<MD>, MD> {
public:
    explicit HullWhiteSwaptionState(MD market_data)
        : MarketDataState<HullWhiteSwaptionState<MD>, MD>(std::move(market_data)) {}
};

// One fixed coupon of the underlying at the swaption's strike: its cash
// amount per unit notional (par added to the last), its Hull-White factor B,
// the bond factor A, the payment's discount factor and date.
struct SwaptionCouponTerm {
    double q = 0.0;
    double b = 0.0;
    Dual a;
    Dual payment_discount;
    Date payment_date;
};

// The short rate at which the coupon bond is worth par at expiry, on the
// value parts; nothing is recorded.
Result<double> find_critical_rate(std::span<const SwaptionCouponTerm> terms);
// The rate r corrected by one Newton step from two fresh leaves: its value
// is r's, its derivatives those of the implicit-function theorem.
Result<Dual> implicit_critical_rate(std::span<const SwaptionCouponTerm> terms, double r);
// One zero-coupon bond option: a call for a receiver, a put for a payer.
Dual bond_option(SwaptionType type, const Dual& volatility, const Dual& strike, const Dual& expiry_discount,
                 const Dual& payment_discount);

class ClosedFormHullWhiteSwaptionPricer : public DiscountPolicyHolder {
public:
    using Trade = EuropeanSwaptionTrade<Dual>;
    static constexpr std::string_view missing_request_message = "Missing market-data request for swaption";
    // The value once, before the list; Sensitivities reads it.
    static constexpr ValueOrder value_order = ValueOrder::First;

    // The configuration must name HullWhiteClosedForm and a Hull-White model
    // for the index, with a positive alpha and a valid fixed sigma.
    static Result<ClosedFormHullWhiteSwaptionPricer> from_configuration(const PricerConfiguration& configuration,
                                                                        const MarketIndex& market_index);

    // The index's curve, the policy's curves, the calibration source and its
    // curve with the calibration, and the currency's conversion.
    std::optional<MarketDataRequest> market_data_request(const Trade& trade) const;

    template <class MD>
    Result<HullWhiteSwaptionState<MD>> make_state(const Trade&, MD&& answer, Date) const {
        return HullWhiteSwaptionState<MD>(std::forward<MD>(answer));
    }

    template <class S>
    Result<double> handle_value(const Trade& trade, S& state) const {
        RV_CHECK(check_parameters());
        auto* md = state.market_data_mut();
        if (md == nullptr) return Unexpected(RVError::value_not_set("Swaption market data"));
        const MarketIndex& index = trade.swaption.market_index();
        HullWhiteParameters<double> parameters = RV_TRY(HullWhiteParameters<double>::make(model()));
        RV_CHECK(parameters.resolve_calibration(md->elements, md->calibration_quotes, md->quote_level, index));
        return record_value(state, [&]() -> Result<Dual> {
            market_data_access::put_cube_pillars_on_tape(*md);
            const HullWhiteParameters<Dual> ad = RV_TRY(parameters.ad_parameters(md->elements));
            const MarketIndex discount = discount_policy() ? RV_TRY(discount_policy()->accept(trade.swaption)) : index;
            const DiscountCurveElement* forwarding = RV_TRY(state.get_discount_curve_element(index));
            const DiscountCurveElement* discounting =
                discount == index ? nullptr : RV_TRY(state.get_discount_curve_element(discount));
            const Dual value = RV_TRY(swaption_value(trade, ad, *forwarding, discounting));
            return in_base_currency(state, value, trade.swaption.currency());
        });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const Trade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const auto* md = state.market_data();
                for (const auto& entry : market_data_access::discount_curves(*md))
                    RV_CHECK(pairs.add(entry.second.curve()->pillars()));
                RV_CHECK(market_data_access::add_volatility_pillars(*md, pairs));
                pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
                return {};
            },
            SensitivityOptions{.missing_value_message = "State does not contain price after value computation"});
    }

    const ParameterSource<GaussianRateModelParameters>& volatility_source() const { return source_; }
    double alpha() const { return alpha_; }

private:
    ClosedFormHullWhiteSwaptionPricer(ParameterSource<GaussianRateModelParameters> source, double alpha)
        : source_(std::move(source)), alpha_(alpha) {}

    Result<void> check_parameters() const;
    ModelConfiguration model() const { return ModelConfiguration{HullWhiteConfiguration{alpha_, source_}}; }
    // Steps 5 to 15 of the valuation on the tape: the forwarding curve gives
    // every model quantity; a separate discounting curve rescales each option.
    Result<Dual> swaption_value(const Trade& trade, const HullWhiteParameters<Dual>& parameters,
                                const DiscountCurveElement& forwarding, const DiscountCurveElement* discounting) const;

    ParameterSource<GaussianRateModelParameters> source_;
    double alpha_;
};

}  // namespace ravelind
