/*
 * Picks the market index of the curve that discounts a flow, asking the flow for no more than its
 * asset class, own index and currency. The fixed-income policy looks the currency up in a table
 * that chained calls fill beforehand, and fails when the currency is not there. The CSA policy
 * needs no table: its two members settle the answer.
 */
#include "core/discount_policy.hpp"

#include <fmt/format.h>

namespace ravelind {

FixedIncomeDiscountPolicy FixedIncomeDiscountPolicy::with_discount_curve_index(Currency currency,
                                                                               MarketIndex index) && {
    curves_.insert_or_assign(currency, std::move(index));
    return std::move(*this);
}

Result<MarketIndex> FixedIncomeDiscountPolicy::accept(const Discountable& discountable) const {
    const AssetClass asset_class = discountable.asset_class();
    if (asset_class != AssetClass::FixedIncome)
        return Unexpected(RVError::invalid_value(
            fmt::format("Unsupported asset class for FixedIncomeDiscountPolicy: {}", debug_name(asset_class))));
    // An instrument's own index wins even if its currency has no mapped curve, so the lookup below
    // matters only without such an index or with the preference off.
    if (prefer_instrument_index_)
        if (auto own = discountable.discount_index()) return *std::move(own);
    const Currency currency = discountable.currency();
    const auto found = curves_.find(currency);
    if (found == curves_.end())
        return Unexpected(
            RVError::invalid_value(fmt::format("No discount curve configured for currency {}", as_str(currency))));
    return found->second;
}

std::vector<MarketIndex> FixedIncomeDiscountPolicy::discount_indices() const {
    std::vector<MarketIndex> out;
    out.reserve(curves_.size());
    for (const auto& [currency, index] : curves_) out.push_back(index);
    return out;
}

Result<MarketIndex> SingleCurveCSADiscountPolicy::accept(const Discountable& discountable) const {
    const Currency currency = discountable.currency();
    if (currency == collateral_currency_) return collateral_index_;
    return MarketIndex::collateral(currency, collateral_currency_);
}

std::vector<MarketIndex> SingleCurveCSADiscountPolicy::discount_indices() const { return {collateral_index_}; }

}  // namespace ravelind
