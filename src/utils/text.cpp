/*
 * Changes and compares ASCII case, trims Unicode white space and quotes text for display. The case
 * helpers work byte by byte and touch only ASCII letters, so multi-byte UTF-8 sequences pass
 * through unchanged. Trimming decodes one code point at a time from each end and stops at the
 * first that is not white space or does not decode.
 */
#include "utils/text.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace ravelind {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {
constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Compares in place: name lookups on hot paths must not allocate.
bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding keeps the length, so texts of different sizes can't match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

namespace {

// Code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space{
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_space(char32_t c) {
    for (char32_t w : white_space)
        if (w == c) return true;
    return false;
}

// Decodes the code point starting at i; width 0 when the bytes are not UTF-8.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    // The lead byte gives the sequence length; a continuation byte (0x80 to 0xBF) can't start one
    // and yields 0.
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0, 0};
    // The mask keeps the lead byte's payload, and each further byte adds six bits. For C2 A0, 0xC2
    // & 0x1F is 2, and (2 << 6) | 0x20 is 0xA0, the no-break space.
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

// Start of the code point that ends just before byte `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs `end` above 0, or the subtraction wraps; the trimming loop ensures it with `end >
    // begin`.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, n] = decode(text, begin);
        if (n == 0 || !is_space(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        auto [c, n] = decode(text, start);
        // The code point must end exactly at `end`. In 20 80 the step back passes the stray 80 and
        // finds a space of width 1, but 0 + 1 is not 2, so trimming stops.
        if (n == 0 || start + n != end || !is_space(c)) break;
        end = start;
    }
    // The result points into the caller's buffer and is valid only as long as that is; text that
    // is all white space gives an empty view.
    return text.substr(begin, end - begin);
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{{{:x}}}", byte);
                else out += c;
        }
    }
    return out + "\"";
}

}  // namespace ravelind
