/*
 * Formats dates and times by percent patterns and reads text back by the same kind of pattern.
 * Both directions split a pattern with one specifier reader, and composite specifiers re-enter the
 * pattern loop with their expansion. Reading has two stages: parse only collects fields, checking
 * ranges and contradictions, and resolve_date or resolve_time then builds a value from them and
 * reports when too few were given. Formatting signals failure by an empty optional, parsing by an
 * error that carries the kind of failure.
 */
#include "time/strftime.hpp"

#include <array>
#include <cstdlib>

#include "utils/integer.hpp"
#include "utils/text.hpp"

namespace ravelind::strftime {

namespace {

// The first three letters serve as the abbreviation in both directions, and they are distinct, so
// a scan by three letters finds one month.
constexpr std::array<std::string_view, 12> month_names{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};

// Default leaves the choice to the specifier, None drops the padding, and the other two override
// what the specifier would use.
enum class Pad : std::uint8_t { Default, None, Zero, Space };

// 0 = Sunday.
std::uint32_t weekday_from_sunday(const Date& d) { return static_cast<std::uint32_t>(d.weekday()) - 1; }
// Adding 6 modulo 7 turns Sunday's 0 into 6 and Monday's 1 into 0.
std::uint32_t weekday_from_monday(const Date& d) { return (weekday_from_sunday(d) + 6) % 7; }

std::uint32_t days_in_year(std::int64_t year) { return is_leap_year(year) ? 366 : 365; }

void put_number(std::string& out, std::int64_t value, int width, Pad pad, Pad default_pad) {
    if (pad == Pad::Default) pad = default_pad;
    std::string digits = fmt::format("{}", value < 0 ? -value : value);
    const bool negative = value < 0;
    // The width includes the minus sign. Spaces go before the sign and zeros after it, so -5 at
    // width 4 becomes "  -5" or "-005".
    int fill = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    if (pad == Pad::Space)
        for (; fill > 0; --fill) out += ' ';
    if (negative) out += '-';
    if (pad == Pad::Zero)
        for (; fill > 0; --fill) out += '0';
    out += digits;
}

// Years outside 0..9999 carry an explicit sign, so the text reads back.
void put_year(std::string& out, std::int64_t year, Pad pad) {
    // The reader takes more than four digits only after a sign, so 12345 is written "+12345". The
    // sign is written here and the absolute value padded to four digits, so -5 becomes "-0005".
    if (year < 0 || year > 9999) {
        out += year < 0 ? '-' : '+';
        put_number(out, year < 0 ? -year : year, 4, pad, Pad::Zero);
        return;
    }
    put_number(out, year, 4, pad, Pad::Zero);
}

void put_offset(std::string& out, std::int32_t offset, int colons, bool hours_only) {
    // The sign comes from the whole offset, because the hour part alone loses it: -1800 seconds
    // prints as "-0030". An offset of 19800 prints as "+0530", or "+05:30" with one colon.
    out += offset < 0 ? '-' : '+';
    const std::int32_t a = offset < 0 ? -offset : offset;
    out += fmt::format("{:02}", a / 3600);
    if (hours_only) return;
    if (colons >= 1) out += ':';
    out += fmt::format("{:02}", (a / 60) % 60);
    if (colons == 2) out += fmt::format(":{:02}", a % 60);
}

// Week of the year with weeks starting on `first` (0 = Sunday, 1 = Monday).
std::uint32_t week_number(const Date& d, std::uint32_t first) {
    // Days before the first week start of the year fall in week 0. For Monday 2024-01-01 the
    // Sunday count gives (0 + 7 - 1) / 7 = 0 and the Monday count gives 7 / 7 = 1.
    const std::uint32_t yday = d.day_of_year() - 1;
    const std::uint32_t wday = (weekday_from_sunday(d) + 7 - first) % 7;
    return (yday + 7 - wday) / 7;
}

// Declared ahead because composite specifiers call back into the pattern loop, which in turn calls
// the specifier formatter.
bool format_into(std::string& out, const Fields& f, std::string_view fmt_text);

bool format_spec(std::string& out, const Fields& f, char spec, Pad pad, std::string_view modifier) {
    const Date& d = f.date;
    auto need_time = [&] { return f.time.has_value(); };
    if (!modifier.empty()) {
        // %.f, %.3f, %3f and the colon forms of %z
        if (modifier == "." && spec == 'f') {
            if (!need_time()) return false;
            const auto ns = f.time->nanosecond;
            // A zero fraction prints nothing, not even the dot. Otherwise the shortest of 3, 6 or
            // 9 digits that loses nothing is used: 250000000 gives ".250".
            if (ns == 0) return true;
            if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
            else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
            else out += fmt::format(".{:09}", ns);
            return true;
        }
        if (spec == 'f' && (modifier == ".3" || modifier == ".6" || modifier == ".9" || modifier == "3" ||
                            modifier == "6" || modifier == "9")) {
            if (!need_time()) return false;
            const bool dot = modifier[0] == '.';
            const int digits = modifier.back() - '0';
            // Digits beyond the requested count are cut off, not rounded: 999999999 at three
            // digits prints 999.
            const std::uint32_t scale = digits == 3 ? 1000000 : digits == 6 ? 1000 : 1;
            if (dot) out += '.';
            out += fmt::format("{:0{}}", f.time->nanosecond / scale, digits);
            return true;
        }
        if (spec == 'z' && (modifier == ":" || modifier == "::" || modifier == ":::")) {
            if (!f.offset_seconds) return false;
            // The triple colon stops after the hours, so its colon count has no effect.
            put_offset(out, *f.offset_seconds, modifier == "::" ? 2 : 1, modifier == ":::");
            return true;
        }
        // A modifier that does not belong to its specifier fails the whole format instead of being
        // ignored.
        return false;
    }
    switch (spec) {
        case 'Y': put_year(out, d.year(), pad); return true;
        // Floor division keeps century and year of century consistent below zero: year -1 is
        // century -1 with year 99.
        case 'C': put_number(out, floor_div(d.year(), 100), 2, pad, Pad::Zero); return true;
        case 'y': put_number(out, floor_mod(d.year(), 100), 2, pad, Pad::Zero); return true;
        // The ISO year can differ from the calendar year: Monday 2024-12-30 lies in week 1 of
        // 2025.
        case 'G': put_year(out, iso_week(d).year, pad); return true;
        case 'g': put_number(out, floor_mod(iso_week(d).year, 100), 2, pad, Pad::Zero); return true;
        case 'm': put_number(out, d.month(), 2, pad, Pad::Zero); return true;
        case 'b':
        case 'h': out += month_names[d.month() - 1].substr(0, 3); return true;
        case 'B': out += month_names[d.month() - 1]; return true;
        case 'd': put_number(out, d.day(), 2, pad, Pad::Zero); return true;
        case 'e': put_number(out, d.day(), 2, pad, Pad::Space); return true;
        case 'a': out += weekday_names[weekday_from_sunday(d)].substr(0, 3); return true;
        case 'A': out += weekday_names[weekday_from_sunday(d)]; return true;
        case 'w': put_number(out, weekday_from_sunday(d), 1, pad, Pad::Zero); return true;
        case 'u': put_number(out, weekday_from_monday(d) + 1, 1, pad, Pad::Zero); return true;
        case 'U': put_number(out, week_number(d, 0), 2, pad, Pad::Zero); return true;
        case 'W': put_number(out, week_number(d, 1), 2, pad, Pad::Zero); return true;
        case 'V': put_number(out, iso_week(d).week, 2, pad, Pad::Zero); return true;
        case 'j': put_number(out, d.day_of_year(), 3, pad, Pad::Zero); return true;
        case 'D':
        // The padding flag is not passed on to a composite; its parts use their own defaults.
        case 'x': return format_into(out, f, "%m/%d/%y");
        case 'F': return format_into(out, f, "%Y-%m-%d");
        case 'v': return format_into(out, f, "%e-%b-%Y");
        case 'H': if (!need_time()) return false; put_number(out, f.time->hour, 2, pad, Pad::Zero); return true;
        case 'k': if (!need_time()) return false; put_number(out, f.time->hour, 2, pad, Pad::Space); return true;
        case 'I':
        case 'l': {
            if (!need_time()) return false;
            // Hours 0 and 12 both show as 12 on the twelve-hour clock.
            const std::uint32_t h12 = f.time->hour % 12 == 0 ? 12 : f.time->hour % 12;
            put_number(out, h12, 2, pad, spec == 'I' ? Pad::Zero : Pad::Space);
            return true;
        }
        case 'M': if (!need_time()) return false; put_number(out, f.time->minute, 2, pad, Pad::Zero); return true;
        case 'S': if (!need_time()) return false; put_number(out, f.time->second, 2, pad, Pad::Zero); return true;
        case 'f': if (!need_time()) return false; out += fmt::format("{:09}", f.time->nanosecond); return true;
        case 'p': if (!need_time()) return false; out += f.time->hour < 12 ? "AM" : "PM"; return true;
        case 'P': if (!need_time()) return false; out += f.time->hour < 12 ? "am" : "pm"; return true;
        case 'R': return format_into(out, f, "%H:%M");
        case 'T':
        case 'X': return format_into(out, f, "%H:%M:%S");
        case 'r': return format_into(out, f, "%I:%M:%S %p");
        case 'c': return format_into(out, f, "%a %b %e %H:%M:%S %Y");
        case '+': return format_into(out, f, "%Y-%m-%dT%H:%M:%S%.f%:z");
        case 's': if (!f.timestamp) return false; out += fmt::format("{}", *f.timestamp); return true;
        case 'z': if (!f.offset_seconds) return false; put_offset(out, *f.offset_seconds, 0, false); return true;
        case 'Z':
            // A zone name is preferred when present; otherwise the offset stands in for it,
            // written with a colon.
            if (f.zone_name) {
                out += *f.zone_name;
                return true;
            }
            if (!f.offset_seconds) return false;
            put_offset(out, *f.offset_seconds, 1, false);
            return true;
        case 't': out += '\t'; return true;
        case 'n': out += '\n'; return true;
        case '%': out += '%'; return true;
        default: return false;
    }
}

// Splits "%-d", "%_e", "%.3f", "%:z" into (pad, modifier, spec); returns the
// number of bytes consumed after '%', or 0 when the specifier is incomplete.
std::size_t read_spec(std::string_view rest, Pad& pad, std::string& modifier, char& spec) {
    std::size_t i = 0;
    pad = Pad::Default;
    modifier.clear();
    // At most one padding flag is read, and it must come first. A zero is accepted only here, as
    // the modifier loop takes digits from 1 to 9.
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '_' || rest[i] == '0')) {
        pad = rest[i] == '-' ? Pad::None : rest[i] == '_' ? Pad::Space : Pad::Zero;
        ++i;
    }
    while (i < rest.size() && (rest[i] == '.' || rest[i] == ':' || rest[i] == '#' || (rest[i] >= '1' && rest[i] <= '9'))) {
        modifier += rest[i];
        ++i;
    }
    // A complete specifier uses at least one character, so 0 is free to mean that the pattern
    // ended early. For "%.3f" the modifier is ".3" and the result is 3.
    if (i >= rest.size()) return 0;
    spec = rest[i];
    return i + 1;
}

