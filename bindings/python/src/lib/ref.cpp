/*
 * Moves failures between the interpreter's error indicator and `Error` values, and wraps string
 * conversions as `PyResult`. Fetching clears the indicator and restoring consumes the `Error`, so
 * a failure is handed on rather than held in both places. The Python calls here need the
 * interpreter lock.
 */
#include "lib/ref.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#endif

namespace ravelind::py {

#if defined(__SANITIZE_ADDRESS__)
void detail::forget_unwound_frames() {
    static thread_local bool forgotten = false;
    // The flag is set before the work, so a failed attempt is not repeated on this thread.
    if (std::exchange(forgotten, true)) return;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) __asan_unpoison_memory_region(low, size);
    pthread_attr_destroy(&attributes);
}
#endif

Error Error::fetch() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return make(PyExc_SystemError, "native code failed without setting an exception");
    // The value may still be null or a bare argument here; normalizing makes it the exception
    // instance that `restore` takes the type from.
    PyErr_NormalizeException(&type, &value, &traceback);
    // Only the value is kept, so the traceback has to travel on it.
    if (traceback && value) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Error(Ref::steal(value));
}

Error Error::make(PyObject* type, std::string_view message) {
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    // Bytes that are not valid UTF-8 end here, and the decoding error replaces the intended
    // exception.
    if (!text) return fetch();
    PyObject* exception = PyObject_CallOneArg(type, text);
    Py_DECREF(text);
    if (!exception) return fetch();
    return Error(Ref::steal(exception));
}

void Error::restore() && {
    PyObject* exception = exception_.release();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    // PyErr_SetObject took its own reference, so the released one is dropped here.
    Py_DECREF(exception);
}

PyResult<Ref> text(std::string_view value) {
    return checked(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

PyResult<std::string_view> utf8(PyObject* object) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return PyFail(Error::fetch());
    return std::string_view(data, static_cast<std::size_t>(size));
}

PyResult<std::string> str_of(PyObject* object) {
    auto shown = RV_TRY(checked(PyObject_Str(object)));
    auto view = RV_TRY(utf8(shown.get()));
    // Copied because the view points into `shown`, which is released on return.
    return std::string(view);
}

std::string type_name(PyObject* object) {
    auto name = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
    if (!name || !PyUnicode_Check(name->get())) {
        PyErr_Clear();
        return {};
    }
    auto view = utf8(name->get());
    if (!view) return {};
    return std::string(*view);
}

}  // namespace ravelind::py
