#pragma once
// A European call or put on an exchange rate: the right to buy (call) or sell
// (put) one unit of the base currency for the strike in the quote currency.
// Plain numbers only.

#include <string>

#include "core/instrument.hpp"
#include "core/side.hpp"
#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "indices/market_index.hpp"
#include "instruments/option_type.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

class FxEuropeanOption final : public Instrument {
public:
    // The base and quote currencies are kept beside the pair, unchanged and
    // not compared with it.
    FxEuropeanOption(Strike strike, std::string identifier, MarketIndex market_index, Date expiry_date,
                     OptionType option_type, DayCounter day_counter, Currency base_currency, Currency quote_currency)
        : strike_(strike),
          identifier_(std::move(identifier)),
          market_index_(std::move(market_index)),
          expiry_date_(expiry_date),
          option_type_(option_type),
          day_counter_(day_counter),
          base_currency_(base_currency),
          quote_currency_(quote_currency) {}

    std::string identifier() const override { return identifier_; }

    const Strike& strike() const { return strike_; }
    // The FX-pair index of the option's pair.
    const MarketIndex& market_index() const { return market_index_; }
    // InvalidValue "Invalid Market Index for FXEuropeanOption" when the index
    // is not an FX pair.
    Result<FxPair> pair() const;
    const Date& expiry_date() const { return expiry_date_; }
    OptionType option_type() const { return option_type_; }
    DayCounter day_counter() const { return day_counter_; }
    Currency base_currency() const { return base_currency_; }
    Currency quote_currency() const { return quote_currency_; }

private:
    Strike strike_;
    std::string identifier_;
    MarketIndex market_index_;
    Date expiry_date_;
    OptionType option_type_;
    DayCounter day_counter_;
    Currency base_currency_;
    Currency quote_currency_;
};

inline Result<FxPair> FxEuropeanOption::pair() const {
    if (market_index_.kind() != MarketIndex::Kind::FxPair)
        return Unexpected(RVError::invalid_value("Invalid Market Index for FXEuropeanOption"));
    return market_index_.pair();
}

// The option with the position data of the trade that holds it.
struct FxEuropeanOptionTrade {
    FxEuropeanOption option;
    // Units of the base currency; 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const FxEuropeanOption& trade_instrument(const FxEuropeanOptionTrade& trade) { return trade.option; }

}  // namespace ravelind
