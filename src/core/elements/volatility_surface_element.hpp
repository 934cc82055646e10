#pragma once
// How the market holds a constructed volatility surface: lookups by expiry
// and smile key, the labelled pillar operations pricer states use, and a deep
// copy for scenario views.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/shared_element.hpp"
#include "core/pillars.hpp"
#include "core/smile_type.hpp"
#include "core/volatility_type.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"

namespace ravelind {

// A volatility by option expiry and smile key (the strike axis of Strike smiles).
class VolatilitySurface {
public:
    virtual ~VolatilitySurface() = default;
    virtual Result<Dual> volatility_from_date(const Date& expiry, double key) const = 0;
    virtual Result<Dual> volatility_from_period(const Period& expiry, double key) const = 0;
    virtual VolatilityType volatility_type() const = 0;
    virtual const MarketIndex& market_index() const = 0;
    virtual Date reference_date() const = 0;
    virtual SmileType smile_type() const = 0;
    // The quote identifiers behind the nodes, in node order; none when never set.
    virtual std::optional<std::vector<std::string>> calibration_instrument_ids() const = 0;
};

class ADVolatilitySurfaceElement : public VolatilitySurface, public Pillars<Dual> {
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
