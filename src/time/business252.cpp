#include "time/day_counter.hpp"

namespace ravelind {

// Placeholder until the Brazil calendar is available on this branch.
std::int64_t Business252::day_count(const Date&, const Date&) { stop("Business252: Brazil calendar not yet available"); }

}  // namespace ravelind
