/*
 * Keeps a product class with a private copy of its keyword parameters, so that one Python object
 * can build the product repeatedly. Creation copies and checks the parameters and picks the rules
 * of the product kind from the class names. Both build routes then work on a fresh copy: `build`
 * refuses while an input is still open, whereas `build_using` turns tenors into dates with the
 * help of a pricing context. There the order matters, because the reference date and calendar come
 * first, date fields next, and the call and prepayment lists count from the resolved `start_date`.
 * Both routes end in `construct`, which fits the keywords to the product's constructor or its
 * `from_dict`.
 */
#include "instruments/makers/make_instrument_class.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "core/instrument.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/coupons/coupon_definition.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "instruments/makers/maker_kinds.hpp"
#include "instruments/products/call_schedule_entry_class.hpp"
#include "lib/args.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "pricing/context.hpp"
#include "pricing/extension.hpp"

namespace ravelind::py {

namespace {

using makers::DateField;
using makers::KindRules;

// Python allocates this as raw memory, so `maker_new` starts the C++ members by placement new and
// `maker_dealloc` ends the string by hand. A further member with a constructor or destructor needs
// the same treatment.
struct MakerObject {
    PyObject_HEAD
    ThreadBinding binding;
    // The name of the matched kind, which for a derived class can differ from the class's own
    // name; `build` puts it in its message.
    std::string product_kind;
    // Not owned: neither clear nor dealloc frees it, so the rules must outlive every maker.
    const KindRules* rules;
    // A strong reference taken in `maker_new`, visited and cleared for the garbage collector like
    // `parameters`.
    PyObject* product_type;
    // A private plain dict, never handed out.
    PyObject* parameters;
};

// An unchecked cast, so `self` must already be known to be a maker or an instance of a subclass.
MakerObject& maker_of(PyObject* self) { return *reinterpret_cast<MakerObject*>(self); }

// Gives the method table below its thread check, under the name shown in the error.
struct Owner {
    static PyResult<void> check(PyObject* self) { return maker_of(self).binding.check("MakeInstrument"); }
};

// The explicit lists and the tenor lists that stand for them.
struct TenorList {
    const char* explicit_name;
    const char* tenor_name;
};
// In the order construction checks each pair.
constexpr std::array<TenorList, 3> tenor_lists{{
    {"call_schedule", "call_schedule_tenors"},
    {"prepayment", "prepayment_tenors"},
    {"events", "event_tenors"},
}};
// In the order the open inputs are named.
constexpr std::array<TenorList, 3> open_tenor_lists{{tenor_lists[2], tenor_lists[0], tenor_lists[1]}};

// Steer the resolution; a constructor receives them only when it names them.
constexpr std::array<const char*, 4> resolution_parameters{"calendar", "business_day_convention", "end_of_month",
                                                           "reference_date"};

// Treats a missing entry and None alike as not supplied. Zero, False and an empty list do count as
// given, so an `amortization_rate` of 0.0 is a supplied rate.
bool given(PyObject* value) { return value && value != Py_None; }

Error plain_value_error(const std::string& message) { return Error::make(PyExc_ValueError, message); }

// ---------------------------------------------------------------- parameter dicts

// The entry under the key (borrowed), or null when there is none.
PyResult<PyObject*> lookup(PyObject* dict, std::string_view key) {
    auto name = RV_TRY(text(key));
    // The result is borrowed from the dict, so it must not be used after its entry is replaced or
    // removed.
    PyObject* found = PyDict_GetItemWithError(dict, name.get());
    // Null means either no entry or a failed lookup; only the pending Python error tells them
    // apart.
    if (!found && PyErr_Occurred()) return PyFail(Error::fetch());
    return found;
}

// True for an entry whose value is None too, unlike `given`. Checks that use it react to the key
// itself.
PyResult<bool> contains(PyObject* dict, std::string_view key) { return RV_TRY(lookup(dict, key)) != nullptr; }

PyResult<void> store(PyObject* dict, std::string_view key, PyObject* value) {
    auto name = RV_TRY(text(key));
    return checked_status(PyDict_SetItem(dict, name.get(), value));
}

PyResult<void> store_text(PyObject* dict, std::string_view key, std::string_view value) {
    auto shown = RV_TRY(text(value));
    return store(dict, key, shown.get());
}

PyResult<void> remove(PyObject* dict, std::string_view key) {
    // `PyDict_DelItem` raises KeyError for an absent key, so this test is what makes removal of an
    // absent key succeed quietly.
    if (!RV_TRY(contains(dict, key))) return {};
    auto name = RV_TRY(text(key));
    return checked_status(PyDict_DelItem(dict, name.get()));
}

// The copies of one parameter dict: each container met is copied once, so a
// value that holds one list many times is copied as one list held many times
// (as copy.deepcopy does), not expanded. The originals are held so that no
// address is reused while the copy runs.
class ParameterCopy {
public:
    PyResult<Ref> of(PyObject* value) {
        // Only these three containers are copied. Strings, numbers, dates and other objects come
        // back as the same object with a new reference.
        if (!PyDict_Check(value) && !PyList_Check(value) && !PyTuple_Check(value)) return Ref::borrow(value);
        // Lookup goes by address, so two entries holding one list get one copy: {"a": x, "b": x}
        // becomes {"a": y, "b": y}, with y copied once.
        if (const auto found = copies_.find(value); found != copies_.end()) return found->second.second;
        // One level of recursion each: a list that contains itself ends in
        // RecursionError, not in a C stack overflow (a container is recorded
        // only once its copy is complete).
        if (Py_EnterRecursiveCall(" while copying maker parameters")) return PyFail(Error::fetch());
        auto copied = container(value);
        // Must run on failure as well as success, hence before the result is tested; otherwise the
        // interpreter's recursion count would stay raised.
        Py_LeaveRecursiveCall();
        if (!copied) return copied;
        // The first reference keeps the original alive so that its address stays a valid key; the
        // second is the copy handed out on later meetings.
        copies_.emplace(value, std::pair{Ref::borrow(value), *copied});
        return copied;
    }

private:
    // Dicts, lists and tuples (subclasses included) become new plain ones of
    // copied items; every other value is shared. No Python code of the values runs.
    PyResult<Ref> container(PyObject* value) {
        if (PyDict_Check(value)) {
            // The entries are gathered with their own references first, so the recursive copying
            // below does not depend on the dict staying unchanged between steps of `PyDict_Next`.
            std::vector<std::pair<Ref, Ref>> entries;
            Py_ssize_t position = 0;
            PyObject *key = nullptr, *item = nullptr;
            while (PyDict_Next(value, &position, &key, &item)) entries.emplace_back(Ref::borrow(key), Ref::borrow(item));
            auto out = RV_TRY(checked(PyDict_New()));
            for (const auto& [k, v] : entries) {
                auto copied = RV_TRY(of(v.get()));
                // Keys are shared, not copied; only the values go through `of`.
                RV_CHECK(checked_status(PyDict_SetItem(out.get(), k.get(), copied.get())));
            }
            return out;
        }
        const bool list = PyList_Check(value);
        std::vector<Ref> items;
        // The fast sequence macros read lists and tuples directly, subclasses included, so an
        // overridden `__iter__` is not called.
        for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(value); i < n; ++i)
            items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(value, i)));
        const auto n = static_cast<Py_ssize_t>(items.size());
        // The new container has null slots until the loop fills them. If an item fails to copy,
        // releasing `out` copes with the slots still null.
        auto out = RV_TRY(checked(list ? PyList_New(n) : PyTuple_New(n)));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The SET_ITEM macros steal a reference, so ownership is released here; keeping it in
            // a `Ref` as well would drop it twice.
            PyObject* copied = RV_TRY(of(items[static_cast<std::size_t>(i)].get())).release();
            if (list) PyList_SET_ITEM(out.get(), i, copied);
            else PyTuple_SET_ITEM(out.get(), i, copied);
        }
        return out;
    }

    std::unordered_map<PyObject*, std::pair<Ref, Ref>> copies_;
};