bool format_into(std::string& out, const Fields& f, std::string_view fmt_text) {
    Pad pad;
    std::string modifier;
    char spec = 0;
    for (std::size_t i = 0; i < fmt_text.size();) {
        if (fmt_text[i] != '%') {
            out += fmt_text[i++];
            continue;
        }
        // Text outside specifiers is copied byte by byte, so multi-byte characters pass through
        // unchanged.
        const std::size_t used = read_spec(fmt_text.substr(i + 1), pad, modifier, spec);
        if (used == 0) return false;
        if (!format_spec(out, f, spec, pad, modifier)) return false;
        i += 1 + used;
    }
    return true;
}

// ---------------------------------------------------------------- parsing

Unexpected fail(DateParseFailure failure) { return Unexpected(RVError::date_parsing(failure)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The scanners share this convention: the view is passed by reference, and what has been read is
// removed from its front.
void skip_space(std::string_view& s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Between min and max digits.
Result<std::int64_t> scan_number(std::string_view& s, std::size_t min, std::size_t max) {
    // Input that has run out is told apart from input with a wrong character: the first is too
    // short, the second invalid.
    if (s.size() < min) return fail(DateParseFailure::TooShort);
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') {
        // The limit leaves room for one more digit up to 9, so the multiplication and addition
        // below cannot overflow.
        if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return fail(DateParseFailure::OutOfRange);
        v = v * 10 + (s[n] - '0');
        ++n;
    }
    if (n < min) return fail(DateParseFailure::Invalid);
    s.remove_prefix(n);
    return v;
}

Result<std::int64_t> scan_signed(std::string_view& s, std::size_t width) {
    // With a sign the number may have as many digits as it likes; without one it stops at the
    // width. That lets "20240115" be read by %Y%m%d, where the year must stop after four digits.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        const bool negative = s.front() == '-';
        s.remove_prefix(1);
        const auto v = RV_TRY(scan_number(s, 1, std::numeric_limits<std::size_t>::max()));
        return negative ? -v : v;
    }
    return scan_number(s, 1, width);
}

// Case-insensitive name from a table; the three-letter abbreviation, or the
// full name when `long_form` and the input carries it.
Result<std::int64_t> scan_name(std::string_view& s, std::span<const std::string_view> names, bool long_form) {
    if (s.size() < 3) return fail(DateParseFailure::TooShort);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!ascii_iequals(s.substr(0, 3), names[i].substr(0, 3))) continue;
        s.remove_prefix(3);
        const auto tail = names[i].substr(3);
        // The rest of a name is taken only if it matches in full, so %B reads both "Mar" and
        // "March". With %b the input "March" leaves "ch" behind for the rest of the pattern. The
        // result is a position counted from 0.
        if (long_form && s.size() >= tail.size() && ascii_iequals(s.substr(0, tail.size()), tail))
            s.remove_prefix(tail.size());
        return static_cast<std::int64_t>(i);
    }
    return fail(DateParseFailure::Invalid);
}

