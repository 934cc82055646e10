#pragma once
// What one evaluation is asked for.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "utils/error.hpp"

namespace ravelind {

class Request {
public:
    enum class Kind : std::uint8_t {
        Value,
        YieldToMaturity,
        ModifiedDuration,
        ZSpread,
        OAS,
        Sensitivities,
        Cashflows,
        FairRate,
    };

    // A request without data; FairRate is made by `fair_rate`.
    static Request of(Kind kind);
    // The fair rate of one target (its meaning belongs to the pricer).
    static constexpr Request fair_rate(std::uint64_t target) { return Request(Kind::FairRate, target); }

    constexpr Kind kind() const { return kind_; }
    // The target of a FairRate request; nothing for every other kind.
    constexpr std::optional<std::uint64_t> target() const {
        return kind_ == Kind::FairRate ? std::optional<std::uint64_t>(target_) : std::nullopt;
    }

    // The variant name; "FairRate(1)" for a fair-rate request.
    std::string debug() const;

    // At most one FairRate request per evaluation.
    static Result<void> validate(std::span<const Request> requests);

    friend constexpr bool operator==(const Request&, const Request&) = default;

private:
    constexpr Request(Kind kind, std::uint64_t target) : kind_(kind), target_(target) {}
    Kind kind_;
    std::uint64_t target_;  // zero unless FairRate
};

std::string_view kind_name(Request::Kind kind);

}  // namespace ravelind

template <>
struct std::hash<ravelind::Request> {
    std::size_t operator()(const ravelind::Request& r) const noexcept {
        const std::size_t k = static_cast<std::size_t>(r.kind());
        return k * 0x9E3779B97F4A7C15ull ^ std::hash<std::uint64_t>{}(r.target().value_or(0));
    }
};
