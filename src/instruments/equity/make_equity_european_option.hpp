/*
 * Collects the terms of an equity option in optional fields and describes them in a traits table
 * that the shared maker code reads. The build step checks the settings against that table before
 * it constructs the option. A new setting therefore needs a field, a setter line and, if the build
 * dereferences it, an entry in the required list.
 */
#pragma once
// The equity option builder: it validates and assembles, nothing more.

#include <optional>
#include <string>

#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/equity/equity_european_option.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/option_type.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeEquityEuropeanOption : maker::Frame<MakeEquityEuropeanOption> {
    std::optional<std::string> identifier;
    std::optional<MarketIndex> market_index;
    std::optional<Date> expiry_date;
    // The alternative to an explicit expiry date; build() itself passes on only expiry_date.
    std::optional<Period> expiry_tenor;
    std::optional<Strike> strike;
    std::optional<OptionType> option_type;
    std::optional<Currency> currency;
    // Actual360 when unset.
    std::optional<DayCounter> day_counter;

    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, expiry_date, Date)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, expiry_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, strike, Strike)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, option_type, OptionType)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeEquityEuropeanOption, day_counter, DayCounter)

    Result<EquityEuropeanOption> build() const;
};

// Specialised after the maker is complete, since the entries take the addresses of its members.
template <>
struct maker::MakerTraits<MakeEquityEuropeanOption> {
    using M = MakeEquityEuropeanOption;
    static constexpr std::string_view name = "MakeEquityEuropeanOption";
    static constexpr std::array date_slots{date_slot("Expiry date", &M::expiry_date, &M::expiry_tenor)};
    // A tuple, because the member pointers differ in type. The day counter is left out: build()
    // has a default for it.
    static constexpr auto required = std::tuple{
        maker::required("Identifier", &M::identifier),   maker::required("Market index", &M::market_index),
        maker::required("Expiry date", &M::expiry_date), maker::required("Strike", &M::strike),
        maker::required("Option type", &M::option_type), maker::required("Currency", &M::currency),
    };
};

}  // namespace ravelind