Result<std::int64_t> scan_offset(std::string_view& s, bool allow_hours_only) {
    if (s.empty()) return fail(DateParseFailure::TooShort);
    if (s.front() != '+' && s.front() != '-') return fail(DateParseFailure::Invalid);
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.size() < 2) return fail(DateParseFailure::TooShort);
    const auto hours = RV_TRY(scan_number(s, 2, 2));
    std::int64_t minutes = 0;
    // The colon is optional for each form that calls this, so "+05:30" and "+0530" both give 19800
    // seconds.
    if (!s.empty() && s.front() == ':') s.remove_prefix(1);
    if (s.empty() || !(s.front() >= '0' && s.front() <= '9')) {
        // Minutes may be left out only where the caller allows it; "+05" then gives 18000 seconds.
        if (!allow_hours_only) return s.empty() ? fail(DateParseFailure::TooShort) : fail(DateParseFailure::Invalid);
    } else {
        minutes = RV_TRY(scan_number(s, 2, 2));
        if (minutes >= 60) return fail(DateParseFailure::OutOfRange);
    }
    // Hours are not bounded here and two digits reach 99; callers refuse a total of a day or more
    // when they store it.
    const std::int64_t total = hours * 3600 + minutes * 60;
    return negative ? -total : total;
}

// Stores a field, refusing values outside [lo, hi] and contradictions.
Result<void> set(std::optional<std::int64_t>& field, std::int64_t value, std::int64_t lo, std::int64_t hi) {
    if (value < lo || value > hi) return fail(DateParseFailure::OutOfRange);
    // A field may be given twice as long as both values agree, for instance a weekday by name and
    // by number. This is also how one specifier is checked against another that fills the same
    // field.
    if (field && *field != value) return fail(DateParseFailure::Impossible);
    field = value;
    return {};
}

