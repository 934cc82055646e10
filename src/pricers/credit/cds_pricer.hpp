#pragma once
// Single-name credit default swaps valued on a discount curve and the
// survival curve of the reference name: the risky annuity and the protection
// leg per unit notional on the premium schedule, walked as the credit strip
// walks them. Value (protection minus premium, signed by the side, in the
// base currency), the par spread and the quote sensitivities of both curves.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pricer.hpp"
#include "instruments/credit/cds_legs.hpp"
#include "instruments/credit/credit_default_swap.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

inline const CreditDefaultSwap& trade_instrument(const CdsTrade& trade) { return trade.swap; }

template <class MD>
class CdsState final : public MarketDataState<CdsState<MD>, MD> {
public:
    using MarketDataState<CdsState<MD>, MD>::MarketDataState;
};

class CdsPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market data request";

    // The swap's discount curve, the name's credit curve, the policy's
    // curves (the one it accepts for the swap among them), and the
    // conversion of the swap's currency into the base currency.
    std::optional<MarketDataRequest> market_data_request(const CdsTrade& trade) const {
        const CreditDefaultSwap& swap = trade.swap;
        std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(*swap.discount_index()),
                                                        ConstructedElementRequest::credit_curve(swap.credit_index())};
        if (const DiscountPolicy* policy = discount_policy()) request_policy_curves(elements, *policy, swap);
        return MarketDataRequest{}
            .with_constructed_elements_request(std::move(elements))
            .with_fx_request({FxRequest{std::nullopt, std::nullopt, swap.currency()}});
    }

    template <class MD>
    Result<CdsState<MD>> make_state(const CdsTrade&, MD&& answer, Date) const {
        return CdsState<MD>(std::forward<MD>(answer));
    }

    // The policy's choice for the swap; without a policy, the swap's own index.
    Result<MarketIndex> discount_index(const CdsTrade& trade) const {
        if (const DiscountPolicy* policy = discount_policy()) return policy->accept(trade.swap);
        return *trade.swap.discount_index();
    }

    // The risky annuity and the protection leg (net of recovery) per unit notional.
    template <class S>
    Result<std::pair<Dual, Dual>> legs(const CdsTrade& trade, const S& state) const {
        const CreditDefaultSwap& swap = trade.swap;
        const MarketIndex index = RV_TRY(discount_index(trade));
        const DiscountCurveElement* discount_element = RV_TRY(state.get_discount_curve_element(index));
        const CreditCurveElement* credit_element = RV_TRY(state.get_credit_curve_element(swap.credit_index()));
        const auto discount = discount_element->curve();
        const auto credit = credit_element->curve();
        const std::vector<Date> dates =
            RV_TRY(cds_premium_dates(swap.start_date(), swap.maturity_date(), swap.premium_frequency()));
        const DateCurve<Dual> discount_factor = [&](const Date& d) { return discount->discount_factor(d); };
        const DateCurve<Dual> survival = [&](const Date& d) { return credit->discount_factor(d); };
        const CdsLegs<Dual> walked =
            RV_TRY(cds_legs(dates, swap.day_counter(), discount->reference_date(), discount_factor, survival));
        return std::pair{walked.annuity, Dual((1.0 - swap.recovery()) * walked.default_leg)};
    }

    template <class S>
    Result<double> handle_value(const CdsTrade& trade, S& state) const {
        return record_value(state, [&]() -> Result<Dual> {
            const CreditDefaultSwap& swap = trade.swap;
            const auto [annuity, protection] = RV_TRY(legs(trade, state));
            const double n = sign(trade.side) * trade.notional;
            return in_base_currency(state, Dual((protection - swap.spread() * annuity) * n), swap.currency());
        });
    }

    // The par spread: independent of notional, side, the swap's own spread
    // and the FX conversion. The recording replaces the kept value.
    template <class S>
    Result<double> handle_fair_rate(const CdsTrade& trade, S& state, std::uint64_t target) const {
        if (target != 0) return Unexpected(RVError::invalid_value("Fair-rate target must be zero for this product"));
        state.kept_value().value.reset();
        start_recording_fwd();
        set_mark_fwd();
        state.put_pillars_on_tape();
        const auto walked = legs(trade, state);
        stop_recording_fwd();
        if (!walked) return Unexpected(walked.error());
        const double annuity = walked->first.value();
        if (std::abs(annuity) < 1e-16)
            return Unexpected(RVError::invalid_value("CDS risky annuity is zero; cannot compute par spread"));
        return walked->second.value() / annuity;
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const CdsTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const MarketIndex index = RV_TRY(discount_index(trade));
                const DiscountCurveElement* discount = RV_TRY(state.get_discount_curve_element(index));
                RV_CHECK(pairs.add(discount->curve()->pillars()));
                const CreditCurveElement* credit = RV_TRY(state.get_credit_curve_element(trade.swap.credit_index()));
                RV_CHECK(pairs.add(credit->curve()->pillars()));
                pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
                return {};
            },
            SensitivityOptions{.missing_value_message = "State does not contain price after value computation."});
    }
};

}  // namespace ravelind
