/*
 * Gathers the terms of a European FX option as optional settings and describes them to the shared
 * maker frame. The traits pair the expiry date with its tenor and list what must be present. Once
 * the expiry is an absolute date, build turns the settings into the option.
 */
#pragma once
// The FX option builder: it validates and assembles, nothing more. The
// option's index is the FX-pair index of `pair`.

#include <optional>
#include <string>

#include "core/strike.hpp"
#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "instruments/fx/fx_european_option.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/option_type.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/period.hpp"

namespace ravelind {

// The two currencies and the pair are separate settings, and nothing here derives one from the
// other.
struct MakeFxEuropeanOption : maker::Frame<MakeFxEuropeanOption> {
    std::optional<std::string> identifier;
    std::optional<Date> expiry_date;
    // An alternative way to give the expiry. The option is built from expiry_date alone, so a
    // tenor has to be resolved into that field first.
    std::optional<Period> expiry_tenor;
    std::optional<Strike> strike;
    std::optional<OptionType> option_type;
    std::optional<Currency> base_currency;
    std::optional<Currency> quote_currency;
    std::optional<FxPair> pair;
    // Actual360 when unset.
    std::optional<DayCounter> day_counter;

    // Each line repeats a field's name and the type inside its optional, so a change to a field's
    // type has to be made here too.
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, expiry_date, Date)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, expiry_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, strike, Strike)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, option_type, OptionType)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, base_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, quote_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, pair, FxPair)
    RAVELIND_MAKER_SETTING(MakeFxEuropeanOption, day_counter, DayCounter)

    Result<FxEuropeanOption> build() const;
};

// The expiry is the only tenor, so the date slot covers it and no pending step is declared, unlike
// in MakeFxForward.
template <>
struct maker::MakerTraits<MakeFxEuropeanOption> {
    using M = MakeFxEuropeanOption;
    static constexpr std::string_view name = "MakeFxEuropeanOption";
    static constexpr std::array date_slots{date_slot("Expiry date", &M::expiry_date, &M::expiry_tenor)};
    // The day counter is left out because build has a default for it.
    static constexpr auto required = std::tuple{
        maker::required("Identifier", &M::identifier),         maker::required("Expiry date", &M::expiry_date),
        maker::required("Strike", &M::strike),                 maker::required("Option type", &M::option_type),
        maker::required("Base currency", &M::base_currency),   maker::required("Quote currency", &M::quote_currency),
        maker::required("FX pair", &M::pair),
    };
};

}  // namespace ravelind
