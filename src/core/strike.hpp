#pragma once
// Where a quoted option sits on its smile: an absolute level, at the money,
// or an offset from the at-the-money level.

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class Strike {
public:
    enum class Kind : std::uint8_t { Absolute, Atm, Relative };

    static constexpr Strike absolute(double level) { return Strike(Kind::Absolute, level); }
    static constexpr Strike atm() { return Strike(Kind::Atm, 0.0); }
    static constexpr Strike relative(double offset) { return Strike(Kind::Relative, offset); }

    // The kind named in any ASCII case ("atm", "Absolute", "RELATIVE"), with
    // the value 0.0; InvalidValue "Unknown strike type: {}" otherwise.
    static Result<Strike> from_str(std::string_view text);

    constexpr Kind kind() const { return kind_; }
    // The level of Absolute, the offset of Relative, 0.0 for Atm.
    constexpr double value() const { return value_; }

    // "Atm", "Absolute(0.01)", "Relative(-0.01)", "Absolute(1.0)".
    std::string debug() const;

    friend constexpr bool operator==(const Strike&, const Strike&) = default;

private:
    constexpr Strike(Kind kind, double value) : kind_(kind), value_(value) {}
    Kind kind_;
    double value_;
};

// "Atm" as a name; the other two as a one-key map from the name to the number.
template <>
struct record::Codec<Strike> {
    static ReadResult<Strike> read(Source& s);
    static void write(Sink& sink, const Strike& strike);
};

}  // namespace ravelind
