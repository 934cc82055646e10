/*
 * Generates a whole Python class from one product declaration. The compile-time part turns the
 * declared names into table positions and stops the build when the conversion order, the check or
 * the place of the required terms is wrong. At run time `new_object` binds the arguments,
 * `convert_all` fills a staged tuple and moves it into the terms, and the object is then allocated
 * and given them. Properties and `to_dict` read those terms through the same table, and
 * `from_dict` goes back through the constructor. `type` ties the functions together into a type
 * object that is built once.
 */
#pragma once
// The members of ProductClass: included only by the .cpp of each product,
// which instantiates its class once.

#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/market_index_class.hpp"
#include "common/representation.hpp"
#include "instruments/products/product_frame.hpp"
#include "lib/args.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "time/calendar_class.hpp"
#include "time/date_class.hpp"
#include "utils/float_text.hpp"
#include "utils/json_record.hpp"

// After Python.h, which it needs.
#include <structmember.h>

namespace ravelind::py::products {

// A library result, its error converted into the Python exception of its code.
template <class V>
PyResult<V> converted(Result<V> result) {
    if (!result) return PyFail(conversion::rv_err(result.error()));
    return std::move(*result);
}

namespace detail {

// Text, numbers and flags are converted first, in parameter order; a failure
// carries the note "while processing '{name}'".
Error with_note(Error error, std::string_view name);

// How a term of type X crosses between Python and C++. `plain` decides when it is converted: plain
// kinds go first, in table order, the others where the declaration's `order` puts them. The
// primary template has no definition, so a term of an unsupported type does not compile.
template <class X>
struct Kind;

template <>
struct Kind<std::string> {
    static constexpr bool plain = true;
    static PyResult<std::string> convert(PyObject* value, const char* name) {
        auto view = text_arg(value, "__new__", name);
        if (!view) return PyFail(with_note(std::move(view).error(), name));
        // The terms outlive the call's arguments, so they keep a string of their own.
        return std::string(*view);
    }
    static PyResult<Ref> to_python(const std::string& value) { return text(value); }
};

template <>
struct Kind<double> {
    static constexpr bool plain = true;
    static PyResult<double> convert(PyObject* value, const char* name) {
        auto number = float_arg(value, "__new__", name);
        if (!number) return PyFail(with_note(std::move(number).error(), name));
        return *number;
    }
    static PyResult<Ref> to_python(double value) { return checked(PyFloat_FromDouble(value)); }
};

template <>
struct Kind<bool> {
    static constexpr bool plain = true;
    static PyResult<bool> convert(PyObject* value, const char* name) {
        auto flag = bool_arg(value, "__new__", name);
        if (!flag) return PyFail(with_note(std::move(flag).error(), name));
        return *flag;
    }
    static PyResult<Ref> to_python(bool value) { return boolean(value); }
};

// The kinds from here on are not plain. They ignore the name, so this frame adds no note about the
// argument to their errors.
template <>
struct Kind<Date> {
    static constexpr bool plain = false;
    static PyResult<Date> convert(PyObject* value, const char*) { return conversion::extract_date(value); }
    static PyResult<Ref> to_python(const Date& value) { return DateClass::make(value); }
};

template <>
struct Kind<MarketIndex> {
    static constexpr bool plain = false;
    static PyResult<MarketIndex> convert(PyObject* value, const char*) { return conversion::extract_market_index(value); }
    static PyResult<Ref> to_python(const MarketIndex& value) { return MarketIndexClass::make(value); }
};

template <>
struct Kind<Calendar> {
    static constexpr bool plain = false;
    static PyResult<Calendar> convert(PyObject* value, const char*) { return conversion::extract_calendar(value); }
    static PyResult<Ref> to_python(const Calendar& value) { return CalendarClass::make(value); }
};

// A strike: a number (absolute), "ATM" in any case or a tagged dict; shown
// in its record form ("Atm", {"Absolute": v}, {"Relative": v}), a value that
// is not finite as None, as `to_dict` writes it.
template <>
struct Kind<Strike> {
    static constexpr bool plain = false;
    static PyResult<Strike> convert(PyObject* value, const char*) { return conversion::extract_strike(value); }
    static PyResult<Ref> to_python(const Strike& value) {
        // Failures leave this function through its result, so the JSON library's exception is
        // turned into one here.
        try {
            return representation::json_to_python(ravelind::to_json(value));
        } catch (const Json::exception& failure) {
            return PyFail(conversion::rv_err(failure));
        }
    }
};

// Enumerations: the variant object or its name; the shared variant back.
template <class E>
struct EnumClassOf;
template <> struct EnumClassOf<Currency> { using type = enums::CurrencyClass; };
template <> struct EnumClassOf<DayCounter> { using type = enums::DayCounterClass; };
template <> struct EnumClassOf<Compounding> { using type = enums::CompoundingClass; };
template <> struct EnumClassOf<Frequency> { using type = enums::FrequencyClass; };
template <> struct EnumClassOf<PaymentStructure> { using type = enums::PaymentStructureClass; };
template <> struct EnumClassOf<BusinessDayConvention> { using type = enums::BusinessDayConventionClass; };
template <> struct EnumClassOf<DateGenerationRule> { using type = enums::DateGenerationRuleClass; };
template <> struct EnumClassOf<OptionType> { using type = enums::OptionTypeClass; };
template <> struct EnumClassOf<SwaptionType> { using type = enums::SwaptionTypeClass; };
template <> struct EnumClassOf<CapFloorType> { using type = enums::CapFloorTypeClass; };
template <> struct EnumClassOf<CapletFloorletType> { using type = enums::CapletFloorletTypeClass; };

// Chosen by the mere presence of an entry in `EnumClassOf`, so a further enumeration needs only a
// line above to become usable as a term.
template <class E>
    requires requires { typename EnumClassOf<E>::type; }
struct Kind<E> {
    using Class = typename EnumClassOf<E>::type;
    static constexpr bool plain = false;
    static PyResult<E> convert(PyObject* value, const char*) { return Class::extract(value); }
    static PyResult<Ref> to_python(E value) { return Class::from_value(value); }
};

// Strips one std::optional, so that a date and an optional date share one `Kind`. Absence is dealt
// with by the frame and does not reach the kind.
template <class V>
struct Held {
    using type = V;
};
template <class V>
struct Held<std::optional<V>> {
    using type = V;
};
// T is the type of a table entry, not of a value. The const reference that `term<I>()` returns is
// stripped first.
template <class T>
using KindOf = Kind<typename Held<typename std::remove_cvref_t<T>::Value>::type>;

// Used only inside decltype, so it needs no body. Terms of type std::string and
// std::optional<Date> give a tuple of std::optional<std::string> and
// std::optional<std::optional<Date>>: the outer optional tells whether the term has been converted
// yet, the inner one whether it was given.
template <class... T>
auto staged_of(const std::tuple<T...>&) -> std::tuple<std::optional<typename T::Value>...>;

}  // namespace detail

// Everything here is static and derived from `Decl`; what belongs to one product object lies in
// its `ProductObject`.
template <class Decl>
struct FrameOf {
    using Class = ProductClass<Decl>;
    using Terms = typename Decl::Terms;
    using Object = ProductObject<Terms>;
    using Staged = decltype(detail::staged_of(Decl::terms));
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Decl::terms)>>;

