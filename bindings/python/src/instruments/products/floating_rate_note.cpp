#include "instruments/products/floating_rate_note.hpp"

#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

template class ProductClass<FloatingRateNoteDecl>;

}  // namespace ravelind::py::products
