#pragma once
// The record layer: how library values are read from and written to plain
// data (JSON values here, Python objects in the Python layer).
//
// A value type says how it is read and written once, by specialising one of
//   RecordTraits<T>  a struct: named fields in order, required or optional,
//                    unknown keys refused or skipped;
//   EnumTraits<E>    an enumeration without data: written as the variant name,
//                    read from the name or from a map with that one key;
//   TextTraits<T>    a value whose record form is its text (dates, periods);
// or, for anything else, Codec<T> directly. Reading goes through the abstract
// cursor `Source` and writing through `Sink`, so every reader and writer is
// generic over those declarations.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace ravelind::record {

// ---------------------------------------------------------------- errors

struct PathSegment {
    enum class Kind : std::uint8_t { Key, Index, Unnamed };
    Kind kind = Kind::Unnamed;
    std::string key;
    std::size_t index = 0;
};

// "." for the value itself; keys joined by points, positions as [i].
std::string path_text(std::span<const PathSegment> path);

// What went wrong while reading. Sources other than JSON report some
// failures in their own terms (the Python reader turns these kinds into
// Python exceptions of the matching class).
enum class ReadErrorKind : std::uint8_t {
    Message,          // a framework message or a record's own failure
    UnsupportedType,  // a source value of a type the reader cannot read
    UnexpectedType,   // a source value of another kind than expected
    NonStringKey,     // a map key that is not text
    EnumNotTagged,    // an enumeration given as neither text nor map
    SequenceLength,   // a fixed-size sequence of the wrong length
    TaggedEnumKeys,   // an enumeration map with other than one key
    CharLength,       // a one-character field given other text
    Foreign,          // a failure raised by the source itself
};

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Message;
    std::string message;
    std::vector<PathSegment> path;

    std::string path_text() const { return record::path_text(path); }
    // A Deserialization error carrying the message, prefixed by the path of
    // the failing value when that is not the value itself.
    RVError to_rverror() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; `none` when the list is empty.
std::string expected_names(std::span<const std::string_view> names, std::string_view none);

// ---------------------------------------------------------------- source

enum class ValueKind : std::uint8_t { Null, Bool, Integer, Float, String, Sequence, Map, Other };

// A cursor on a tree of plain values. The framework inspects the current
// value, enters an item or a map value (which pushes a path segment) and
// leaves it again.
class Source {
public:
    virtual ~Source() = default;

    virtual ValueKind kind() const = 0;
    virtual bool bool_value() const = 0;
    // Integer values; nullopt when the integer does not fit in 64 signed bits.
    virtual std::optional<std::int64_t> int_value() const = 0;
    // Integer values from 0 to 2^64 - 1; nullopt for any other.
    virtual std::optional<std::uint64_t> uint_value() const = 0;
    // The exact text of an Integer value, however large.
    virtual std::string integer_text() const = 0;
    // Integer or Float values as a double.
    virtual double float_value() const = 0;
    virtual std::string string_value() const = 0;
    // Number of items of a Sequence or entries of a Map.
    virtual std::size_t size() const = 0;
    // Key of map entry i.
    virtual ReadResult<std::string> key(std::size_t i) = 0;

    void enter_item(std::size_t i);
    void enter_value(std::size_t i, std::string key);
    void leave();

    // Error builders; a source may report these in its own terms.
    virtual ReadError invalid_type(std::string_view expected);
    virtual ReadError enum_not_tagged(std::string_view expected);
    virtual ReadError enum_map_size(std::size_t size);
    // The same failure for a tagged enumeration (see `TaggedTraits`).
    virtual ReadError tagged_map_size(std::size_t size);
    // Whether this source ignores what a one-key map gives a variant without
    // data, for the tagged enumerations that allow it (Python objects do; JSON
    // wants null).
    virtual bool lenient_unit_content() const { return false; }
    // Description of the current value in "invalid type: {}" messages.
    virtual std::string describe() const;

