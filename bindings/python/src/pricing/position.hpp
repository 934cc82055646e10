#pragma once
// The position a `Trade` holds in its instrument, as the product builders
// read it: each product reads only the fields that concern it.

#include <optional>

#include "core/side.hpp"
#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "lib/ref.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"

namespace ravelind::py {

struct Position {
    // The product object; the builders never read it.
    Ref instrument;
    Date trade_date;
    Side side = Side::LongReceive;
    // Absent: the product's own notional applies.
    std::optional<double> notional;
    std::optional<double> domestic_notional;
    std::optional<double> foreign_notional;
    double num_contracts = 1.0;
    std::optional<BondPricingAnchor> pricing_anchor;
    std::optional<Date> settlement_date;
    std::optional<DayCounter> spread_day_counter;

    // The trade's notional when it carries one, else the product's own.
    double effective_notional(double own) const { return notional.value_or(own); }
    // The same for each leg of a product with two notionals; `notional` is not read.
    double effective_domestic_notional(double own) const { return domestic_notional.value_or(own); }
    double effective_foreign_notional(double own) const { return foreign_notional.value_or(own); }
};

}  // namespace ravelind::py
