#pragma once
// The dates a quote's instrument is built on: a reference date moved by a
// quoted tenor, and the IMM date of a futures contract code, both checked so
// that a bad identifier is an error naming it.

#include <string_view>

#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The date plus the tenor without a calendar (months and years clamp the day
// to the month's end; the empty date stays empty); InvalidValue "Tenor {} of
// {} is outside the supported date range" (tenor, identifier) otherwise.
Result<Date> add_quote_tenor(const Date& date, const Period& tenor, std::string_view identifier);

// The IMM date of a contract code (a month letter of any month and a digit,
// either case) on or after the reference date; InvalidValue "Invalid IMM
// contract code {} in {}" (code, identifier) for any other code, and for an
// empty reference date "No reference date for IMM contract code {} in {}".
Result<Date> imm_contract_date(std::string_view code, const Date& reference, std::string_view identifier);

}  // namespace ravelind