    ReadError error(std::string message) const;
    ReadError error(ReadErrorKind kind, std::string message) const;
    const std::vector<PathSegment>& path() const { return path_; }

protected:
    virtual void do_enter_item(std::size_t i) = 0;
    virtual void do_enter_value(std::size_t i) = 0;
    virtual void do_leave() = 0;

private:
    std::vector<PathSegment> path_;
};

// ---------------------------------------------------------------- sink

class Sink {
public:
    virtual ~Sink() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void unsigned_integer(std::uint64_t value) = 0;
    virtual void number(double value) = 0;
    virtual void string(std::string_view value) = 0;
    virtual void begin_sequence() = 0;
    virtual void end_sequence() = 0;
    virtual void begin_map() = 0;
    virtual void key(std::string_view key) = 0;
    virtual void end_map() = 0;
};

// ---------------------------------------------------------------- codecs

template <class T, class Enable = void>
struct Codec;

template <class T>
concept Readable = requires(Source& s) {
    { Codec<T>::read(s) } -> std::same_as<ReadResult<T>>;
};

template <class T>
ReadResult<T> read(Source& source) {
    return Codec<T>::read(source);
}

template <class T>
void write(Sink& sink, const T& value) {
    Codec<T>::write(sink, value);
}

// Reads the value of map entry i (entering and leaving it).
template <class T>
ReadResult<T> read_value(Source& source, std::size_t i, std::string key) {
    source.enter_value(i, std::move(key));
    auto result = Codec<T>::read(source);
    source.leave();
    return result;
}

template <class T>
ReadResult<T> read_item(Source& source, std::size_t i) {
    source.enter_item(i);
    auto result = Codec<T>::read(source);
    source.leave();
    return result;
}

// Serde-style expectation texts of the built-in scalar types.
template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else return "u64";
}

template <>
struct Codec<bool> {
    static ReadResult<bool> read(Source& s) {
        if (s.kind() != ValueKind::Bool) return std::unexpected(s.invalid_type("a boolean"));
        return s.bool_value();
    }
    static void write(Sink& sink, bool v) { sink.boolean(v); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
    static ReadResult<T> read(Source& s) {
        if (s.kind() != ValueKind::Integer) return std::unexpected(s.invalid_type(integer_name<T>()));
        // Unsigned types read the integers above 2^63 - 1 as well.
        const auto v = [&] {
            if constexpr (std::is_unsigned_v<T>) return s.uint_value();
            else return s.int_value();
        }();
        if (!v || !std::in_range<T>(*v))
            return std::unexpected(s.error(
                fmt::format("invalid value: integer `{}`, expected {}", s.integer_text(), integer_name<T>())));
        return static_cast<T>(*v);
    }
    static void write(Sink& sink, T v) {
        if constexpr (std::is_unsigned_v<T>) sink.unsigned_integer(v);
        else sink.integer(v);
    }
};

template <>
struct Codec<double> {
    static ReadResult<double> read(Source& s) {
        if (s.kind() != ValueKind::Integer && s.kind() != ValueKind::Float)
            return std::unexpected(s.invalid_type("f64"));
        return s.float_value();
    }
    static void write(Sink& sink, double v) { sink.number(v); }
};

template <>
struct Codec<std::string> {
    static ReadResult<std::string> read(Source& s) {
        if (s.kind() != ValueKind::String) return std::unexpected(s.invalid_type("a string"));
        return s.string_value();
    }
    static void write(Sink& sink, const std::string& v) { sink.string(v); }
};

template <>
struct Codec<char> {
    static ReadResult<char> read(Source& s) {
        if (s.kind() != ValueKind::String) return std::unexpected(s.invalid_type("a character"));
        auto text = s.string_value();
        if (text.size() != 1)
            return std::unexpected(s.error(ReadErrorKind::CharLength, "expected a str of length 1 for char"));
        return text[0];
    }
    static void write(Sink& sink, char v) { sink.string(std::string_view(&v, 1)); }
};

// Optional values are written as null and read back from it.
template <class T>
struct Codec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(Source& s) {
        if (s.kind() == ValueKind::Null) return std::optional<T>{};
        auto v = Codec<T>::read(s);
        if (!v) return std::unexpected(std::move(v).error());
        return std::optional<T>(std::move(*v));
    }
    static void write(Sink& sink, const std::optional<T>& v) {
        if (v) Codec<T>::write(sink, *v);
        else sink.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(Source& s) {
        if (s.kind() != ValueKind::Sequence) return std::unexpected(s.invalid_type("a sequence"));
        std::vector<T> out;
        const std::size_t n = s.size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto item = read_item<T>(s, i);
            if (!item) return std::unexpected(std::move(item).error());
            out.push_back(std::move(*item));
        }
        return out;
    }
    static void write(Sink& sink, const std::vector<T>& v) {
        sink.begin_sequence();
        for (const auto& item : v) Codec<T>::write(sink, item);
        sink.end_sequence();
    }
};

