/*
 * Guards access to a shared curve and rebuilds it as a discount curve under another day counter.
 * Borrows of the cell are mapped from the box to the curve inside, so callers never handle the
 * box. Both conversions run one template over the curve's nodes and differ only in whether the
 * factors keep their tape links.
 */
#include "curves/curve_element.hpp"

#include <concepts>

namespace ravelind {

CurveElementHolder::CurveElementHolder(MarketIndex market_index, std::unique_ptr<ADCurveElement> curve)
    : market_index_(std::move(market_index)), curve_(std::move(curve)) {
    // curve and curve_mut dereference the box without a check and rely on this one.
    if (*curve_.borrow() == nullptr) stop("a curve element holder needs a curve");
}

Borrow<ADCurveElement> CurveElementHolder::curve() const {
    return curve_.borrow().map([](const std::unique_ptr<ADCurveElement>& box) -> const ADCurveElement& { return *box; });
}

BorrowMut<ADCurveElement> CurveElementHolder::curve_mut() const {
    return curve_.borrow_mut().map([](std::unique_ptr<ADCurveElement>& box) -> ADCurveElement& { return *box; });
}

namespace {

// The node numbers as they are (Dual) or their values (double).
template <class T>
T as_number(const Dual& factor) {
    // Taking the value alone drops the link to the tape.
    if constexpr (std::same_as<T, double>) return factor.value();
    else return factor;
}

template <class T>
Result<DiscountTermStructure<T>> term_structure(const ADCurveElement& element, DayCounter day_counter) {
    std::optional<CurveNodes<Dual>> nodes = element.nodes();
    // A CompositeTermStructure reports no nodes, so it ends here.
    if (!nodes) return Unexpected(RVError::invalid_value("Curve has no nodes"));
    std::vector<Date> dates;
    std::vector<T> factors;
    // One extra place for the reference date that may be put in front.
    dates.reserve(nodes->size() + 1);
    factors.reserve(nodes->size() + 1);
    // A zero curve built from tenor quotes has its first node after its
    // reference date; discounting starts there from 1.
    const Date reference = element.reference_date();
    // Strictly earlier, so a first node on the reference date is not doubled. An empty node list
    // gets no starting point either.
    if (!nodes->empty() && reference < nodes->front().first) {
        dates.push_back(reference);
        // A constant, so the starting factor has no sensitivity to the pillars.
        factors.push_back(as_number<T>(Dual::constant(nested_constant(1.0))));
    }
    for (const auto& [date, factor] : *nodes) {
        dates.push_back(date);
        factors.push_back(as_number<T>(factor));
    }
    return DiscountTermStructure<T>::make(std::move(dates), std::move(factors), day_counter, Interpolator::LogLinear,
                                          true);
}

}  // namespace

Result<DiscountTermStructure<double>> DiscountCurveElement::to_f64_term_structure(DayCounter day_counter) const {
    // The temporary borrow lasts until the whole expression is done, so the curve stays
    // read-borrowed throughout the conversion.
    return term_structure<double>(*curve(), day_counter);
}

Result<DiscountTermStructure<Dual>> DiscountCurveElement::to_dual_term_structure(DayCounter day_counter) const {
    return term_structure<Dual>(*curve(), day_counter);
}

}  // namespace ravelind
