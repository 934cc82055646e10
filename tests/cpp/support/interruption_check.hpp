#pragma once
// A stand-in for the embedding program's interruption check: it counts how
// often it was asked and says stop from its n-th question on (never when n
// is 0).

#include <cstddef>

#include "utils/interruption.hpp"

namespace ravelind::interruption_testing {

class CountingCheck final : public InterruptionCheck {
public:
    explicit CountingCheck(std::size_t stop_from = 0) : stop_from_(stop_from) {}
    bool stop_requested() override { return ++asked_ >= stop_from_ && stop_from_ != 0; }
    std::size_t asked() const { return asked_; }

private:
    std::size_t stop_from_;
    std::size_t asked_ = 0;
};

}  // namespace ravelind::interruption_testing
