#pragma once
// Small text helpers shared by the parsers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ravelind {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);


}  // namespace ravelind
