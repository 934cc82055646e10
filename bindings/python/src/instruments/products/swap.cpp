#include "instruments/products/swap.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<SwapDecl>;

}  // namespace ravelind::py::products
