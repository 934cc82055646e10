#include "models/brownian_motion.hpp"

#include "models/black_formulas.hpp"

namespace ravelind {

Result<Dual> BrownianMotion::closed_form_price(const Dual& forward, const Dual& volatility, bool call, double strike,
                                               double time) {
    return call ? black_call_ad(forward, volatility, strike, time) : black_put_ad(forward, volatility, strike, time);
}

}  // namespace ravelind
