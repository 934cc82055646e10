#pragma once
// JSON reader and writer of the record layer, on nlohmann-json. Objects keep
// their key order, so records are written in the order of their declaration.

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/record.hpp"

namespace ravelind {

using Json = nlohmann::ordered_json;

namespace record {

class JsonSource final : public Source {
public:
    explicit JsonSource(const Json& root) : stack_{&root} {}

    ValueKind kind() const override;
    bool bool_value() const override;
    std::optional<std::int64_t> int_value() const override;
    std::optional<std::uint64_t> uint_value() const override;
    std::string integer_text() const override;
    double float_value() const override;
    std::string string_value() const override;
    std::size_t size() const override;
    ReadResult<std::string> key(std::size_t i) override;

protected:
    void do_enter_item(std::size_t i) override;
    void do_enter_value(std::size_t i) override;
    void do_leave() override;

private:
    const Json& current() const { return *stack_.back(); }
    std::vector<const Json*> stack_;
};

class JsonSink final : public Sink {
public:
    JsonSink() = default;
    // Refusing: a number that is not finite is noted with its path (the
    // first one only) instead of being written as null.
    explicit JsonSink(bool refuse_non_finite) : refuse_non_finite_(refuse_non_finite) {}

    void null() override;
    void boolean(bool value) override;
    void integer(std::int64_t value) override;
    void unsigned_integer(std::uint64_t value) override;
    // Numbers that are not finite are written as null.
    void number(double value) override;
    void string(std::string_view value) override;
    void begin_sequence() override;
    void end_sequence() override;
    void begin_map() override;
    void key(std::string_view key) override;
    void end_map() override;

    Json take() { return std::move(root_); }
    // The first refused number: its text and path.
    const std::optional<std::pair<std::string, std::string>>& non_finite() const { return non_finite_; }

private:
    void put(Json value);
    std::string current_path() const;
    bool refuse_non_finite_ = false;
    std::optional<std::pair<std::string, std::string>> non_finite_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::string> keys_;
};

// Parses JSON text; a syntax error is a Deserialization error.
Result<Json> parse_json(std::string_view text);

template <class T>
ReadResult<T> read_json(const Json& value) {
    JsonSource source(value);
    return Codec<T>::read(source);
}

}  // namespace record

template <class T>
Result<T> from_json(const Json& value) {
    auto result = record::read_json<T>(value);
    if (!result) return std::unexpected(result.error().to_rverror());
    return std::move(*result);
}

template <class T>
Result<T> from_json_text(std::string_view text) {
    auto value = RV_TRY(record::parse_json(text));
    return from_json<T>(value);
}

template <class T>
Json to_json(const T& value) {
    record::JsonSink sink;
    record::Codec<T>::write(sink, value);
    return sink.take();
}

// The JSON form of a value that must read back the same: a number that is
// not finite (which JSON cannot hold) is a Serialization error naming its
// path instead of a null.
template <class T>
Result<Json> to_json_finite(const T& value) {
    record::JsonSink sink(true);
    record::Codec<T>::write(sink, value);
    if (const auto& refused = sink.non_finite())
        return Unexpected(RVError::serialization(
            fmt::format("the number {} at {} cannot be written as JSON", refused->first, refused->second)));
    return sink.take();
}

// Compact text, or indented by `indent` blanks when indent >= 0.
template <class T>
std::string to_json_text(const T& value, int indent = -1) {
    return to_json(value).dump(indent);
}

}  // namespace ravelind
