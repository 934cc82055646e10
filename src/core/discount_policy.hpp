#pragma once
// Which discount curve values a flow: the fixed-income table of one curve per
// currency, and the single-curve CSA policy.

#include <memory>
#include <unordered_map>
#include <vector>

#include "core/discountable.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "utils/error.hpp"

namespace ravelind {

class DiscountPolicy {
public:
    virtual ~DiscountPolicy() = default;
    // The market index of the discount curve for `discountable`.
    virtual Result<MarketIndex> accept(const Discountable& discountable) const = 0;
    // The indices the policy names up front, each once.
    virtual std::vector<MarketIndex> discount_indices() const = 0;
};

// Fixed-income positions only: bonds, notes, deposits, loans.
class FixedIncomeDiscountPolicy final : public DiscountPolicy {
public:
    explicit FixedIncomeDiscountPolicy(bool prefer_instrument_index) : prefer_instrument_index_(prefer_instrument_index) {}

    // Maps the currency to the index, replacing an index already mapped to it.
    FixedIncomeDiscountPolicy with_discount_curve_index(Currency currency, MarketIndex index) &&;

    Result<MarketIndex> accept(const Discountable& discountable) const override;
    // One index per mapped currency, in no particular order.
    std::vector<MarketIndex> discount_indices() const override;

    bool prefer_instrument_index() const { return prefer_instrument_index_; }

private:
    std::unordered_map<Currency, MarketIndex> curves_;
    bool prefer_instrument_index_;
};

// Positions collateralised in one currency and remunerated on one curve.
class SingleCurveCSADiscountPolicy final : public DiscountPolicy {
public:
    SingleCurveCSADiscountPolicy(MarketIndex collateral_index, Currency collateral_currency)
        : collateral_index_(std::move(collateral_index)), collateral_currency_(collateral_currency) {}

    // Never fails: the collateral index for the collateral currency, else the
    // curve of the flow's currency collateralised in the collateral currency.
    Result<MarketIndex> accept(const Discountable& discountable) const override;
    // The collateral index alone; the cross-currency collateral curves that
    // `accept` can give are not listed.
    std::vector<MarketIndex> discount_indices() const override;

    const MarketIndex& collateral_index() const { return collateral_index_; }
    Currency collateral_currency() const { return collateral_currency_; }

private:
    MarketIndex collateral_index_;
    Currency collateral_currency_;
};

}  // namespace ravelind
