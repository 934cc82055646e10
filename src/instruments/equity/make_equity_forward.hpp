/*
 * Gathers the terms of an equity forward one by one and states, in a traits specialisation, which
 * of them must be present. Checking is left to the shared maker code, which build() calls before
 * it reads a field. The required list and the dereferences in build() have to stay in step.
 */
#pragma once
// The equity forward builder: it validates and assembles, nothing more.

#include <optional>
#include <string>

#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/equity/equity_forward.hpp"
#include "instruments/make_frame.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeEquityForward : maker::Frame<MakeEquityForward> {
    std::optional<std::string> identifier;
    // Not required to be an equity index.
    std::optional<MarketIndex> market_index;
    std::optional<Date> delivery_date;
    // Paired with delivery_date in the date slots below; build() does not read it directly.
    std::optional<Period> delivery_tenor;
    // A plain price, unlike the option maker's Strike, so it cannot be given relative to the
    // forward.
    std::optional<double> strike;
    std::optional<Currency> currency;
    // Actual360 when unset.
    std::optional<DayCounter> day_counter;

    RAVELIND_MAKER_SETTING(MakeEquityForward, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeEquityForward, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeEquityForward, delivery_date, Date)
    RAVELIND_MAKER_SETTING(MakeEquityForward, delivery_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeEquityForward, strike, double)
    RAVELIND_MAKER_SETTING(MakeEquityForward, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeEquityForward, day_counter, DayCounter)

    Result<EquityForward> build() const;
};

template <>
struct maker::MakerTraits<MakeEquityForward> {
    using M = MakeEquityForward;
    static constexpr std::string_view name = "MakeEquityForward";
    static constexpr std::array date_slots{date_slot("Delivery date", &M::delivery_date, &M::delivery_tenor)};
    // These names are display text for the settings, separate from the field names. Every field
    // that build() dereferences is listed.
    static constexpr auto required = std::tuple{
        maker::required("Identifier", &M::identifier),       maker::required("Market index", &M::market_index),
        maker::required("Delivery date", &M::delivery_date), maker::required("Strike", &M::strike),
        maker::required("Currency", &M::currency),
    };
};

}  // namespace ravelind
