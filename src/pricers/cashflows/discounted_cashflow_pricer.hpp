/*
 * Prices a trade in steps that share one state. The request names the curves, fixings and FX rates
 * the legs need, `make_state` joins the answered market data to a view of the legs, and the
 * handlers then work on that state. `handle_value` hands the walk over the flows to
 * `dcf::leg_values`, which writes each rate it needs onto the floating coupon itself and sums in
 * differentiable numbers. The cashflow table and the fair rate lean on that result: the table
 * expects the stored fixings, while the fair rate prices the trade itself when no value has been
 * kept. Sensitivities gather the pillars of the curves that the legs and the policy name.
 */
#pragma once
// Linear cashflow products valued by discounting every flow of every leg:
// deposits, floating-rate notes, swaps, basis swaps, overnight-index swaps and
// cross-currency swaps (each leg in its currency, converted into the base).
// One pricer over the traded product; `DcfProduct<Trade>` says where a trade
// keeps its legs.
//
// Flows paid before the evaluation date are left out of the value and the fair
// rate (curves start at their reference date) but stay in the cashflow table;
// a paid floating coupon is fixed only for the table.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/fixed_rate_deposit.hpp"
#include "instruments/fixedincome/floating_rate_note.hpp"
#include "instruments/rates/basis_swap.hpp"
#include "instruments/rates/cross_currency_swap.hpp"
#include "instruments/rates/overnight_index_swap.hpp"
#include "instruments/rates/swap.hpp"
#include "pricers/overnight_fixing.hpp"
#include "pricers/pricer_state.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

// Where a traded product keeps its legs. `owned` is true for products held in
// plain numbers, whose legs the state converts once per evaluation.
template <class Trade>
struct DcfProduct;

// A span owns nothing, so the legs behind it have to outlive each state that keeps the span. This
// holds for all the specializations with `owned` false.
template <>
struct DcfProduct<SwapTrade<Dual>> {
    static constexpr bool owned = false;
    static const Swap<Dual>& instrument(const SwapTrade<Dual>& t) { return t.swap; }
    static std::span<const Leg<Dual>> legs(const SwapTrade<Dual>& t) { return t.swap.legs(); }
};
template <>
struct DcfProduct<BasisSwapTrade<Dual>> {
    static constexpr bool owned = false;
    static const BasisSwap<Dual>& instrument(const BasisSwapTrade<Dual>& t) { return t.swap; }
    static std::span<const Leg<Dual>> legs(const BasisSwapTrade<Dual>& t) { return t.swap.legs(); }
};
template <>
struct DcfProduct<FixFloatCrossCurrencySwapTrade<Dual>> {
    static constexpr bool owned = false;
    static const FixFloatCrossCurrencySwap<Dual>& instrument(const FixFloatCrossCurrencySwapTrade<Dual>& t) {
        return t.swap;
    }
    static std::span<const Leg<Dual>> legs(const FixFloatCrossCurrencySwapTrade<Dual>& t) { return t.swap.legs(); }
};
template <>
struct DcfProduct<FloatFloatCrossCurrencySwapTrade<Dual>> {
    static constexpr bool owned = false;
    static const FloatFloatCrossCurrencySwap<Dual>& instrument(const FloatFloatCrossCurrencySwapTrade<Dual>& t) {
        return t.swap;
    }
    static std::span<const Leg<Dual>> legs(const FloatFloatCrossCurrencySwapTrade<Dual>& t) { return t.swap.legs(); }
};
template <>
struct DcfProduct<FixedRateDepositTrade<Dual>> {
    static constexpr bool owned = false;
    static const FixedRateDeposit<Dual>& instrument(const FixedRateDepositTrade<Dual>& t) { return t.deposit; }
    // The one leg is presented as a span of length 1 over its own address, so the pricer can loop
    // over legs without a special case for single-leg products.
    static std::span<const Leg<Dual>> legs(const FixedRateDepositTrade<Dual>& t) { return {&t.deposit.leg(), 1}; }
};
template <>
struct DcfProduct<FloatingRateNoteTrade<Dual>> {
    static constexpr bool owned = false;
    static const FloatingRateNote<Dual>& instrument(const FloatingRateNoteTrade<Dual>& t) { return t.note; }
    static std::span<const Leg<Dual>> legs(const FloatingRateNoteTrade<Dual>& t) { return {&t.note.leg(), 1}; }
};
template <>
struct DcfProduct<OvernightIndexSwapTrade> {
    // These legs are `Leg<double>`, while the pricing code takes `Leg<Dual>`. The flag selects, at
    // compile time, the branches that run `leg_to_dual` over them.
    static constexpr bool owned = true;
    static const OvernightIndexSwap& instrument(const OvernightIndexSwapTrade& t) { return t.swap; }
    static std::span<const Leg<double>> legs(const OvernightIndexSwapTrade& t) { return t.swap.legs(); }
};

