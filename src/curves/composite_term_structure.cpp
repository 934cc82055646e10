/*
 * Multiplies the discount factors of a spread curve (first) and a base curve (second), and derives
 * forward rates from that product. Dates and day counting come from the base alone, so the two
 * curves have to agree on them beforehand. Pillar operations are passed on to both components,
 * base before spread, and a failure in either component's discounting or copying is returned to
 * the caller.
 */
#include "curves/composite_term_structure.hpp"

#include <cmath>

#include "rates/interest_rate.hpp"

namespace ravelind {

namespace {

// A component, whether held boxed or by value.
template <class C>
decltype(auto) component(const C& c) {
    // Anything that can be dereferenced counts as boxed, and the box must not be null. The
    // parentheses in the other branch make decltype(auto) return a reference instead of a copy.
    if constexpr (requires { *c; })
        return *c;
    else
        return (c);
}
// The mutable overload lets curve_put_pillars_on_tape change a component held by value.
template <class C>
decltype(auto) component(C& c) {
    if constexpr (requires { *c; })
        return *c;
    else
        return (c);
}

}  // namespace

// Reads the date from second_, not from the moved-from parameter; this relies on second_ being
// declared before reference_date_.
template <class T, class C>
CompositeTermStructure<T, C>::CompositeTermStructure(C first, C second)
    : first_(std::move(first)), second_(std::move(second)), reference_date_(component(second_).reference_date()) {}

template <class T, class C>
CompositeTermStructure<T, C> CompositeTermStructure<T, C>::from_curves(C first, C second) {
    return CompositeTermStructure(std::move(first), std::move(second));
}

template <class T, class C>
DayCounter CompositeTermStructure<T, C>::day_counter() const {
    return component(second_).day_counter();
}

template <class T, class C>
Result<T> CompositeTermStructure<T, C>::discount_factor(const Date& date) const {
    // Factors of 0.98 and 0.95 give 0.931.
    const T f1 = RV_TRY(component(first_).discount_factor(date));
    const T f2 = RV_TRY(component(second_).discount_factor(date));
    return T(f1 * f2);
}

template <class T, class C>
Result<T> CompositeTermStructure<T, C>::discount_factor_from_time(double t) const {
    const T f1 = RV_TRY(component(first_).discount_factor_from_time(t));
    const T f2 = RV_TRY(component(second_).discount_factor_from_time(t));
    return T(f1 * f2);
}

template <class T, class C>
Result<T> CompositeTermStructure<T, C>::forward_rate(const Date& start, const Date& end, Compounding compounding,
                                                     Frequency frequency) const {
    const T f_start = RV_TRY(discount_factor(start));
    const T f_end = RV_TRY(discount_factor(end));
    // The growth of one unit from start to end, which implied_rate turns into a rate under the
    // requested compounding.
    const T ratio = f_start / f_end;
    const DayCounter dc = day_counter();
    const double tau = year_fraction(dc, start, end);
    InterestRate<T> rate = RV_TRY(InterestRate<T>::implied_rate(ratio, dc, compounding, frequency, tau));
    // A member of a local is not moved implicitly, hence the explicit move.
    return std::move(rate.rate);
}

template <class T, class C>
Result<T> CompositeTermStructure<T, C>::forward_rate_from_time(double t1, double t2) const {
    const T f1 = RV_TRY(discount_factor_from_time(t1));
    double end = t2;
    double period = t2 - t1;
    // Times that coincide would divide by zero, so the rate is taken over a short step instead: t1
    // = t2 = 1 reads the curve at 1 and 1.000001.
    if (std::abs(t2 - t1) < 1e-10) {
        end = t1 + 1e-6;
        period = 1e-6;
    }
    const T f2 = RV_TRY(discount_factor_from_time(end));
    // A simple rate: factors 0.98 and 0.96 half a year apart give (0.98 / 0.96 - 1) / 0.5, about
    // 0.0417.
    return T((f1 / f2 - 1.0) / period);
}

template <class T, class C>
PillarList<T> CompositeTermStructure<T, C>::curve_pillars() const {
    PillarList<T> out = component(second_).pillars();
    PillarList<T> spread = component(first_).pillars();
    out.insert(out.end(), std::make_move_iterator(spread.begin()), std::make_move_iterator(spread.end()));
    return out;
}

template <class T, class C>
std::vector<std::string> CompositeTermStructure<T, C>::curve_pillar_labels() const {
    // Has to keep the order of curve_pillars, so that labels and pillars run in parallel.
    std::vector<std::string> out = component(second_).pillar_labels();
    std::vector<std::string> spread = component(first_).pillar_labels();
    out.insert(out.end(), std::make_move_iterator(spread.begin()), std::make_move_iterator(spread.end()));
    return out;
}

template <class T, class C>
void CompositeTermStructure<T, C>::curve_put_pillars_on_tape() {
    component(second_).put_pillars_on_tape();
    component(first_).put_pillars_on_tape();
}

template <class T, class C>
Result<std::unique_ptr<ADCurveElement>> CompositeTermStructure<T, C>::curve_clone() const {
    C first = RV_TRY(component(first_).clone_curve());
    C second = RV_TRY(component(second_).clone_curve());
    // Uses new because make_unique cannot reach the private constructor.
    return std::unique_ptr<ADCurveElement>(new CompositeTermStructure(std::move(first), std::move(second)));
}

// The member templates are defined in this file, so another combination of number and component
// type needs its own instantiation here.
template class CompositeTermStructure<Dual, std::unique_ptr<ADCurveElement>>;

}  // namespace ravelind
