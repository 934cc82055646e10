#pragma once
// Deterministic volatility functions of time (in years): a constant, or a
// piecewise-constant schedule.

#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace ravelind {

class TimeDependentVolatility {
public:
    virtual ~TimeDependentVolatility() = default;
    virtual Result<double> vol(double time) const = 0;
    // The root mean square of the volatility over [t0, t1], sqrt of the
    // integral of vol^2 over the interval divided by its length: the one
    // volatility that carries the interval's whole variance.
    virtual Result<double> rms_vol(double t0, double t1) const = 0;
};

class ConstantVolatility final : public TimeDependentVolatility {
public:
    explicit ConstantVolatility(double volatility) : volatility_(volatility) {}
    Result<double> vol(double) const override { return volatility_; }
    Result<double> rms_vol(double, double) const override { return volatility_; }
    double volatility() const { return volatility_; }

private:
    double volatility_;
};

// (start time, volatility) pairs: each volatility applies from its start up
// to the next start, the last one beyond, the first one before its start.
class PiecewiseConstantVolatility final : public TimeDependentVolatility {
public:
    using Schedule = std::vector<std::pair<double, double>>;

    // InvalidValue "PiecewiseConstantVolatility: schedule cannot be empty" and
    // "PiecewiseConstantVolatility: schedule times must be strictly increasing".
    static Result<PiecewiseConstantVolatility> make(Schedule schedule);

    // The volatility of the last piece starting at or before the time; the
    // first one below the first start or for a NaN time.
    Result<double> vol(double time) const override;
    // An interval inside one piece gives that piece's volatility itself.
    Result<double> rms_vol(double t0, double t1) const override;
    const Schedule& schedule() const { return schedule_; }

private:
    explicit PiecewiseConstantVolatility(Schedule schedule) : schedule_(std::move(schedule)) {}
    Schedule schedule_;
};

}  // namespace ravelind