// Years are held to the 32-bit range while parsing, which keeps the later century arithmetic
// small; the narrower range of supported dates is checked when the date is built.
constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

Result<void> parse_into(Parsed& p, std::string_view& s, std::string_view fmt_text);

Result<void> parse_spec(Parsed& p, std::string_view& s, char spec, std::string_view modifier) {
    auto numeric = [&](std::optional<std::int64_t>& field, std::size_t width, std::int64_t lo,
                       std::int64_t hi) -> Result<void> {
        // Leading blanks are skipped, so a space-padded day such as " 5" can be read.
        skip_space(s);
        const auto v = RV_TRY(scan_number(s, 1, width));
        return set(field, v, lo, hi);
    };
    if (!modifier.empty()) {
        if (spec == 'f' && (modifier == "." || modifier == ".3" || modifier == ".6" || modifier == ".9")) {
            if (s.empty()) return fail(DateParseFailure::TooShort);
            if (s.front() != '.') {
                if (modifier == ".") return {};  // the fraction is optional
                return fail(DateParseFailure::Invalid);
            }
            s.remove_prefix(1);
            std::size_t n = 0;
            std::int64_t ns = 0;
            while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
                // Digits past the ninth are read but dropped, so a longer fraction is cut to whole
                // nanoseconds.
                if (n < 9) ns = ns * 10 + (s[n] - '0');
                ++n;
            }
            if (n == 0) return s.empty() ? fail(DateParseFailure::TooShort) : fail(DateParseFailure::Invalid);
            // The variants with a digit need exactly that many digits after the dot, while the
            // plain one takes any number from one up.
            if (modifier != "." && n != static_cast<std::size_t>(modifier[1] - '0')) return fail(DateParseFailure::Invalid);
            // Scales the digits to nanoseconds: ".25" is read as 25 and multiplied by ten seven
            // times, giving 250000000.
            for (std::size_t k = n; k < 9; ++k) ns *= 10;
            s.remove_prefix(n);
            return set(p.nanosecond, ns, 0, 999999999);
        }
        if (spec == 'f' && (modifier == "3" || modifier == "6" || modifier == "9")) {
            const std::size_t digits = static_cast<std::size_t>(modifier[0] - '0');
            // Without a dot in the modifier there is none in the input, and exactly this many
            // digits are read; further ones are left to the rest of the pattern.
            auto v = RV_TRY(scan_number(s, digits, digits));
            for (std::size_t k = digits; k < 9; ++k) v *= 10;
            return set(p.nanosecond, v, 0, 999999999);
        }
        if (spec == 'z' && (modifier == ":" || modifier == "::" || modifier == "#")) {
            skip_space(s);
            const auto v = RV_TRY(scan_offset(s, modifier == "#"));
            // The bounds keep an offset below one full day either way.
            return set(p.offset, v, -86399, 86399);
        }
        return fail(DateParseFailure::BadFormat);
    }
    switch (spec) {
        case 'Y': {
            skip_space(s);
            const auto v = RV_TRY(scan_signed(s, 4));
            return set(p.year, v, i32_min, i32_max);
        }
        case 'G': {
            skip_space(s);
            const auto v = RV_TRY(scan_signed(s, 4));
            return set(p.isoyear, v, i32_min, i32_max);
        }
        case 'C': return numeric(p.year_div_100, 2, 0, i32_max);
        case 'y': return numeric(p.year_mod_100, 2, 0, 99);
        case 'g': return numeric(p.isoyear_mod_100, 2, 0, 99);
        case 'm': return numeric(p.month, 2, 1, 12);
        case 'd':
        case 'e': return numeric(p.day, 2, 1, 31);
        case 'j': return numeric(p.ordinal, 3, 1, 366);
        case 'U': return numeric(p.week_from_sun, 2, 0, 53);
        case 'W': return numeric(p.week_from_mon, 2, 0, 53);
        case 'V': return numeric(p.isoweek, 2, 1, 53);
        case 'w': return numeric(p.weekday, 1, 0, 6);
        case 'u': {
            skip_space(s);
            const auto v = RV_TRY(scan_number(s, 1, 1));
            // The range is checked before the remainder is taken, since 0 and 8 would otherwise
            // pass as Sunday and Monday. Sunday's 7 is stored as 0, as %w stores it.
            if (v < 1 || v > 7) return fail(DateParseFailure::OutOfRange);
            return set(p.weekday, v % 7, 0, 6);
        }
        case 'b':
        case 'h':
        case 'B': {
            // The position counts from 0 and months from 1, hence the shift.
            const auto v = RV_TRY(scan_name(s, month_names, spec == 'B'));
            return set(p.month, v + 1, 1, 12);
        }
        case 'a':
        case 'A': {
            const auto v = RV_TRY(scan_name(s, weekday_names, spec == 'A'));
            return set(p.weekday, v, 0, 6);
        }
        case 'H':
        case 'k': {
            skip_space(s);
            const auto v = RV_TRY(scan_number(s, 1, 2));
            if (v > 23) return fail(DateParseFailure::OutOfRange);
            // The hour is stored as a half of the day and an hour within it, so 15 becomes 1 and
            // 3. The twelve-hour specifiers fill the same two fields, and a pattern that mixes
            // both clocks is checked for agreement.
            RV_CHECK(set(p.hour_div_12, v / 12, 0, 1));
            return set(p.hour_mod_12, v % 12, 0, 11);
        }
        case 'I':
        case 'l': {
            skip_space(s);
            const auto v = RV_TRY(scan_number(s, 1, 2));
            if (v < 1 || v > 12) return fail(DateParseFailure::OutOfRange);
            // Twelve is stored as 0, so 12 AM resolves to hour 0 and 12 PM to hour 12. The half of
            // the day stays unset until an AM or PM specifier or a 24-hour one supplies it.
            return set(p.hour_mod_12, v % 12, 0, 11);
        }
        case 'p':
        case 'P': {
            if (s.size() < 2) return fail(DateParseFailure::TooShort);
            const auto word = ascii_lower(s.substr(0, 2));
            if (word != "am" && word != "pm") return fail(DateParseFailure::Invalid);
            s.remove_prefix(2);
            return set(p.hour_div_12, word == "pm" ? 1 : 0, 0, 1);
        }
        case 'M': return numeric(p.minute, 2, 0, 59);
        // Second 60 is let through for leap seconds and converted in resolve_time.
        case 'S': return numeric(p.second, 2, 0, 60);
        case 'f': {
            skip_space(s);
            // The number is taken as a count of nanoseconds and is not scaled: "5" means 5
            // nanoseconds, whereas ".5" under %.f means half a second.
            const auto v = RV_TRY(scan_number(s, 1, 9));
            return set(p.nanosecond, v, 0, 999999999);
        }
        case 's': {
            skip_space(s);
            const auto v = RV_TRY(scan_signed(s, std::numeric_limits<std::size_t>::max()));
            // The value is only recorded; resolve_date and resolve_time do not read it.
            return set(p.timestamp, v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        }
        case 'z': {
            skip_space(s);
            const auto v = RV_TRY(scan_offset(s, false));
            return set(p.offset, v, -86399, 86399);
        }
        case 'Z':
            // Zone names carry no offset that could be checked; they are skipped.
            while (!s.empty() && !is_space(s.front())) s.remove_prefix(1);
            return {};
        case 'D':
        case 'x': return parse_into(p, s, "%m/%d/%y");
        case 'F': return parse_into(p, s, "%Y-%m-%d");
        case 'v': return parse_into(p, s, "%e-%b-%Y");
        case 'R': return parse_into(p, s, "%H:%M");
        case 'T':
        case 'X': return parse_into(p, s, "%H:%M:%S");
        case 'r': return parse_into(p, s, "%I:%M:%S %p");
        case 'c': return parse_into(p, s, "%a %b %e %H:%M:%S %Y");
        case '+': return parse_into(p, s, "%Y-%m-%dT%H:%M:%S%.f%:z");
        case 't':
        case 'n': skip_space(s); return {};
        case '%':
            if (s.empty()) return fail(DateParseFailure::TooShort);
            if (s.front() != '%') return fail(DateParseFailure::Invalid);
            s.remove_prefix(1);
            return {};
        default: return fail(DateParseFailure::BadFormat);
    }
}

