#pragma once
// Error-compensated summation (Neumaier) that refuses non-finite totals.

#include "utils/error.hpp"

namespace ravelind {

struct CompensatedSum {
    double sum = 0.0;
    double compensation = 0.0;

    // Leaves the accumulator unchanged on failure.
    Result<void> add(double x);
    double total() const { return sum + compensation; }
};

}  // namespace ravelind
