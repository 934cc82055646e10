/*
 * Holds a finished deposit: the constructor moves in a leg that was built elsewhere, stores the
 * terms beside it and checks nothing, and the accessors hand the stored values back. The trade
 * struct owns a deposit by value and adds a notional, date and side of its own, which no code here
 * reconciles with those of the leg.
 */
#pragma once
// A money-market deposit: the principal advanced on the start date and
// repaid with one fixed-rate interest payment at maturity.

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
class FixedRateDeposit final : public Instrument {
public:
    // The dates are not compared with the leg's, so the caller must pass the pair the leg was
    // built from, as MakeFixedRateDeposit::build does.
    FixedRateDeposit(std::string identifier, Leg<T> leg, std::optional<MarketIndex> discount_index, double units,
                     Date start_date, Date maturity_date, Currency currency)
        : identifier_(std::move(identifier)),
          leg_(std::move(leg)),
          discount_index_(std::move(discount_index)),
          units_(units),
          start_date_(start_date),
          maturity_date_(maturity_date),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    // A reference into this object, valid only while the deposit lives.
    const Leg<T>& leg() const { return leg_; }
    const std::optional<MarketIndex>& discount_index() const { return discount_index_; }
    double units() const { return units_; }
    // The builder's dates, kept beside the leg's.
    const Date& start_date() const { return start_date_; }
    const Date& maturity_date() const { return maturity_date_; }
    Currency currency() const { return currency_; }

private:
    std::string identifier_;
    Leg<T> leg_;
    std::optional<MarketIndex> discount_index_;
    double units_;
    Date start_date_;
    Date maturity_date_;
    Currency currency_;
};

template <class T>
struct FixedRateDepositTrade {
    FixedRateDeposit<T> deposit;
    // Stays zero until the caller sets it; nothing here copies it from the leg.
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

// The matching instantiations stand in make_fixed_rate_deposit.cpp, which must be linked in.
extern template class FixedRateDeposit<double>;
extern template class FixedRateDeposit<Dual>;

}  // namespace ravelind