// Overloads chosen by the trade type. Each returns a reference tied to its trade, so the result
// must not be kept longer than the trade.
inline const Swap<Dual>& trade_instrument(const SwapTrade<Dual>& t) { return t.swap; }
inline const BasisSwap<Dual>& trade_instrument(const BasisSwapTrade<Dual>& t) { return t.swap; }
inline const FixFloatCrossCurrencySwap<Dual>& trade_instrument(const FixFloatCrossCurrencySwapTrade<Dual>& t) {
    return t.swap;
}
inline const FloatFloatCrossCurrencySwap<Dual>& trade_instrument(const FloatFloatCrossCurrencySwapTrade<Dual>& t) {
    return t.swap;
}
inline const FixedRateDeposit<Dual>& trade_instrument(const FixedRateDepositTrade<Dual>& t) { return t.deposit; }
inline const FloatingRateNote<Dual>& trade_instrument(const FloatingRateNoteTrade<Dual>& t) { return t.note; }
inline const OvernightIndexSwap& trade_instrument(const OvernightIndexSwapTrade& t) { return t.swap; }

// A plain leg in differentiable form, field by field.
Leg<Dual> leg_to_dual(const Leg<double>& leg);

// Keeps the legs in one of two ways: as a view of legs held elsewhere, or as converted legs in
// `owned_` with the view pointing at that buffer. Readers go through `legs()` and need not know
// which applies.
template <class MD>
class DCFState final : public MarketDataState<DCFState<MD>, MD> {
public:
    // For legs held elsewhere: `owned_` stays empty and the caller keeps the legs alive for the
    // life of the state.
    DCFState(MD market_data, std::span<const Leg<Dual>> legs, Date evaluation_date)
        : MarketDataState<DCFState<MD>, MD>(std::move(market_data)), legs_(legs), evaluation_date_(evaluation_date) {}
    // `legs_` is built from the member `owned_`, not from the parameter, which has been moved from
    // by then.
    DCFState(MD market_data, std::vector<Leg<Dual>> owned, Date evaluation_date)
        : MarketDataState<DCFState<MD>, MD>(std::move(market_data)),
          owned_(std::move(owned)),
          legs_(owned_),
          evaluation_date_(evaluation_date) {}
    // Moving a vector keeps its buffer, so the view of owned legs stays valid.
    DCFState(DCFState&&) noexcept = default;
    // A copied span would still point at the source's `owned_` buffer and dangle once the source
    // is gone, so copying is ruled out.
    DCFState(const DCFState&) = delete;
    DCFState& operator=(const DCFState&) = delete;
    DCFState& operator=(DCFState&&) = delete;

    std::span<const Leg<Dual>> legs() const { return legs_; }
    Date evaluation_date() const { return evaluation_date_; }

private:
    // Must stay declared before `legs_`: members are initialized in declaration order, and the
    // view has to be taken from a vector that is already filled.
    std::vector<Leg<Dual>> owned_;
    std::span<const Leg<Dual>> legs_;
    Date evaluation_date_;
};

namespace dcf {

// Whether a flow paid on the date is part of the value at the evaluation
// date: one paid on the evaluation date itself still is.
inline bool in_value(const Date& payment_date, const Date& evaluation_date) { return !(payment_date < evaluation_date); }

// The discount index of one leg: the policy's choice when one is set, else the
// leg's own indices for a fixed leg, else the one curve of its currency.
Result<MarketIndex> select_discount_index(const Leg<Dual>& leg, const DiscountPolicy* policy,
                                          std::span<const MarketIndex> curve_indices);

// The curves, FX and (when anchoring) the past fixings of the coupons in
// scope. Without anchoring, a coupon in scope that started before the
// evaluation date is refused, naming the trade.
Result<MarketDataRequest> market_data_request(std::span<const Leg<Dual>> legs, const DiscountPolicy* policy,
                                              const Date& evaluation_date, bool anchor_fixings, FixingScope scope,
                                              std::string_view identifier);

// The rate of a floating coupon, established and stored on the coupon.
template <class State>
Result<void> fix_coupon(const FloatingRateCoupon<Dual>& coupon, const MarketIndex& index, const State& state);

// The signed, converted and discounted sum of the legs' unpaid flows, fixing
// their floating coupons on the way.
template <class State>
Result<Dual> leg_values(std::span<const Leg<Dual>> legs, State& state, const DiscountPolicy* policy);

}  // namespace dcf