PyResult<Ref> copy_parameters(PyObject* parameters) { return ParameterCopy().of(parameters); }

// The dict with one key renamed in its place.
PyResult<Ref> renamed(PyObject* dict, std::string_view from, std::string_view to) {
    // A new dict is filled in the old order, because deleting and adding the key in place would
    // move it to the end. With keys a, maturity_tenor, b the result has a, tenor, b. The caller
    // must make sure that the new name is not present yet, or two entries would merge into one.
    auto out = RV_TRY(checked(PyDict_New()));
    auto new_key = RV_TRY(text(to));
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        // The type test comes first because the comparison accepts only str objects, while a
        // caller's dict may have keys of other types.
        const bool match = PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, std::string(from).c_str()) == 0;
        RV_CHECK(checked_status(PyDict_SetItem(out.get(), match ? new_key.get() : key, value)));
    }
    return out;
}

// ---------------------------------------------------------------- construction

PyResult<std::string> class_name(PyObject* cls) {
    // Read as an attribute, so a metaclass may return something other than str; that is reported
    // as a TypeError.
    auto name = RV_TRY(checked(PyObject_GetAttrString(cls, "__name__")));
    if (!PyUnicode_Check(name.get()))
        return PyFail(Error::make(PyExc_TypeError,
                                  fmt::format("'{}' object cannot be converted to 'str'", type_name(name.get()))));
    return std::string(RV_TRY(utf8(name.get())));
}