Result<void> parse_into(Parsed& p, std::string_view& s, std::string_view fmt_text) {
    Pad pad;
    std::string modifier;
    char spec = 0;
    for (std::size_t i = 0; i < fmt_text.size();) {
        const char c = fmt_text[i];
        if (is_space(c)) {
            // Blanks in the format match any run of blanks, none included.
            skip_space(s);
            ++i;
            continue;
        }
        if (c != '%') {
            // Characters outside specifiers must match exactly, case included.
            if (s.empty()) return fail(DateParseFailure::TooShort);
            if (s.front() != c) return fail(DateParseFailure::Invalid);
            s.remove_prefix(1);
            ++i;
            continue;
        }
        // The padding flag is read but not passed on, so %-d and %d accept the same input.
        const std::size_t used = read_spec(fmt_text.substr(i + 1), pad, modifier, spec);
        if (used == 0) return fail(DateParseFailure::BadFormat);
        RV_CHECK(parse_spec(p, s, spec, modifier));
        i += 1 + used;
    }
    return {};
}

// Combines a full year with its century and year-of-century parts.
Result<std::optional<std::int64_t>> resolve_year(std::optional<std::int64_t> year, std::optional<std::int64_t> div,
                                                 std::optional<std::int64_t> mod) {
    // A full year wins, and the partial fields serve only as a check against it.
    if (year) {
        if (div && floor_div(*year, 100) != *div) return fail(DateParseFailure::Impossible);
        if (mod && floor_mod(*year, 100) != *mod) return fail(DateParseFailure::Impossible);
        return year;
    }
    if (div && mod) return std::optional<std::int64_t>(*div * 100 + *mod);
    // Two digits alone are placed between 1970 and 2069: 69 gives 2069 and 70 gives 1970.
    if (mod) return std::optional<std::int64_t>(*mod + (*mod < 70 ? 2000 : 1900));
    // A century without a year is an error even if other fields could fix the date. When no part
    // is given the result is empty, and the caller tries another combination.
    if (div) return fail(DateParseFailure::NotEnough);
    return std::optional<std::int64_t>{};
}

