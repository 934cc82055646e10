/*
 * Gathers the conventions rows of the index families into one table at compile time and answers
 * lookups from it. Each row sits at the position of its index's kind, so a lookup is a range check
 * and an array access. Calendars are parsed from the rows' text on first use and kept in a
 * parallel list with the same positions. RateIndexDetails is a pointer to a row, and its swap
 * conventions are the row's own, adjusted for the tenor where the row's rule asks for it.
 */
#include "indices/rate_index_details.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include "time/calendars/calendar.hpp"

#include "indices/rateindices/aonia.hpp"
#include "indices/rateindices/bbsw.hpp"
#include "indices/rateindices/bkbm.hpp"
#include "indices/rateindices/cdi.hpp"
#include "indices/rateindices/corra.hpp"
#include "indices/rateindices/destr.hpp"
#include "indices/rateindices/estr.hpp"
#include "indices/rateindices/euribor.hpp"
#include "indices/rateindices/fedfunds.hpp"
#include "indices/rateindices/icp.hpp"
#include "indices/rateindices/kofr.hpp"
#include "indices/rateindices/nibor.hpp"
#include "indices/rateindices/nowa.hpp"
#include "indices/rateindices/nzonia.hpp"
#include "indices/rateindices/saron.hpp"
#include "indices/rateindices/shibor.hpp"
#include "indices/rateindices/sofr.hpp"
#include "indices/rateindices/sonia.hpp"
#include "indices/rateindices/swestr.hpp"
#include "indices/rateindices/tibor.hpp"
#include "indices/rateindices/tonar.hpp"
#include "indices/rateindices/zaronia.hpp"

namespace ravelind {

namespace {

using rateindices::Kind;

constexpr std::size_t rate_index_count = MarketIndex::rate_index_count;

// Rows go to the slot of their own index, so neither the order of the families nor the order
// within one affects the result.
struct Table {
    std::array<RateIndexConventions, rate_index_count> rows{};
    std::array<bool, rate_index_count> placed{};
    std::size_t count = 0;
    bool consistent = true;

