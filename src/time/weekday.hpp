#pragma once
// Days of the week, numbered Sunday 1 to Saturday 7 as calendars use them.

#include <array>
#include <cstdint>
#include <string_view>

namespace ravelind {

enum class Weekday : std::uint8_t {
    Sunday = 1,
    Monday = 2,
    Tuesday = 3,
    Wednesday = 4,
    Thursday = 5,
    Friday = 6,
    Saturday = 7,
};

// English names, Sunday first: the debug names and the strftime names.
inline constexpr std::array<std::string_view, 7> weekday_names{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                               "Thursday", "Friday", "Saturday"};

// "Wednesday".
std::string_view debug_name(Weekday w);

}  // namespace ravelind
