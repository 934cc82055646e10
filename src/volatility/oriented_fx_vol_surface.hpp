#pragma once
// An FX volatility surface seen from either side of its pair. A surface of
// USDEUR read for EURUSD is the same smile with the strike inverted: a
// EURUSD strike K is the USDEUR strike 1/K, at the same volatility.

#include "core/elements/volatility_surface_element.hpp"

namespace ravelind {

class OrientedFxVolSurface {
public:
    // `inverted`: the surface was found under the reversed pair. The element
    // must outlive this view.
    OrientedFxVolSurface(const VolatilitySurfaceElement& element, bool inverted)
        : element_(&element), inverted_(inverted) {}

    // The surface's volatility at the expiry and the strike, or 1/strike when inverted.
    Result<Dual> volatility_from_date(const Date& expiry, double strike) const {
        const double key = inverted_ ? 1.0 / strike : strike;
        return element_->surface()->volatility_from_date(expiry, key);
    }

    const VolatilitySurfaceElement& element() const { return *element_; }
    bool inverted() const { return inverted_; }

private:
    const VolatilitySurfaceElement* element_;
    bool inverted_;
};

}  // namespace ravelind
