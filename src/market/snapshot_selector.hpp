#pragma once
// How a market is picked from a snapshot archive: an instant, a matching
// rule, and the quote level the rebuilt context reads.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "quotes/level.hpp"
#include "time/date_time.hpp"
#include "utils/record.hpp"

namespace ravelind {

// Exact: the instant itself. Closest: the nearer neighbour, the earlier on a
// tie, a later one too. Previous: the latest at or before, never a later one.
enum class SnapshotSelectionRule : std::uint8_t { Exact, Closest, Previous };

struct SnapshotSelector {
    DateTime timestamp;
    SnapshotSelectionRule rule = SnapshotSelectionRule::Previous;
    Level level = Level::Mid;
};

template <>
struct record::EnumTraits<SnapshotSelectionRule> {
    static constexpr std::string_view name = "SnapshotSelectionRule";
    static constexpr std::array<EnumVariant<SnapshotSelectionRule>, 3> variants{{
        {"Exact", SnapshotSelectionRule::Exact},
        {"Closest", SnapshotSelectionRule::Closest},
        {"Previous", SnapshotSelectionRule::Previous},
    }};
};

template <>
struct record::RecordTraits<SnapshotSelector> {
    static constexpr std::string_view name = "SnapshotSelector";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("timestamp", &SnapshotSelector::timestamp),
        field("rule", &SnapshotSelector::rule),
        field("level", &SnapshotSelector::level),
    };
};

}  // namespace ravelind

template <>
struct fmt::formatter<ravelind::SnapshotSelectionRule> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(ravelind::SnapshotSelectionRule rule, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(ravelind::record::variant_name(rule), ctx);
    }
};
