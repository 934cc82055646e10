#pragma once
// The plain-number view of a differentiable curve element: each answer is the
// value part of the element's. The element still records while the tape does.

#include "curves/ad_curve_element.hpp"
#include "curves/interest_rates_term_structure.hpp"

namespace ravelind {

class PrimalCurve final : public InterestRatesTermStructure<double> {
public:
    // The element must outlive the view (the caller holds a read borrow of it).
    explicit PrimalCurve(const ADCurveElement& curve) : curve_(&curve) {}

    Date reference_date() const override { return curve_->reference_date(); }
    DayCounter day_counter() const override { return curve_->day_counter(); }
    Result<double> discount_factor(const Date& date) const override;
    Result<double> discount_factor_from_time(double t) const override;
    Result<double> forward_rate(const Date& start, const Date& end, Compounding compounding,
                                Frequency frequency) const override;
    Result<double> forward_rate_from_time(double t1, double t2) const override;
    std::optional<CurveNodes<double>> nodes() const override;

private:
    const ADCurveElement* curve_;
};

}  // namespace ravelind
