#pragma once
// Anything that is discounted: legs, loans, claims, single currencies.

#include <optional>

#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"

namespace ravelind {

// Discount policies choose a curve from these three answers alone.
class Discountable {
public:
    virtual ~Discountable() = default;
    virtual AssetClass asset_class() const = 0;
    // The object's own discount curve, when it names one.
    virtual std::optional<MarketIndex> discount_index() const = 0;
    virtual Currency currency() const = 0;
};

// A currency alone, discounted as FX: curve construction and the FX forward
// pricer ask policies about currencies, not legs.
class CurrencyDiscountable final : public Discountable {
public:
    explicit CurrencyDiscountable(Currency currency) : currency_(currency) {}
    AssetClass asset_class() const override { return AssetClass::Fx; }
    std::optional<MarketIndex> discount_index() const override { return std::nullopt; }
    Currency currency() const override { return currency_; }

private:
    Currency currency_;
};

}  // namespace ravelind
