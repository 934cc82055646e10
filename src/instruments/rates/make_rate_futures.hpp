/*
 * Collects the terms of a rate futures contract as optional settings and turns them into the
 * instrument in build(). The traits after the builder tell the shared maker code which settings
 * are dates and which must be present. Terms are set first, tenors are turned into dates, and then
 * build() checks the settings and reads the dates alone.
 */
#pragma once
// The rate-futures builder; the rate definition defaults to the index's own.

#include <optional>
#include <string>

#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/rate_futures.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeRateFutures : maker::Frame<MakeRateFutures> {
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> end_date;
    std::optional<Period> end_tenor;
    std::optional<MarketIndex> market_index;
    std::optional<double> futures_price;
    // 2500 when unset.
    std::optional<double> contract_size;
    std::optional<RateDefinition> rate_definition;

    RAVELIND_MAKER_SETTING(MakeRateFutures, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeRateFutures, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeRateFutures, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeRateFutures, end_date, Date)
    RAVELIND_MAKER_SETTING(MakeRateFutures, end_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeRateFutures, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeRateFutures, futures_price, double)
    RAVELIND_MAKER_SETTING(MakeRateFutures, contract_size, double)
    RAVELIND_MAKER_SETTING(MakeRateFutures, rate_definition, RateDefinition)

    // The contract; the dates are not compared and the price has no range.
    Result<RateFutures> build() const;
};

template <>
struct maker::MakerTraits<MakeRateFutures> {
    using M = MakeRateFutures;
    static constexpr std::string_view name = "MakeRateFutures";
    // Either date may be given as a tenor, but build() is const and passes on only the dates, so a
    // tenor has to become its date beforehand.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("End date", &M::end_date, &M::end_tenor),
    };
    // build() dereferences these five optionals without a further test, so an entry removed here
    // needs a fallback there. The contract size and rate definition are absent because build() has
    // a default for each.
    static constexpr auto required = std::tuple{
        maker::required("Identifier", &M::identifier),   maker::required("Market index", &M::market_index),
        maker::required("Start date", &M::start_date),   maker::required("End date", &M::end_date),
        maker::required("Futures price", &M::futures_price),
    };
};

}  // namespace ravelind