// Maps are keyed by text, or by any type whose record form is a text.
template <class K>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
    static ReadResult<std::string> from_key(Source&, std::string key) { return key; }
    static std::string to_key(const std::string& key) { return key; }
};

template <class K, class V, class Compare>
struct Codec<std::map<K, V, Compare>> {
    static ReadResult<std::map<K, V, Compare>> read(Source& s) {
        if (s.kind() != ValueKind::Map) return std::unexpected(s.invalid_type("a map"));
        std::map<K, V, Compare> out;
        for (std::size_t i = 0, n = s.size(); i < n; ++i) {
            auto key_text = s.key(i);
            if (!key_text) return std::unexpected(std::move(key_text).error());
            s.enter_value(i, *key_text);
            auto key = KeyCodec<K>::from_key(s, *key_text);
            if (!key) {
                s.leave();
                return std::unexpected(std::move(key).error());
            }
            auto value = Codec<V>::read(s);
            s.leave();
            if (!value) return std::unexpected(std::move(value).error());
            out.insert_or_assign(std::move(*key), std::move(*value));
        }
        return out;
    }
    static void write(Sink& sink, const std::map<K, V, Compare>& m) {
        sink.begin_map();
        for (const auto& [k, v] : m) {
            sink.key(KeyCodec<K>::to_key(k));
            Codec<V>::write(sink, v);
        }
        sink.end_map();
    }
};

// ---------------------------------------------------------------- enumerations

template <class E>
struct EnumVariant {
    std::string_view name;
    E value;
};

// Specialise with: static constexpr std::string_view name; and
// static constexpr std::array<EnumVariant<E>, N> variants (declaration order).
template <class E>
struct EnumTraits;

template <class E>
concept RecordEnum = requires {
    EnumTraits<E>::name;
    EnumTraits<E>::variants;
};

template <RecordEnum E>
constexpr std::array<std::string_view, EnumTraits<E>::variants.size()> variant_names() {
    std::array<std::string_view, EnumTraits<E>::variants.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = EnumTraits<E>::variants[i].name;
    return names;
}

// Reads the variant name of an enumeration given as a bare name or as a map
// with one key. On success with a map, the cursor is left inside the entry's
// value (`payload` true) and the caller must read it and call leave().
struct VariantName {
    std::string name;
    bool payload = false;
};
ReadResult<VariantName> read_variant_name(Source& s, std::string_view expected);

ReadError unknown_variant(const Source& s, std::string_view got, std::span<const std::string_view> names);

// Options of the tagged-enumeration reading: a text names a variant, a
// one-key map names it and carries its content; failures in the terms of
// JSON values ("string or map", "map with a single key", "unit").
struct TaggedOptions {
    // Sources that allow it ignore the content of a variant without data.
    bool lenient_unit_content = false;
};

