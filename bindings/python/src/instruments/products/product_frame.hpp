#pragma once
// The frame of the built-in product classes. A product class is one
// declaration: its name and summary, a table of its terms in constructor
// order (name, the member that holds it, whether it is required, takes a
// fixed default or stays absent when omitted or None, and whether its
// property has the frame's docstring), the order in which its dates,
// enumerations and indices are converted, and its builds. From it the frame
// makes the text signature and docstring, `__new__`, the properties,
// `to_dict`, `from_dict`, `keys`, item access and the representation.
//
// Products are subclasses of `Instrument`, have an instance dict, compare
// and hash by identity and belong to the thread that created them.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/enums.hpp"
#include "indices/market_index.hpp"
#include "lib/type_builder.hpp"
#include "pricing/instrument_class.hpp"
#include "pricing/position.hpp"
#include "time/calendars/calendar.hpp"
#include "time/date.hpp"

namespace ravelind::py::products {

// What an omitted argument, or one given as None, becomes. A number default
// is shown in the signature and taken only when the argument is left out:
// None is no number.
enum class Omitted : std::uint8_t { Required, FixedDefault, Absent, NumberDefault };

template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

// One term: `Default` is the held type for a fixed default, else monostate.
template <class Terms, class V, class Default = std::monostate>
struct Term {
    using Value = V;
    const char* name;
    V Terms::*member;
    Omitted omitted;
    bool documented = true;
    Default fixed{};

    // The default an omitted argument takes (fixed at construction).
    constexpr Term<Terms, V, V> defaults_to(V value) const {
        static_assert(!is_optional<V>::value, "an optional term stays absent");
        return {name, member, Omitted::FixedDefault, documented, value};
    }
    // The default of a number argument left out; None goes to the converter.
    constexpr Term<Terms, V, V> number_default(V value) const
        requires std::is_floating_point_v<V>
    {
        return {name, member, Omitted::NumberDefault, documented, value};
    }
    // The property has no docstring.
    constexpr Term undocumented() const {
        Term t = *this;
        t.documented = false;
        return t;
    }
};

// A term held by `member`: std::optional members stay absent when omitted,
// every other member is required unless given a default.
template <class Terms, class V>
constexpr Term<Terms, V> term(const char* name, V Terms::*member) {
    return {name, member, is_optional<V>::value ? Omitted::Absent : Omitted::Required};
}

// A check among the conversions, run where the conversion order names
// `check_step`: `test` reads the named terms (each converted before it) and,
// when it answers false, construction fails with a plain ValueError carrying
// `message`.
inline constexpr std::string_view check_step = "(check)";

template <class F, std::size_t K>
struct Check {
    const char* message;
    F test;
    std::array<std::string_view, K> reads;
};

template <class F, class... Names>
constexpr Check<F, sizeof...(Names)> check(const char* message, F test, Names... reads) {
    return {message, test, {std::string_view(reads)...}};
}

// The layout of a product object: the `Instrument` part, the instance dict
// and the terms.
struct ProductHead {
    InstrumentObject base;
    PyObject* dict;
};

template <class Terms>
struct ProductObject {
    ProductHead head;
    Terms terms;
};

// What the pricing layer asks of a product: a differentiable trade (and
// contingent claims) through `build_trade_dual` and `claims`, or a plain
// trade through `build_trade`; each takes the terms and a Position.
enum class Build : std::uint8_t { Dual, Plain };

inline constexpr const char default_to_dict_doc[] = "to_dict($self)\n--\n\nReturns JSON-compatible constructor fields.";

// The class of one declaration. Its members are defined in
// product_frame_impl.hpp and instantiated in the product's own .cpp, so the
// type object exists once in the process.
//
// A declaration provides: `Terms` (an aggregate whose members are the terms
// in table order), `name`, `summary`, `to_dict_doc`, `terms` (the table) and
// `order` (the names of the terms that are neither text, numbers nor flags,
// in conversion order) and `build`; optionally `check` (a `Check`, placed in
// the order by `check_step`) and `normalize(Terms&)`, run on the converted
// terms before they are kept.
template <class Decl>
class ProductClass {
public:
    using Terms = typename Decl::Terms;

    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    // The terms of a product object of this class (or a Python subclass).
    static const Terms& terms_of(PyObject* object) {
        return reinterpret_cast<ProductObject<Terms>*>(object)->terms;
    }
    // The thread binding of every entry.
    static PyResult<void> check(PyObject* self);
};

}  // namespace ravelind::py::products
