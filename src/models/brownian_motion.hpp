#pragma once
// Brownian motion of a forward's logarithm: the lognormal (Black) model.
// Here its European closed form; paths come with the simulations.

#include "ad/dual.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct BrownianMotion {
    // The undiscounted Black call when `call` is set, else the put, with
    // their refusals ("strike must be positive" first).
    static Result<Dual> closed_form_price(const Dual& forward, const Dual& volatility, bool call, double strike,
                                          double time);
};

}  // namespace ravelind
