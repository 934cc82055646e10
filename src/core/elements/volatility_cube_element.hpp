#pragma once
// How the market holds a constructed volatility cube: the labelled pillar
// operations pricer states use, and a deep copy for scenario views.

#include <memory>

#include "ad/dual.hpp"
#include "core/elements/shared_element.hpp"
#include "core/pillars.hpp"
#include "utils/error.hpp"

namespace ravelind {

class ADVolatilityCubeElement : public Pillars<Dual> {
public:
    // An independent cube of the same content, its numbers off the tape.
    virtual Result<std::unique_ptr<ADVolatilityCubeElement>> clone_cube() const = 0;
};

class VolatilityCubeElement : public SharedElement<ADVolatilityCubeElement> {
public:
    using SharedElement::SharedElement;

    Borrow<ADVolatilityCubeElement> cube() const { return get(); }
    BorrowMut<ADVolatilityCubeElement> cube_mut() const { return get_mut(); }
};

}  // namespace ravelind
