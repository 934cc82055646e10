#pragma once
// A European call or put on one equity. Plain numbers only.

#include <optional>
#include <string>

#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/option_type.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

class EquityEuropeanOption final : public Instrument, public Discountable {
public:
    EquityEuropeanOption(Strike strike, std::string identifier, MarketIndex market_index, Date expiry_date,
                         OptionType option_type, DayCounter day_counter, Currency currency)
        : strike_(strike),
          identifier_(std::move(identifier)),
          market_index_(std::move(market_index)),
          expiry_date_(expiry_date),
          option_type_(option_type),
          day_counter_(day_counter),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::Equity; }
    // The option names no curve of its own; its pricer's policy chooses one.
    std::optional<MarketIndex> discount_index() const override { return std::nullopt; }
    Currency currency() const override { return currency_; }

    // Absolute, at the money or relative to the forward.
    const Strike& strike() const { return strike_; }
    const MarketIndex& market_index() const { return market_index_; }
    const Date& expiry_date() const { return expiry_date_; }
    OptionType option_type() const { return option_type_; }
    DayCounter day_counter() const { return day_counter_; }

private:
    Strike strike_;
    std::string identifier_;
    MarketIndex market_index_;
    Date expiry_date_;
    OptionType option_type_;
    DayCounter day_counter_;
    Currency currency_;
};

// The option with the position data of the trade that holds it.
struct EquityEuropeanOptionTrade {
    EquityEuropeanOption option;
    // Units of the equity; 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const EquityEuropeanOption& trade_instrument(const EquityEuropeanOptionTrade& trade) { return trade.option; }

}  // namespace ravelind
