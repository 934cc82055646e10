/*
 * Lets the record codecs read plain Python data and build it. PySource keeps a stack of frames:
 * the constructor pushes the root, entering an item or value pushes its frame, leaving pops it,
 * and the value readers look at the top one. A Python failure on the way is stored while the
 * reader sees an unsupported value or a foreign error; the take_ methods then hand out the
 * exception. PySink attaches each value to the innermost open container and holds its first
 * failure until take().
 */
#include "common/py_record.hpp"

#include <cmath>

#include <fmt/format.h>

namespace ravelind::py {

using record::ReadError;
using record::ReadErrorKind;
using record::ValueKind;

namespace {

// Field names of a dataclass instance, in declaration order; nullopt when the
// object is no dataclass instance.
std::optional<std::vector<Ref>> dataclass_fields(PyObject* object) {
    // A dataclass itself has `__dataclass_fields__` too, so types are ruled out first. Failures
    // also give nullopt, and frame_for then treats the object as unsupported.
    if (PyType_Check(object) || !PyObject_HasAttrString(object, "__dataclass_fields__")) return std::nullopt;
    auto module = checked(PyImport_ImportModule("dataclasses"));
    if (!module) return std::nullopt;
    auto fields = checked(PyObject_CallMethod(module->get(), "fields", "O", object));
    if (!fields) return std::nullopt;
    auto items = checked(PySequence_Fast(fields->get(), "fields"));
    if (!items) return std::nullopt;
    std::vector<Ref> names;
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(items->get()); i < n; ++i) {
        auto name = checked(PyObject_GetAttrString(PySequence_Fast_GET_ITEM(items->get(), i), "name"));
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace

PySource::Frame PySource::unsupported(PyObject* object) {
    Frame frame;
    frame.object = Ref::borrow(object);
    return frame;
}

PySource::PySource(PyObject* root, Normalizer normalize) : normalize_(normalize) {
    auto frame = frame_for(root, true);
    if (!frame) {
        normalization_failure_ = std::move(frame).error();
        frame = unsupported(root);
    }
    stack_.push_back(std::move(*frame));
}

// Reading may stop part-way, so frames still entered are left here to balance their recursion
// guards. The root was never guarded.
PySource::~PySource() {
    while (stack_.size() > 1) do_leave();
}

// Sorts the value by kind and takes references to the children of a list, tuple or dict up front,
// so Python code run later may change the container without upsetting the walk. bool is tested
// before int because it is a subclass of int: True would otherwise read as an Integer.
PyResult<PySource::Frame> PySource::frame_for(PyObject* given, bool normalize) const {
    Frame frame;
    frame.object = normalize ? RV_TRY(normalize_(given)) : Ref::borrow(given);
    frame.normalize_children = normalize;
    PyObject* object = frame.object.get();
    if (object == Py_None) {
        frame.kind = ValueKind::Null;
    } else if (PyBool_Check(object)) {
        frame.kind = ValueKind::Bool;
    } else if (PyLong_Check(object)) {
        frame.kind = ValueKind::Integer;
    } else if (PyFloat_Check(object)) {
        frame.kind = ValueKind::Float;
    } else if (PyUnicode_Check(object)) {
        frame.kind = ValueKind::String;
    } else if (PyList_Check(object) || PyTuple_Check(object)) {
        frame.kind = ValueKind::Sequence;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(object);
        for (Py_ssize_t i = 0; i < n; ++i) frame.items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(object, i)));
    } else if (PyDict_Check(object)) {
        frame.kind = ValueKind::Map;
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(object, &position, &key, &value))
            frame.entries.emplace_back(Ref::borrow(key), Ref::borrow(value));
    } else if (auto fields = dataclass_fields(object)) {
        frame.kind = ValueKind::Map;
        frame.dataclass = true;
        frame.normalize_children = false;
        for (auto& name : *fields) frame.entries.emplace_back(std::move(name), Ref());
    } else {
        PyErr_Clear();
        frame.kind = ValueKind::Other;
    }
    return frame;
}

