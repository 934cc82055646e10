#pragma once
// The agreement to exchange one unit of an equity for a fixed price on a
// delivery date. Plain numbers only.

#include <optional>
#include <string>

#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

class EquityForward final : public Instrument, public Discountable {
public:
    EquityForward(std::string identifier, MarketIndex market_index, double strike, Date delivery_date,
                  DayCounter day_counter, Currency currency)
        : identifier_(std::move(identifier)),
          market_index_(std::move(market_index)),
          strike_(strike),
          delivery_date_(delivery_date),
          day_counter_(day_counter),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::Equity; }
    // The equity's own index: its curve carries the spot forward.
    std::optional<MarketIndex> discount_index() const override { return market_index_; }
    Currency currency() const override { return currency_; }

    const MarketIndex& market_index() const { return market_index_; }
    // The delivery price.
    double strike() const { return strike_; }
    const Date& delivery_date() const { return delivery_date_; }
    DayCounter day_counter() const { return day_counter_; }

private:
    std::string identifier_;
    MarketIndex market_index_;
    double strike_;
    Date delivery_date_;
    DayCounter day_counter_;
    Currency currency_;
};

// The forward with the position data of the trade that holds it.
struct EquityForwardTrade {
    EquityForward forward;
    // Units of the equity; 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const EquityForward& trade_instrument(const EquityForwardTrade& trade) { return trade.forward; }

}  // namespace ravelind