namespace detail {

struct Tag {
    std::size_t index = 0;
    bool payload = false;  // the cursor is inside the map entry's value
};
// Finds the variant named by a text or a one-key map.
ReadResult<Tag> read_tag(Source& s, std::span<const std::string_view> names);
// Checks the content of a variant without data given as a one-key map.
ReadResult<void> read_unit_content(Source& s, TaggedOptions options);

}  // namespace detail

template <RecordEnum E>
struct Codec<E> {
    static ReadResult<E> read(Source& s) {
        static constexpr auto names = variant_names<E>();
        if constexpr (requires { EnumTraits<E>::tagged; }) {
            auto tag = detail::read_tag(s, names);
            if (!tag) return std::unexpected(std::move(tag).error());
            if (tag->payload) {
                auto content = detail::read_unit_content(s, EnumTraits<E>::tagged);
                s.leave();
                if (!content) return std::unexpected(std::move(content).error());
            }
            return EnumTraits<E>::variants[tag->index].value;
        }
        auto tag = read_variant_name(s, fmt::format("enum {}", EnumTraits<E>::name));
        if (!tag) return std::unexpected(std::move(tag).error());
        std::optional<E> found;
        for (const auto& v : EnumTraits<E>::variants)
            if (v.name == tag->name) found = v.value;
        if (!found) {
            auto err = unknown_variant(s, tag->name, names);
            if (tag->payload) s.leave();
            return std::unexpected(std::move(err));
        }
        if (tag->payload) {
            // A variant without data carries nothing (null) in the map form.
            if (s.kind() != ValueKind::Null) {
                auto err = s.invalid_type("unit variant");
                s.leave();
                return std::unexpected(std::move(err));
            }
            s.leave();
        }
        return *found;
    }
    static void write(Sink& sink, E value) { sink.string(variant_name(value)); }
    static std::string_view variant_name(E value) {
        for (const auto& v : EnumTraits<E>::variants)
            if (v.value == value) return v.name;
        stop("{}: value without a variant name", EnumTraits<E>::name);
    }
};

// The variant name of an enumeration value, as its record form writes it.
template <RecordEnum E>
std::string_view variant_name(E value) {
    return Codec<E>::variant_name(value);
}

// ---------------------------------------------------------------- tagged enumerations

// The content of a variant without data.
struct Unit {
    friend constexpr bool operator==(Unit, Unit) = default;
};

enum class VariantShape : std::uint8_t {
    Unit,     // written as its name
    Newtype,  // one value in its own record form
    Struct,   // a map of named fields, never positional
};

struct TaggedVariant {
    std::string_view name;
    VariantShape shape;
};

// An enumeration whose variants may carry data: written as the variant name
// when it has none, else as a map with one key, the variant name, holding its
// content. Specialise with:
//   static constexpr std::string_view name;
//   using Variant = std::variant<...>;  alternative i is variant i, `Unit` for none
//   static constexpr std::array<TaggedVariant, N> variants;  (declaration order)
//   static const Variant& variant(const T&);  (or a Variant by value)
//   static T make(Variant);
// and optionally static constexpr TaggedOptions options.
template <class T>
struct TaggedTraits;

template <class T>
concept TaggedRecord = requires {
    TaggedTraits<T>::variants;
    typename TaggedTraits<T>::Variant;
};

namespace detail {

template <std::size_t N, class F>
void with_index(std::size_t i, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (void)f.template operator()<I>() : (void)0), ...);
    }(std::make_index_sequence<N>{});
}

}  // namespace detail

template <TaggedRecord T>
struct Codec<T> {
    using Traits = TaggedTraits<T>;
    using Variant = typename Traits::Variant;
    static constexpr std::size_t N = std::variant_size_v<Variant>;
    static_assert(Traits::variants.size() == N, "one declared variant per alternative");

