#pragma once
// The record layer over Python objects: a cursor reading plain Python data
// (None, bool, int, float, str, list, tuple, dict, dataclass instances) and
// a writer building it. Reader failures are reported in Python's terms.

#include <optional>
#include <vector>

#include "lib/ref.hpp"
#include "utils/record.hpp"

namespace ravelind::py {

class PySource final : public record::Source {
public:
    explicit PySource(PyObject* root);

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
    };
    Frame frame_for(PyObject* object);
    const Frame& top() const { return stack_.back(); }
    record::ReadError foreign(Error error);

    std::vector<Frame> stack_;
    std::optional<Error> foreign_;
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
