#pragma once
// How the market holds a constructed volatility surface: the labelled pillar
// operations pricer states use, and a deep copy for scenario views.

#include <memory>

#include "ad/dual.hpp"
#include "core/elements/shared_element.hpp"
#include "core/pillars.hpp"
#include "utils/error.hpp"

namespace ravelind {

class ADVolatilitySurfaceElement : public Pillars<Dual> {
public:
    // An independent surface of the same content, its numbers off the tape.
    virtual Result<std::unique_ptr<ADVolatilitySurfaceElement>> clone_surface() const = 0;
};

class VolatilitySurfaceElement : public SharedElement<ADVolatilitySurfaceElement> {
public:
    using SharedElement::SharedElement;

    Borrow<ADVolatilitySurfaceElement> surface() const { return get(); }
    BorrowMut<ADVolatilitySurfaceElement> surface_mut() const { return get_mut(); }
};

}  // namespace ravelind