// Keeps nothing about a trade between calls; what one handler leaves for the next sits in the
// state or on the coupons. `Product` settles at compile time how the legs are reached.
template <class Trade>
class DiscountedCashflowPricer : public DiscountPolicyHolder {
    using Product = DcfProduct<Trade>;

public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for discounted cashflows";
    // The table reads the fixings the value stores; the fair rate and the
    // sensitivities use the value.
    static constexpr ValueOrder value_order = ValueOrder::First;

    // The curves and FX of the legs; past fixings need the evaluation date.
    std::optional<MarketDataRequest> market_data_request(const Trade& trade) const {
        // No evaluation date is known here, so an empty one is passed and anchoring is off. An
        // optional cannot carry a reason, so a refused request becomes `nullopt`; the overload
        // below returns the error itself.
        auto request = market_data_request(trade, Date::empty(), false);
        if (!request) return std::nullopt;
        return *std::move(request);
    }
    Result<MarketDataRequest> market_data_request(const Trade& trade, const Date& evaluation_date, bool anchor_fixings,
                                                  FixingScope scope = FixingScope::Valued) const {
        // Held in a local string because the callee takes a `string_view`, which needs the
        // characters to stay alive through the call.
        const std::string identifier = Product::instrument(trade).identifier();
        if constexpr (Product::owned) {
            const auto plain = Product::legs(trade);
            // A temporary conversion that serves the request alone. `make_state` makes its own,
            // and it is on those coupons that the valuation stores its fixings.
            std::vector<Leg<Dual>> legs;
            for (const auto& leg : plain) legs.push_back(leg_to_dual(leg));
            return dcf::market_data_request(legs, discount_policy(), evaluation_date, anchor_fixings, scope, identifier);
        } else {
            return dcf::market_data_request(Product::legs(trade), discount_policy(), evaluation_date, anchor_fixings,
                                            scope, identifier);
        }
    }

    // The branch decides where fixings land. With owned legs they are written to the state's
    // converted coupons and the trade is left as it was; otherwise they go to the coupons the
    // trade's span refers to, so two states over the same legs write to the same coupons.
    template <class MD>
    Result<DCFState<MD>> make_state(const Trade& trade, MD&& answer, Date evaluation_date) const {
        if constexpr (Product::owned) {
            std::vector<Leg<Dual>> legs;
            for (const auto& leg : Product::legs(trade)) legs.push_back(leg_to_dual(leg));
            return DCFState<MD>(std::forward<MD>(answer), std::move(legs), evaluation_date);
        } else {
            return DCFState<MD>(std::forward<MD>(answer), Product::legs(trade), evaluation_date);
        }
    }

    // Lists the indices of the supplied discount curves, so that a leg with neither a policy nor
    // an index of its own can be matched to the curve of its currency. Without market data the
    // list is empty. `dcf::leg_values` builds the same list once for all its legs.
    template <class S>
    Result<MarketIndex> select_discount_index(const Leg<Dual>& leg, const S& state) const {
        std::vector<MarketIndex> indices;
        if (const auto* md = state.market_data())
            for (const auto& entry : market_data_access::discount_curves(*md)) indices.push_back(entry.first);
        return dcf::select_discount_index(leg, discount_policy(), indices);
    }

