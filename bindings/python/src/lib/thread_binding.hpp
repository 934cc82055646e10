#pragma once
// Objects of some classes belong to the thread that created them: they keep
// that thread and refuse every entry from another one.

#include <string_view>
#include <thread>

#include "lib/type_builder.hpp"

namespace ravelind::py {

class ThreadBinding {
public:
    // Bound to the calling thread.
    ThreadBinding() : owner_(std::this_thread::get_id()) {}

    // RuntimeError "{class_name} is unsendable, but sent to another thread"
    // on any thread but the creating one.
    PyResult<void> check(std::string_view class_name) const;

private:
    std::thread::id owner_;
};

// Entries of a bound class. `Owner::check(self)` runs before the body;
// Owner is the class's own declaration (its binding and its name).
template <class Owner, MethodBody Body>
PyResult<Ref> bound_method_body(PyObject* self, PyObject* args, PyObject* kwargs) {
    RV_CHECK(Owner::check(self));
    return Body(self, args, kwargs);
}

template <class Owner, GetterBody Body>
PyResult<Ref> bound_getter_body(PyObject* self) {
    RV_CHECK(Owner::check(self));
    return Body(self);
}

template <class Owner, MethodBody Body>
constexpr PyMethodDef bound_method(const char* name, const char* doc, int flags = 0) {
    return method<&bound_method_body<Owner, Body>>(name, doc, flags);
}

template <class Owner, GetterBody Body>
constexpr PyGetSetDef bound_getter(const char* name, const char* doc) {
    return getter<&bound_getter_body<Owner, Body>>(name, doc);
}

}  // namespace ravelind::py
