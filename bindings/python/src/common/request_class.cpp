/*
 * Defines the Python class ravelind.Request, whose objects each hold one library request. Objects
 * come from FairRate, from parse, or from the class attributes set when the type is built. Text
 * goes through read_request, which normalises it and tries the plain words before the targeted
 * fair-rate form. RequestClass::type builds the class on first use, and RequestClass::make relies
 * on it for each object it creates.
 */
#include "common/request_class.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "lib/args.hpp"
#include "lib/siphash.hpp"
#include "lib/value_class.hpp"
#include "utils/text.hpp"

namespace ravelind::py {

namespace {

using Object = Native<Request>;
using Kind = Request::Kind;

struct Word {
    std::string_view text;
    Kind kind;
};

// Entries must be lower case without underscores, because read_request compares them with text
// already reduced to that form. Several words may share one kind.
constexpr Word words[] = {
    {"value", Kind::Value},
    {"npv", Kind::Value},
    {"yieldtomaturity", Kind::YieldToMaturity},
    {"ytm", Kind::YieldToMaturity},
    {"modifiedduration", Kind::ModifiedDuration},
    {"zspread", Kind::ZSpread},
    {"oas", Kind::OAS},
    {"sensitivities", Kind::Sensitivities},
    {"cashflows", Kind::Cashflows},
};

// The target between "fairrate(" and ")": digits after one optional "+".
std::optional<std::uint64_t> fair_rate_target(std::string_view t) {
    constexpr std::string_view open = "fairrate(";
    // These conditions together guarantee at least ten characters, so the subtraction below cannot
    // wrap. For "fairrate(3)" it is 11 - 9 - 1 = 1 character, "3".
    if (!t.starts_with(open) || !t.ends_with(')') || t.size() < open.size() + 1) return std::nullopt;
    std::string_view middle = trim_unicode(t.substr(open.size(), t.size() - open.size() - 1));
    // Empty parentheses are refused here, while the bare word "fairrate" is handled by
    // read_request as target zero.
    if (middle.empty() || middle == "+" || middle == "-") return std::nullopt;
    // std::from_chars does not accept a leading plus. Only one is removed, so "+3" gives 3 but
    // "++3" fails the digit check, as does "-3".
    if (middle.front() == '+') middle.remove_prefix(1);
    if (middle.empty() || middle.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t target = 0;
    const auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), target);
    // A number above 18446744073709551615 is reported as out of range and gives no target instead
    // of wrapping.
    if (error != std::errc() || end != middle.data() + middle.size()) return std::nullopt;
    return target;
}

// The kinds without data, in the order they are set on the class.
constexpr std::array<Kind, 7> attribute_kinds{Kind::Value,         Kind::YieldToMaturity, Kind::ModifiedDuration,
                                              Kind::Sensitivities, Kind::ZSpread,         Kind::OAS,
                                              Kind::Cashflows};

PyResult<Ref> fair_rate_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index", nullptr};
    const auto [index] = RV_TRY(bind<1>(args, kwargs, "|O:FairRate", keywords));
    // An omitted index arrives as null and means target zero; whatever is passed, None included,
    // must get through uint64_arg.
    const std::uint64_t target = index ? RV_TRY(uint64_arg(index, "FairRate", "index")) : 0;
    return RequestClass::make(Request::fair_rate(target));
}

PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"s", nullptr};
    const auto [s] = RV_TRY(bind<1>(args, kwargs, "O:parse", keywords));
    return RequestClass::make(RV_TRY(read_request(RV_TRY(text_arg(s, "parse", "s")))));
}

PyResult<Ref> index_getter(PyObject* self) {
    // Tests whether a target is present, not its value, so FairRate(0) gives 0 and not None.
    const auto target = Object::of(self).target();
    if (!target) return Ref::borrow(Py_None);
    return checked(PyLong_FromUnsignedLongLong(*target));
}

PyObject* request_str(PyObject* self) {
    return entry([&] { return text(Object::of(self).debug()); });
}

PyObject* request_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("Request.{}", Object::of(self).debug())); });
}

// Python needs equal objects to have equal hashes, so a field that counts in request_richcompare
// must be weighed here too. The target is fed only when there is one.
Py_hash_t request_hash(PyObject* self) {
    const Request& request = Object::of(self);
    HashFeed feed;
    feed.u64(static_cast<std::uint64_t>(request.kind()));
    if (const auto target = request.target()) feed.u64(*target);
    return feed.hash();
}

PyObject* request_richcompare(PyObject* self, PyObject* other, int op) {
    return compare_values<Request, false>(self, other, op, RequestClass::type());
}

// Both functions are static: they get no class, so a call through a subclass still returns a plain
// Request. The empty entry ends the table.
PyMethodDef methods[] = {
    method<&fair_rate_method>("FairRate",
                              "FairRate(index=0)\n--\n\nSelects a zero-based swap leg or loan coupon/spread segment.",
                              METH_STATIC),
    method<&parse_method>("parse",
                          "parse(s)\n--\n\nParses a request, including FairRate(1). Bare FairRate selects target zero.",
                          METH_STATIC),
    {},
};

PyGetSetDef properties[] = {
    getter<&index_getter>("index", "Zero-based contractual target for FairRate; None for other requests."),
    {},
};

}  // namespace

PyResult<Request> read_request(std::string_view text) {
    std::string t;
    // Underscores go everywhere, inside the parentheses too: " Fair_Rate(1_000) " becomes
    // "fairrate(1000)" and selects target 1000. Inner spaces stay, so "fair rate" matches nothing.
    for (char c : ascii_lower(trim_unicode(text)))
        if (c != '_') t += c;
    for (const auto& word : words)
        if (t == word.text) return Request::of(word.kind);
    if (t == "fairrate") return Request::fair_rate(0);
    if (const auto target = fair_rate_target(t)) return Request::fair_rate(*target);
    // The message quotes the caller's original text, not the normalised form.
    return PyFail(errors::invalid_value(
        fmt::format("invalid Request '{}'; use FairRate(nonnegative_index) for a targeted quote", text)));
}

PyResult<PyObject*> RequestClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Request";
        spec.doc = "Evaluation request with an optional zero-based contractual target.";
        spec.basicsize = sizeof(Object);
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = {
            {Py_tp_str, reinterpret_cast<void*>(&request_str)},
            {Py_tp_repr, reinterpret_cast<void*>(&request_repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&request_hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&request_richcompare)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        auto cls = RV_TRY(build_type(spec));
        auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
        for (const Kind kind : attribute_kinds) {
            // Uses Object::make with the new type directly. RequestClass::make would call type()
            // again while this first build is still running.
            auto object = RV_TRY(Object::make(type, Request::of(kind)));
            const std::string name(kind_name(kind));
            // Setting the attribute takes its own reference, so object can be released. A failure
            // here fails the whole build.
            RV_CHECK(checked_status(PyObject_SetAttrString(cls.get(), name.c_str(), object.get())));
        }
        return cls;
    });
}

PyResult<Ref> RequestClass::make(const Request& request) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), request);
}

bool RequestClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The object must already have passed is_instance, and the reference is good only while that
// object lives.
const Request& RequestClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
