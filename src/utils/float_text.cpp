/*
 * Turns doubles into text in two steps: the standard library supplies the shortest digits that
 * read back to the same number, then the decimal point or exponent is placed by hand. Both public
 * functions deal with NaN and infinities first, because the digit splitting expects a finite
 * value.
 */
#include "utils/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace ravelind {
namespace {

struct Digits {
    bool negative = false;
    std::string digits;  // significant digits: the value is d1.d2d3... × 10^exponent
    int exponent = 0;
};

// The shortest round-trip digits of a finite x, as d1.d2d3... × 10^exponent.
Digits shortest_digits(double x) {
    // Ample room for the shortest scientific form of a double, so the conversion's error code can
    // be ignored.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    Digits d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    // `atoi` accepts the signed, zero-padded exponent: 0.044 arrives as "4.4e-02" and becomes
    // digits "44", exponent -2.
    d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    return d;
}

// With digits "44" and exponent -2, one zero follows "0.", giving "0.044"; "1" with exponent 2 is
// padded to "100"; "125" with exponent 1 splits into "12.5".
std::string positional(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

const char* non_finite(double x) {
    // NaN fails every comparison and would otherwise come out as "-inf".
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "inf" : "-inf";
}

}  // namespace

std::string plain_double_text(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    return positional(shortest_digits(x));
}

std::string debug_double_text(double x) {
    if (!std::isfinite(x)) return non_finite(x);
    const double a = std::fabs(x);
    const Digits d = shortest_digits(x);
    // Zero lies below the lower bound, so without its own test it would print as "0e0".
    if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
        std::string out = positional(d);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out += d.digits.substr(0, 1);
    // A single digit takes no point: "1e-7", but "1.5e16".
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return out;
}

}  // namespace ravelind