    static constexpr std::array<std::string_view, N> names = [] {
        std::array<std::string_view, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = Traits::variants[i].name;
        return out;
    }();

    static constexpr TaggedOptions options() {
        if constexpr (requires { Traits::options; }) return Traits::options;
        else return {};
    }

    static ReadResult<T> read(Source& s) {
        auto tag = detail::read_tag(s, names);
        if (!tag) return std::unexpected(std::move(tag).error());
        std::optional<ReadResult<T>> out;
        detail::with_index<N>(tag->index, [&]<std::size_t I>() { out.emplace(read_variant<I>(s, tag->payload)); });
        if (tag->payload) s.leave();
        return std::move(*out);
    }

    static void write(Sink& sink, const T& value) {
        const Variant& v = Traits::variant(value);
        detail::with_index<N>(v.index(), [&]<std::size_t I>() {
            if constexpr (Traits::variants[I].shape == VariantShape::Unit) {
                sink.string(Traits::variants[I].name);
            } else {
                sink.begin_map();
                sink.key(Traits::variants[I].name);
                Codec<std::variant_alternative_t<I, Variant>>::write(sink, std::get<I>(v));
                sink.end_map();
            }
        });
    }

private:
    template <std::size_t I>
    static ReadResult<T> read_variant(Source& s, bool payload) {
        using Alt = std::variant_alternative_t<I, Variant>;
        constexpr VariantShape shape = Traits::variants[I].shape;
        static_assert((shape == VariantShape::Unit) == std::is_same_v<Alt, Unit>, "`Unit` exactly for unit variants");
        if constexpr (shape == VariantShape::Unit) {
            if (payload) {
                auto content = detail::read_unit_content(s, options());
                if (!content) return std::unexpected(std::move(content).error());
            }
            return Traits::make(Variant(std::in_place_index<I>));
        } else {
            if (!payload)
                return std::unexpected(s.error(fmt::format("invalid type: unit variant, expected {} variant",
                                                           shape == VariantShape::Struct ? "struct" : "newtype")));
            if constexpr (shape == VariantShape::Struct)
                if (s.kind() != ValueKind::Map)
                    return std::unexpected(
                        s.invalid_type(fmt::format("struct variant {}::{}", Traits::name, Traits::variants[I].name)));
            auto value = Codec<Alt>::read(s);
            if (!value) return std::unexpected(std::move(value).error());
            return Traits::make(Variant(std::in_place_index<I>, std::move(*value)));
        }
    }
};

// ---------------------------------------------------------------- text forms

// Specialise with: static Result<T> parse(std::string_view); static std::string
// text(const T&); and static constexpr std::string_view expected (the
// expectation shown when the value is not a text).
template <class T>
struct TextTraits;

template <class T>
concept TextRecord = requires(std::string_view text, const T& value) {
    { TextTraits<T>::parse(text) } -> std::same_as<Result<T>>;
    { TextTraits<T>::text(value) } -> std::convertible_to<std::string>;
    TextTraits<T>::expected;
};

// A text record's own failure is reported as a message carrying the error's display text.
template <TextRecord T>
ReadResult<T> parse_text(const Source& s, std::string_view text) {
    auto parsed = TextTraits<T>::parse(text);
    if (!parsed) return std::unexpected(s.error(parsed.error().to_string()));
    return std::move(*parsed);
}

template <TextRecord T>
struct Codec<T> {
    static ReadResult<T> read(Source& s) {
        if (s.kind() != ValueKind::String) return std::unexpected(s.invalid_type(TextTraits<T>::expected));
        return parse_text<T>(s, s.string_value());
    }
    static void write(Sink& sink, const T& v) { sink.string(TextTraits<T>::text(v)); }
};

template <TextRecord K>
struct KeyCodec<K> {
    static ReadResult<K> from_key(Source& s, const std::string& key) { return parse_text<K>(s, key); }
    static std::string to_key(const K& key) { return std::string(TextTraits<K>::text(key)); }
};

