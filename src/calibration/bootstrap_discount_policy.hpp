#pragma once
// Which curve discounts a currency's flows while the curves themselves are
// being built.

#include <unordered_map>

#include "core/discount_policy.hpp"
#include "core/discountable.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"

namespace ravelind {

struct BootstrapDiscountPolicy {
    // Per-currency overrides; empty when made, and construction adds none.
    std::unordered_map<Currency, MarketIndex> currency_discount_indices;
    MarketIndex base_index;
    Currency base_currency;
    // For FixedIncome legs: their own discount index, else an empty table.
    FixedIncomeDiscountPolicy fixed_income;

    BootstrapDiscountPolicy(MarketIndex base_index, Currency base_currency)
        : base_index(std::move(base_index)), base_currency(base_currency), fixed_income(true) {}

    // The override, else the base index for the base currency, else the
    // currency collateralised in the base currency.
    MarketIndex discount_index_for_currency(Currency currency) const;

    // The curve that discounts a leg while curves are built, by its asset
    // class: FixedIncome through the fixed-income policy; InterestRate and Fx
    // the base index for the base currency, else the collateral curve against
    // it (the overrides are not consulted); others are refused.
    Result<MarketIndex> leg_discount_index(const Discountable& leg) const;
};

}  // namespace ravelind
