#pragma once
// Dates in test failure messages as "2024-03-05".

#include <ostream>

#include "time/date.hpp"

namespace ravelind {

inline void PrintTo(const Date& d, std::ostream* os) { *os << d.to_string(); }

}  // namespace ravelind