struct ProductKind {
    std::string name;
    const KindRules* rules;
};

// The first class of the MRO named after a kind decides; a class derived
// from none keeps its own name and the default rules.
PyResult<ProductKind> product_kind(PyObject* cls) {
    // The fallback is prepared first and returned only when the whole MRO has no named kind.
    ProductKind out{RV_TRY(class_name(cls)), &makers::default_rules};
    auto mro = RV_TRY(checked(PyObject_GetAttrString(cls, "__mro__")));
    auto items = RV_TRY(checked(PySequence_Fast(mro.get(), "__mro__ must be a sequence")));
    // The MRO starts with the class itself and goes on to its bases, so the most derived named
    // kind wins. The match is by name alone, whatever module the class comes from.
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(items.get()); i < n; ++i) {
        const std::string name = RV_TRY(class_name(PySequence_Fast_GET_ITEM(items.get(), i)));
        if (const KindRules* rules = makers::find_kind(name)) return ProductKind{name, rules};
    }
    return out;
}

// The checks of construction on the caller's copied parameters.
PyResult<Ref> normalized(Ref parameters, const KindRules& rules) {
    // A borrowed view of `parameters`, which has to be refreshed whenever that reference is
    // replaced, as after the renaming below.
    PyObject* p = parameters.get();
    if (RV_TRY(contains(p, "context")))
        return PyFail(errors::invalid_value("Supply the context to build_using, not as a maker parameter"));
    // An explicit list set to None does not conflict with its tenor list, but a tenor list key
    // does conflict with a given explicit list even when its value is None.
    for (const auto& list : tenor_lists)
        if (given(RV_TRY(lookup(p, list.explicit_name))) && RV_TRY(contains(p, list.tenor_name)))
            return PyFail(
                plain_value_error(fmt::format("supply {} or {}, not both", list.explicit_name, list.tenor_name)));
    // Renaming comes before the date fields are checked, so the rest of the code meets this tenor
    // under one name only. Here presence alone decides: `tenor` set to None still clashes with
    // `maturity_tenor`.
    if (RV_TRY(contains(p, "maturity_tenor"))) {
        if (RV_TRY(contains(p, "tenor")))
            return PyFail(plain_value_error("supply tenor or maturity_tenor, not both"));
        parameters = RV_TRY(renamed(p, "maturity_tenor", "tenor"));
        p = parameters.get();
    }
    // The converted values only validate; the caller's values are kept.
    for (const DateField& field : rules.date_fields) {
        PyObject* date = RV_TRY(lookup(p, field.date));
        PyObject* tenor = RV_TRY(lookup(p, field.tenor));
        // From here on at most one of the pair is given, which `unresolved_inputs` and
        // `resolve_date_fields` both rely on.
        if (given(date) && given(tenor))
            return PyFail(plain_value_error(fmt::format("supply {} or {}, not both", field.date, field.tenor)));
        if (given(date) && RV_TRY(conversion::extract_date(date)).is_empty())
            return PyFail(errors::invalid_value(fmt::format("{} must not be empty", field.date)));
        // The period is converted only to make a malformed tenor fail at creation; the result is
        // dropped.
        if (given(tenor)) RV_CHECK(conversion::extract_period(tenor));
    }
    return parameters;
}

PyObject* maker_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"product_type", "parameters", nullptr};
        const auto [product_type, parameters] = RV_TRY(bind<2>(args, kwargs, "OO:__new__", keywords));
        PyObject* cls = RV_TRY(class_arg(product_type, "__new__", "product_type"));
        // Dict subclasses pass this test, and the copy turns them into a plain dict.
        if (!PyDict_Check(parameters)) return PyFail(wrong_type(parameters, "__new__", "parameters", "dict"));
        ProductKind kind = RV_TRY(product_kind(cls));
        Ref copied = RV_TRY(normalized(RV_TRY(copy_parameters(parameters)), *kind.rules));
        // Everything that can be rejected has been checked by now, so a bad argument never leaves
        // a partly filled object for the deallocator.
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        auto& maker = maker_of(object.get());
        // `tp_alloc` gives zeroed memory without running constructors, so these two members are
        // constructed in place. Assigning to the string instead would use an object that does not
        // exist yet.
        new (&maker.binding) ThreadBinding();
        new (&maker.product_kind) std::string(std::move(kind.name));
        maker.rules = kind.rules;
        maker.product_type = Ref::borrow(cls).release();
        // The maker takes over the only reference to the copied dict; later changes to the
        // caller's dict or to its nested lists do not reach it.
        maker.parameters = copied.release();
        return object;
    });
}

