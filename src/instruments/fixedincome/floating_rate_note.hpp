/*
 * Holds a finished note: a leg built elsewhere, the indices and the quoting terms are moved in
 * without any check and read back through const accessors. The trade struct owns the note by value
 * and adds its own notional, date and side, which no code here compares with those of the leg.
 */
#pragma once
// A note whose coupons pay the fixing of a forward index plus a spread.

#include <optional>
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
class FloatingRateNote final : public Instrument {
public:
    // The forward index is stored apart from the leg and not compared with the index its coupons
    // carry, so the caller must keep the two the same.
    FloatingRateNote(std::string identifier, Leg<T> leg, std::optional<MarketIndex> discount_index,
                     MarketIndex forward_index, double units, Currency currency)
        : identifier_(std::move(identifier)),
          leg_(std::move(leg)),
          discount_index_(std::move(discount_index)),
          forward_index_(std::move(forward_index)),
          units_(units),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    const Leg<T>& leg() const { return leg_; }
    const std::optional<MarketIndex>& discount_index() const { return discount_index_; }
    // Unlike the discount index this is not optional: a note cannot be built without one.
    const MarketIndex& forward_index() const { return forward_index_; }
    double units() const { return units_; }
    Currency currency() const { return currency_; }

private:
    std::string identifier_;
    Leg<T> leg_;
    std::optional<MarketIndex> discount_index_;
    MarketIndex forward_index_;
    double units_;
    Currency currency_;
};

template <class T>
struct FloatingRateNoteTrade {
    FloatingRateNote<T> note;
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

extern template class FloatingRateNote<double>;
extern template class FloatingRateNote<Dual>;

}  // namespace ravelind
