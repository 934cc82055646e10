#pragma once
// Swaps that exchange legs in two currencies: a fixed domestic leg against a
// floating foreign one, or two floating legs. Each leg carries its own
// notional and exchanges of it in its own currency; nothing here converts
// between the currencies, which pricers do with exchange rates.

#include <array>
#include <string>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/date.hpp"

namespace ravelind {

// Pricers ask the discount policy for each leg, in its own currency: the swap
// answers no discountable operation itself.
template <class T>
class FixFloatCrossCurrencySwap final : public Instrument {
public:
    // Stored unchanged; nothing is validated.
    FixFloatCrossCurrencySwap(std::string identifier, Leg<T> domestic_leg, Leg<T> foreign_leg,
                              Currency domestic_currency, Currency foreign_currency, MarketIndex floating_index)
        : identifier_(std::move(identifier)),
          legs_{std::move(domestic_leg), std::move(foreign_leg)},
          floating_index_(std::move(floating_index)),
          domestic_currency_(domestic_currency),
          foreign_currency_(foreign_currency) {}

    std::string identifier() const override { return identifier_; }
    // The domestic fixed leg first, the foreign floating leg second.
    const std::array<Leg<T>, 2>& legs() const { return legs_; }
    const Leg<T>& domestic_leg() const { return legs_[0]; }
    const Leg<T>& foreign_leg() const { return legs_[1]; }
    // The foreign leg's index.
    const MarketIndex& floating_index() const { return floating_index_; }
    Currency domestic_currency() const { return domestic_currency_; }
    Currency foreign_currency() const { return foreign_currency_; }

private:
    std::string identifier_;
    std::array<Leg<T>, 2> legs_;
    MarketIndex floating_index_;
    Currency domestic_currency_;
    Currency foreign_currency_;
};

template <class T>
class FloatFloatCrossCurrencySwap final : public Instrument {
public:
    // Stored unchanged; nothing is validated.
    FloatFloatCrossCurrencySwap(std::string identifier, Leg<T> domestic_leg, Leg<T> foreign_leg,
                                Currency domestic_currency, Currency foreign_currency,
                                MarketIndex domestic_market_index, MarketIndex foreign_market_index)
        : identifier_(std::move(identifier)),
          legs_{std::move(domestic_leg), std::move(foreign_leg)},
          domestic_market_index_(std::move(domestic_market_index)),
          foreign_market_index_(std::move(foreign_market_index)),
          domestic_currency_(domestic_currency),
          foreign_currency_(foreign_currency) {}

    std::string identifier() const override { return identifier_; }
    // The domestic leg first, the foreign leg second.
    const std::array<Leg<T>, 2>& legs() const { return legs_; }
    const Leg<T>& domestic_leg() const { return legs_[0]; }
    const Leg<T>& foreign_leg() const { return legs_[1]; }
    const MarketIndex& domestic_market_index() const { return domestic_market_index_; }
    const MarketIndex& foreign_market_index() const { return foreign_market_index_; }
    Currency domestic_currency() const { return domestic_currency_; }
    Currency foreign_currency() const { return foreign_currency_; }

private:
    std::string identifier_;
    std::array<Leg<T>, 2> legs_;
    MarketIndex domestic_market_index_;
    MarketIndex foreign_market_index_;
    Currency domestic_currency_;
    Currency foreign_currency_;
};

// The traded forms: the swap with the two notionals the position holds, its
// trade date and side.
template <class T>
struct FixFloatCrossCurrencySwapTrade {
    FixFloatCrossCurrencySwap<T> swap;
    double domestic_notional = 0.0;
    double foreign_notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

template <class T>
struct FloatFloatCrossCurrencySwapTrade {
    FloatFloatCrossCurrencySwap<T> swap;
    double domestic_notional = 0.0;
    double foreign_notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

extern template class FixFloatCrossCurrencySwap<double>;
extern template class FixFloatCrossCurrencySwap<Dual>;
extern template class FloatFloatCrossCurrencySwap<double>;
extern template class FloatFloatCrossCurrencySwap<Dual>;

}  // namespace ravelind
