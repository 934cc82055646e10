#pragma once
// A cap or floor: a strip of caplets or floorlets on one rate index, one per
// schedule period, in schedule order. Plain numbers only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/rates/caplet_floorlet.hpp"
#include "time/date.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class CapFloorType : std::uint8_t { Cap, Floor };

class CapFloor final : public Instrument, public Discountable {
public:
    CapFloor(std::string identifier, Strike strike, std::vector<CapletFloorlet> caplets, MarketIndex market_index,
             Date start_date, Date end_date, CapFloorType cap_floor_type, Currency currency)
        : identifier_(std::move(identifier)),
          strike_(strike),
          caplets_(std::move(caplets)),
          market_index_(std::move(market_index)),
          start_date_(start_date),
          end_date_(end_date),
          cap_floor_type_(cap_floor_type),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::InterestRate; }
    // Discounted on its own index unless a policy says otherwise.
    std::optional<MarketIndex> discount_index() const override { return market_index_; }
    Currency currency() const override { return currency_; }

    const Strike& strike() const { return strike_; }
    const std::vector<CapletFloorlet>& caplets() const { return caplets_; }
    const MarketIndex& market_index() const { return market_index_; }
    // The first and the last schedule date.
    const Date& start_date() const { return start_date_; }
    const Date& end_date() const { return end_date_; }
    CapFloorType cap_floor_type() const { return cap_floor_type_; }

private:
    std::string identifier_;
    Strike strike_;
    std::vector<CapletFloorlet> caplets_;
    MarketIndex market_index_;
    Date start_date_;
    Date end_date_;
    CapFloorType cap_floor_type_;
    Currency currency_;
};

// The cap with the position data of the trade that holds it.
struct CapFloorTrade {
    CapFloor cap_floor;
    // 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const CapFloor& trade_instrument(const CapFloorTrade& trade) { return trade.cap_floor; }

template <>
struct record::EnumTraits<CapFloorType> {
    static constexpr std::string_view name = "CapFloorType";
    static constexpr std::array<EnumVariant<CapFloorType>, 2> variants{{
        {"Cap", CapFloorType::Cap},
        {"Floor", CapFloorType::Floor},
    }};
};

inline std::string_view debug_name(CapFloorType type) { return record::variant_name(type); }

}  // namespace ravelind