    template <std::size_t N>
    constexpr void place(const std::array<RateIndexConventions, N>& family) {
        for (const auto& row : family) {
            const auto i = static_cast<std::size_t>(row.index);
            // A row for a non-rate kind or for a slot already taken is not stored; it clears the
            // flag, which fails the build at the static_assert below.
            if (i >= rate_index_count || placed[i]) consistent = false;
            else {
                rows[i] = row;
                placed[i] = true;
            }
            // Rejected rows are counted too, so the total is the number of rows offered.
            ++count;
        }
    }
};

// The families' rows, in the order of the index variants they describe.
constexpr Table build_table() {
    Table t;
    t.place(rateindices::fedfunds_indices);
    t.place(rateindices::cdi_indices);
    t.place(rateindices::destr_indices);
    t.place(rateindices::kofr_indices);
    t.place(rateindices::zaronia_indices);
    t.place(rateindices::bbsw_indices);
    t.place(rateindices::bkbm_indices);
    t.place(rateindices::nibor_indices);
    t.place(rateindices::shibor_indices);
    t.place(rateindices::euribor_indices);
    t.place(rateindices::sofr_indices);
    t.place(rateindices::estr_indices);
    t.place(rateindices::sonia_indices);
    t.place(rateindices::tonar_indices);
    t.place(rateindices::tibor_indices);
    t.place(rateindices::saron_indices);
    t.place(rateindices::corra_indices);
    t.place(rateindices::aonia_indices);
    t.place(rateindices::nzonia_indices);
    t.place(rateindices::nowa_indices);
    t.place(rateindices::swestr_indices);
    t.place(rateindices::icp_indices);
    return t;
}

constexpr Table table = build_table();
// With no duplicate and no row out of range, 49 rows must fill all 49 slots, so no lookup can meet
// an empty row.
static_assert(table.consistent && table.count == rate_index_count, "every rate index has exactly one row");

// Whether a swap tenor is shorter than four years. Months and years compare
// by their count (48 months, 4 years). A tenor in days (the swap builder
// passes the calendar days from start to maturity) or weeks is first taken
// to the nearest whole number of months at 365.25 days a year, as a quoted
// tenor is read off a date range: a 4Y swap whose maturity rolls back a few
// days stays a 4Y swap, and a 3Y11M swap stays below four years.
bool shorter_than_four_years(const Period& tenor) {
    switch (tenor.units) {
        case TimeUnit::Years: return tenor.length < 4;
        case TimeUnit::Months: return tenor.length < 48;
        case TimeUnit::Weeks:
        case TimeUnit::Days: {
            const double days = static_cast<double>(tenor.length) * (tenor.units == TimeUnit::Weeks ? 7.0 : 1.0);
            // 1455 days make 47.8 months, which round to 48, so the tenor counts as four years;
            // 1430 days make 46.98, round to 47 and fall below. The switch lies between 1445 and
            // 1446 days.
            return std::round(days * 12.0 / 365.25) < 48.0;
        }
    }
    return false;
}

}  // namespace

const RateIndexConventions& rate_index_conventions(MarketIndex::Kind index) {
    const auto i = static_cast<std::size_t>(index);
    if (i >= rate_index_count) stop("{} is not a rate index", variant_name(index));
    return table.rows[i];
}

std::string_view RateIndexDetails::name() const { return variant_name(row_->index); }

namespace {

// The table's calendars, parsed once; coupons ask for them on every valuation.
const std::vector<Result<Calendar>>& table_calendars() {
    // Initialised once, on the first call, even with several threads. The list is not changed
    // afterwards, so references into it stay valid. A calendar that fails to parse is stored as an
    // error and stops the program only when that index's calendar is asked for.
    static const std::vector<Result<Calendar>> parsed = [] {
        std::vector<Result<Calendar>> out;
        out.reserve(rate_index_count);
        for (const RateIndexConventions& row : table.rows) out.push_back(Calendar::try_from(row.calendar));
        return out;
    }();
    return parsed;
}

const Calendar& known_calendar(const Result<Calendar>& calendar, const RateIndexConventions& row) {
    if (!calendar) stop("{}: calendar {} is not known", variant_name(row.index), row.calendar);
    return *calendar;
}

}  // namespace

const Calendar& rate_index_calendar(MarketIndex::Kind index) {
    // This lookup also does the range check, so it has to come before the list is indexed by kind.
    const RateIndexConventions& row = rate_index_conventions(index);
    return known_calendar(table_calendars()[static_cast<std::size_t>(index)], row);
}

Calendar RateIndexDetails::calendar() const {
    const RateIndexConventions* first = table.rows.data();
    using Row = const RateIndexConventions*;
    // The constructor accepts any row, so row_ may point outside the table. std::less orders
    // unrelated pointers consistently, which the built-in operators do not promise. A row inside
    // the table uses the parsed list at its offset; any other has its calendar parsed afresh
    // below.
    if (std::less_equal<Row>{}(first, row_) && std::less<Row>{}(row_, first + rate_index_count))
        return known_calendar(table_calendars()[static_cast<std::size_t>(row_ - first)], *row_);
    auto calendar = Calendar::try_from(row_->calendar);
    if (!calendar) stop("{}: calendar {} is not known", name(), row_->calendar);
    return std::move(*calendar);
}

SwapConventions RateIndexDetails::swap_conventions(const Period& tenor) const {
    // Works on a copy, so the shared row keeps its own frequency. For BBSW3m a 3Y tenor gives a
    // quarterly fixed leg and a 4Y tenor the row's semiannual one; the floating leg stays as it
    // is.
    SwapConventions conventions = row_->swap;
    if (row_->fixed_leg_rule == FixedLegRule::QuarterlyBelowFourYears && shorter_than_four_years(tenor))
        conventions.fixed_leg_frequency = Frequency::Quarterly;
    return conventions;
}

Result<RateIndexDetails> MarketIndex::rate_index_details() const {
    // VIX and the kinds with data return an error here, before the lookup that would stop on them.
    if (!is_rate_index()) return Unexpected(RVError::invalid_value("Index is not rate index"));
    return RateIndexDetails(rate_index_conventions(kind_));
}

}  // namespace ravelind
