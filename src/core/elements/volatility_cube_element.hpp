#pragma once
// How the market holds a constructed volatility cube: lookups by expiry,
// underlying tenor and smile key, the labelled pillar operations pricer
// states use, and a deep copy for scenario views.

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

// A volatility by option expiry, underlying tenor (a swaption's swap) and smile key.
class VolatilityCube {
public:
    virtual ~VolatilityCube() = default;
    virtual Result<Dual> volatility_from_date(const Date& expiry, const Period& tenor, double key) const = 0;
    virtual Result<Dual> volatility_from_period(const Period& expiry, const Period& tenor, double key) const = 0;
    virtual VolatilityType volatility_type() const = 0;
    virtual const MarketIndex& market_index() const = 0;
    virtual Date reference_date() const = 0;
    virtual SmileType smile_type() const = 0;
    // The quote identifiers behind the nodes, in node order; none when never set.
    virtual std::optional<std::vector<std::string>> calibration_instrument_ids() const = 0;
};

class ADVolatilityCubeElement : public VolatilityCube, public Pillars<Dual> {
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