Result<Date> date_of(std::int64_t year, std::int64_t ordinal0) {
    if (year < Date::min_year || year > Date::max_year) return fail(DateParseFailure::OutOfRange);
    // The day is counted from 0 and must stay inside the year. A weekday of week 0 that falls
    // before January 1st is therefore refused, not moved into the previous year.
    if (ordinal0 < 0 || ordinal0 >= days_in_year(year)) return fail(DateParseFailure::OutOfRange);
    auto jan1 = Date::try_from_ymd(year, 1, 1);
    if (!jan1) return fail(DateParseFailure::OutOfRange);
    auto d = Date::try_from_days(jan1->days() + ordinal0);
    if (!d) return fail(DateParseFailure::OutOfRange);
    return *d;
}

}  // namespace

std::optional<std::string> format(const Fields& fields, std::string_view format_text) {
    std::string out;
    // Text already written is discarded on failure, so callers do not see a partial result.
    if (!format_into(out, fields, format_text)) return std::nullopt;
    return out;
}

Result<Parsed> parse(std::string_view text, std::string_view format_text) {
    Parsed parsed;
    std::string_view rest = text;
    RV_CHECK(parse_into(parsed, rest, format_text));
    // The pattern must use up the whole text, trailing blanks included.
    if (!rest.empty()) return fail(DateParseFailure::TooLong);
    return parsed;
}

