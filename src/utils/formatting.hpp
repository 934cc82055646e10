#pragma once
// fmt prints every library value that has a text form (a to_string() member).

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ravelind {

template <class T>
concept HasTextForm = requires(const T& value) {
    { value.to_string() } -> std::convertible_to<std::string>;
};

}  // namespace ravelind

template <ravelind::HasTextForm T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const T& value, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
    }
};
