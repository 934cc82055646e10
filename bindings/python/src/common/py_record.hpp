#pragma once
// The record layer over Python objects: a cursor reading plain Python data
// (None, bool, int, float, str, list, tuple, dict, dataclass instances) and
// a writer building it. Reader failures are reported in Python's terms.

#include <optional>
#include <span>
#include <vector>

#include "lib/ref.hpp"
#include "utils/record.hpp"

namespace ravelind::py {

// The text Py_EnterRecursiveCall adds when record input nests too deeply.
inline constexpr const char* record_recursion_where = " while normalizing record input";

class PySource final : public record::Source {
public:
    // Rewrites one value into the plain data the reader expects (a module
    // object into its name or record form, a dict's keys into text).
    using Normalizer = PyResult<Ref> (*)(PyObject*);

    // The root and every value reached inside dicts, lists and tuples are
    // put through `normalize` when the reader reaches them, never ahead: a
    // list holding one list many times is not copied out.
    PySource(PyObject* root, Normalizer normalize);
    ~PySource() override;
    PySource(const PySource&) = delete;
    PySource& operator=(const PySource&) = delete;

    record::ValueKind kind() const override;
    bool bool_value() const override;
    std::optional<std::int64_t> int_value() const override;
    std::optional<std::uint64_t> uint_value() const override;
    std::string integer_text() const override;
    double float_value() const override;
    std::string string_value() const override;
    std::size_t size() const override;
    record::ReadResult<std::string> key(std::size_t i) override;

    record::ReadError invalid_type(std::string_view expected) override;
    record::ReadError enum_not_tagged(std::string_view expected) override;
    record::ReadError enum_map_size(std::size_t size) override;
    record::ReadError tagged_map_size(std::size_t size) override { return enum_map_size(size); }
    bool lenient_unit_content() const override { return true; }

    // The Python exception behind a Foreign read error, if one was raised.
    std::optional<Error> take_foreign() { return std::exchange(foreign_, std::nullopt); }
    // The first failure of normalising a value the reader reached (or of
    // nesting too deeply); the value itself read as unsupported.
    std::optional<Error> take_normalization_failure() { return std::exchange(normalization_failure_, std::nullopt); }
    // The value at `path` as the reader saw it; none inside a dataclass
    // instance or where the path leads nowhere.
    Ref object_at(std::span<const record::PathSegment> path);

protected:
    void do_enter_item(std::size_t i) override;
    void do_enter_value(std::size_t i) override;
    void do_leave() override;

private:
    struct Frame {
        Ref object;
        record::ValueKind kind = record::ValueKind::Other;
        std::vector<Ref> items;                   // sequences
        std::vector<std::pair<Ref, Ref>> entries;  // maps: key and value (dataclass values read on demand)
        bool dataclass = false;
        // What a dataclass instance holds is read as it stands.
        bool normalize_children = false;
        // Entered under Py_EnterRecursiveCall, left with Py_LeaveRecursiveCall.
        bool guarded = false;
    };
    PyResult<Frame> frame_for(PyObject* object, bool normalize) const;
    // A value the reader cannot read (one whose normalisation failed).
    static Frame unsupported(PyObject* object);
    // The frame of a value entered from the current one.
    void enter(PyObject* object);
    const Frame& top() const { return stack_.back(); }
    record::ReadError foreign(Error error);

    Normalizer normalize_;
    std::vector<Frame> stack_;
    std::optional<Error> foreign_;
    std::optional<Error> normalization_failure_;
};

class PySink final : public record::Sink {
public:
    void null() override;
    void boolean(bool value) override;
    void integer(std::int64_t value) override;
    void unsigned_integer(std::uint64_t value) override;
    // Numbers that are not finite stay floats (only the JSON form nulls them).
    void number(double value) override;
    void string(std::string_view value) override;
    void begin_sequence() override;
    void end_sequence() override;
    void begin_map() override;
    void key(std::string_view key) override;
    void end_map() override;

    // The object written, or the first failure of building it.
    PyResult<Ref> take();

private:
    void put(PyResult<Ref> value, bool open);
    Ref root_;
    std::vector<Ref> open_;
    std::vector<Ref> keys_;
    std::optional<Error> failure_;
};

// The Python-object form of a library value.
template <class T>
PyResult<Ref> to_python(const T& value) {
    PySink sink;
    record::Codec<T>::write(sink, value);
    return sink.take();
}

}  // namespace ravelind::py