int maker_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of heap types own a reference to their type, so the collector has to be told of it
    // to find cycles that run through the class.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(maker_of(self).product_type);
    Py_VISIT(maker_of(self).parameters);
    return 0;
}

int maker_clear(PyObject* self) {
    // `Py_CLEAR` sets the field to null before dropping the reference, so the second call from
    // `maker_dealloc` after a collection does nothing.
    Py_CLEAR(maker_of(self).product_type);
    Py_CLEAR(maker_of(self).parameters);
    return 0;
}

void maker_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first, so that the collector cannot traverse the object while its fields
    // are being torn down.
    PyObject_GC_UnTrack(self);
    maker_clear(self);
    std::destroy_at(&maker_of(self).product_kind);
    type->tp_free(self);
    // The instance's reference to its heap type is dropped last, since `tp_free` is still read
    // from that type. The pointer was saved at the top because `self` is gone by now.
    Py_DECREF(type);
}

// ---------------------------------------------------------------- open inputs

// The first coupon is floating, or option-embedded, and has no fixing.
bool awaits_first_fixing(const std::vector<CouponDefinition::Value>& coupons) {
    // Only the first coupon is looked at; later floating coupons without a fixing do not make the
    // input open.
    if (coupons.empty()) return false;
    if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&coupons.front().variant())) return !c->fixing();
    if (const auto* c = std::get_if<OptionEmbeddedCoupon<double>>(&coupons.front().variant())) return !c->fixing;
    return false;
}

// The initial floating observation of a loan whose amortisation needs a rate.
PyResult<bool> needs_initial_observation(PyObject* p) {
    // The tests run from cheapest to dearest, and an explicit rate settles the question before
    // repayment or coupons are converted.
    if (given(RV_TRY(lookup(p, "amortization_rate")))) return false;
    if (PyObject* repayment = RV_TRY(lookup(p, "repayment")); given(repayment)) {
        const auto structure = RV_TRY(conversion::from_py<LoanRepaymentStructure>(repayment, "loan repayment"));
        // A bullet loan needs no amortisation rate. An absent repayment is not taken as bullet and
        // falls through to the coupon test.
        if (structure.kind() == LoanRepaymentStructure::Kind::Bullet) return false;
    }
    PyObject* coupons = RV_TRY(lookup(p, "coupons"));
    // Missing coupons are not reported as an open input; the product's constructor is left to
    // judge them.
    if (!given(coupons)) return false;
    return awaits_first_fixing(RV_TRY(CouponDefinition::list_from_py(coupons, "Loan.coupons")));
}

// What still needs a pricing context, in order.
PyResult<std::vector<std::string>> unresolved_inputs(PyObject* self) {
    const auto& maker = maker_of(self);
    // The conversions below work on a copy, so the maker's stored parameters stay as they are.
    auto copied = RV_TRY(copy_parameters(maker.parameters));
    PyObject* p = copied.get();
    std::vector<std::string> out;
    for (const DateField& field : maker.rules->date_fields)
        if (given(RV_TRY(lookup(p, field.tenor))))
            out.push_back(fmt::format("an explicit {} instead of {}", field.date, field.tenor));
    // Names events first, then calls, then prepayments. With tenors for events and calls the list
    // reads "explicit events instead of event_tenors" and "explicit call_schedule instead of
    // call_schedule_tenors".
    for (const auto& list : open_tenor_lists) {
        PyObject* value = RV_TRY(lookup(p, list.tenor_name));
        if (!given(value)) continue;
        const Py_ssize_t size = PyObject_Size(value);
        // A value without a length, such as a generator, gives -1 and a Python error. The error is
        // cleared and the value counts as open.
        if (size < 0) PyErr_Clear();
        // An empty tenor list has nothing to resolve, so it does not block `build`, which later
        // drops the key.
        if (size != 0) out.push_back(fmt::format("explicit {} instead of {}", list.explicit_name, list.tenor_name));
    }
    // Runs only for kinds whose rules ask for it. A conversion error in the repayment or coupons
    // is returned as an error, not listed as an open input.
    if (maker.rules->initial_observation && RV_TRY(needs_initial_observation(p)))
        out.emplace_back("an initial floating coupon observation (or an explicit amortization_rate or first coupon fixing)");
    return out;
}

// ---------------------------------------------------------------- construction of the product