// ---------------------------------------------------------------- structs

enum class UnknownFields : std::uint8_t { Skip, Refuse };
enum class Presence : std::uint8_t {
    Required,  // missing key fails with "missing field `{}`"
    Optional,  // missing key leaves the default value (std::optional fields: nullopt)
    Defaulted,  // likewise; also when missing from the end of the positional form
};

// Whether a field's second name is listed before or after its own.
enum class AliasListing : std::uint8_t { BeforeName, AfterName };

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    Presence presence;
    // Written only when the optional member holds a value (no null key).
    bool omit_when_absent = false;
    // A second key that reading accepts for the field (writing uses `name`).
    std::string_view alias{};
    // Where the second key stands in the list of accepted keys of messages.
    AliasListing alias_listing = AliasListing::BeforeName;

    constexpr Field also_named(std::string_view second_name, AliasListing listing = AliasListing::BeforeName) const {
        Field f = *this;
        f.alias = second_name;
        f.alias_listing = listing;
        return f;
    }
};

// A field; std::optional members are optional, every other member required.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    constexpr bool is_optional = requires(M m) { m.has_value(); m.reset(); };
    return {name, member, is_optional ? Presence::Optional : Presence::Required};
}

// A field that keeps its default value when the key is missing, or when the
// positional form ends before it.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member) {
    return {name, member, Presence::Defaulted};
}

// An optional field whose key is left out of the written record when absent.
template <class T, class M>
constexpr Field<T, M> omitted_when_absent(std::string_view name, M T::*member) {
    static_assert(requires(M m) { m.has_value(); m.reset(); }, "only optional members can be omitted");
    return {name, member, Presence::Optional, true};
}

// Specialise with: static constexpr std::string_view name; static constexpr
// UnknownFields unknown; static constexpr auto fields = std::tuple{field(...), ...};
template <class T>
struct RecordTraits;

template <class T>
concept RecordStruct = requires {
    RecordTraits<T>::name;
    RecordTraits<T>::fields;
    RecordTraits<T>::unknown;
};

namespace detail {

ReadError missing_field(const Source& s, std::string_view name);
ReadError duplicate_field(const Source& s, std::string_view name);
ReadError unknown_field(const Source& s, std::string_view name, std::span<const std::string_view> names);
ReadError invalid_length(const Source& s, std::size_t got, std::string_view expected);

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;
}

template <class T>
constexpr auto field_names() {
    std::array<std::string_view, field_count<T>()> names{};
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((names[i++] = f.name), ...);
        },
        RecordTraits<T>::fields);
    return names;
}

template <class T>
constexpr std::size_t alias_count() {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + (f.alias.empty() ? 0u : 1u)); },
                      RecordTraits<T>::fields);
}

// Every key reading accepts, a field's second name next to its own (before
// or after, as the field says), and the field each key belongs to.
template <class T>
struct AcceptedKeys {
    std::array<std::string_view, field_count<T>() + alias_count<T>()> keys{};
    std::array<std::size_t, field_count<T>() + alias_count<T>()> field{};
};

template <class T>
constexpr AcceptedKeys<T> accepted_keys() {
    AcceptedKeys<T> out{};
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0, j = 0;
            auto add = [&](const auto& one) {
                const auto put = [&](std::string_view key) {
                    out.keys[i] = key;
                    out.field[i++] = j;
                };
                const bool alias_first = one.alias_listing == AliasListing::BeforeName;
                if (!one.alias.empty() && alias_first) put(one.alias);
                put(one.name);
                if (!one.alias.empty() && !alias_first) put(one.alias);
                ++j;
            };
            (add(f), ...);
        },
        RecordTraits<T>::fields);
    return out;
}

// Reads field number I of T from the current value into out.
template <class T, std::size_t I>
ReadResult<void> read_field(Source& s, T& out) {
    const auto& f = std::get<I>(RecordTraits<T>::fields);
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    auto value = Codec<M>::read(s);
    if (!value) return std::unexpected(std::move(value).error());
    out.*(f.member) = std::move(*value);
    return {};
}