IsoWeek iso_week(const Date& d) {
    // The ISO week belongs to the year of its Thursday.
    const std::int64_t thursday = d.days() + 3 - static_cast<std::int64_t>(weekday_from_monday(d));
    const std::int64_t jan1 = [&] {
        // Near the ends of the supported range the Thursday may not be representable, and the
        // date's own year is used instead. For 2024-12-30 the Thursday is 2025-01-02, one day
        // after January 1st, so the week is 1 / 7 + 1 = 1.
        const auto t = Date::try_from_days(thursday);
        const std::int64_t y = t ? t->year() : d.year();
        return Date::try_from_ymd(y, 1, 1)->days();
    }();
    const auto t = Date::try_from_days(thursday);
    return {t ? t->year() : d.year(), static_cast<std::uint32_t>((thursday - jan1) / 7 + 1)};
}

Result<Date> resolve_date(const Parsed& p) {
    const auto year = RV_TRY(resolve_year(p.year, p.year_div_100, p.year_mod_100));
    const auto isoyear = RV_TRY(resolve_year(p.isoyear, p.isoyear_div_100, p.isoyear_mod_100));

    std::optional<Date> date;
    // Combinations are tried in a fixed order and the first complete one builds the date; fields
    // it did not use are compared with the result at the end.
    if (year && p.month && p.day) {
        auto d = Date::try_from_ymd(*year, *p.month, *p.day);
        if (!d) return fail(DateParseFailure::OutOfRange);
        date = d;
    } else if (year && p.ordinal) {
        date = RV_TRY(date_of(*year, *p.ordinal - 1));
    } else if (year && p.weekday && (p.week_from_sun || p.week_from_mon)) {
        auto jan1 = Date::try_from_ymd(*year, 1, 1);
        if (!jan1) return fail(DateParseFailure::OutOfRange);
        const std::int64_t jan1_wday = weekday_from_sunday(*jan1);
        if (p.week_from_sun) {
            // Counts the days from January 1st to the first Sunday. In 2024, which starts on a
            // Monday, that is (7 - 1) % 7 = 6, so week 1 starts on January 7th, and Monday of week
            // 0 is 6 - 7 + 1 = 0, January 1st itself.
            const std::int64_t first_sunday = (7 - jan1_wday) % 7;
            date = RV_TRY(date_of(*year, first_sunday + 7 * (*p.week_from_sun - 1) + *p.weekday));
        } else {
            const std::int64_t first_monday = (8 - jan1_wday) % 7;
            // Weeks start on Monday here, so the weekday is renumbered to put Sunday last.
            date = RV_TRY(date_of(*year, first_monday + 7 * (*p.week_from_mon - 1) + (*p.weekday + 6) % 7));
        }
    } else if (isoyear && p.isoweek && p.weekday) {
        // January 4th lies in ISO week 1 of its year, so the Monday of its week is the start of
        // the count.
        auto jan4 = Date::try_from_ymd(*isoyear, 1, 4);
        if (!jan4) return fail(DateParseFailure::OutOfRange);
        const std::int64_t monday = jan4->days() - weekday_from_monday(*jan4);
        auto d = Date::try_from_days(monday + 7 * (*p.isoweek - 1) + (*p.weekday + 6) % 7);
        if (!d) return fail(DateParseFailure::OutOfRange);
        // Week 53 of a year with only 52 weeks would run into the next ISO year, so it is refused.
        if (iso_week(*d).year != *isoyear) return fail(DateParseFailure::OutOfRange);
        date = d;
    } else {
        return fail(DateParseFailure::NotEnough);
    }

    // Every other field given must agree with the date found.
    const Date& d = *date;
    auto agrees = [](const std::optional<std::int64_t>& field, std::int64_t actual) {
        // A field that was not given agrees with everything, so only contradictions count: a text
        // naming Tuesday with 2024-03-20, a Wednesday, is impossible.
        return !field || *field == actual;
    };
    const auto iso = iso_week(d);
    const bool consistent = agrees(year, d.year()) && agrees(p.month, d.month()) && agrees(p.day, d.day()) &&
                            agrees(p.ordinal, d.day_of_year()) && agrees(p.weekday, weekday_from_sunday(d)) &&
                            agrees(p.week_from_sun, week_number(d, 0)) && agrees(p.week_from_mon, week_number(d, 1)) &&
                            agrees(isoyear, iso.year) && agrees(p.isoweek, iso.week);
    if (!consistent) return fail(DateParseFailure::Impossible);
    return d;
}

Result<TimeOfDay> resolve_time(const Parsed& p) {
    // Both halves of the hour are needed, so a twelve-hour time without AM or PM is not enough.
    // Missing seconds and fractions count as zero.
    if (!p.hour_mod_12 || !p.hour_div_12 || !p.minute) return fail(DateParseFailure::NotEnough);
    TimeOfDay t;
    t.hour = static_cast<std::uint32_t>(*p.hour_div_12 * 12 + *p.hour_mod_12);
    t.minute = static_cast<std::uint32_t>(*p.minute);
    t.second = static_cast<std::uint32_t>(p.second.value_or(0));
    t.nanosecond = static_cast<std::uint32_t>(p.nanosecond.value_or(0));
    if (t.second == 60) {
        // A leap second is read as the last nanosecond run of second 59.
        t.second = 59;
        // The nanosecond can therefore reach 1999999999, which still fits in 32 bits; code that
        // uses the result must expect values of a full second or more.
        t.nanosecond += 1000000000u;
    }
    return t;
}

}  // namespace ravelind::strftime
