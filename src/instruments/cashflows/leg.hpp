#pragma once
// One side of a product: the ordered cashflows one party pays or receives,
// with the terms pricers need around them.

#include <cstdint>
#include <optional>
#include <vector>

#include "ad/dual.hpp"
#include "core/discountable.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "rates/interest_rate.hpp"
#include "time/date.hpp"

namespace ravelind {

template <class T>
class Leg final : public Discountable {
public:
    Leg(AssetClass asset_class, std::optional<MarketIndex> discount_index, Currency currency)
        : asset_class_(asset_class), discount_index_(std::move(discount_index)), currency_(currency) {}

    // In the order the builder appended them.
    std::vector<CashflowType<T>> cashflows;
    // The spread of a floating or option-embedded leg.
    std::optional<T> spread;
    // The rate of a fixed leg.
    std::optional<InterestRate<T>> rate;
    // The forward index of a floating leg.
    std::optional<MarketIndex> market_index;
    // Position of the leg in its product, as pricer messages quote it.
    std::uint64_t leg_index = 0;
    Date start_date;
    Date end_date;
    Side side = Side::LongReceive;
    // Every coupon is linear in its rate.
    bool is_linear = true;

    AssetClass asset_class() const override { return asset_class_; }
    std::optional<MarketIndex> discount_index() const override { return discount_index_; }
    Currency currency() const override { return currency_; }

private:
    AssetClass asset_class_;
    std::optional<MarketIndex> discount_index_;
    Currency currency_;
};

extern template class Leg<double>;
extern template class Leg<Dual>;

}  // namespace ravelind
