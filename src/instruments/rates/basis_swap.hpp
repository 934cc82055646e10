/*
 * Holds two finished legs, the rate index of each and one shared currency, all fixed at
 * construction and read through const accessors. The trade struct wraps such a swap with its
 * position data.
 */
#pragma once
// The single-currency floating-against-floating swap: one leg paid on one
// rate index, one received on another.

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

template <class T>
class BasisSwap final : public Instrument {
public:
    // Stored unchanged; nothing is validated.
    BasisSwap(std::string identifier, Leg<T> pay_leg, Leg<T> receive_leg, MarketIndex pay_market_index,
              MarketIndex receive_market_index, Currency currency)
        : identifier_(std::move(identifier)),
          legs_{std::move(pay_leg), std::move(receive_leg)},
          pay_market_index_(std::move(pay_market_index)),
          receive_market_index_(std::move(receive_market_index)),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    // The pay leg first, the receive leg second.
    const std::array<Leg<T>, 2>& legs() const { return legs_; }
    const Leg<T>& pay_leg() const { return legs_[0]; }
    const Leg<T>& receive_leg() const { return legs_[1]; }
    const MarketIndex& pay_market_index() const { return pay_market_index_; }
    const MarketIndex& receive_market_index() const { return receive_market_index_; }
    Currency currency() const { return currency_; }

private:
    std::string identifier_;
    // Slot 0 is the pay leg and slot 1 the receive leg, as the accessors assume. The slot does not
    // give the cash direction: for a short position MakeBasisSwap puts a leg with
    // Side::LongReceive in slot 0.
    std::array<Leg<T>, 2> legs_;
    MarketIndex pay_market_index_;
    MarketIndex receive_market_index_;
    Currency currency_;
};

template <class T>
struct BasisSwapTrade {
    BasisSwap<T> swap;
    // Independent of the notional the legs were built with; nothing here keeps the two equal.
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

// Includers do not instantiate these two forms themselves; make_basis_swap.cpp holds the
// definitions.
extern template class BasisSwap<double>;
extern template class BasisSwap<Dual>;

}  // namespace ravelind
