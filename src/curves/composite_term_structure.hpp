#pragma once
// A curve whose discount factor is the product of two others': a spread curve
// over a base curve. It has no pillars of its own; its pillars are the base's
// followed by the spread's.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ad/dual.hpp"
#include "curves/ad_curve_element.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "utils/error.hpp"

namespace ravelind {

// C is the component type; the market uses boxed curve elements.
template <class T, class C>
class CompositeTermStructure final : public detail::CurveInterface<T, CompositeTermStructure<T, C>> {
public:
    // Bootstrapping passes the spread curve first and the base curve second,
    // having checked that they share a reference date and a day counter.
    static CompositeTermStructure from_curves(C first, C second);

    const C& first() const { return first_; }
    const C& second() const { return second_; }

    Date reference_date() const override { return reference_date_; }
    // The second component's.
    DayCounter day_counter() const override;
    Result<T> discount_factor(const Date& date) const override;
    Result<T> discount_factor_from_time(double t) const override;
    Result<T> forward_rate(const Date& start, const Date& end, Compounding compounding,
                           Frequency frequency) const override;
    Result<T> forward_rate_from_time(double t1, double t2) const override;
    // Always none.
    std::optional<CurveNodes<T>> nodes() const override { return std::nullopt; }

private:
    friend class detail::CurveInterface<T, CompositeTermStructure>;

    CompositeTermStructure(C first, C second);

    PillarList<T> curve_pillars() const;
    std::vector<std::string> curve_pillar_labels() const;
    void curve_put_pillars_on_tape();
    Result<std::unique_ptr<ADCurveElement>> curve_clone() const;

    C first_;
    C second_;
    Date reference_date_;
};

extern template class CompositeTermStructure<Dual, std::unique_ptr<ADCurveElement>>;

}  // namespace ravelind
