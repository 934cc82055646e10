#include "time/quote_dates.hpp"

#include <fmt/format.h>

#include "time/imm.hpp"

namespace ravelind {

Result<Date> add_quote_tenor(const Date& date, const Period& tenor, std::string_view identifier) {
    if (date.is_empty()) return date;
    auto moved = date.advance(tenor.length, tenor.units);
    if (!moved)
        return Unexpected(RVError::invalid_value(
            fmt::format("Tenor {} of {} is outside the supported date range", tenor.to_string(), identifier)));
    return *moved;
}

Result<Date> imm_contract_date(std::string_view code, const Date& reference, std::string_view identifier) {
    if (!IMM::is_imm_code(code, false))
        return Unexpected(RVError::invalid_value(fmt::format("Invalid IMM contract code {} in {}", code, identifier)));
    if (reference.is_empty())
        return Unexpected(
            RVError::invalid_value(fmt::format("No reference date for IMM contract code {} in {}", code, identifier)));
    // The code's date may lie up to two decades on, and the next quarterly
    // date after it a few months more: both must be representable.
    if (reference.year() > Date::max_year - 21)
        return Unexpected(RVError::invalid_value(
            fmt::format("IMM date of contract code {} in {} is outside the supported date range", code, identifier)));
    return IMM::date(code, reference);
}

}  // namespace ravelind