// The product's own checks and errors apply unchanged: its failure is handed
// on under the constructor's operation, not the maker method's.
PyResult<Ref> constructed(PyObject* product) {
    // A null result means that a Python exception is pending; it is fetched here so that the
    // interpreter is not left with an error set.
    if (!product) return PyFail(errors::handed_on(Error::fetch()));
    return Ref::steal(product);
}

// Edits `kwargs` in place, so callers must pass a private copy and not the maker's stored dict.
PyResult<Ref> construct(PyObject* self, PyObject* kwargs) {
    const auto& maker = maker_of(self);
    if (maker.rules->construction == makers::Construction::FromDict) {
        // Only the reference date is taken out on this route; `calendar`,
        // `business_day_convention` and `end_of_month` stay in the dict given to `from_dict`.
        RV_CHECK(remove(kwargs, "reference_date"));
        auto from_dict = RV_TRY(checked(PyObject_GetAttrString(maker.product_type, "from_dict")));
        return constructed(PyObject_CallOneArg(from_dict.get(), kwargs));
    }
    auto inspect = RV_TRY(checked(PyImport_ImportModule("inspect")));
    auto signature = RV_TRY(checked(PyObject_CallMethod(inspect.get(), "signature", "O", maker.product_type)));
    auto named = RV_TRY(checked(PyObject_GetAttrString(signature.get(), "parameters")));
    // The signature is compared by parameter name, so a constructor that has only a `**kwargs`
    // catch-all does not list these names and does not receive them. Other keywords are passed on
    // even if unknown, so that the constructor can reject them.
    for (const char* name : resolution_parameters) {
        if (!RV_TRY(contains(kwargs, name))) continue;
        auto key = RV_TRY(text(name));
        const int listed = PySequence_Contains(named.get(), key.get());
        // A negative result is a failed test, not "absent", and must not lead to the removal
        // below.
        if (listed < 0) return PyFail(Error::fetch());
        if (!listed) RV_CHECK(remove(kwargs, name));
    }
    auto empty = RV_TRY(checked(PyTuple_New(0)));
    return constructed(PyObject_Call(maker.product_type, empty.get(), kwargs));
}

// ---------------------------------------------------------------- build

PyResult<Ref> build(PyObject* self) {
    const auto& maker = maker_of(self);
    const auto open = RV_TRY(unresolved_inputs(self));
    // All open inputs are reported together, joined by "and", so the caller can supply them in one
    // go.
    if (!open.empty())
        return PyFail(conversion::rv_err(RVError::unresolved_product(fmt::format(
            "{} requires {}. Supply these inputs explicitly or call maker.build_using(context) with an active "
            "PricingContext",
            maker.product_kind, fmt::join(open, " and ")))));
    auto kwargs = RV_TRY(copy_parameters(maker.parameters));
    PyObject* p = kwargs.get();
    // Every tenor field left here is absent or None, as a given one would have been reported as
    // open. The keys go because the product is built from dates.
    for (const DateField& field : maker.rules->date_fields) RV_CHECK(remove(p, field.tenor));
    if (maker.rules->dates_default_to_anchors) {
        // Fields are filled in rule order, so a date stored in one step can be the anchor of a
        // later field.
        for (const DateField& field : maker.rules->date_fields) {
            if (!field.optional || given(RV_TRY(lookup(p, field.date)))) continue;
            PyObject* anchor = RV_TRY(lookup(p, field.anchor));
            // Only a missing anchor key fails here; an anchor that is present as None is stored as
            // it is.
            if (!anchor) return PyFail(conversion::rv_err(RVError::value_not_set(std::string(field.anchor))));
            RV_CHECK(store(p, field.date, anchor));
        }
    }
    // Here these lists are absent, None or empty, so no schedule data is lost.
    for (const auto& list : tenor_lists) RV_CHECK(remove(p, list.tenor_name));
    return construct(self, p);
}

// ---------------------------------------------------------------- build_using

struct Resolution {
    // The settings shared by all the resolving steps. The defaults mean no holidays, no date
    // adjustment and no month-end rule; `resolution` replaces them where the parameters or the
    // kind say so.
    Date reference_date;
    Calendar calendar = NullCalendar{};
    BusinessDayConvention convention = BusinessDayConvention::Unadjusted;
    bool end_of_month = false;
    // The reference date and every date field resolved so far.
    std::vector<std::pair<std::string_view, Date>> dates;

