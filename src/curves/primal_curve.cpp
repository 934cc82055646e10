/*
 * Forwards each question to the differentiable element and keeps just the value part of its
 * answer, so code written for plain doubles can read such a curve.
 */
#include "curves/primal_curve.hpp"

namespace ravelind {

namespace {

// Takes the result as an rvalue so that a failure's error is moved out and passed on unchanged.
Result<double> value_of(Result<Dual>&& r) {
    if (!r) return Unexpected(std::move(r).error());
    return r->value();
}

}  // namespace

Result<double> PrimalCurve::discount_factor(const Date& date) const { return value_of(curve_->discount_factor(date)); }

Result<double> PrimalCurve::discount_factor_from_time(double t) const {
    return value_of(curve_->discount_factor_from_time(t));
}

Result<double> PrimalCurve::forward_rate(const Date& start, const Date& end, Compounding compounding,
                                         Frequency frequency) const {
    return value_of(curve_->forward_rate(start, end, compounding, frequency));
}

Result<double> PrimalCurve::forward_rate_from_time(double t1, double t2) const {
    return value_of(curve_->forward_rate_from_time(t1, t2));
}

std::optional<CurveNodes<double>> PrimalCurve::nodes() const {
    std::optional<CurveNodes<Dual>> nodes = curve_->nodes();
    // An element without pillars stays distinct from one with an empty list.
    if (!nodes) return std::nullopt;
    CurveNodes<double> out;
    out.reserve(nodes->size());
    for (const auto& [date, factor] : *nodes) out.emplace_back(date, factor.value());
    return out;
}

}  // namespace ravelind