void PySource::enter(PyObject* object) {
    // The reader follows the input as deep as it nests: a self-containing
    // value ends in RecursionError, not in a C stack overflow.
    const bool normalize = top().normalize_children;
    if (Py_EnterRecursiveCall(record_recursion_where)) {
        // The failed call did not raise the recursion count, so this frame stays unguarded and
        // do_leave skips the matching release.
        Error failure = Error::fetch();
        if (!normalization_failure_) normalization_failure_ = std::move(failure);
        stack_.push_back(unsupported(object));
        return;
    }
    auto frame = frame_for(object, normalize);
    if (!frame) {
        if (!normalization_failure_) normalization_failure_ = std::move(frame).error();
        frame = unsupported(object);
    }
    // Set after the possible replacement by unsupported(), since the count was raised in either
    // case and do_leave must lower it.
    frame->guarded = true;
    stack_.push_back(std::move(*frame));
}

// Walks from the root, not from the current frame, and normalises each value as enter does. For
// the path "legs", 2 it finds the dict entry "legs", then the third list item; a list of two gives
// an empty Ref because 2 >= 2. A dataclass can be the result but not a step on the way.
Ref PySource::object_at(std::span<const record::PathSegment> path) {
    std::optional<Frame> walked;
    const Frame* current = &stack_.front();
    for (const auto& segment : path) {
        if (current->dataclass) return {};
        Ref next;
        if (segment.kind == record::PathSegment::Kind::Index) {
            if (current->kind != ValueKind::Sequence || segment.index >= current->items.size()) return {};
            next = current->items[segment.index];
        } else if (segment.kind == record::PathSegment::Kind::Key && current->kind == ValueKind::Map) {
            for (const auto& [key, value] : current->entries) {
                auto view = utf8(key.get());
                if (view && *view == segment.key) {
                    next = value;
                    break;
                }
            }
        }
        PyErr_Clear();
        if (!next) return {};
        auto frame = frame_for(next.get(), current->normalize_children);
        if (!frame) return {};
        walked = std::move(*frame);
        current = &*walked;
    }
    return current->object;
}

ValueKind PySource::kind() const { return top().kind; }

bool PySource::bool_value() const { return top().object.get() == Py_True; }

