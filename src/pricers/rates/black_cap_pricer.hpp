#pragma once
// Caps, floors, caplets and floorlets by the Black formula on each period's
// forward rate, discounted on the policy's curve, signed by the side and
// converted into the base currency. Time runs from the evaluation date to the
// fixing date. A period already fixed pays its intrinsic value from the
// stored fixing; one paid before the evaluation date is left out.

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/rates/cap_floor.hpp"
#include "instruments/rates/caplet_floorlet.hpp"
#include "models/brownian_motion.hpp"
#include "pricers/black_option.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

template <class MD>
class BlackCapState final : public DatedMarketDataState<BlackCapState<MD>, MD> {
public:
    using DatedMarketDataState<BlackCapState<MD>, MD>::DatedMarketDataState;
};

template <class MD>
class BlackCapletState final : public DatedMarketDataState<BlackCapletState<MD>, MD> {
public:
    using DatedMarketDataState<BlackCapletState<MD>, MD>::DatedMarketDataState;
};

namespace black_cap {

// What a cap or a caplet trade gives the valuation.
struct Terms {
    std::span<const CapletFloorlet> caplets;
    const MarketIndex& market_index;
    Currency currency;
    double notional;
    Side side;
    const Discountable& discountable;
};

inline Terms terms(const CapFloorTrade& t) {
    return {t.cap_floor.caplets(), t.cap_floor.market_index(), t.cap_floor.currency(), t.notional, t.side, t.cap_floor};
}
inline Terms terms(const CapletFloorletTrade& t) {
    return {{&t.caplet, 1}, t.caplet.market_index(), t.caplet.currency(), t.notional, t.side, t.caplet};
}

// The curve of the index, its surface and the policy's curves; the stored
// fixing of every period fixed on or before the evaluation date and paid on
// or after it; the conversion of the currency.
Result<MarketDataRequest> market_data_request(const Terms& terms, const DiscountPolicy* policy,
                                              std::optional<Date> evaluation_date);

// The policy's curve, else the index's own.
Result<MarketIndex> discount_index(const Terms& terms, const DiscountPolicy* policy);

// The signed sum over the periods, each one node, in the trade's currency.
template <class S>
Result<Dual> caplets_value(const Terms& terms, const S& state, const DiscountPolicy* policy) {
    const MarketIndex& index = terms.market_index;
    const MarketIndex discount = RV_TRY(discount_index(terms, policy));
    const RateIndexDetails details = RV_TRY(index.rate_index_details());
    const RateDefinition definition = details.rate_definition();
    const DiscountCurveElement* discount_element = RV_TRY(state.get_discount_curve_element(discount));
    const DiscountCurveElement* forward_element = RV_TRY(state.get_discount_curve_element(index));
    const VolatilitySurfaceElement* surface_element = RV_TRY(state.get_volatility_surface_element(index));
    RV_CHECK(check_black_strike_surface(*surface_element->surface()));
    const Date evaluation_date = state.evaluation_date();
    const double scale = terms.notional * sign(terms.side);
    // A leaf, not a bare zero: with every period over, the sensitivities
    // still sweep back from the value, to all-zero risk.
    Dual value(0.0);
    for (const CapletFloorlet& caplet : terms.caplets) {
        // A period paid before the evaluation date is over, as past flows of a swap are.
        if (caplet.payment_date() < evaluation_date) continue;
        const DayCounter accrual = caplet.day_counter().value_or(definition.day_counter);
        const double tau = year_fraction(accrual, caplet.start_accrual_date(), caplet.end_accrual_date());
        const Dual df = RV_TRY(discount_element->curve()->discount_factor(caplet.payment_date()));
        const bool caplet_payoff = caplet.payoff_type() == CapletFloorletType::Caplet;
        if (!(evaluation_date < caplet.fixing_date())) {
            // Fixed: its intrinsic value, the fixing standing for the forward.
            const double fixing = RV_TRY(state.get_fixing(index, caplet.fixing_date()));
            const double strike = resolved_strike(caplet.strike(), fixing, RelativeStrike::Proportional);
            const double payoff = caplet_payoff ? std::max(fixing - strike, 0.0) : std::max(strike - fixing, 0.0);
            value = Dual(value + df * (payoff * tau * scale));
            continue;
        }
        const double time = year_fraction(definition.day_counter, evaluation_date, caplet.fixing_date());
        const Dual forward = RV_TRY(forward_element->curve()->forward_rate(
            caplet.start_accrual_date(), caplet.end_accrual_date(), definition.compounding, definition.frequency));
        const double strike = resolved_strike(caplet.strike(), forward.value(), RelativeStrike::Proportional);
        const Dual volatility = RV_TRY(surface_element->surface()->volatility_from_date(caplet.fixing_date(), strike));
        const Dual price = RV_TRY(BrownianMotion::closed_form_price(forward, volatility, caplet_payoff, strike, time));
        value = Dual(value + ((df * price) * tau) * scale);
    }
    return value;
}

// The discount curve's pillars, the index curve's when it is another, the
// surface's and the FX rates'.
template <class S>
Result<void> sensitivities(const Terms& terms, const S& state, const DiscountPolicy* policy,
                           PillarSensitivities& pairs) {
    const MarketIndex discount = RV_TRY(discount_index(terms, policy));
    RV_CHECK(pairs.add(RV_TRY(state.get_discount_curve_element(discount))->curve()->pillars()));
    if (terms.market_index != discount)
        RV_CHECK(pairs.add(RV_TRY(state.get_discount_curve_element(terms.market_index))->curve()->pillars()));
    RV_CHECK(pairs.add(RV_TRY(state.get_volatility_surface_element(terms.market_index))->surface()->pillars()));
    pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
    return {};
}

// One pricer for a cap and for a caplet: they differ only in their trade.
template <class Trade, template <class> class State>
class BlackCapletsPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for caps";

    std::optional<MarketDataRequest> market_data_request(const Trade& trade) const {
        auto request = black_cap::market_data_request(terms(trade), discount_policy(), std::nullopt);
        if (!request) return std::nullopt;
        return *std::move(request);
    }
    // With the fixings of the periods already fixed, whatever the anchoring.
    Result<MarketDataRequest> market_data_request(const Trade& trade, Date evaluation_date, bool) const {
        return black_cap::market_data_request(terms(trade), discount_policy(), evaluation_date);
    }

    template <class MD>
    Result<State<MD>> make_state(const Trade&, MD&& answer, Date evaluation_date) const {
        return State<MD>(std::forward<MD>(answer), evaluation_date);
    }

    template <class S>
    Result<double> handle_value(const Trade& trade, S& state) const {
        return record_value(state, [&]() -> Result<Dual> {
            const Terms t = terms(trade);
            const Dual value = RV_TRY(caplets_value(t, state, discount_policy()));
            return in_base_currency(state, value, t.currency);
        });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const Trade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) { return black_cap::sensitivities(terms(trade), state, discount_policy(), pairs); },
            SensitivityOptions{.missing_value_message = "State does not contain price after value computation."});
    }
};

}  // namespace black_cap

using ClosedFormBlackCapPricer = black_cap::BlackCapletsPricer<CapFloorTrade, BlackCapState>;
using ClosedFormBlackCapletPricer = black_cap::BlackCapletsPricer<CapletFloorletTrade, BlackCapletState>;

}  // namespace ravelind
