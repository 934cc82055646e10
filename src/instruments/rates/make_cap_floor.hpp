#pragma once
// The cap and floor builder: a schedule from start to maturity on the
// builder's own settings (the null calendar, quarterly, ModifiedFollowing and
// Backward unless set) and one caplet or floorlet per period, fixing at the
// period's start and paying at its end.

#include <optional>
#include <string>

#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/cap_floor.hpp"
#include "rates/rate_definition.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeCapFloor : maker::Frame<MakeCapFloor> {
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // Required, but neither the cap nor its caplets keep it: the trade does.
    std::optional<double> notional;
    std::optional<double> strike;
    std::optional<Currency> currency;
    std::optional<MarketIndex> market_index;
    std::optional<CapFloorType> cap_floor_type;
    std::optional<Frequency> frequency;
    std::optional<Calendar> calendar;
    // Of the regular and the termination dates.
    std::optional<BusinessDayConvention> business_day_convention;
    std::optional<DateGenerationRule> date_generation_rule;
    std::optional<bool> end_of_month;
    // Only its day counter is used: the caplets' accrual day counter.
    std::optional<RateDefinition> rate_definition;

    RAVELIND_MAKER_SETTING(MakeCapFloor, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeCapFloor, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapFloor, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeCapFloor, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeCapFloor, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeCapFloor, notional, double)
    RAVELIND_MAKER_SETTING(MakeCapFloor, strike, double)
    RAVELIND_MAKER_SETTING(MakeCapFloor, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeCapFloor, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeCapFloor, cap_floor_type, CapFloorType)
    RAVELIND_MAKER_SETTING(MakeCapFloor, frequency, Frequency)
    RAVELIND_MAKER_SETTING(MakeCapFloor, calendar, Calendar)
    RAVELIND_MAKER_SETTING(MakeCapFloor, business_day_convention, BusinessDayConvention)
    RAVELIND_MAKER_SETTING(MakeCapFloor, date_generation_rule, DateGenerationRule)
    RAVELIND_MAKER_SETTING(MakeCapFloor, end_of_month, bool)
    RAVELIND_MAKER_SETTING(MakeCapFloor, rate_definition, RateDefinition)

    // The cap; the builder is left unchanged.
    Result<CapFloor> build() const;
};

template <>
struct maker::MakerTraits<MakeCapFloor> {
    using M = MakeCapFloor;
    static constexpr std::string_view name = "MakeCapFloor";
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),         maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date), maker::required("Strike", &M::strike),
        maker::required("Currency", &M::currency),         maker::required("Market index", &M::market_index),
        maker::required("Identifier", &M::identifier),     maker::required("CapFloorType", &M::cap_floor_type),
    };
    static constexpr ResolutionSettings<M> resolution{&M::calendar, &M::business_day_convention, &M::end_of_month};
};

}  // namespace ravelind
