#pragma once
// The FX forward builder: it validates and assembles, nothing more. A
// fixing tenor stands for the fixing date of a non-deliverable settlement.

#include <optional>
#include <string>

#include "currencies/currency.hpp"
#include "instruments/fx/fx_forward.hpp"
#include "instruments/make_frame.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/period.hpp"

namespace ravelind {

struct MakeFxForward : maker::Frame<MakeFxForward> {
    std::optional<std::string> identifier;
    std::optional<Date> delivery_date;
    std::optional<Period> delivery_tenor;
    // Resolved into the fixing date of a non-deliverable settlement, whose
    // own fixing date is then left empty.
    std::optional<Period> fixing_tenor;
    std::optional<Currency> base_currency;
    std::optional<Currency> quote_currency;
    std::optional<double> forward_price;
    std::optional<double> forward_points;
    // Deliverable when unset.
    std::optional<FxSettlement> settlement;
    // Actual360 when unset.
    std::optional<DayCounter> day_counter;

    RAVELIND_MAKER_SETTING(MakeFxForward, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFxForward, delivery_date, Date)
    RAVELIND_MAKER_SETTING(MakeFxForward, delivery_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFxForward, fixing_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFxForward, base_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFxForward, quote_currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFxForward, forward_price, double)
    RAVELIND_MAKER_SETTING(MakeFxForward, forward_points, double)
    RAVELIND_MAKER_SETTING(MakeFxForward, settlement, FxSettlement)
    RAVELIND_MAKER_SETTING(MakeFxForward, day_counter, DayCounter)

    // Both the price and the points are kept as given.
    Result<FxForward> build() const;
};

template <>
struct maker::MakerTraits<MakeFxForward> {
    using M = MakeFxForward;
    static constexpr std::string_view name = "MakeFxForward";
    static constexpr std::array date_slots{date_slot("Delivery date", &M::delivery_date, &M::delivery_tenor)};
    static constexpr auto required = std::tuple{
        maker::required("Identifier", &M::identifier),
        maker::required("Delivery date", &M::delivery_date),
        maker::required("Base currency", &M::base_currency),
        maker::required("Quote currency", &M::quote_currency),
    };
    static bool pending(const M& m) { return m.fixing_tenor.has_value(); }
    static Result<void> unresolved(const M& m);
    static Result<void> resolve_pending(M& m, const Date& reference_date, const Calendar& calendar,
                                        BusinessDayConvention convention, bool end_of_month);
};

}  // namespace ravelind