    template <std::size_t I>
    static constexpr const auto& term() {
        return std::get<I>(Decl::terms);
    }

    template <std::size_t I>
    static constexpr bool plain() {
        return detail::KindOf<decltype(term<I>())>::plain;
    }

    // Where the order names the product's check.
    static constexpr std::size_t check_index = N + 1;
    static constexpr bool has_check = requires { Decl::check; };

    // Gives the table position of a name, N for a name the table lacks and N + 1 for the check's
    // marker. With the deposit's ten terms, "start_date" gives 1, an unknown name 10 and "(check)"
    // 11.
    static constexpr std::size_t index_of(std::string_view name) {
        if (name == check_step) return check_index;
        std::size_t found = N;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((std::string_view(term<I>().name) == name ? (found = I, 0) : 0), ...);
        }(std::make_index_sequence<N>{});
        return found;
    }

    // The declared names as table positions. For the deposit they are 1, 2, 5, 6, 7, 8, 9;
    // positions 0, 3 and 4 (identifier, notional, rate) are plain and so not named.
    static constexpr auto order = [] {
        std::array<std::size_t, Decl::order.size()> out{};
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = index_of(Decl::order[k]);
        return out;
    }();

    // Every converter-taking term is in the order once, and no other term;
    // the check, when the product has one, once.
    static constexpr bool order_is_complete() {
        std::array<std::size_t, N> seen{};
        std::size_t checks = 0;
        for (const std::size_t i : order) {
            if (i == check_index) {
                ++checks;
                continue;
            }
            // An unknown name would otherwise index one past the end of `seen`.
            if (i == N) return false;
            ++seen[i];
        }
        if (checks != (has_check ? 1u : 0u)) return false;
        // A plain term must not be named, as the first pass has already converted it. Any other
        // must be named exactly once: left out, its staged value would still be empty when
        // `convert_all` dereferences it.
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((ok = ok && seen[I] == (plain<I>() ? 0u : 1u)), ...);
        }(std::make_index_sequence<N>{});
        return ok;
    }
    static_assert(order_is_complete(), "the conversion order must name each date, enumeration and index once");

    // The terms the check reads, each converted before it runs.
    static constexpr auto check_reads = [] {
        if constexpr (has_check) {
            std::array<std::size_t, Decl::check.reads.size()> out{};
            for (std::size_t k = 0; k < out.size(); ++k) out[k] = index_of(Decl::check.reads[k]);
            return out;
        } else {
            return std::array<std::size_t, 0>{};
        }
    }();

    // The same answers as `plain<I>()`, in a form that can be indexed by a function argument, as
    // `converted_before_check` needs.
    static constexpr std::array<bool, N> plain_terms = [] {
        std::array<bool, N> out{};
        [&]<std::size_t... I>(std::index_sequence<I...>) { ((out[I] = plain<I>()), ...); }(std::make_index_sequence<N>{});
        return out;
    }();

    // A plain term qualifies wherever the check stands, because its pass comes first; another term
    // qualifies only when the order names it ahead of the check. An unknown name and the check's
    // own marker are both refused by the range test.
    static constexpr bool converted_before_check(std::size_t i) {
        if (i >= N) return false;
        if (plain_terms[i]) return true;
        for (const std::size_t k : order) {
            if (k == check_index) return false;
            if (k == i) return true;
        }
        return false;
    }

    static constexpr bool check_reads_converted_terms() {
        for (const std::size_t i : check_reads)
            if (!converted_before_check(i)) return false;
        return true;
    }
    static_assert(check_reads_converted_terms(), "the check reads only terms converted before it");

    static constexpr std::size_t required = [] {
        std::size_t count = 0;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((count += term<I>().omitted == Omitted::Required ? 1 : 0), ...);
        }(std::make_index_sequence<N>{});
        return count;
    }();

    // The binding format has a single '|' between required and omittable arguments, so the two
    // sorts cannot be mixed. As `required` is their count, it is then also the position of the
    // first omittable term.
    static constexpr bool required_first() {
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((ok = ok && ((I < required) == (term<I>().omitted == Omitted::Required))), ...);
        }(std::make_index_sequence<N>{});
        return ok;
    }
    static_assert(required_first(), "required terms come first in the signature");

    // "OOO|OO:__new__": so binding errors name __new__.
    static constexpr auto format = [] {
        // N letters, at most one '|', the eight characters of ":__new__" and a closing null make N
        // + 10. The array starts zeroed, so the text still ends properly when no '|' is written.
        // The deposit, with six required terms of ten, gets "OOOOOO|OOOO:__new__".
        std::array<char, N + 10> out{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (i == required && required < N) out[k++] = '|';
            out[k++] = 'O';
        }
        for (const char c : std::string_view(":__new__")) out[k++] = c;
        return out;
    }();

    // One entry longer than the table: the last stays null and ends the list.
    static constexpr auto keywords = [] {
        std::array<const char*, N + 1> out{};
        [&]<std::size_t... I>(std::index_sequence<I...>) { ((out[I] = term<I>().name), ...); }(std::make_index_sequence<N>{});
        return out;
    }();

    // ------------------------------------------------------------ construction

    template <std::size_t I>
    static PyResult<void> convert(PyObject* argument, Staged& staged) {
        constexpr const auto& t = term<I>();
        using V = typename std::remove_cvref_t<decltype(t)>::Value;
        using K = detail::KindOf<decltype(t)>;
        auto& out = std::get<I>(staged);
        // An argument left out is a null pointer, while None is an object. Most branches treat the
        // two alike; a number default tests the pointer only.
        const bool given = argument && argument != Py_None;
        if constexpr (is_optional<V>::value) {
            if (!given) {
                // Sets the outer optional and leaves the inner one empty: converted, but absent.
                // Assigning nullopt would empty the outer one and make the term look unconverted.
                out = V{};
                return {};
            }
            out = V(RV_TRY(K::convert(argument, t.name)));
        } else if constexpr (t.omitted == Omitted::NumberDefault) {
            if (!argument) {
                out = t.fixed;
                return {};
            }
            out = RV_TRY(K::convert(argument, t.name));
        } else if constexpr (t.omitted == Omitted::FixedDefault) {
            if (!given) {
                out = t.fixed;
                return {};
            }
            out = RV_TRY(K::convert(argument, t.name));
        } else {
            // Binding leaves no required argument out; None goes to the converter.
            out = RV_TRY(K::convert(argument, t.name));
        }
        return {};
    }

    static PyResult<void> run_check(const Staged& staged) {
        const bool passed = [&]<std::size_t... R>(std::index_sequence<R...>) {
            // The dereference rests on the assertion that the terms read are converted before the
            // check. An optional term reaches the test as its inner optional, which may be empty.
            return Decl::check.test(*std::get<check_reads[R]>(staged)...);
        }(std::make_index_sequence<check_reads.size()>{});
        if (passed) return {};
        // No library prefix: the boundary reports it as invalid_value.
        return PyFail(Error::make(PyExc_ValueError, Decl::check.message));
    }

    // One position of the conversion order. The choice must be made at compile time, because
    // `convert<check_index>` would ask for a table entry that does not exist.
    template <std::size_t I>
    static PyResult<void> step(const std::array<PyObject*, N>& arguments, Staged& staged) {
        if constexpr (I == check_index) return run_check(staged);
        else return convert<I>(arguments[I], staged);
    }

    // Both passes stop at their first failure, so the error raised follows the conversion order
    // and not the signature. For a deposit with a bad `start_date` and a bad `rate`, the rate is
    // reported, because numbers go first.
    static PyResult<Terms> convert_all(const std::array<PyObject*, N>& arguments) {
        Staged staged;
        PyResult<void> status;
        // Text and numbers in parameter order, then the product's own order.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((!plain<I>() || (status = convert<I>(arguments[I], staged))) && ...);
        }(std::make_index_sequence<N>{});
        // Without this return the second pass would overwrite the failure held in `status`.
        if (!status) return PyFail(std::move(status).error());
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (void)((status = step<order[K]>(arguments, staged)) && ...);
        }(std::make_index_sequence<order.size()>{});
        if (!status) return PyFail(std::move(status).error());
        // The terms aggregate lists its members in table order.
        Terms terms = std::apply([](auto&&... value) { return Terms{std::move(*value)...}; }, std::move(staged));
        if constexpr (requires { Decl::normalize(terms); }) Decl::normalize(terms);
        return terms;
    }

    // Before binding, which would first count a dict form with one key too many.
    static PyResult<void> refuse_unknown_keywords(PyObject* kwargs) {
        if (!kwargs) return {};
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *value = nullptr;
        // Key and value are borrowed references, so there is nothing to release.
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            // A key that is not text has no name to compare and is left to the binding.
            if (!PyUnicode_Check(key)) continue;
            const auto name = RV_TRY(utf8(key));
            bool known = false;
            for (std::size_t i = 0; i < N; ++i) known = known || name == keywords[i];
            if (!known)
                return PyFail(Error::make(PyExc_TypeError,
                                          fmt::format("'{}' is an invalid keyword argument for __new__()", name)));
        }
        return {};
    }

    // All terms are converted before anything is allocated, so a bad argument leaves no half-made
    // object. The allocation goes through `type`, which may be a Python subclass with a larger
    // layout.
    static PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return entry([&]() -> PyResult<Ref> {
            RV_CHECK(refuse_unknown_keywords(kwargs));
            const auto arguments = RV_TRY(bind<N>(args, kwargs, format.data(), keywords));
            Terms terms = RV_TRY(convert_all(arguments));
            auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
            // This must read the identifier before the terms are moved away below. It also sets
            // the mark by which `dealloc` knows that terms exist, so no step that can fail may be
            // put between it and the placement new.
            RV_CHECK(InstrumentClass::init_base(object.get(), terms.identifier));
            // From here on the object owns its terms (see dealloc).
            new (&reinterpret_cast<Object*>(object.get())->terms) Terms(std::move(terms));
            return object;
        });
    }

    // ------------------------------------------------------------ members

    template <std::size_t I>
    static PyResult<Ref> property(PyObject* self) {
        RV_CHECK(Class::check(self));
        using K = detail::KindOf<decltype(term<I>())>;
        const auto& value = Class::terms_of(self).*(term<I>().member);
        // An absent term reads as None, which is also what the constructor accepts for it.
        if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>::value) {
            if (!value) return Ref::borrow(Py_None);
            return K::to_python(*value);
        } else {
            return K::to_python(value);
        }
    }

    template <std::size_t I>
    static PyResult<void> term_json(const Terms& terms, Json& map) {
        using K = detail::KindOf<decltype(term<I>())>;
        const auto& value = terms.*(term<I>().member);
        if constexpr (requires { K::to_json(value); }) map[term<I>().name] = RV_TRY(K::to_json(value));
        else map[term<I>().name] = ravelind::to_json(value);
        return {};
    }

    static PyResult<Ref> to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
        static const char* const no_keywords[] = {nullptr};
        RV_CHECK(bind<0>(args, kwargs, ":to_dict", no_keywords));
        RV_CHECK(Class::check(self));
        const Terms& terms = Class::terms_of(self);
        // Each term by its record codec, or by its kind's own writer where it
        // has one (which may fail); the map's keys come out sorted and
        // non-finite numbers as None.
        Json map = Json::object();
        PyResult<void> status;
        // There are two ways to fail: a kind's own writer reports through `status`, a record codec
        // by throwing. In either case the partly filled map is dropped.
        try {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)((status = term_json<I>(terms, map)) && ...);
            }(std::make_index_sequence<N>{});
        } catch (const Json::exception& failure) {
            return PyFail(conversion::rv_err(failure));
        }
        if (!status) return PyFail(std::move(status).error());
        return representation::json_to_dict(map);
    }

    // The dictionary becomes the constructor's keyword arguments, so its entries go through the
    // same conversions and defaults, and an unknown key is refused just as an unknown keyword is.
    static PyResult<Ref> from_dict(PyObject* cls, PyObject* args, PyObject* kwargs) {
        static const char* const from_keywords[] = {"obj", nullptr};
        const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", from_keywords));
        auto name = RV_TRY(checked(PyObject_GetAttrString(cls, "__name__")));
        // Named after the class it was called on, which for a Python subclass is not `Decl::name`.
        const std::string label = fmt::format("{}.from_dict", RV_TRY(str_of(name.get())));
        PyObject* dict = RV_TRY(conversion::expect_dict(obj, label));
        auto no_args = RV_TRY(checked(PyTuple_New(0)));
        // The class itself, so that a Python subclass rebuilds through its own constructor.
        return checked(PyObject_Call(cls, no_args.get(), dict));
    }

    static PyObject* repr(PyObject* self) {
        return entry([&]() -> PyResult<Ref> {
            RV_CHECK(Class::check(self));
            return representation::class_repr(self);
        });
    }

    static PyObject* subscript(PyObject* self, PyObject* key) {
        return entry([&]() -> PyResult<Ref> {
            RV_CHECK(Class::check(self));
            return representation::item(self, key);
        });
    }

    // An instance of a heap type holds a reference to its type, so the collector has to see that
    // as well as the dict. Py_VISIT relies on the parameter names `visit` and `arg` and returns
    // early on a nonzero result.
    static int traverse(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        Py_VISIT(reinterpret_cast<Object*>(self)->head.dict);
        return 0;
    }

    // Py_CLEAR nulls the pointer before it drops the reference, so the collector and `dealloc` can
    // both call this and the dict is released once.
    static int clear(PyObject* self) {
        Py_CLEAR(reinterpret_cast<Object*>(self)->head.dict);
        return 0;
    }

    // The order matters. The object is untracked before its parts go, so the collector cannot
    // visit it half destroyed, and the type is fetched first and released last, because it is
    // still needed for `tp_free` after the parts are gone.
    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        PyObject_GC_UnTrack(self);
        clear(self);
        auto* product = reinterpret_cast<Object*>(self);
        // The terms exist once the base has its identifier: a failed
        // construction may leave neither.
        if (product->head.base.identifier) std::destroy_at(&product->terms);
        // Only after the test above, which still reads the base's identifier.
        InstrumentClass::clear_base(self);
        type->tp_free(self);
        Py_DECREF(type);
    }

    // ------------------------------------------------------------ the class

    template <std::size_t I>
    static std::string default_text() {
        // A fixed default is shown as None because passing None selects it. A number default is
        // shown as its number, since None would not.
        constexpr const auto& t = term<I>();
        if constexpr (t.omitted == Omitted::Required) return "";
        else if constexpr (t.omitted == Omitted::NumberDefault) return "=" + debug_double_text(t.fixed);
        else return "=None";
    }

    // For the deposit the text runs from "FixedRateDeposit(identifier, start_date" to
    // "compounding=None, rate_frequency=None)".
    static std::string signature() {
        std::string out = fmt::format("{}(", Decl::name);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out += fmt::format("{}{}{}", I == 0 ? "" : ", ", term<I>().name, default_text<I>())), ...);
        }(std::make_index_sequence<N>{});
        return out + ")";
    }

    // Holds the texts and arrays whose addresses go into the class spec. Each array ends in a
    // zeroed entry that closes it for CPython; `getset` has room for the N terms, `__dict__` and
    // that end entry, hence N + 2.
    struct Tables {
        std::string doc;
        std::array<std::string, N> property_docs;
        std::array<PyGetSetDef, N + 2> getset{};
        std::array<PyMethodDef, 4> methods{};
        std::array<PyMemberDef, 2> members{};
    };

    static Tables make_tables() {
        Tables t;
        // CPython takes the part before the "--" line as the text signature and the rest as the
        // docstring.
        t.doc = fmt::format("{}\n--\n\n{}", signature(), Decl::summary);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((t.property_docs[I] = term<I>().documented
                                       ? fmt::format("Read-only contractual `{}` input. Collections are returned as copies.",
                                                     term<I>().name)
                                       : std::string()),
             ...);
            ((t.getset[I] = getter<&property<I>>(term<I>().name,
                                                 term<I>().documented ? t.property_docs[I].c_str() : nullptr)),
             ...);
        }(std::make_index_sequence<N>{});
        // A type made in C does not expose `__dict__` by itself, even with a dict offset, so the
        // accessor is listed here.
        t.getset[N] = {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr};
        t.methods = {{
            method<&to_dict>("to_dict", Decl::to_dict_doc),
            method<&from_dict>("from_dict",
                               "from_dict($cls, obj)\n--\n\nBuilds a product using the same fields and defaults as its "
                               "constructor.",
                               METH_CLASS),
            bound_method<Class, &representation::keys_method>("keys", representation::keys_doc),
            {},
        }};
        // This member tells CPython where the instance dict pointer lies. The offset within
        // `ProductHead` is also the offset within the whole object, because the head is its first
        // member.
        t.members = {{
            {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(ProductHead, dict)), READONLY, nullptr},
            {},
        }};
        return t;
    }
};

