/*
 * Instantiates the leg once each for plain and dual numbers.
 */
#include "instruments/cashflows/leg.hpp"

namespace ravelind {

template class Leg<double>;
template class Leg<Dual>;

}  // namespace ravelind
