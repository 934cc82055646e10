#pragma once
// What a Monte Carlo run answers, known before it starts: paths x dates x
// requests, the count its time grows with and the bound it is refused at.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"

namespace ravelind {

struct SimulatedAnswers {
    std::uint64_t paths = 0;
    std::uint64_t dates = 0;
    std::uint64_t requests = 0;

    // Dates and requests each count at least once: a path is drawn and
    // stepped even when it has nothing to answer.
    std::uint64_t count() const;
    // InvalidValue naming `run`, the sizes and the bound when the count exceeds it.
    Result<void> check(std::string_view run, std::uint64_t bound) const;
};

}  // namespace ravelind