    template <class S>
    Result<double> handle_value(const Trade&, S& state) const {
        // All legs are checked before any pricing starts, so a trade refused here has had no
        // coupon fixed by this call.
        for (const auto& leg : state.legs())
            if (!leg.is_linear)
                return Unexpected(RVError::invalid_value(fmt::format(
                    "Leg {} is not linear. DiscountedCashflowPricer only supports linear payoffs", leg.leg_index)));
        // The sum is passed as a callback so that its `Dual` operations take place inside
        // `record_value` and not ahead of it.
        return record_value(state, [&]() { return dcf::leg_values(state.legs(), state, discount_policy()); });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const Trade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                // Legs often share curves, and a curve's pillars must be added once. For two legs
                // that both project and discount on the same index, `visit` runs four times: the
                // first call adds the pillars and the other three return early.
                std::vector<MarketIndex> visited;
                auto visit = [&](const MarketIndex& index) -> Result<void> {
                    if (std::find(visited.begin(), visited.end(), index) != visited.end()) return {};
                    visited.push_back(index);
                    const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(index));
                    return pairs.add(element->curve()->pillars());
                };
                for (const auto& leg : state.legs()) {
                    // Either index may be absent, as on a fixed leg with no projection curve, and
                    // is then skipped.
                    if (leg.market_index) RV_CHECK(visit(*leg.market_index));
                    if (const auto own = leg.discount_index()) RV_CHECK(visit(*own));
                }
                // The policy can choose a curve that no leg names, so its choice for each leg is
                // visited too. A refusal by the policy ends the step with its error.
                if (const DiscountPolicy* policy = discount_policy())
                    for (const auto& leg : state.legs()) RV_CHECK(visit(RV_TRY(policy->accept(leg))));
                const auto fx = RV_TRY(state.get_fx_sensitivities());
                pairs.add_read(fx);
                return {};
            },
            SensitivityOptions{.missing_value_message = "Missing state.", .missing_value_kind = ErrorKind::NotFound});
    }

    // The value fixed the coupons it includes; the paid ones are fixed here.
    template <class S>
    Result<CashflowsTable> handle_cashflows(const Trade&, const S& state) const {
        for (const auto& leg : state.legs())
            for (const auto& flow : leg.cashflows) {
                const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant());
                // The test is the exact complement of the one used for the value, so no coupon is
                // missed or fixed twice. With an evaluation date of 10 June, a coupon paid on 9
                // June is fixed here, while one paid on 10 June was fixed by the value.
                if (c == nullptr || dcf::in_value(c->payment_date, state.evaluation_date())) continue;
                if (!leg.market_index)
                    return Unexpected(RVError::not_found("A market index must be set to price floating rate coupons."));
                RV_CHECK(dcf::fix_coupon(*c, *leg.market_index, state));
            }
        // Built last, since the paid coupons have their rates only after the loop.
        return legs_cashflows_table(state.legs());
    }

    // Finds the one coupon rate (fixed leg) or spread (floating leg) that, put on all unpaid
    // coupons of leg `k`, brings the value of the whole trade to zero with the other legs
    // unchanged. It takes each coupon as linear in that number.
    template <class S>
    Result<double> handle_fair_rate(const Trade& trade, S& state, std::uint64_t k) const {
        const auto legs = state.legs();
        if (k >= legs.size())
            return Unexpected(RVError::invalid_value(
                fmt::format("Fair-rate leg {} is out of range for {} legs (zero-based)", k, legs.size())));
        // A value already kept on the state is reused; otherwise the trade is priced now, and an
        // error from that pricing is returned.
        const double value = state.kept_value().value ? state.kept_value().value->value() : RV_TRY(handle_value(trade, state));
        const Leg<Dual>& leg = legs[k];
        const MarketIndex discount = RV_TRY(select_discount_index(leg, state));
        const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(discount));
        // The same conversion as in `leg_values`, so that the annuity and the value are in one
        // currency. Plain numbers are enough from here on, as no derivative of the fair rate is
        // taken.
        const double rate = RV_TRY(conversion_rate(leg, discount, state)).value();
        const double s = sign(leg.side);
        const Date e = state.evaluation_date();
        const auto curve = element->curve();
        double annuity = 0.0;
        double weighted = 0.0;
        // Empty until the first coupon is met, so that one has nothing to be compared with.
        std::optional<bool> previous_fixed;
        for (const auto& flow : leg.cashflows) {
            double tau = 0.0;
            double q = 0.0;
            double notional = 0.0;
            Date payment;
            bool fixed = true;
            if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) {
                tau = year_fraction(c->rate.rate_definition.day_counter, c->accrual_start_date, c->accrual_end_date);
                q = c->rate.rate.value();
                notional = c->notional;
                payment = c->payment_date;
            } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant())) {
                // A spread compounded daily enters the product of daily factors, so the value is
                // not linear in it and the closed formula below would not hold.
                if (c->overnight_conventions() && c->overnight_conventions()->compound_spread_daily)
                    return Unexpected(RVError::invalid_value("Fair spread does not support daily spread compounding on the selected leg"));
                tau = year_fraction(c->day_counter, c->accrual_start_date, c->accrual_end_date);
                q = c->spread.value();
                notional = c->notional;
                payment = c->payment_date;
                fixed = false;
            } else {
                // Redemptions and disbursements do not depend on the rate sought. They count in
                // the value but not in the annuity.
                continue;
            }
            // One number cannot be both a fixed rate and a spread. The check comes before paid
            // coupons are skipped, so a paid coupon of the other kind also refuses the leg.
            if (previous_fixed && *previous_fixed != fixed)
                return Unexpected(RVError::invalid_value("Selected fair-rate leg mixes fixed and floating coupons"));
            previous_fixed = fixed;
            if (!dcf::in_value(payment, e)) continue;  // paid: in neither the value nor the sums
            const double df = RV_TRY(curve->discount_factor(payment)).value();
            // The change in value for a rate change of 1.0. A notional of 1,000,000, a year
            // fraction of 0.5, a discount factor of 0.98 and a conversion rate and sign of 1 give
            // 490,000, or 49 per basis point.
            const double w = s * (rate * ((notional * tau) * df));
            annuity += w;
            weighted += q * w;
        }
        // Reached when the leg has no unpaid coupon or the weights cancel, and it guards the
        // division below.
        if (std::abs(annuity) < 1e-16)
            return Unexpected(RVError::invalid_value("Selected fair-rate leg has no identifiable coupon exposure"));
        // Replacing the current rates by r changes the value to value - weighted + r * annuity,
        // and this is its zero. With annuity 450, current rate 0.03 and value 4.5, weighted is
        // 13.5 and the result is 9 / 450 = 0.02. Reversing all sides flips the three terms
        // together and leaves the result unchanged.
        return (weighted - value) / annuity;
    }

    // Into the base currency the market data names, else into a collateral
    // index's collateral currency; 1 when no conversion is needed.
    template <class S>
    static Result<Dual> conversion_rate(const Leg<Dual>& leg, const MarketIndex& discount, const S& state) {
        // The base currency of the market data takes precedence; the collateral currency is looked
        // at when there is none.
        std::optional<Currency> reporting;
        if (const auto* md = state.market_data()) reporting = market_data_access::base_currency(*md);
        if (!reporting && discount.kind() == MarketIndex::Kind::Collateral) reporting = discount.collateral_currency();
        // Also covers the case where no target currency is known: the amounts then stay in the
        // leg's own currency.
        if (!reporting || *reporting == leg.currency()) return Dual::constant(nested_constant(1.0));
        return state.get_exchange_rate(leg.currency(), *reporting);
    }
};

