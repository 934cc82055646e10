/*
 * Sizes a Monte Carlo run with products that saturate instead of wrapping, so that an overflow
 * does not pass for a small run.
 */
#include "models/simulated_answers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/integer.hpp"

namespace ravelind {

std::uint64_t SimulatedAnswers::count() const {
    // 1000 paths, 0 dates and 3 requests count as 3000.
    return saturating_mul(saturating_mul(paths, std::max<std::uint64_t>(dates, 1)),
                          std::max<std::uint64_t>(requests, 1));
}

Result<void> SimulatedAnswers::check(std::string_view run, std::uint64_t bound) const {
    if (count() <= bound) return {};
    return invalid_value_failure(fmt::format(
        "{} of {} paths x {} dates x {} requests exceeds the bound of {} answers, counted with at least one date and "
        "one request",
        run, paths, dates, requests, bound));
}

}  // namespace ravelind
