/*
 * Compares the calling thread with the recorded owner and returns a mismatch as an error value,
 * leaving the indicator unset.
 */
#include "lib/thread_binding.hpp"

#include <fmt/format.h>

namespace ravelind::py {

PyResult<void> ThreadBinding::check(std::string_view class_name) const {
    if (std::this_thread::get_id() == owner_) return {};
    return PyFail(Error::make(PyExc_RuntimeError, fmt::format("{} is unsendable, but sent to another thread", class_name)));
}

}  // namespace ravelind::py
