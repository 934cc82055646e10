#pragma once
// One option on a floating rate index over one accrual period: the fixing's
// excess over the strike (caplet) or its shortfall below it (floorlet), paid
// on the payment date. Plain numbers only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class CapletFloorletType : std::uint8_t { Caplet, Floorlet };

// Every field as given: the four dates are not ordered against each other.
class CapletFloorlet final : public Instrument, public Discountable {
public:
    CapletFloorlet(std::string identifier, Strike strike, MarketIndex market_index, Date fixing_date,
                   Date start_accrual_date, Date end_accrual_date, Date payment_date, CapletFloorletType payoff_type,
                   std::optional<DayCounter> day_counter, Currency currency)
        : identifier_(std::move(identifier)),
          strike_(strike),
          market_index_(std::move(market_index)),
          fixing_date_(fixing_date),
          start_accrual_date_(start_accrual_date),
          end_accrual_date_(end_accrual_date),
          payment_date_(payment_date),
          payoff_type_(payoff_type),
          day_counter_(day_counter),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::InterestRate; }
    std::optional<MarketIndex> discount_index() const override { return std::nullopt; }
    Currency currency() const override { return currency_; }

    const Strike& strike() const { return strike_; }
    const MarketIndex& market_index() const { return market_index_; }
    const Date& fixing_date() const { return fixing_date_; }
    const Date& start_accrual_date() const { return start_accrual_date_; }
    const Date& end_accrual_date() const { return end_accrual_date_; }
    const Date& payment_date() const { return payment_date_; }
    CapletFloorletType payoff_type() const { return payoff_type_; }
    // Of the accrual period; none when the caplet names none.
    const std::optional<DayCounter>& day_counter() const { return day_counter_; }

private:
    std::string identifier_;
    Strike strike_;
    MarketIndex market_index_;
    Date fixing_date_;
    Date start_accrual_date_;
    Date end_accrual_date_;
    Date payment_date_;
    CapletFloorletType payoff_type_;
    std::optional<DayCounter> day_counter_;
    Currency currency_;
};

// The caplet with the position data of the trade that holds it.
struct CapletFloorletTrade {
    CapletFloorlet caplet;
    // 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const CapletFloorlet& trade_instrument(const CapletFloorletTrade& trade) { return trade.caplet; }

// The terms of one caplet as the Python caplet class collects them; the
// caplet itself is made by its constructor.
struct MakeCapletFloorlet {
    std::optional<std::string> identifier;
    std::optional<Strike> strike;
    std::optional<MarketIndex> market_index;
    std::optional<Date> fixing_date;
    std::optional<Date> start_accrual_date;
    std::optional<Date> end_accrual_date;
    std::optional<Date> payment_date;
    std::optional<CapletFloorletType> payoff_type;
    std::optional<DayCounter> day_counter;
    std::optional<Currency> currency;

    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, strike, Strike)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, fixing_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, start_accrual_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, end_accrual_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, payment_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, payoff_type, CapletFloorletType)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, day_counter, DayCounter)
    RAVELIND_MAKER_SETTING(MakeCapletFloorlet, currency, Currency)
};

namespace makecapletfloorlet {

// A required setting, or ValueNotSet with its display name ("Identifier",
// "Currency", "Market index").
template <class V>
Result<V> required(const std::optional<V>& setting, std::string_view display_name) {
    return maker::required_setting(setting, display_name);
}

}  // namespace makecapletfloorlet

template <>
struct record::EnumTraits<CapletFloorletType> {
    static constexpr std::string_view name = "CapletFloorletType";
    static constexpr std::array<EnumVariant<CapletFloorletType>, 2> variants{{
        {"Caplet", CapletFloorletType::Caplet},
        {"Floorlet", CapletFloorletType::Floorlet},
    }};
};

inline std::string_view debug_name(CapletFloorletType type) { return record::variant_name(type); }

}  // namespace ravelind