    // Empty when the name was not resolved, which includes an optional date that was left open.
    std::optional<Date> resolved(std::string_view name) const {
        for (const auto& [key, date] : dates)
            if (key == name) return date;
        return std::nullopt;
    }
    // Turns a missing name into an error. A field can therefore be anchored only on the reference
    // date or on a field resolved before it.
    PyResult<Date> anchor(std::string_view name) const {
        if (auto date = resolved(name)) return *date;
        return PyFail(plain_value_error(fmt::format("missing date anchor {}", name)));
    }
    // Every tenor of the call, prepayment and event lists moves through here, so all of them share
    // one calendar, convention and month-end flag.
    PyResult<Date> advance(const Date& from, const Period& tenor) const {
        auto moved = calendar.advance(from, tenor.length, tenor.units, convention, end_of_month);
        if (!moved) return PyFail(conversion::rv_err(moved.error()));
        return *moved;
    }
};

// The calendar of an unnamed one for the kinds that take the index's.
PyResult<Calendar> index_calendar(PyObject* p) {
    PyObject* index = RV_TRY(lookup(p, "market_index"));
    if (!index) return PyFail(plain_value_error("market_index is required"));
    const MarketIndex market_index = RV_TRY(conversion::extract_market_index(index));
    auto details = market_index.rate_index_details();
    if (!details) return PyFail(conversion::rv_err(details.error()));
    return details->calendar();
}

PyResult<Resolution> resolution(PyObject* p, const KindRules& rules, PyObject* context) {
    Resolution out;
    // A reference date among the parameters wins over the one in the context's quote store.
    if (PyObject* date = RV_TRY(lookup(p, "reference_date")); given(date))
        out.reference_date = RV_TRY(conversion::extract_date(date));
    else
        out.reference_date = PricingContextClass::library(context).quote_store().reference_date();
    if (PyObject* calendar = RV_TRY(lookup(p, "calendar")); given(calendar))
        out.calendar = RV_TRY(conversion::extract_calendar(calendar));
    else if (rules.calendar == makers::CalendarDefault::MarketIndex)
        out.calendar = RV_TRY(index_calendar(p));
    out.convention = rules.convention;
    if (PyObject* convention = RV_TRY(lookup(p, "business_day_convention")); given(convention))
        out.convention = RV_TRY(conversion::extract_business_day_convention(convention));
    if (PyObject* flag = RV_TRY(lookup(p, "end_of_month")); given(flag))
        out.end_of_month = RV_TRY(bool_arg(flag, "build_using", "end_of_month"));
    // Seeds the list of dates, so that the first field has something to be counted from.
    out.dates.emplace_back(makers::reference_anchor, out.reference_date);
    return out;
}

PyResult<void> resolve_date_fields(PyObject* p, const KindRules& rules, Resolution& r) {
    // The order of the rules is the order of dependency: each date found is added to `r.dates` for
    // the fields after it.
    for (const DateField& field : rules.date_fields) {
        std::optional<Date> date;
        std::optional<Period> tenor;
        if (PyObject* value = RV_TRY(lookup(p, field.date)); given(value)) date = RV_TRY(conversion::extract_date(value));
        if (PyObject* value = RV_TRY(lookup(p, field.tenor)); given(value))
            tenor = RV_TRY(conversion::extract_period(value));
        // Removed after the period was read, because `value` is borrowed from this entry.
        RV_CHECK(remove(p, field.tenor));
        // The anchor is looked up even when the date is explicit, so a missing anchor fails in
        // either case.
        const Date anchor = RV_TRY(r.anchor(field.anchor));
        std::optional<Date> resolved;
        // A required field goes to `resolve_date` even with neither input, so that its error is
        // raised there. An optional one takes its anchor's date if the rules allow, and otherwise
        // stays unset.
        if (date || tenor || !field.optional) {
            auto made = resolve_date(date, tenor, anchor, field.date, r.calendar, r.convention, r.end_of_month);
            if (!made) return PyFail(conversion::rv_err(made.error()));
            resolved = *made;
        } else if (rules.dates_default_to_anchors) {
            resolved = anchor;
        }
        if (!resolved) continue;
        r.dates.emplace_back(field.date, *resolved);
        // The date goes back as text, replacing the caller's value, and in its resolved form even
        // if it was given explicitly.
        RV_CHECK(store_text(p, field.date, resolved->to_string()));
    }
    return {};
}

// The items of an iterable, in order.
PyResult<std::vector<Ref>> iterated(PyObject* value) {
    auto iterator = RV_TRY(checked(PyObject_GetIter(value)));
    std::vector<Ref> items;
    while (PyObject* item = PyIter_Next(iterator.get())) items.push_back(Ref::steal(item));
    // `PyIter_Next` returns null both at the end and on failure, so an exception raised by the
    // iterator is noticed only here.
    if (PyErr_Occurred()) return PyFail(Error::fetch());
    return items;
}

