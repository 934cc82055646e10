#pragma once
// What every priceable product and every product builder offers.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "time/business_day_convention.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

// A priceable product: it answers its identifier.
class Instrument {
public:
    virtual ~Instrument() = default;
    virtual std::string identifier() const = 0;
};

// A product builder: `build` makes the product or names the first missing or
// invalid input. Builders with inputs relative to a reference date also offer
// `is_resolved`, `resolve_dates` and `build_using` (see the maker frame).
template <class M>
concept MakeInstrument = requires(const M& maker) {
    { maker.build() };
};

// One date input given either as a date or as a tenor from the reference
// date. A given date is returned unadjusted; a tenor goes through the
// calendar's `advance`.
template <class Cal>
Result<Date> resolve_date(const std::optional<Date>& date, const std::optional<Period>& tenor,
                          const Date& reference_date, std::string_view name, const Cal& calendar,
                          BusinessDayConvention convention, bool end_of_month) {
    if (date && tenor)
        return Unexpected(RVError::invalid_value(fmt::format("Supply a date or a tenor for {}, not both", name)));
    if (date) {
        if (date->is_empty()) return Unexpected(RVError::invalid_value(fmt::format("{} must not be empty", name)));
        return *date;
    }
    if (tenor) return calendar.advance(reference_date, tenor->length, tenor->units, convention, end_of_month);
    return Unexpected(RVError::value_not_set(std::string(name)));
}

}  // namespace ravelind
