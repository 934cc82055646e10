#include "instruments/products/rate_futures.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<RateFuturesDecl>;

}  // namespace ravelind::py::products
