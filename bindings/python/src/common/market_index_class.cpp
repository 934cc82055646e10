/*
 * Builds the Python `MarketIndex` type and the objects that carry a library index. The static
 * methods convert their arguments, create the index through the library and hand it to
 * MarketIndexClass::make, which wraps it in an object of the type that type() builds once. The
 * text, hash and comparison slots work on the wrapped value alone, so separately made objects for
 * one index serve as the same dict key. type() also attaches a ready-made object per plain index
 * to the class.
 */
#include "common/market_index_class.hpp"

#include <fmt/ranges.h>

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/siphash.hpp"
#include "lib/value_class.hpp"
#include "utils/text.hpp"

namespace ravelind::py {

namespace {

using Object = Native<MarketIndex>;
using Kind = MarketIndex::Kind;

// Tries the names of the plain kinds in turn, so "sofr" finds the same index as "SOFR";
// parameterised kinds cannot be parsed. A match yields a new object, equal to the class constant
// but not identical to it.
PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", nullptr};
    const auto [s] = RV_TRY(bind<1>(args, kwargs, "O:parse", keywords));
    const auto text = RV_TRY(text_arg(s, "parse", "s"));
    // The cast holds only while the plain kinds occupy the values 0 to plain_count - 1 of Kind; a
    // parameterised kind placed among them would be parsed without its data.
    for (std::size_t i = 0; i < MarketIndex::plain_count; ++i)
        if (ascii_iequals(variant_name(static_cast<Kind>(i)), text))
            return MarketIndexClass::make(MarketIndex(static_cast<Kind>(i)));
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < MarketIndex::plain_count; ++i) names.push_back(variant_name(static_cast<Kind>(i)));
    return PyFail(errors::invalid_value(
        fmt::format("invalid MarketIndex '{}' (expected one of: {})", text, fmt::join(names, ", "))));
}

// One body serves equity, credit and other: Make builds the index and Function supplies the method
// name for argument errors. Each instantiation has its own static format; with equity_name it is
// "O:equity".
template <MarketIndex (*Make)(std::string), const char* Function>
PyResult<Ref> named_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"name", nullptr};
    static const std::string format = fmt::format("O:{}", Function);
    const auto [name] = RV_TRY(bind<1>(args, kwargs, format.c_str(), keywords));
    return MarketIndexClass::make(Make(std::string(RV_TRY(text_arg(name, Function, "name")))));
}

// Named arrays because a string literal cannot be a template argument; these have static storage,
// so their addresses can.
constexpr char equity_name[] = "equity";
constexpr char credit_name[] = "credit";
constexpr char other_name[] = "other";

// Base is converted before quote, so a bad base is reported first. FxPair::make may refuse the
// pair, and its library error is then turned into a Python exception.
PyResult<Ref> fx_pair_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"base", "quote", nullptr};
    const auto [base_arg, quote_arg] = RV_TRY(bind<2>(args, kwargs, "OO:fx_pair", keywords));
    const Currency base = RV_TRY(conversion::extract_currency(base_arg));
    const Currency quote = RV_TRY(conversion::extract_currency(quote_arg));
    auto pair = FxPair::make(base, quote);
    if (!pair) return PyFail(conversion::rv_err(pair.error()));
    return MarketIndexClass::make(MarketIndex::fx_pair(*pair));
}

PyResult<Ref> collateral_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"currency", "collateral_currency", nullptr};
    const auto [currency_arg, collateral_arg] = RV_TRY(bind<2>(args, kwargs, "OO:collateral", keywords));
    const Currency currency = RV_TRY(conversion::extract_currency(currency_arg));
    const Currency collateral = RV_TRY(conversion::extract_currency(collateral_arg));
    return MarketIndexClass::make(MarketIndex::collateral(currency, collateral));
}

PyObject* index_str(PyObject* self) {
    return entry([&] { return text(Object::of(self).to_string()); });
}

PyObject* index_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("MarketIndex('{}')", Object::of(self).to_string())); });
}

