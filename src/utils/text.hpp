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
// The code points of a UTF-8 text; each malformed or truncated sequence
// becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
// Number of code points, counted as `decode_utf8` counts them.
std::size_t code_point_count(std::string_view text);
// Unicode properties (White_Space, Alphabetic; Numeric is the general
// categories Nd, Nl and No).
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
// The text in double quotes with quotes, backslashes and control characters
// escaped, as diagnostics show a text value.
std::string debug_quoted(std::string_view text);


}  // namespace ravelind
