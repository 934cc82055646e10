#include "instruments/products/basis_swap.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<BasisSwapDecl>;

}  // namespace ravelind::py::products
