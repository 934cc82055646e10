#pragma once
// An exchange-traded futures contract on the forward rate of an index over
// one accrual period, quoted by its price. Plain numbers only; it carries no
// currency and is not discounted.

#include <string>

#include "core/instrument.hpp"
#include "core/side.hpp"
#include "indices/market_index.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"

namespace ravelind {

class RateFutures final : public Instrument {
public:
    RateFutures(std::string identifier, MarketIndex market_index, double futures_price, double contract_size,
                RateDefinition rate_definition, Date start_date, Date end_date)
        : identifier_(std::move(identifier)),
          market_index_(std::move(market_index)),
          futures_price_(futures_price),
          contract_size_(contract_size),
          rate_definition_(rate_definition),
          start_date_(start_date),
          end_date_(end_date) {}

    std::string identifier() const override { return identifier_; }
    const MarketIndex& market_index() const { return market_index_; }
    double futures_price() const { return futures_price_; }
    double contract_size() const { return contract_size_; }
    // Of the forward rate over the accrual period.
    const RateDefinition& rate_definition() const { return rate_definition_; }
    const Date& start_date() const { return start_date_; }
    const Date& end_date() const { return end_date_; }

private:
    std::string identifier_;
    MarketIndex market_index_;
    double futures_price_;
    double contract_size_;
    RateDefinition rate_definition_;
    Date start_date_;
    Date end_date_;
};

// The contract with the position data of the trade that holds it.
struct RateFuturesTrade {
    RateFutures futures;
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

}  // namespace ravelind