template <class T, std::size_t... I>
ReadResult<void> read_field_by_index(Source& s, T& out, std::size_t index, std::index_sequence<I...>) {
    ReadResult<void> result;
    ((index == I ? (void)(result = read_field<T, I>(s, out)) : (void)0), ...);
    return result;
}

}  // namespace detail

template <RecordStruct T>
struct Codec<T> {
    static constexpr std::size_t N = detail::field_count<T>();
    static constexpr auto names = detail::field_names<T>();
    static constexpr auto accepted = detail::accepted_keys<T>();

    static ReadResult<T> read(Source& s) {
        if (s.kind() == ValueKind::Map) return read_map(s);
        if (s.kind() == ValueKind::Sequence) return read_sequence(s);
        return std::unexpected(s.invalid_type(fmt::format("struct {}", RecordTraits<T>::name)));
    }

    static void write(Sink& sink, const T& value) {
        sink.begin_map();
        std::apply([&](const auto&... f) { (write_field(sink, value, f), ...); }, RecordTraits<T>::fields);
        sink.end_map();
    }

private:
    template <class F>
    static void write_field(Sink& sink, const T& value, const F& f) {
        const auto& member = value.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (requires { member.has_value(); })
            if (f.omit_when_absent && !member.has_value()) return;
        sink.key(f.name);
        Codec<M>::write(sink, member);
    }

    static ReadResult<T> read_map(Source& s) {
        T out{};
        std::array<bool, N> seen{};
        for (std::size_t i = 0, n = s.size(); i < n; ++i) {
            auto key = s.key(i);
            if (!key) return std::unexpected(std::move(key).error());
            std::size_t index = N;
            for (std::size_t j = 0; j < accepted.keys.size(); ++j)
                if (accepted.keys[j] == *key) index = accepted.field[j];
            if (index == N) {
                if (RecordTraits<T>::unknown == UnknownFields::Refuse)
                    return std::unexpected(detail::unknown_field(s, *key, accepted.keys));
                continue;
            }
            // A field given under both its names is a duplicate of the field.
            if (seen[index]) return std::unexpected(detail::duplicate_field(s, names[index]));
            seen[index] = true;
            s.enter_value(i, *key);
            auto r = detail::read_field_by_index(s, out, index, std::make_index_sequence<N>{});
            s.leave();
            if (!r) return std::unexpected(std::move(r).error());
        }
        for (std::size_t j = 0; j < N; ++j)
            if (!seen[j] && presence(j) == Presence::Required)
                return std::unexpected(detail::missing_field(s, names[j]));
        return out;
    }

    // Fields by position, in declaration order.
    static ReadResult<T> read_sequence(Source& s) {
        T out{};
        const std::size_t n = s.size();
        const auto expected = fmt::format("struct {} with {} elements", RecordTraits<T>::name, N);
        for (std::size_t j = 0; j < N; ++j) {
            if (j >= n) {
                // Defaulted fields may be left off the end, and only those.
                for (std::size_t k = j; k < N; ++k)
                    if (presence(k) != Presence::Defaulted)
                        return std::unexpected(detail::invalid_length(s, n, expected));
                break;
            }
            s.enter_item(j);
            auto r = detail::read_field_by_index(s, out, j, std::make_index_sequence<N>{});
            s.leave();
            if (!r) return std::unexpected(std::move(r).error());
        }
        if (n > N) return std::unexpected(detail::invalid_length(s, n, "fewer elements in array"));
        return out;
    }

    static Presence presence(std::size_t index) {
        Presence p = Presence::Required;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((i++ == index ? (void)(p = f.presence) : (void)0), ...); },
                   RecordTraits<T>::fields);
        return p;
    }
};

}  // namespace ravelind::record