// Failure shows in two ways: an int such as 2**63 sets `overflow` without an exception, while -1
// is also the error return and counts as one only with an exception pending. A real -1 is
// returned.
std::optional<std::int64_t> PySource::int_value() const {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(top().object.get(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// The error return equals the valid value 2**64 - 1, so only a pending exception tells them apart.
std::optional<std::uint64_t> PySource::uint_value() const {
    const unsigned long long value = PyLong_AsUnsignedLongLong(top().object.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Negative or beyond 64 bits.
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

std::string PySource::integer_text() const {
    // In decimal (an int subclass's own str may be a name); past the
    // interpreter's limit on decimal digits, in exact hexadecimal.
    for (int base : {10, 16}) {
        auto digits = checked(PyNumber_ToBase(top().object.get(), base));
        if (!digits) continue;
        if (auto view = utf8(digits->get())) return std::string(*view);
    }
    PyErr_Clear();
    return "?";
}

double PySource::float_value() const {
    const double value = PyFloat_AsDouble(top().object.get());
    if (value == -1.0 && PyErr_Occurred()) {
        // Only an int too large for a double gets here.
        PyErr_Clear();
        // Keeps the sign: False compares as 0, so -(10**400) becomes -HUGE_VAL and 10**400 becomes
        // HUGE_VAL.
        return PyObject_RichCompareBool(top().object.get(), Py_False, Py_LT) == 1 ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

std::string PySource::string_value() const {
    auto view = utf8(top().object.get());
    if (view) return std::string(*view);
    // Lone surrogates have no UTF-8 form; they are replaced rather than dropped.
    auto bytes = checked(PyUnicode_AsEncodedString(top().object.get(), "utf-8", "replace"));
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    return std::string(PyBytes_AS_STRING(bytes->get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes->get())));
}

std::size_t PySource::size() const {
    const Frame& frame = top();
    return frame.kind == ValueKind::Sequence ? frame.items.size() : frame.entries.size();
}

// For a dataclass this also fetches the attribute, once, and keeps it in the entry; do_enter_value
// depends on that, so key(i) must come before entering value i. An attribute that raises becomes a
// foreign error.
record::ReadResult<std::string> PySource::key(std::size_t i) {
    Frame& frame = stack_.back();
    auto& [key, value] = frame.entries[i];
    if (frame.dataclass && !value) {
        auto field = checked(PyObject_GetAttr(frame.object.get(), key.get()));
        if (!field) return std::unexpected(foreign(std::move(field).error()));
        value = std::move(*field);
    }
    if (!PyUnicode_Check(key.get())) return std::unexpected(error(ReadErrorKind::NonStringKey, "dict keys must have type str"));
    auto view = utf8(key.get());
    if (!view) return std::unexpected(foreign(std::move(view).error()));
    return std::string(*view);
}

ReadError PySource::invalid_type(std::string_view) {
    const std::string name = type_name(top().object.get());
    if (kind() == ValueKind::Other) return error(ReadErrorKind::UnsupportedType, fmt::format("unsupported type {}", name));
    return error(ReadErrorKind::UnexpectedType, fmt::format("unexpected type: {}", name));
}

ReadError PySource::enum_not_tagged(std::string_view) {
    return error(ReadErrorKind::EnumNotTagged, "expected either a str or dict for enum");
}

ReadError PySource::enum_map_size(std::size_t) {
    return error(ReadErrorKind::TaggedEnumKeys, "expected tagged enum dict to have exactly 1 key");
}

ReadError PySource::foreign(Error error) {
    // The text is taken before `error` is moved from. str() can itself raise, hence the fallback
    // text. A later foreign error replaces an earlier one.
    auto shown = str_of(error.object());
    foreign_ = std::move(error);
    return this->error(ReadErrorKind::Foreign, shown ? *shown : std::string("<exception str() failed>"));
}

void PySource::do_enter_item(std::size_t i) { enter(top().items[i].get()); }

void PySource::do_enter_value(std::size_t i) {
    // Empty only for a dataclass value that key(i) has not fetched; it then reads as None.
    const Ref value = top().entries[i].second;
    enter(value ? value.get() : Py_None);
}

void PySource::do_leave() {
    // Also run by the destructor, when the thread may have been ended at exit.
    if (top().guarded && holds_interpreter()) Py_LeaveRecursiveCall();
    stack_.pop_back();
}

// ---------------------------------------------------------------- sink

void PySink::put(PyResult<Ref> value, bool open) {
    // After the first failure all writes are ignored, so the stacks keep the state they had and
    // the first error is the one reported.
    if (failure_) return;
    if (!value) {
        failure_ = std::move(value).error();
        return;
    }
    int status = 0;
    if (open_.empty()) {
        root_ = *value;
    } else if (PyList_Check(open_.back().get())) {
        status = PyList_Append(open_.back().get(), value->get());
    } else {
        // keys_ holds one slot per open map, so a nested map's keys leave the outer key intact.
        // key() must have filled the slot; a repeated key keeps the last value.
        status = PyDict_SetItem(open_.back().get(), keys_.back().get(), value->get());
    }
    if (status < 0) {
        failure_ = Error::fetch();
        return;
    }
    // Containers are attached while still empty and filled in place: for [[1]] the inner list is
    // appended to the outer one first, then receives 1.
    if (open) open_.push_back(std::move(*value));
}

void PySink::null() { put(Ref::borrow(Py_None), false); }
void PySink::boolean(bool value) { put(Ref::borrow(value ? Py_True : Py_False), false); }
void PySink::integer(std::int64_t value) { put(checked(PyLong_FromLongLong(value)), false); }
void PySink::unsigned_integer(std::uint64_t value) { put(checked(PyLong_FromUnsignedLongLong(value)), false); }
void PySink::number(double value) { put(checked(PyFloat_FromDouble(value)), false); }
void PySink::string(std::string_view value) { put(text(value), false); }

void PySink::begin_sequence() { put(checked(PyList_New(0)), true); }
void PySink::end_sequence() {
    // A failed begin pushed nothing, so popping after a failure could remove the parent or hit an
    // empty stack.
    if (!failure_) open_.pop_back();
}

void PySink::begin_map() {
    put(checked(PyDict_New()), true);
    // Pushed only when the dict was, keeping keys_ in step with the maps in open_.
    if (!failure_) keys_.emplace_back();
}

void PySink::key(std::string_view key) {
    if (failure_) return;
    auto made = text(key);
    if (!made) {
        failure_ = std::move(made).error();
        return;
    }
    keys_.back() = std::move(*made);
}

void PySink::end_map() {
    if (failure_) return;
    open_.pop_back();
    keys_.pop_back();
}

// Moves the result out, so it is good for one call. With nothing written the Ref is empty.
PyResult<Ref> PySink::take() {
    if (failure_) return PyFail(std::move(*failure_));
    return std::move(root_);
}

}  // namespace ravelind::py