// A (tenor, value) pair given as a tuple of exactly two values.
PyResult<std::pair<PyObject*, PyObject*>> pair_item(PyObject* item) {
    if (!PyTuple_Check(item))
        return PyFail(Error::make(PyExc_TypeError,
                                  fmt::format("'{}' object cannot be converted to 'tuple'", type_name(item))));
    // The pointers returned are borrowed from the tuple, so the caller has to keep `item` alive
    // while it uses them.
    if (const Py_ssize_t n = PyTuple_GET_SIZE(item); n != 2)
        return PyFail(plain_value_error(fmt::format("expected a tuple of 2 values, got {}", n)));
    return std::pair{PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)};
}

PyResult<void> resolve_call_schedule(PyObject* p, const Resolution& r) {
    PyObject* value = RV_TRY(lookup(p, "call_schedule_tenors"));
    if (!value) return {};
    // Fetched before the entries are read, so a product without a resolved `start_date` fails even
    // for an empty list.
    const Date anchor = RV_TRY(r.anchor("start_date"));
    auto entries = RV_TRY(checked(PyList_New(0)));
    for (const Ref& item : RV_TRY(iterated(value))) {
        const auto values = RV_TRY(vec_arg(item.get(), "build_using", "call_schedule_tenors"));
        if (values.size() != 2 && values.size() != 3)
            return PyFail(plain_value_error("call entries require (tenor, strike) or (start_tenor, end_tenor, strike)"));
        CallScheduleEntry entry;
        // Both ends of a window count from the start date, not from each other. With a start of 15
        // January 2025, no adjustment and tenors of one and two years, the window runs from 15
        // January 2026 to 15 January 2027.
        entry.start_date = RV_TRY(r.advance(anchor, RV_TRY(conversion::extract_period(values.front().get()))));
        // The strike is the last value in both forms. In a three-value entry the middle one is the
        // end tenor; a two-value entry leaves the end date unset.
        entry.strike = RV_TRY(float_arg(values.back().get(), "build_using", "strike"));
        if (values.size() == 3)
            entry.end_date = RV_TRY(r.advance(anchor, RV_TRY(conversion::extract_period(values[1].get()))));
        if (auto valid = entry.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
        auto object = RV_TRY(CallScheduleEntryClass::make(entry));
        RV_CHECK(checked_status(PyList_Append(entries.get(), object.get())));
    }
    RV_CHECK(store(p, "call_schedule", entries.get()));
    // The tenor key must not reach the constructor; it is removed last because `value` is borrowed
    // from it.
    return remove(p, "call_schedule_tenors");
}

// Dated CPRs counted from the start; the loan validates them.
PyResult<void> resolve_prepayment(PyObject* p, const Resolution& r) {
    PyObject* value = RV_TRY(lookup(p, "prepayment_tenors"));
    if (!value) return {};
    std::vector<std::pair<Period, double>> items;
    // All pairs are converted before the anchor is fetched, so a malformed pair is reported ahead
    // of a missing `start_date`.
    for (const Ref& item : RV_TRY(iterated(value))) {
        const auto [tenor, rate] = RV_TRY(pair_item(item.get()));
        const Period period = RV_TRY(conversion::extract_period(tenor));
        items.emplace_back(period, RV_TRY(float_arg(rate, "build_using", "prepayment_tenors")));
    }
    const Date anchor = RV_TRY(r.anchor("start_date"));
    std::vector<CprPoint> points;
    for (const auto& [period, rate] : items) points.push_back({RV_TRY(r.advance(anchor, period)), rate});
    // The points become the Python form of a prepayment configuration, the same key an explicit
    // `prepayment` would use.
    auto record = RV_TRY(to_python(PrepaymentModelConfiguration::cpr_curve(std::move(points))));
    RV_CHECK(store(p, "prepayment", record.get()));
    return remove(p, "prepayment_tenors");
}

// Events are counted from the reference date, not from a product date.
PyResult<void> resolve_events(PyObject* p, const Resolution& r) {
    PyObject* value = RV_TRY(lookup(p, "event_tenors"));
    if (!value) return {};
    auto events = RV_TRY(checked(PyList_New(0)));
    for (const Ref& item : RV_TRY(iterated(value))) {
        const auto [tenor, code] = RV_TRY(pair_item(item.get()));
        const Period period = RV_TRY(conversion::extract_period(tenor));
        const std::string_view code_text = RV_TRY(text_arg(code, "build_using", "event_tenors"));
        const Date date = RV_TRY(r.advance(r.reference_date, period));
        // Each event becomes a plain dict with its date as text and its code unchanged.
        auto event = RV_TRY(checked(PyDict_New()));
        RV_CHECK(store_text(event.get(), "date", date.to_string()));
        RV_CHECK(store_text(event.get(), "code", code_text));
        RV_CHECK(checked_status(PyList_Append(events.get(), event.get())));
    }
    RV_CHECK(store(p, "events", events.get()));
    return remove(p, "event_tenors");
}

PyResult<Ref> build_using(PyObject* self, PyObject* context) {
    const auto& maker = maker_of(self);
    // The resolving steps overwrite and delete keys, so they get their own copy; the maker can be
    // used again with another context and gives fresh dates.
    auto kwargs = RV_TRY(copy_parameters(maker.parameters));
    PyObject* p = kwargs.get();
    // Only the readiness and the reference date are taken from the context.
    Resolution r;
    {
        // Comes before the reference date is read, so a context that is not ready fails before
        // anything is resolved.
        RV_CHECK(PricingContextClass::market_view(context));
        // Held only to the end of this block, so it is gone before the product's constructor runs,
        // which may receive the same context.
        auto hold = RV_TRY(PricingContextClass::read(context));
        r = RV_TRY(resolution(p, *maker.rules, context));
    }
    RV_CHECK(resolve_date_fields(p, *maker.rules, r));
    // These three come after the date fields because the first two need `start_date`; among
    // themselves they are independent.
    RV_CHECK(resolve_call_schedule(p, r));
    RV_CHECK(resolve_prepayment(p, r));
    RV_CHECK(resolve_events(p, r));
    // Only these kinds get the context as a keyword, for the initial observation. Creation rejects
    // a `context` parameter, so this cannot overwrite one from the caller.
    if (maker.rules->initial_observation) RV_CHECK(store(p, "context", context));
    return construct(self, p);
}

// ---------------------------------------------------------------- methods

PyResult<Ref> is_resolved_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":is_resolved", keywords));
    // Shares its test with `build`, so true means that `build` will not refuse for open inputs; it
    // can still fail in the constructor.
    return boolean(RV_TRY(unresolved_inputs(self)).empty());
}

