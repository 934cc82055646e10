/*
 * Picks the curve that discounts a cap's periods and lists the market data its valuation reads.
 * Without an evaluation date the request carries no fixings; with one, it adds the index fixing of
 * periods already fixed but not yet paid, which caplets_value later looks up through get_fixing.
 */
#include "pricers/rates/black_cap_pricer.hpp"

#include <fmt/format.h>

namespace ravelind::black_cap {

Result<MarketIndex> discount_index(const Terms& terms, const DiscountPolicy* policy) {
    if (policy) return policy->accept(terms.discountable);
    return terms.market_index;
}

Result<MarketDataRequest> market_data_request(const Terms& terms, const DiscountPolicy* policy,
                                              std::optional<Date> evaluation_date) {
    const MarketIndex& index = terms.market_index;
    std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(index),
                                                    ConstructedElementRequest::volatility_surface(index)};
    if (policy) request_policy_curves(elements, *policy, terms.discountable);
    std::vector<FixingRequest> fixings;
    if (evaluation_date) {
        std::optional<bool> overnight;
        for (const CapletFloorlet& caplet : terms.caplets) {
            // Both ends count: on an evaluation date of 10 June, a caplet that fixes or pays on 10
            // June still gets its fixing requested. The tests in caplets_value draw the same
            // limits, so the two must change together, or it would look up a fixing that was not
            // requested.
            if (caplet.payment_date() < *evaluation_date || *evaluation_date < caplet.fixing_date()) continue;
            // A term rate is forwarded over the period; one day's overnight
            // fixing is not the period's rate, so a fixed one has no value here.
            if (!overnight) overnight = RV_TRY(index.rate_index_details()).is_in_arrears();
            if (*overnight)
                return Unexpected(RVError::invalid_value(fmt::format(
                    "Caplet {} on overnight index {} has already fixed; seasoned overnight caplets are not priced",
                    caplet.identifier(), index)));
            fixings.push_back(FixingRequest{index, caplet.fixing_date()});
        }
    }
    return MarketDataRequest{}
        .with_constructed_elements_request(std::move(elements))
        .with_fixings_request(std::move(fixings))
        .with_fx_request({FxRequest{std::nullopt, std::nullopt, terms.currency}});
}

}  // namespace ravelind::black_cap
