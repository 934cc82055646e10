/*
 * Turns a discount policy and a currency pair into the two curve indices that valuing reads, and
 * into the request for the market data it needs. The index lookup fails on a null policy or on the
 * first currency the policy refuses; the request instead yields nothing for a null policy and
 * otherwise asks for whatever curves the policy does give.
 */
#include "pricers/fx/fx_forward_pricer.hpp"

namespace ravelind::fx {

Result<DiscountIndices> discount_indices(const DiscountPolicy* policy, Currency base, Currency quote,
                                         std::string_view missing_policy) {
    if (policy == nullptr) return Unexpected(RVError::invalid_value(std::string(missing_policy)));
    MarketIndex base_index = RV_TRY(policy->accept(CurrencyDiscountable(base)));
    MarketIndex quote_index = RV_TRY(policy->accept(CurrencyDiscountable(quote)));
    return DiscountIndices{std::move(base_index), std::move(quote_index)};
}

std::optional<MarketDataRequest> forward_request(const DiscountPolicy* policy, Currency base, Currency quote) {
    if (policy == nullptr) return std::nullopt;
    // A currency the policy refuses is left out here; valuing reports why.
    const Currency currencies[] = {base, quote};
    std::vector<ConstructedElementRequest> elements;
    request_discount_curves(elements, currency_discount_indices(*policy, currencies));
    MarketDataRequest request;
    // With no curve to ask for, the element part stays unset and the request carries the FX rates
    // alone.
    if (!elements.empty()) request = std::move(request).with_constructed_elements_request(std::move(elements));
    return std::move(request).with_fx_request(
        {FxRequest{std::nullopt, quote, base}, FxRequest{std::nullopt, std::nullopt, quote}});
}

}  // namespace ravelind::fx
