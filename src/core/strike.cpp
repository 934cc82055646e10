/*
 * Converts strikes to and from text and records. One name table, indexed by kind, serves parsing,
 * printing and both codec directions. Loose text yields only a kind with the value 0.0, while a
 * record also carries the number of an absolute or relative strike.
 */
#include "core/strike.hpp"

#include <array>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace ravelind {

namespace {

using Kind = Strike::Kind;

// In the order of Strike::Kind, because the loops below cast an index straight back to a kind.
constexpr std::array<std::string_view, 3> kind_names{"Absolute", "Atm", "Relative"};

std::string_view name_of(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// The shortest text that reads back as the same double, integral values with ".0".
std::string shortest(double value) {
    std::string text = fmt::format("{}", value);
    // 1.0 formats as "1" and becomes "1.0"; 0.01, 1e+20, nan and inf each hold one of these
    // characters and stay as they are.
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

Result<Strike> Strike::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (ascii_iequals(kind_names[i], text)) return Strike(static_cast<Kind>(i), 0.0);
    return Unexpected(RVError::invalid_value(fmt::format("Unknown strike type: {}", text)));
}

std::string Strike::debug() const {
    if (kind_ == Kind::Atm) return "Atm";
    return fmt::format("{}({})", name_of(kind_), shortest(value_));
}

namespace record {

ReadResult<Strike> Codec<Strike>::read(Source& s) {
    auto tag = read_variant_name(s, "string or map");
    if (!tag) return std::unexpected(std::move(tag).error());
    // Once the tag is read, a payload has to be left on success and on error alike, so those
    // returns go through here.
    auto finish = [&](ReadResult<Strike> result) {
        if (tag->payload) s.leave();
        return result;
    };
    std::optional<Kind> kind;
    // Record names match exactly, unlike from_str, which ignores ASCII case.
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == tag->name) kind = static_cast<Kind>(i);
    if (!kind) return finish(std::unexpected(unknown_variant(s, tag->name, kind_names)));
    if (*kind == Kind::Atm) {
        // Atm may also come with a payload, but only a null one.
        if (tag->payload && s.kind() != ValueKind::Null) return finish(std::unexpected(s.invalid_type("unit variant")));
        return finish(Strike::atm());
    }
    // No payload was entered, so there is nothing to leave and finish is not needed.
    if (!tag->payload)
        return std::unexpected(s.error("invalid type: unit variant, expected newtype variant"));
    auto value = Codec<double>::read(s);
    if (!value) return finish(std::unexpected(std::move(value).error()));
    return finish(*kind == Kind::Absolute ? Strike::absolute(*value) : Strike::relative(*value));
}

void Codec<Strike>::write(Sink& sink, const Strike& strike) {
    if (strike.kind() == Kind::Atm) {
        sink.string("Atm");
        return;
    }
    sink.begin_map();
    sink.key(name_of(strike.kind()));
    sink.number(strike.value());
    sink.end_map();
}

}  // namespace record

}  // namespace ravelind