using SwapPricer = DiscountedCashflowPricer<SwapTrade<Dual>>;
using BasisSwapPricer = DiscountedCashflowPricer<BasisSwapTrade<Dual>>;
using FixFloatCrossCurrencySwapPricer = DiscountedCashflowPricer<FixFloatCrossCurrencySwapTrade<Dual>>;
using FloatFloatCrossCurrencySwapPricer = DiscountedCashflowPricer<FloatFloatCrossCurrencySwapTrade<Dual>>;
using DepositPricer = DiscountedCashflowPricer<FixedRateDepositTrade<Dual>>;
using FloatingRateNotePricer = DiscountedCashflowPricer<FloatingRateNoteTrade<Dual>>;
using OvernightIndexSwapPricer = DiscountedCashflowPricer<OvernightIndexSwapTrade>;

namespace dcf {

// The rate of a floating coupon, established and stored on the coupon: its
// compounded overnight rate, else with fixings anchored the stored fixing of
// a coupon started before E, else the forward of its period.
template <class State>
Result<void> fix_coupon(const FloatingRateCoupon<Dual>& coupon, const MarketIndex& index, const State& state) {
    const auto* md = state.market_data();
    const bool anchor = md != nullptr && market_data_access::anchor_fixings(*md);
    const Date e = state.evaluation_date();
    // Fetched ahead of the three cases, so the projection curve is required even for a coupon
    // whose rate turns out to be a stored fixing.
    const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(index));
    const auto curve = element->curve();
    // Tested first because an overnight coupon already under way mixes past and future days, which
    // a single stored fixing could not represent.
    if (const auto conventions = compounding_conventions(coupon, e, anchor)) {
        coupon.set_fixing(RV_TRY(compounded_overnight_rate(coupon, *conventions, e, anchor, curve_factors(curve),
                                                           stored_fixings(state, index))));
        return {};
    }
    // The comparison is strict: a coupon starting on the evaluation date itself takes the forward
    // from the curve. The fixing is looked up under the accrual start date and enters as a fresh
    // `Dual`, so it has no dependence on the curve.
    if (anchor && coupon.accrual_start_date < e) {
        coupon.set_fixing(Dual(RV_TRY(state.get_fixing(index, coupon.accrual_start_date))));
        return {};
    }
    // Compounding and frequency come from the coupon's own index, while the curve is that of the
    // `index` argument, which the callers take from the leg.
    const RateIndexDetails details = RV_TRY(coupon.index.rate_index_details());
    const RateDefinition definition = details.rate_definition();
    coupon.set_fixing(RV_TRY(curve->forward_rate(coupon.accrual_start_date, coupon.accrual_end_date,
                                                 definition.compounding, definition.frequency)));
    return {};
}