// Must agree with index_richcompare: equal indices have to feed the same bytes, or dict and set
// lookups miss. The kind goes first, so equity("X") and credit("X") feed different input though
// their names match. A kind that gains data needs a case here; without one its values all hash
// alike.
Py_hash_t index_hash(PyObject* self) {
    const MarketIndex& index = Object::of(self);
    HashFeed feed;
    feed.u64(static_cast<std::uint64_t>(index.kind()));
    switch (index.kind()) {
        case Kind::Equity:
        case Kind::Credit:
        // 0xFF never occurs in UTF-8, so it marks the end of the name unambiguously.
        case Kind::Other: feed.bytes(index.name()).byte(0xFF); break;
        case Kind::FxPair:
            feed.u64(static_cast<std::uint64_t>(index.pair().base)).u64(static_cast<std::uint64_t>(index.pair().quote));
            break;
        case Kind::Collateral:
            feed.u64(static_cast<std::uint64_t>(index.currency()))
                .u64(static_cast<std::uint64_t>(index.collateral_currency()));
            break;
        default: break;
    }
    return feed.hash();
}

PyObject* index_richcompare(PyObject* self, PyObject* other, int op) {
    return compare_values<MarketIndex, false>(self, other, op, MarketIndexClass::type());
}

// Static methods receive no instance, so the functions leave their first parameter unnamed. The
// empty entry ends the table, which must outlive the type because CPython keeps pointers into it.
PyMethodDef methods[] = {
    method<&parse_method>("parse", "parse(s)\n--\n\nParses a plain rate index from its name (e.g. \"SOFR\"), case-insensitively.",
                          METH_STATIC),
    method<&named_method<&MarketIndex::equity, equity_name>>(
        "equity", "equity(name)\n--\n\nAn equity underlying identified by name.", METH_STATIC),
    method<&fx_pair_method>("fx_pair", "fx_pair(base, quote)\n--\n\nA directed FX spot pair (1 base = x quote).",
                            METH_STATIC),
    method<&collateral_method>("collateral",
                               "collateral(currency, collateral_currency)\n--\n\n"
                               "The collateral discount curve for cashflows in `currency`\n"
                               "posted under a CSA denominated in `collateral_currency`.",
                               METH_STATIC),
    method<&named_method<&MarketIndex::credit, credit_name>>(
        "credit", "credit(name)\n--\n\nCredit curve of a reference entity, identified by name.", METH_STATIC),
    method<&named_method<&MarketIndex::other, other_name>>("other",
                                                           "other(name)\n--\n\nA custom index identified by name.",
                                                           METH_STATIC),
    {},
};

constexpr const char* class_doc =
    "A market index: a rate index (SOFR, ESTR, ...), an equity underlying, an FX pair,\n"
    "a collateral curve or a custom index.\n\n"
    "Plain rate indices are available as class constants (`MarketIndex.SOFR`); parameterised\n"
    "variants are built with `MarketIndex.equity`, `MarketIndex.fx_pair`, `MarketIndex.collateral`\n"
    "and `MarketIndex.other`.";

}  // namespace

PyResult<PyObject*> MarketIndexClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.MarketIndex";
        spec.doc = class_doc;
        spec.basicsize = sizeof(Object);
        spec.methods = methods;
        // Hash and comparison are set together: CPython makes a type that defines comparison
        // without a hash unhashable.
        spec.slots = {
            {Py_tp_str, reinterpret_cast<void*>(&index_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&index_repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&index_hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&index_richcompare)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        auto cls = RV_TRY(build_type(spec));
        auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
        // The plain indices, in index order, each made once.
        for (std::size_t i = 0; i < MarketIndex::plain_count; ++i) {
            const Kind kind = static_cast<Kind>(i);
            // Object::make with the local type, not MarketIndexClass::make: that one calls type(),
            // which would re-enter the once while it is still running.
            auto object = RV_TRY(Object::make(type, MarketIndex(kind)));
            const std::string name(variant_name(kind));
            RV_CHECK(checked_status(PyObject_SetAttrString(cls.get(), name.c_str(), object.get())));
        }
        return cls;
    });
}

PyResult<Ref> MarketIndexClass::make(const MarketIndex& index) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), index);
}

bool MarketIndexClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Does no type check of its own: establish is_instance first, and keep the object alive while
// using the reference.
const MarketIndex& MarketIndexClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
