#pragma once
// A yield curve interpolating discount factors in time between dated pillars.
//
// The differentiable form is what curve bootstrapping hands the market: it
// carries the labels of the quotes it was solved from, their values and the
// sensitivities of its factors to them, and places the quotes on the tape so
// that one sweep gives a sensitivity per quote.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "curves/ad_curve_element.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

namespace detail {

// A discount factor of the given value tied to the pillar values by one row of
// sensitivities (entries at or below 1e-16 skipped): one tape node whose
// children are a fresh input of the value and the pillar values.
Dual reexpressed_factor(double value, const std::vector<double>& row, const std::vector<Dual>& pillar_values);

}  // namespace detail

template <class T>
class DiscountTermStructure final : public detail::CurveInterface<T, DiscountTermStructure<T>> {
public:
    // Sorts the pillars by date (equal dates keep their order); the earliest
    // date is the reference date and must carry the factor 1 within 1e-12.
    static Result<DiscountTermStructure> make(std::vector<Date> dates, std::vector<T> discount_factors,
                                              DayCounter day_counter, Interpolator interpolator,
                                              bool enable_extrapolation);

    // Builder steps of the differentiable form, in the order bootstrapping
    // calls them: values, labels, sensitivities. Each consumes the curve.
    Result<DiscountTermStructure> with_pillar_values(std::vector<T> values) &&
        requires std::same_as<T, Dual>;
    Result<DiscountTermStructure> with_pillar_labels(std::vector<std::string> labels) &&
        requires std::same_as<T, Dual>;
    DiscountTermStructure with_ift_sensitivities(SensitivityMatrix matrix) &&
        requires std::same_as<T, Dual>;

    Date reference_date() const override { return reference_date_; }
    DayCounter day_counter() const override { return day_counter_; }
    Result<T> discount_factor(const Date& date) const override;
    Result<T> discount_factor_from_time(double t) const override;
    Result<T> forward_rate(const Date& start, const Date& end, Compounding compounding,
                           Frequency frequency) const override;
    Result<T> forward_rate_from_time(double t1, double t2) const override;
    // Always present.
    std::optional<CurveNodes<T>> nodes() const override;

    const std::vector<Date>& dates() const { return dates_; }
    const std::vector<double>& times() const { return times_; }
    const std::vector<T>& discount_factors() const { return discount_factors_; }
    const std::optional<std::vector<T>>& pillar_values() const { return pillar_values_; }
    Interpolator interpolator() const { return interpolator_; }
    bool enable_extrapolation() const { return enable_extrapolation_; }

private:
    friend class detail::CurveInterface<T, DiscountTermStructure>;

    DiscountTermStructure() = default;
    Result<T> interpolated(double t) const;

    PillarList<T> curve_pillars() const
        requires std::same_as<T, Dual>;
    std::vector<std::string> curve_pillar_labels() const
        requires std::same_as<T, Dual>;
    void curve_put_pillars_on_tape()
        requires std::same_as<T, Dual>;
    Result<std::unique_ptr<ADCurveElement>> curve_clone() const
        requires std::same_as<T, Dual>;
    std::shared_ptr<const SensitivityMatrix> curve_ift_sensitivities() const
        requires std::same_as<T, Dual>
    {
        return ift_sensitivities_;
    }

    std::vector<Date> dates_;
    std::vector<double> times_;
    std::vector<T> discount_factors_;
    std::optional<std::vector<std::string>> pillar_labels_;
    std::optional<std::vector<T>> pillar_values_;
    // Shared with copies and never changed once attached.
    std::shared_ptr<const SensitivityMatrix> ift_sensitivities_;
    Date reference_date_;
    Interpolator interpolator_ = Interpolator::LogLinear;
    bool enable_extrapolation_ = false;
    DayCounter day_counter_ = DayCounter::Actual365;
};

extern template class DiscountTermStructure<double>;
extern template class DiscountTermStructure<Dual>;

}  // namespace ravelind
