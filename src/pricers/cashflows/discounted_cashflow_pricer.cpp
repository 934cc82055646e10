/*
 * Prepares legs for discounted cashflow valuation: it lifts plain legs into differentiable
 * numbers, chooses the index each leg is discounted on, and gathers the curves, exchange rates and
 * fixings a set of legs needs. Selection can fall back to searching the available curves by
 * currency, whereas the request names only indices that come from the legs or from the policy. A
 * curve found only by that search is therefore not asked for here.
 */
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"

namespace ravelind {

// Members outside the constructor are copied one by one, so a field added to Leg must be added
// here too or the converted leg loses it.
Leg<Dual> leg_to_dual(const Leg<double>& plain) {
    Leg<Dual> leg(plain.asset_class(), plain.discount_index(), plain.currency());
    leg.cashflows.reserve(plain.cashflows.size());
    for (const auto& flow : plain.cashflows) leg.cashflows.push_back(to_dual(flow));
    // An absent spread or rate stays absent; a present one becomes a differentiable number of its
    // own.
    if (plain.spread) leg.spread = Dual(*plain.spread);
    if (plain.rate) leg.rate = InterestRate<Dual>{Dual(plain.rate->rate), plain.rate->rate_definition};
    leg.market_index = plain.market_index;
    leg.leg_index = plain.leg_index;
    leg.start_date = plain.start_date;
    leg.end_date = plain.end_date;
    leg.side = plain.side;
    leg.is_linear = plain.is_linear;
    return leg;
}

namespace dcf {

namespace {

// One floating coupon makes the whole leg floating; a leg without cashflows is not.
bool is_floating(const Leg<Dual>& leg) {
    return std::any_of(leg.cashflows.begin(), leg.cashflows.end(), [](const CashflowType<Dual>& flow) {
        return std::holds_alternative<FloatingRateCoupon<Dual>>(flow.variant());
    });
}

}  // namespace

Result<MarketIndex> select_discount_index(const Leg<Dual>& leg, const DiscountPolicy* policy,
                                          std::span<const MarketIndex> curve_indices) {
    // A policy decides alone: its refusal is returned as it is, with no fallback to the leg or the
    // curves.
    if (policy != nullptr) return policy->accept(leg);
    const bool floating = is_floating(leg);
    // The leg's own discount index wins over its market index. For a floating leg neither is
    // consulted, and the currency search below decides.
    if (!floating) {
        if (const auto own = leg.discount_index()) return *own;
        if (leg.market_index) return *leg.market_index;
    }
    std::optional<MarketIndex> found;
    std::size_t candidates = 0;
    // Counting goes on after the first match, because found may be used only when it is the sole
    // candidate. Two curves in the leg's currency end in the ambiguity error rather than in
    // whichever came first; indices without rate details are skipped.
    for (const MarketIndex& index : curve_indices) {
        const auto details = index.rate_index_details();
        if (!details || details->currency() != leg.currency()) continue;
        if (++candidates == 1) found = index;
    }
    if (candidates == 1) return *found;
    const Currency c = leg.currency();
    if (candidates == 0)
        return Unexpected(RVError::not_found(
            floating ? fmt::format("No discount curve found for currency {}. For derivative legs without CSA this "
                                   "curve is required as risk-free discounting curve.",
                                   c)
                     : fmt::format("No discount curve found for currency {}. Provide a leg market index or load a "
                                   "risk-free curve for this currency.",
                                   c)));
    return Unexpected(RVError::invalid_value(
        floating ? fmt::format("Multiple discount curves found for currency {}. Set a leg market index or a discount "
                               "policy to disambiguate discounting.",
                               c)
                 : fmt::format("Multiple discount curves found for currency {}. Set leg market index to select "
                               "discount curve explicitly.",
                               c)));
}

Result<MarketDataRequest> market_data_request(std::span<const Leg<Dual>> legs, const DiscountPolicy* policy,
                                              const Date& evaluation_date, bool anchor_fixings, FixingScope scope,
                                              std::string_view identifier) {
    std::vector<ConstructedElementRequest> curves;
    std::unordered_set<MarketIndex> requested;
    // The set drops repeats while the vector keeps the order of first appearance.
    auto add = [&](const MarketIndex& index) {
        if (requested.insert(index).second) curves.push_back(ConstructedElementRequest::discount_curve(index));
    };
    for (const auto& leg : legs) {
        if (leg.market_index) add(*leg.market_index);
        if (const auto own = leg.discount_index()) add(*own);
    }
    std::vector<FxRequest> fx;
    // One entry per leg, repeats included, with the date and the counter currency left open.
    for (const auto& leg : legs) fx.push_back(FxRequest{.date = std::nullopt, .counter_currency = std::nullopt, .currency = leg.currency()});
    if (policy != nullptr)
        for (const auto& leg : legs) {
            // A refusal is reported when the leg is valued.
            const auto index = policy->accept(leg);
            if (!index) continue;
            add(*index);
            // Discounting on a collateral index also needs the rate between the leg's currency and
            // the collateral currency.
            if (index->kind() == MarketIndex::Kind::Collateral)
                fx.push_back(FxRequest{.date = std::nullopt, .counter_currency = index->collateral_currency(), .currency = leg.currency()});
        }
    auto request = MarketDataRequest{}.with_constructed_elements_request(std::move(curves));
    if (!fx.empty()) request = std::move(request).with_fx_request(std::move(fx));
    std::vector<FixingRequest> fixings;
    for (const auto& leg : legs)
        for (const auto& flow : leg.cashflows) {
            // Only floating coupons can need fixings.
            const auto* coupon = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant());
            if (coupon == nullptr) continue;
            // A paid coupon adds nothing to the value: only a table reads its fixings.
            if (scope == FixingScope::Valued && !in_value(coupon->payment_date, evaluation_date)) continue;
            // Without anchoring no fixing is ever requested. A coupon that started before the
            // evaluation date fails the whole request, while one starting on that date passes.
            if (!anchor_fixings) {
                // The curves start at the evaluation date: a started period has no forward there.
                if (coupon->accrual_start_date < evaluation_date)
                    return Unexpected(started_coupon_needs_anchoring(identifier, coupon->accrual_start_date,
                                                                     coupon->accrual_end_date, evaluation_date));
                continue;
            }
            // The leg's market index overrides the coupon's own, so the fixings are looked up
            // under the leg's index when it has one.
            const MarketIndex& index = leg.market_index ? *leg.market_index : coupon->index;
            for (const Date& date : RV_TRY(anchored_fixing_dates(*coupon, evaluation_date)))
                fixings.push_back(FixingRequest{index, date, false});
        }
    // Attached only when some coupon needs a fixing, unlike the curve request, which is set even
    // when empty.
    if (!fixings.empty()) request = std::move(request).with_fixings_request(std::move(fixings));
    return request;
}

}  // namespace dcf

}  // namespace ravelind
