#pragma once
// The holidays a user added to or removed from a calendar.

#include <cstdint>
#include <unordered_set>

#include "time/date.hpp"

namespace ravelind {

// How an edit treats the opposite set.
enum class EditRule : std::uint8_t {
    // Adding takes the date out of the removed set first, and removing out of
    // the added set, so the last edit wins.
    LastEditWins,
    // Each edit only puts the date in; a date added and removed ends in both
    // sets and is then a holiday.
    PutInOnly,
};

struct HolidayEdits {
    std::unordered_set<Date> added;
    std::unordered_set<Date> removed;

    void add(const Date& d, EditRule rule) {
        if (rule == EditRule::LastEditWins) removed.erase(d);
        added.insert(d);
    }
    void remove(const Date& d, EditRule rule) {
        if (rule == EditRule::LastEditWins) added.erase(d);
        removed.insert(d);
    }

    friend bool operator==(const HolidayEdits&, const HolidayEdits&) = default;
};

}  // namespace ravelind
