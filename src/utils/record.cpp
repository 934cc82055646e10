/*
 * Holds the part of reading that does not depend on the value type: the path kept as the cursor
 * moves, the wording of errors and the decoding of variant names. Entering a value pushes a path
 * segment and leaving pops it, and an error copies the path as it stands, so it must be built
 * before the cursor leaves the failing value. When a variant carries a payload, the name readers
 * return with the cursor inside it, and the caller must leave.
 */
#include "utils/record.hpp"

#include "utils/text.hpp"

#include <cmath>

namespace ravelind::record {

// A point goes only before a key that is not first, so key legs, index 2 and key rate give
// legs[2].rate, and index 0 followed by key rate gives [0].rate.
std::string path_text(std::span<const PathSegment> path) {
    if (path.empty()) return ".";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& seg = path[i];
        if (seg.kind == PathSegment::Kind::Index) {
            out += fmt::format("[{}]", seg.index);
            continue;
        }
        if (i > 0) out += '.';
        out += seg.kind == PathSegment::Kind::Key ? seg.key : std::string("?");
    }
    return out;
}

RVError ReadError::to_rverror() const {
    // A failure of the whole value gets no prefix, where path_text would have put a lone point
    // before the message.
    if (path.empty()) return RVError::deserialization(message);
    return RVError::deserialization(fmt::format("{}: {}", path_text(), message));
}

std::string expected_names(std::span<const std::string_view> names, std::string_view none) {
    switch (names.size()) {
        case 0:
            return std::string(none);
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                out += fmt::format("`{}`", names[i]);
            }
            return out;
        }
    }
}

void Source::enter_item(std::size_t i) {
    path_.push_back({PathSegment::Kind::Index, {}, i});
    do_enter_item(i);
}

void Source::enter_value(std::size_t i, std::string key) {
    path_.push_back({PathSegment::Kind::Key, std::move(key), 0});
    do_enter_value(i);
}

// Every enter needs one leave, on failure too. Without it the cursor would stay on the inner value
// and later errors would carry a stale segment.
void Source::leave() {
    do_leave();
    path_.pop_back();
}

ReadError Source::error(std::string message) const { return error(ReadErrorKind::Message, std::move(message)); }

ReadError Source::error(ReadErrorKind kind, std::string message) const {
    // The path is copied, so the error keeps it after the cursor has moved on.
    return ReadError{kind, std::move(message), path_};
}

// Describes the value under the cursor, so it must be called while the cursor is still on the
// value of the wrong kind.
ReadError Source::invalid_type(std::string_view expected) {
    return error(fmt::format("invalid type: {}, expected {}", describe(), expected));
}

ReadError Source::enum_not_tagged(std::string_view expected) { return invalid_type(expected); }

ReadError Source::enum_map_size(std::size_t size) {
    return error(fmt::format("invalid length {}, expected map with a single key", size));
}

// The count stays out of the text: an empty map and a map of two keys give the same message.
ReadError Source::tagged_map_size(std::size_t) { return error("invalid value: map, expected map with a single key"); }

namespace {

// Floats always show a decimal point, so 1 reads as 1.0 (as integers do not).
std::string float_text(double v) {
    std::string text = fmt::format("{}", v);
    // The finite test keeps inf and nan from gaining a decimal part, and an exponent, as in 1e+30,
    // already marks a float.
    if (std::isfinite(v) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string Source::describe() const {
    switch (kind()) {
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return fmt::format("boolean `{}`", bool_value());
        case ValueKind::Integer: return fmt::format("integer `{}`", integer_text());
        case ValueKind::Float: return fmt::format("floating point `{}`", float_text(float_value()));
        case ValueKind::String: return fmt::format("string {}", debug_quoted(string_value()));
        case ValueKind::Sequence: return "sequence";
        case ValueKind::Map: return "map";
        case ValueKind::Other: break;
    }
    return "unsupported value";
}

ReadResult<VariantName> read_variant_name(Source& s, std::string_view expected) {
    // A bare name leaves the cursor where it is, so the caller has nothing to leave.
    if (s.kind() == ValueKind::String) return VariantName{s.string_value(), false};
    if (s.kind() != ValueKind::Map) return std::unexpected(s.enum_not_tagged(expected));
    if (s.size() != 1) return std::unexpected(s.enum_map_size(s.size()));
    auto key = s.key(0);
    if (!key) return std::unexpected(std::move(key).error());
    // The path takes a copy of the key because the result below moves the original away. The entry
    // is entered before the name is matched, so a caller that refuses the name must still leave.
    s.enter_value(0, *key);
    return VariantName{std::move(*key), true};
}

namespace detail {

ReadResult<Tag> read_tag(Source& s, std::span<const std::string_view> names) {
    std::string name;
    bool payload = false;
    if (s.kind() == ValueKind::String) {
        name = s.string_value();
    } else if (s.kind() != ValueKind::Map) {
        return std::unexpected(s.enum_not_tagged("string or map"));
    } else {
        if (s.size() != 1) return std::unexpected(s.tagged_map_size(s.size()));
        auto key = s.key(0);
        if (!key) return std::unexpected(std::move(key).error());
        name = std::move(*key);
        payload = true;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        // Entered only once the name is known, unlike in read_variant_name: an unknown name fails
        // with the cursor still on the enumeration, and the caller must not leave. With names a, b
        // and c, a map with the one key b gives index 1 and a payload.
        if (payload) s.enter_value(0, name);
        return Tag{i, payload};
    }
    return std::unexpected(unknown_variant(s, name, names));
}

ReadResult<void> read_unit_content(Source& s, TaggedOptions options) {
    // Content is ignored only when both the enumeration and the source allow it; otherwise it must
    // be null. The cursor stays inside the payload for the caller to leave, whatever the outcome.
    if (options.lenient_unit_content && s.lenient_unit_content()) return {};
    if (s.kind() != ValueKind::Null) return std::unexpected(s.invalid_type("unit"));
    return {};
}

}  // namespace detail

ReadError unknown_variant(const Source& s, std::string_view got, std::span<const std::string_view> names) {
    return s.error(fmt::format("unknown variant `{}`, expected {}", got, expected_names(names, "there are no variants")));
}

namespace detail {

// The path is that of the record and not of the field, since no entry has been entered for a
// missing key.
ReadError missing_field(const Source& s, std::string_view name) {
    return s.error(fmt::format("missing field `{}`", name));
}

ReadError duplicate_field(const Source& s, std::string_view name) {
    return s.error(fmt::format("duplicate field `{}`", name));
}

ReadError unknown_field(const Source& s, std::string_view name, std::span<const std::string_view> names) {
    return s.error(fmt::format("unknown field `{}`, expected {}", name, expected_names(names, "there are no fields")));
}

ReadError invalid_length(const Source& s, std::size_t got, std::string_view expected) {
    return s.error(fmt::format("invalid length {}, expected {}", got, expected));
}

}  // namespace detail

}  // namespace ravelind::record
