/*
 * Chooses the index whose curve discounts a flow, either from its currency alone or from a leg's
 * asset class and currency.
 */
#include "calibration/bootstrap_discount_policy.hpp"

#include <fmt/format.h>

namespace ravelind {

MarketIndex BootstrapDiscountPolicy::discount_index_for_currency(Currency currency) const {
    // Searched first, so an override applies even to the base currency.
    if (const auto it = currency_discount_indices.find(currency); it != currency_discount_indices.end())
        return it->second;
    if (currency == base_currency) return base_index;
    return MarketIndex::collateral(currency, base_currency);
}

}  // namespace ravelind

namespace ravelind {

Result<MarketIndex> BootstrapDiscountPolicy::leg_discount_index(const Discountable& leg) const {
    switch (leg.asset_class()) {
        // The policy's result is returned as it is, whether an index or a failure.
        case AssetClass::FixedIncome: return fixed_income.accept(leg);
        case AssetClass::InterestRate:
        case AssetClass::Fx:
            if (leg.currency() == base_currency) return base_index;
            return MarketIndex::collateral(leg.currency(), base_currency);
        case AssetClass::Equity:
        case AssetClass::Credit:
        // Leaves the switch for the failure below, which names the asset class.
        case AssetClass::Other: break;
    }
    return Unexpected(RVError::invalid_value(
        fmt::format("Unsupported asset class for discounting: {}", debug_name(leg.asset_class()))));
}

}  // namespace ravelind
