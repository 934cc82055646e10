#pragma once
// The debug text of an optional value, as messages print it: "Some(ESTR)",
// "Some(Atm)", "Some(0.5)", "None".

#include <concepts>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

// The value's own debug text: `debug()`, else the `debug_name` of an
// enumeration; doubles in their shortest debug form, booleans as true/false,
// lists as "[a, b]".
template <class T>
std::string debug_text_of(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::floating_point<T>) {
        return debug_double_text(value);
    } else if constexpr (requires { value.debug(); }) {
        return value.debug();
    } else if constexpr (std::ranges::range<T> && !std::convertible_to<T, std::string_view>) {
        std::string text = "[";
        for (const auto& item : value) {
            if (text.size() > 1) text += ", ";
            text += debug_text_of(item);
        }
        return text + "]";
    } else {
        return std::string(debug_name(value));
    }
}

template <class T>
std::string optional_debug(const std::optional<T>& value) {
    if (!value) return "None";
    return fmt::format("Some({})", debug_text_of(*value));
}

}  // namespace ravelind
