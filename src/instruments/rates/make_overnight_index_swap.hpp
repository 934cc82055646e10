#pragma once
// The overnight-index swap builder: it schedules both legs itself from the
// OIS conventions and makes each coupon from a template, so the legs carry
// coupons only. Plain numbers only.

#include <optional>
#include <string>

#include "core/side.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "instruments/rates/ois_conventions.hpp"
#include "instruments/rates/overnight_index_swap.hpp"
#include "time/date.hpp"
#include "time/period.hpp"

namespace ravelind {

// The swap's dates, from the reference (else effective) date.
struct OisScheduleDates {
    Date start_date;
    Date end_date;
    bool end_of_month = false;
    friend bool operator==(const OisScheduleDates&, const OisScheduleDates&) = default;
};

struct MakeOvernightIndexSwap : maker::Frame<MakeOvernightIndexSwap> {
    std::string identifier = "OIS";
    OisConventions conventions;
    // The swap's length from its start date; the maturity date replaces it.
    std::optional<Period> tenor;
    // The effective date and the conventions' first and next-to-last coupon
    // dates given as tenors from the reference date.
    std::optional<Period> effective_tenor;
    std::optional<Period> first_date_tenor;
    std::optional<Period> next_to_last_date_tenor;
    std::optional<MarketIndex> market_index;
    double fixed_rate = 0.0;
    double notional = 1.0;
    // Of the overnight leg.
    double spread = 0.0;
    // The date the spot date is counted from; the builder is unresolved
    // without it or an effective date.
    std::optional<Date> reference_date;
    std::optional<Date> effective_date;
    std::optional<Date> maturity_date;
    // Of the fixed leg; the overnight leg takes the other side.
    Side side = Side::LongReceive;

    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, conventions, OisConventions)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, tenor, Period)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, effective_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, first_date_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, next_to_last_date_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, market_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, fixed_rate, double)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, notional, double)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, spread, double)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, reference_date, Date)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, effective_date, Date)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeOvernightIndexSwap, side, Side)

    Result<OvernightIndexSwap> build() const;
    // Start, end and end-of-month flag from the given anchor date (the
    // reference date when set, else the effective date).
    Result<OisScheduleDates> schedule_dates(const Date& anchor) const;
    // Tenors become dates from the reference date on the schedule calendar;
    // a builder without a reference or effective date takes the given date
    // as its reference date.
    Result<void> resolve_dates(const Date& reference_date);
};

template <>
struct maker::MakerTraits<MakeOvernightIndexSwap> {
    using M = MakeOvernightIndexSwap;
    static constexpr std::string_view name = "MakeOvernightIndexSwap";
    static constexpr std::array date_slots{
        date_slot("Reference date", &M::reference_date),
        date_slot("Effective date", &M::effective_date, &M::effective_tenor),
        date_slot("Maturity date", &M::maturity_date),
    };
    static constexpr auto required = std::tuple{maker::required("Market index", &M::market_index)};
    // Unresolved also without a usable reference or effective date.
    static Result<void> unresolved(const M& m);
    static bool pending(const M& m) { return m.first_date_tenor || m.next_to_last_date_tenor; }
    static Result<void> resolve_pending(M& m, const Date& reference_date, const Calendar& calendar,
                                        BusinessDayConvention convention, bool end_of_month);
};

}  // namespace ravelind
