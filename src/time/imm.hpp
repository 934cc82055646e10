#pragma once
// IMM dates: the third Wednesdays on which futures and many derivatives roll.

#include <string>
#include <string_view>

#include "time/date.hpp"

namespace ravelind {

// Functions without data. Those that meet a bad argument stop with a message;
// callers check their input first.
struct IMM {
    // A Wednesday from the 15th to the 21st of any month.
    static bool is_imm_date(const Date& date);
    // A month letter (either case; H, M, U, Z only in the main cycle) and a digit.
    static bool is_imm_code(std::string_view code, bool main_cycle);
    // "H4" for 2024-03-20; stops when the date is not an IMM date.
    static std::string code(const Date& date);
    // The IMM date of the code on or after the reference date, in the
    // reference date's decade or the next one.
    static Date date(std::string_view code, const Date& reference);
    // The first IMM date strictly after the date.
    static Date next_date(const Date& date, bool main_cycle);
    static std::string next_code(const Date& date, bool main_cycle);
    static Date next_date_with_code(std::string_view code, bool main_cycle, const Date& reference);
};

}  // namespace ravelind