template <class Decl>
PyResult<PyObject*> ProductClass<Decl>::type() {
    // A static in a template member, so each declaration has its own.
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        using Frame = FrameOf<Decl>;
        // Kept for the life of the process, as the type object is.
        static typename Frame::Tables tables = Frame::make_tables();
        ClassSpec spec;
        spec.name = Decl::qualified_name;
        spec.doc = tables.doc.c_str();
        // Covers the C++ terms too, which gives the placement new in `new_object` its room.
        spec.basicsize = sizeof(typename Frame::Object);
        spec.new_function = &Frame::new_object;
        spec.subclassable = true;
        // Collection needs the traverse and clear slots below, and the untracking in `dealloc`.
        spec.gc = true;
        spec.methods = tables.methods.data();
        spec.getset = tables.getset.data();
        spec.members = tables.members.data();
        // The `Instrument` type must exist first; if it cannot be made, this class fails with the
        // same error.
        spec.base = RV_TRY(InstrumentClass::type());
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&Frame::repr)},
            {Py_mp_subscript, reinterpret_cast<void*>(&Frame::subscript)},
            {Py_tp_traverse, reinterpret_cast<void*>(&Frame::traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&Frame::clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Frame::dealloc)},
        };
        return build_type(spec);
    });
}

template <class Decl>
bool ProductClass<Decl>::is_instance(PyObject* object) {
    // Asks for the type object, so a first call may build the class.
    return instance_of(object, type());
}

template <class Decl>
PyResult<void> ProductClass<Decl>::check(PyObject* self) {
    // The cast holds because a product object begins with its head, and the head with the
    // `InstrumentObject`.
    return reinterpret_cast<InstrumentObject*>(self)->binding.check(Decl::name);
}

}  // namespace ravelind::py::products
