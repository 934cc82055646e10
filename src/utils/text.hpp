#pragma once
// Small text helpers shared by the parsers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ravelind {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// The text in double quotes with quotes, backslashes and control characters
// escaped, as diagnostics show a text value.
std::string debug_quoted(std::string_view text);


}  // namespace ravelind