PyResult<Ref> build_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":build", keywords));
    return build(self);
}

PyResult<Ref> build_using_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"context", nullptr};
    const auto [context] = RV_TRY(bind<1>(args, kwargs, "O:build_using", keywords));
    if (!PricingContextClass::is_instance(context))
        return PyFail(wrong_type(context, "build_using", "context", "PricingContext"));
    return build_using(self, context);
}

PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    // Returns a copy, so edits to the result, nested lists included, leave the maker unchanged.
    // Keys appear as stored: a `maturity_tenor` comes back as `tenor`.
    return copy_parameters(maker_of(self).parameters);
}

PyMethodDef methods[] = {
    bound_method<Owner, &is_resolved_method>(
        "is_resolved",
        "is_resolved($self)\n--\n\nWhether date inputs and required market observations are resolved.\n\n"
        "Missing or invalid contractual terms are still validated by build."),
    bound_method<Owner, &build_method>("build",
                                       "build($self)\n--\n\nBuilds a concrete product from the supplied parameters.\n\n"
                                       "Supply missing inputs explicitly or call build_using(context)."),
    bound_method<Owner, &build_using_method>(
        "build_using", "build_using($self, context)\n--\n\nBuilds a concrete product using an explicit active pricing "
                       "context."),
    bound_method<Owner, &to_dict_method>("to_dict",
                                         "to_dict($self)\n--\n\nReturns a copy of the maker's construction parameters."),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

}  // namespace

PyResult<PyObject*> MakeInstrumentClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.MakeInstrument";
        spec.doc = "MakeInstrument(product_type, parameters)\n--\n\n"
                   "Reusable construction parameters shared by the named product makers.\n\n"
                   "Makers are not instruments and cannot be placed into a Trade.";
        spec.basicsize = sizeof(MakerObject);
        spec.new_function = &maker_new;
        spec.subclassable = true;
        // Collector support goes with the traverse and clear slots below. A parameter object that
        // is shared and not copied could refer back to its maker, and such a cycle could not be
        // freed otherwise.
        spec.gc = true;
        spec.methods = methods;
        spec.slots = representation::mapping_slots(&maker_dealloc);
        spec.slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&maker_traverse)});
        spec.slots.push_back({Py_tp_clear, reinterpret_cast<void*>(&maker_clear)});
        return build_type(spec);
    });
}

bool MakeInstrumentClass::is_instance(PyObject* object) { return instance_of(object, type()); }

}  // namespace ravelind::py
