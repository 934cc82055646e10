#include "instruments/products/fixed_rate_deposit.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FixedRateDepositDecl>;

}  // namespace ravelind::py::products
