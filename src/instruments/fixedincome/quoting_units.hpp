#pragma once
// The units per which bond, note and deposit prices and call strikes are quoted.

#include <optional>
#include <string_view>

#include "utils/error.hpp"

namespace ravelind {

// 100 when unset. Bond analytics divide prices by it, so a set value must be
// finite and positive: InvalidValue "{maker} units must be finite and
// positive, got {}" otherwise.
Result<double> quoting_units(std::string_view maker_name, const std::optional<double>& units);

}  // namespace ravelind
