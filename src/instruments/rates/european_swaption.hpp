#pragma once
// The option, exercised on one expiry date, to enter a fixed/floating swap
// whose fixed rate is the strike.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ad/dual.hpp"
#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/rates/swap.hpp"
#include "time/date.hpp"
#include "utils/record.hpp"

namespace ravelind {

enum class SwaptionType : std::uint8_t { Payer, Receiver };

// The underlying swap receives fixed whatever the type: the type alone tells
// a payer from a receiver swaption.
template <class T>
class EuropeanSwaption final : public Instrument, public Discountable {
public:
    EuropeanSwaption(std::string identifier, Swap<T> swap, double strike, Date expiry_date, SwaptionType swaption_type,
                     Currency currency)
        : identifier_(std::move(identifier)),
          swap_(std::move(swap)),
          strike_(strike),
          expiry_date_(expiry_date),
          swaption_type_(swaption_type),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::InterestRate; }
    std::optional<MarketIndex> discount_index() const override { return swap_.market_index(); }
    Currency currency() const override { return currency_; }

    const Swap<T>& swap() const { return swap_; }
    // The underlying swap's floating index.
    const MarketIndex& market_index() const { return swap_.market_index(); }
    // The fixed rate of the underlying swap, plain in both forms.
    double strike() const { return strike_; }
    const Date& expiry_date() const { return expiry_date_; }
    SwaptionType swaption_type() const { return swaption_type_; }

private:
    std::string identifier_;
    Swap<T> swap_;
    double strike_;
    Date expiry_date_;
    SwaptionType swaption_type_;
    Currency currency_;
};

// The swaption with the position data of the trade that holds it.
template <class T>
struct EuropeanSwaptionTrade {
    EuropeanSwaption<T> swaption;
    // 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

template <class T>
const EuropeanSwaption<T>& trade_instrument(const EuropeanSwaptionTrade<T>& trade) {
    return trade.swaption;
}

template <>
struct record::EnumTraits<SwaptionType> {
    static constexpr std::string_view name = "SwaptionType";
    static constexpr std::array<EnumVariant<SwaptionType>, 2> variants{{
        {"Payer", SwaptionType::Payer},
        {"Receiver", SwaptionType::Receiver},
    }};
};

inline std::string_view debug_name(SwaptionType type) { return record::variant_name(type); }

extern template class EuropeanSwaption<double>;
extern template class EuropeanSwaption<Dual>;

}  // namespace ravelind
