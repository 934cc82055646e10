#pragma once
// Days of the week, numbered Sunday 1 to Saturday 7 as calendars use them.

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

// "Wednesday".
std::string_view debug_name(Weekday w);

}  // namespace ravelind