template <class State>
Result<Dual> leg_values(std::span<const Leg<Dual>> legs, State& state, const DiscountPolicy* policy) {
    std::vector<MarketIndex> indices;
    if (const auto* md = state.market_data())
        for (const auto& entry : market_data_access::discount_curves(*md)) indices.push_back(entry.first);
    const Date e = state.evaluation_date();
    // With no legs, or with all flows paid, the result is this plain zero and not an error.
    Dual total(0.0);
    for (const auto& leg : legs) {
        const MarketIndex discount = RV_TRY(select_discount_index(leg, policy, indices));
        const double s = sign(leg.side);
        // `conversion_rate` is static and does not use the trade type, so any instantiation of the
        // pricer would serve; the swap's is named just to reach it.
        const Dual rate = RV_TRY(DiscountedCashflowPricer<SwapTrade<Dual>>::conversion_rate(leg, discount, state));
        // Multiplying by a plain 1 is skipped, but a rate with a node is applied even when its
        // value is exactly 1.0, since dropping it would lose the FX sensitivity.
        const bool converted = rate.has_node() || rate.value() != 1.0;
        const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(discount));
        const auto curve = element->curve();
        for (const auto& flow : leg.cashflows) {
            Dual amount;
            Date payment;
            const auto& v = flow.variant();
            if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
                payment = c->payment_date;
                if (!in_value(payment, e)) continue;
                amount = RV_TRY(c->amount());
            } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
                // Comes before the date test, so a floating coupon without an index is refused
                // even when it has been paid.
                if (!leg.market_index)
                    return Unexpected(RVError::not_found("A market index must be set to price floating rate coupons."));
                payment = c->payment_date;
                // Leaving before `fix_coupon` means that a paid coupon needs no past fixing for
                // the value.
                if (!in_value(payment, e)) continue;
                // Must precede `amount()`, which depends on the rate stored on the coupon.
                RV_CHECK(fix_coupon(*c, *leg.market_index, state));
                amount = RV_TRY(c->amount());
            } else if (const auto* c = std::get_if<Redemption>(&v)) {
                payment = c->payment_date;
                if (!in_value(payment, e)) continue;
                amount = Dual(c->amount);
            } else if (const auto* c = std::get_if<Disbursement>(&v)) {
                payment = c->payment_date;
                if (!in_value(payment, e)) continue;
                // A disbursement runs against the leg's direction: an amount of 100 counts as
                // -100, and the side's sign is applied on top of that below.
                amount = Dual(-c->amount);
            } else if (std::holds_alternative<OptionEmbeddedCoupon<Dual>>(v)) {
                // Refused whatever its payment date, as there is no date test in this branch.
                return Unexpected(RVError::invalid_value(fmt::format(
                    "Option-embedded coupon found in leg {}. DiscountedCashflowPricer does not support non-linear payoffs",
                    leg.leg_index)));
            } else {
                return Unexpected(RVError::invalid_value(
                    fmt::format("Unsupported cashflow type in leg {}. DiscountedCashflowPricer only supports "
                                "FixedRateCoupon, FloatingRateCoupon, Redemption and Disbursement cashflows.",
                                leg.leg_index)));
            }
            const Dual df = RV_TRY(curve->discount_factor(payment));
            const Dual discounted = converted ? Dual(rate * amount * df) : Dual(amount * df);
            // The side is applied last, as a plain factor. An amount of 30,000 with a discount
            // factor of 0.98 and a conversion rate of 1.1 gives 32,340, which a sign of -1 turns
            // into -32,340.
            total = total + discounted * s;
        }
    }
    return total;
}

}  // namespace dcf

}  // namespace ravelind
