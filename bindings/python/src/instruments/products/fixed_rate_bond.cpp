#include "instruments/products/fixed_rate_bond.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FixedRateBondDecl>;

}  // namespace ravelind::py::products
