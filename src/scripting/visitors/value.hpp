#pragma once
// The run-time value of the script language.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ad/dual.hpp"

namespace ravelind {

class Value {
public:
    enum class Kind : std::uint8_t { Uninitialized, Bool, Number, String, Array };

    Value() = default;  // uninitialized
    static Value uninitialized() { return Value(); }
    static Value boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
    static Value number(Dual x) { return Value(Storage(std::in_place_index<2>, std::move(x))); }
    static Value string(std::string s) { return Value(Storage(std::in_place_index<3>, std::move(s))); }
    static Value array(std::vector<Value> items) {
        Value v(Storage(std::in_place_index<4>, std::move(items)));
        v.nesting_ = 1;
        for (const Value& item : v.as_array()) v.note_element(item);
        return v;
    }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool is(Kind k) const { return kind() == k; }
    bool is_number() const { return is(Kind::Number); }

    bool as_bool() const { return std::get<1>(storage_); }
    const Dual& as_number() const { return std::get<2>(storage_); }
    Dual& as_number() { return std::get<2>(storage_); }
    const std::string& as_string() const { return std::get<3>(storage_); }
    const std::vector<Value>& as_array() const { return std::get<4>(storage_); }
    // The elements of an array, moved out of the value.
    std::vector<Value> take_array() && { return std::move(std::get<4>(storage_)); }
    // Arrays: how deeply they nest (1 for an array of scalars) and how many
    // elements they hold at every level; 0 for other values.
    std::size_t nesting() const { return nesting_; }
    std::size_t element_count() const { return elements_; }
    // Appends to an array, keeping the counts.
    void append(Value item) {
        note_element(item);
        std::get<4>(storage_).push_back(std::move(item));
    }

    // "a number", "a boolean", "a text", "an array", "nothing": the words of
    // type-mismatch messages.
    static std::string_view described(Kind kind);

private:
    struct Uninit {};
    using Storage = std::variant<Uninit, bool, Dual, std::string, std::vector<Value>>;
    explicit Value(Storage s) : storage_(std::move(s)) {}
    void note_element(const Value& item) {
        nesting_ = std::max(nesting_, item.nesting_ + 1);
        elements_ += 1 + item.elements_;
    }
    Storage storage_;
    std::size_t nesting_ = 0;
    std::size_t elements_ = 0;
};

inline std::string_view Value::described(Kind kind) {
    switch (kind) {
        case Kind::Bool: return "a boolean";
        case Kind::Number: return "a number";
        case Kind::String: return "a text";
        case Kind::Array: return "an array";
        default: return "nothing";
    }
}

}  // namespace ravelind
