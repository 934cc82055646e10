#pragma once
// The dated holiday tables of the markets whose holidays follow the lunar
// calendar and yearly government notices: sorted year*10000+month*100+day keys.

#include <array>
#include <cstdint>

namespace ravelind::detail {

// Closing days of both Chinese markets, 2004 to 2026.
extern const std::array<std::int32_t, 483> china_holidays;
// Holidays of both South Korean markets, 2004 to 2050.
extern const std::array<std::int32_t, 924> south_korea_holidays;

}  // namespace ravelind::detail
