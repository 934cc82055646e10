/*
 * Builds a native loan from Python arguments and keeps it with the builder that made it and a JSON
 * record of its parameters. `construct` does the work in stages: read and convert the arguments,
 * fill the record and the builder, build with or without a market, then store the settled
 * amortization rate in both. loan_new allocates the Python object only after that succeeded. The
 * accessors, the attribute fallback and the fixing table read the stored terms; from_dict sends a
 * record back through the constructor. A trade with another notional is rebuilt from the stored
 * builder.
 */
#include "instruments/loan/loan_class.hpp"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/representation.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "instruments/coupons/coupon_definition.hpp"
#include "lib/args.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "pricing/context.hpp"
#include "pricing/instrument_class.hpp"

namespace ravelind::py {

namespace {

// `base` must stay the first member: the same pointer is cast to LoanObject here and to
// InstrumentObject in LoanClass::check. The object owns `terms`, which loan_dealloc deletes.
struct LoanObject {
    InstrumentObject base;
    // Set once construction succeeded.
    LoanTerms* terms;
};

// A plain cast without a type test, so `self` must already be known to be a loan.
LoanObject& object_of(PyObject* self) { return *reinterpret_cast<LoanObject*>(self); }

// Hands the loan's binding check to the shared bound_getter and bound_method wrappers; slots that
// do not go through them call it themselves.
struct Owner {
    static PyResult<void> check(PyObject* self) { return LoanClass::check(self); }
};

// Bridges native results to Python ones: the error becomes a Python error and the value is moved
// out, not copied.
template <class V>
PyResult<V> converted(Result<V> result) {
    if (!result) return PyFail(conversion::rv_err(result.error()));
    return std::move(*result);
}

// Treating None as omitted is what lets from_dict pass back the empty entries of a record as
// ordinary keywords.
bool given(PyObject* value) { return value != nullptr && value != Py_None; }

// Six required and twelve optional arguments. The count, the format string, the name list and the
// unpacking in `construct` must change together and keep one order.
constexpr std::size_t argument_count = 18;
// Apart from "context", these names are also the keys of the parameter record, which is why a
// record can be passed to the constructor as keywords.
constexpr const char* keywords[argument_count + 1] = {
    "identifier",   "start_date",    "maturity_date", "notional",  "coupons",     "currency",
    "repayment",    "payment_frequency", "fixing_frequency", "prepayment", "credit_index", "recovery",
    "fixing_lag",   "index_tenor",   "calendar",      "business_day_convention", "amortization_rate", "context",
    nullptr};

// Each optional argument in its record form, or null when not given.
template <class V>
Json record_or_null(const std::optional<V>& value) {
    // An omitted term is kept as a null entry, so its key still exists and reading the attribute
    // gives None and not an AttributeError.
    return value ? ravelind::to_json(*value) : Json(nullptr);
}

// Returns a complete LoanTerms or an error. It touches no Python loan object, so bad input leaves
// nothing half-built.
PyResult<LoanTerms> construct(PyObject* args, PyObject* kwargs) {
    const auto a = RV_TRY(bind<argument_count>(args, kwargs, "OOOOOO|OOOOOOOOOOOO:Loan", keywords));
    const auto [identifier_arg, start_arg, maturity_arg, notional_arg, coupons_arg, currency_arg, repayment_arg,
                payment_frequency_arg, fixing_frequency_arg, prepayment_arg, credit_index_arg, recovery_arg,
                fixing_lag_arg, index_tenor_arg, calendar_arg, convention_arg, rate_arg, context_arg] = a;

    // Plain arguments, in signature order.
    const std::string identifier(RV_TRY(text_arg(identifier_arg, "Loan", "identifier")));
    const double notional = RV_TRY(float_arg(notional_arg, "Loan", "notional"));
    // An empty optional is different from a given zero: a recovery of 0.0 is passed on as 0.0,
    // while an omitted one is left to the builder.
    std::optional<double> recovery;
    if (given(recovery_arg)) recovery = RV_TRY(float_arg(recovery_arg, "Loan", "recovery"));
    std::optional<std::int32_t> fixing_lag;
    if (given(fixing_lag_arg)) fixing_lag = RV_TRY(int32_arg(fixing_lag_arg, "Loan", "fixing_lag"));
    std::optional<double> amortization_rate;
    if (given(rate_arg)) amortization_rate = RV_TRY(float_arg(rate_arg, "Loan", "amortization_rate"));
    PyObject* context = given(context_arg) ? context_arg : nullptr;
    // The type is tested before the context is read below, because that step works on a
    // PricingContext.
    if (context && !PricingContextClass::is_instance(context))
        return PyFail(wrong_type(context, "Loan", "context", "PricingContext"));
    // Declared at function level so that the context stays held during the conversions and until
    // the build from its market view is finished. Inside the `if` the guard would be released at
    // once.
    std::optional<BorrowFlag::Guard> hold;
    if (context) hold.emplace(RV_TRY(PricingContextClass::read(context)));

    // Conversions, in their order.
    const std::vector<CouponDefinition::Value> coupons = RV_TRY(CouponDefinition::list_from_py(coupons_arg, "Loan.coupons"));
    const Date start_date = RV_TRY(conversion::extract_date(start_arg));
    const Date maturity_date = RV_TRY(conversion::extract_date(maturity_arg));
    const Currency currency = RV_TRY(conversion::extract_currency(currency_arg));
    // From here on, omitted terms stay empty and no default is filled in. The record then shows
    // null for them, and choosing the default remains with the builder.
    std::optional<LoanRepaymentStructure> repayment;
    if (given(repayment_arg))
        repayment = RV_TRY(conversion::from_py<LoanRepaymentStructure>(repayment_arg, "loan repayment"));
    std::optional<Frequency> payment_frequency, fixing_frequency;
    if (given(payment_frequency_arg)) payment_frequency = RV_TRY(conversion::extract_frequency(payment_frequency_arg));
    if (given(fixing_frequency_arg)) fixing_frequency = RV_TRY(conversion::extract_frequency(fixing_frequency_arg));
    std::optional<PrepaymentModelConfiguration> prepayment;
    if (given(prepayment_arg))
        prepayment = RV_TRY(conversion::from_py<PrepaymentModelConfiguration>(prepayment_arg, "prepayment"));
    std::optional<MarketIndex> credit_index;
    if (given(credit_index_arg)) credit_index = RV_TRY(conversion::extract_market_index(credit_index_arg));
    std::optional<Period> index_tenor;
    if (given(index_tenor_arg)) index_tenor = RV_TRY(conversion::extract_period(index_tenor_arg));
    std::optional<Calendar> calendar;
    if (given(calendar_arg)) calendar = RV_TRY(conversion::extract_calendar(calendar_arg));
    std::optional<BusinessDayConvention> convention;
    if (given(convention_arg)) convention = RV_TRY(conversion::extract_business_day_convention(convention_arg));

    // The construction parameters; the map keeps its keys sorted.
    Json parameters = Json::object();
    Json coupon_list = Json::array();
    // Each coupon is written as the tagged dict that the coupon reader accepts, so the list can be
    // fed back through the constructor. One failure ends the construction.
    for (const auto& coupon : coupons) coupon_list.push_back(RV_TRY(CouponDefinition::specification(coupon)));
    parameters["identifier"] = identifier;
    parameters["start_date"] = ravelind::to_json(start_date);
    parameters["maturity_date"] = ravelind::to_json(maturity_date);
    parameters["notional"] = notional;
    parameters["coupons"] = std::move(coupon_list);
    parameters["currency"] = ravelind::to_json(currency);
    parameters["repayment"] = record_or_null(repayment);
    parameters["payment_frequency"] = record_or_null(payment_frequency);
    parameters["fixing_frequency"] = record_or_null(fixing_frequency);
    parameters["prepayment"] = record_or_null(prepayment);
    parameters["credit_index"] = record_or_null(credit_index);
    parameters["recovery"] = record_or_null(recovery);
    parameters["fixing_lag"] = record_or_null(fixing_lag);
    parameters["index_tenor"] = record_or_null(index_tenor);
    parameters["calendar"] = record_or_null(calendar);
    parameters["business_day_convention"] = record_or_null(convention);
    // Provisional: this is the rate as given, replaced after the build. The context has no entry,
    // so a loan restored from its record must be buildable without one.
    parameters["amortization_rate"] = record_or_null(amortization_rate);

    // The prepared builder: only the given terms are set.
    MakeLoan builder = MakeLoan{}
                           .with_identifier(identifier)
                           .with_notional(notional)
                           .with_start_date(start_date)
                           .with_maturity_date(maturity_date)
                           .with_currency(currency);
    // The builder takes coupons over Dual numbers, while the record and the Python objects use
    // plain doubles, so each coupon is converted in its original order.
    std::vector<CashflowType<Dual>> templates;
    templates.reserve(coupons.size());
    for (const auto& coupon : coupons) templates.push_back(to_dual(coupon));
    // The builder is moved into the call and the result assigned back, which avoids a copy at this
    // step.
    builder = std::move(builder).with_coupons(std::move(templates));
    // These fields are optionals themselves, so an empty value can be assigned directly and means
    // the term was not set.
    builder.repayment = repayment;
    builder.payment_frequency = payment_frequency;
    builder.fixing_frequency = fixing_frequency;
    builder.prepayment = prepayment;
    builder.credit_index = credit_index;
    builder.recovery = recovery;
    builder.fixing_lag = fixing_lag;
    builder.index_tenor = index_tenor;
    // with_calendar takes a calendar and not an optional, so it is called only when one was given.
    if (calendar) builder = std::move(builder).with_calendar(*calendar);
    builder.business_day_convention = convention;
    builder.initial_amortization_rate = amortization_rate;

    // A placeholder to give the result a starting value; each of the three branches below replaces
    // it or leaves the function.
    Result<Loan> built = Unexpected(RVError::unexpected("unbuilt"));
    // A given context decides the route by itself, even if the builder could do without a market.
    if (context) {
        MarketView view = RV_TRY(PricingContextClass::market_view(context));
        built = builder.build_using(view);
    } else if (builder.is_resolved()) {
        // Reached without a context when the builder reports that nothing is left to resolve, for
        // example because the amortization rate was supplied.
        built = builder.build();
    } else {
        // Neither a context nor a resolved builder: the error lists the ways to supply the rate
        // and no build is attempted.
        built = Unexpected(RVError::unresolved_product(
            "Loan needs an initial floating coupon observation for amortization. Supply amortization_rate, set the "
            "first coupon fixing, or use MakeLoan(...).build_using(context) with an active PricingContext"));
    }
    Loan loan = RV_TRY(converted(std::move(built)));

    // The rate the principal was built with stays, for rebuilds and dicts.
    const std::optional<double> settled = loan.initial_amortization_rate();
    // If the rate was omitted and the build settled on 0.05, the record now says 0.05, so the loan
    // can be restored without the market it came from. If the loan has no such rate, the entry is
    // null.
    parameters["amortization_rate"] = record_or_null(settled);
    // The builder needs it as well: build_native_loan_trade calls build() without a market.
    builder.initial_amortization_rate = settled;
    // The values follow the field order of LoanTerms. Notional and currency are stored once more
    // in native form for the getters and for the comparison in build_native_loan_trade.
    return LoanTerms{std::move(loan), std::move(builder), std::move(parameters), notional, currency};
}

PyObject* loan_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        // Runs before the allocation, so an invalid argument never creates a Python object.
        LoanTerms terms = RV_TRY(construct(args, kwargs));
        // Allocates through the type that was called, which may be a Python subclass. The memory
        // starts zeroed, so `terms` is null until it is set below.
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        // The identifier is read here, before the terms are moved away. If this step fails, the
        // object is released with null terms, which loan_dealloc can handle.
        RV_CHECK(InstrumentClass::init_base(object.get(), terms.loan.identifier()));
        // Ownership passes to the Python object, which keeps this pointer until it is deallocated.
        object_of(object.get()).terms = new LoanTerms(std::move(terms));
        return object;
    });
}

// Construction happens in `__new__`; the initialiser accepts the same arguments.
int loan_init(PyObject*, PyObject*, PyObject*) { return 0; }

void loan_dealloc(PyObject* self) {
    // The type is fetched first because `self` cannot be read after tp_free. Each instance of a
    // heap type holds a reference to it, which is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    // Deleting null does nothing, so an object whose construction stopped halfway is handled too.
    // The base is cleared afterwards, while the memory is still there.
    delete std::exchange(object_of(self).terms, nullptr);
    InstrumentClass::clear_base(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Requires a fully constructed loan: the pointer is followed without a null test.
const LoanTerms& terms(PyObject* self) { return *object_of(self).terms; }

PyResult<Ref> notional_getter(PyObject* self) { return checked(PyFloat_FromDouble(terms(self).notional)); }

PyResult<Ref> currency_getter(PyObject* self) { return enums::CurrencyClass::from_value(terms(self).currency); }

PyResult<Ref> to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const none[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", none));
    // Holds the settled amortization rate and None for omitted terms, and can be given to
    // from_dict as it is.
    return representation::json_to_dict(terms(self).parameters);
}

PyResult<Ref> from_dict(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", names));
    // The call below needs a real dict for its keywords. The keys are then judged by the
    // constructor's own argument binding, so an unknown or missing name fails there.
    PyObject* dict = RV_TRY(conversion::expect_dict(obj, "Loan.from_dict"));
    auto no_args = RV_TRY(checked(PyTuple_New(0)));
    // The class itself, so that a Python subclass rebuilds through its own constructor.
    return checked(PyObject_Call(cls, no_args.get(), dict));
}

Ref text_or_none(const std::optional<Date>& date) {
    // A date that is absent becomes None, which keeps the row complete.
    if (!date) return Ref::borrow(Py_None);
    auto t = text(date->to_string());
    return t ? std::move(*t) : Ref::borrow(Py_None);
}

// The contractual resets, one row per distinct (index, fixing date).
PyResult<Ref> coupon_fixing_requests(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const none[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":coupon_fixing_requests", none));
    std::vector<conversion::Column> columns;
    // The order of these names is the order of the values in `row` below; the two lists must be
    // changed together.
    for (const char* name : {"market_index", "fixing_date", "start_date", "end_date"})
        columns.push_back({name, RV_TRY(checked(PyList_New(0)))});
    // A searched vector needs only equality of the pairs, with no hash or ordering.
    std::vector<std::pair<MarketIndex, Date>> seen;
    for (const auto& observation : terms(self).loan.coupon_observations()) {
        // An empty entry has no index observation to report, so it gives no row.
        if (!observation) continue;
        const std::pair key{observation->market_index, observation->fixing_date};
        // The first occurrence wins, along with its start and end dates. Two coupons that observe
        // the same index on the same fixing date give one row, even if their periods differ.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        // All four values are ready before the first append, so the columns grow together.
        const Ref row[] = {RV_TRY(text(observation->market_index.to_string())),
                           RV_TRY(text(observation->fixing_date.to_string())), text_or_none(observation->start),
                           text_or_none(observation->end)};
        for (std::size_t i = 0; i < 4; ++i)
            RV_CHECK(checked_status(PyList_Append(columns[i].values.get(), row[i].get())));
    }
    // Without observations the table still gets its four named columns, each of them empty.
    return conversion::dataframe(columns);
}

// The ordinary lookup first; only its AttributeError falls back to the
// construction parameters.
PyObject* loan_getattro(PyObject* self, PyObject* name) {
    // Methods and properties are found here first. This is why `currency` gives the enum object
    // from its getter and not the JSON form kept in the parameters.
    PyObject* found = PyObject_GenericGetAttr(self, name);
    // An error of another type, such as one raised inside a subclass property, is passed on
    // unchanged.
    if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
    return entry([&]() -> PyResult<Ref> {
        // The original AttributeError is replaced by ours or by the value.
        PyErr_Clear();
        // The fallback reads the stored terms directly, without a bound wrapper, so it has to make
        // the check itself.
        RV_CHECK(Owner::check(self));
        const std::string key(RV_TRY(utf8(name)));
        const Json& parameters = terms(self).parameters;
        // A key with a null value counts as found: `loan.recovery` is None when no recovery was
        // given.
        if (const auto entry_found = parameters.find(key); entry_found != parameters.end()) {
            // Converted inside its dict, so a text value stays text.
            Json one = Json::object();
            one[key] = *entry_found;
            auto dict = RV_TRY(representation::json_to_dict(one));
            // The lookup returns a reference owned by `dict`, so a new one is taken before the
            // dict goes away.
            return Ref::borrow(PyDict_GetItemString(dict.get(), key.c_str()));
        }
        // The exception type matters: hasattr and getattr with a default recognise only
        // AttributeError.
        return PyFail(Error::make(PyExc_AttributeError, fmt::format("Loan has no attribute '{}'", key)));
    });
}

PyObject* loan_subscript(PyObject* self, PyObject* key) {
    return entry([&]() -> PyResult<Ref> {
        // A type slot is not wrapped like the methods, so the binding is checked by hand before
        // the item is read.
        RV_CHECK(Owner::check(self));
        return representation::item(self, key);
    });
}

PyObject* loan_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        // The same check applies to printing, so repr can fail with the binding error.
        RV_CHECK(Owner::check(self));
        return representation::class_repr(self);
    });
}

// Only these two values have native getters; the other construction parameters are reached as
// attributes through loan_getattro.
PyGetSetDef properties[] = {
    bound_getter<Owner, &notional_getter>("notional", "Original principal advanced under the contract."),
    bound_getter<Owner, &currency_getter>("currency", "Native payment currency."),
    {},
};

// from_dict uses the unbound wrapper because it receives a class and there is no loan yet whose
// binding could be checked.
PyMethodDef methods[] = {
    bound_method<Owner, &to_dict>("to_dict",
                                  "to_dict($self)\n--\n\nReturns JSON-compatible construction parameters for "
                                  "``from_dict()``."),
    method<&from_dict>("from_dict",
                       "from_dict($cls, obj)\n--\n\nConstructs a loan from keyword-compatible construction parameters.",
                       METH_CLASS),
    bound_method<Owner, &representation::keys_method>("keys", representation::keys_doc),
    bound_method<Owner, &coupon_fixing_requests>(
        "coupon_fixing_requests",
        "coupon_fixing_requests($self)\n--\n\nReturns unique coupon index observations as a pandas DataFrame."),
    {},
};

// The text up to the "--" line is what the interpreter shows as the call signature. Nothing ties
// it to the keyword table, so a change to the arguments must be repeated here.
constexpr const char doc[] =
    "Loan(identifier, start_date, maturity_date, notional, coupons, currency, repayment=None, "
    "payment_frequency=None, fixing_frequency=None, prepayment=None, credit_index=None, recovery=None, "
    "fixing_lag=None, index_tenor=None, calendar=None, business_day_convention=None, amortization_rate=None, "
    "context=None)\n--\n\n"
    "A native loan contract; rates and CPRs are fractions, not percentages.\n\n"
    "Parameters\n"
    "----------\n"
    "identifier : str\n    Nonempty after trimming white space.\n"
    "start_date, maturity_date : Date, str or date\n    The start precedes the maturity.\n"
    "notional : float\n    Finite and positive.\n"
    "coupons : list of coupons or tagged coupon dicts\n"
    "    Positional definitions, the last one repeating through maturity.\n"
    "currency : Currency or str\n"
    "repayment : LoanRepaymentStructure, dict or str, optional\n    Defaults to French.\n"
    "payment_frequency : Frequency or str, optional\n    Defaults to monthly.\n"
    "fixing_frequency : Frequency or str, optional\n"
    "    Resets must align with accrual dates. Defaults to the index's metadata, or the\n"
    "    payment frequency for daily indices.\n"
    "prepayment : PrepaymentModelConfiguration, dict or str, optional\n    Defaults to no prepayment.\n"
    "credit_index : MarketIndex, str or dict, optional\n    A credit index; defaults to no default risk.\n"
    "recovery : float, optional\n    In [0, 1]; defaults to 0.4.\n"
    "fixing_lag : int, optional\n    Nonnegative business days before reset; defaults to zero.\n"
    "index_tenor : Period or str, optional\n    Positive; defaults to the index's metadata frequency.\n"
    "calendar : Calendar or str, optional\n    Defaults to the null calendar.\n"
    "business_day_convention : BusinessDayConvention or str, optional\n"
    "    Adjusts payment dates; accrual dates stay fixed. Defaults to Unadjusted.\n"
    "amortization_rate : float, optional\n"
    "    The initial annual all-in decimal rate of the principal schedule. Defaults to the first\n"
    "    coupon's fixed rate, or the first floating coupon's fixing (through its payoff) plus\n"
    "    spread, or the observation resolved through `context`; a bullet repayment needs none.\n"
    "context : PricingContext, optional\n"
    "    An entered or initialised context from whose market the first floating observation\n"
    "    is resolved; without one the loan must be buildable without market data.";

}  // namespace

PyResult<PyObject*> LoanClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Loan";
        spec.doc = doc;
        // Covers the instrument base and the terms pointer; the terms themselves live in a
        // separate allocation.
        spec.basicsize = sizeof(LoanObject);
        spec.new_function = &loan_new;
        // Subclasses are supported throughout: loan_new allocates the called type and from_dict
        // calls the class it was invoked on.
        spec.subclassable = true;
        spec.methods = methods;
        spec.getset = properties;
        // The base type has to exist first; if it cannot be built, neither can this one.
        spec.base = RV_TRY(InstrumentClass::type());
        spec.slots = {
            {Py_tp_init, reinterpret_cast<void*>(&loan_init)},
            {Py_tp_getattro, reinterpret_cast<void*>(&loan_getattro)},
            {Py_tp_repr, reinterpret_cast<void*>(&loan_repr)},
            {Py_mp_subscript, reinterpret_cast<void*>(&loan_subscript)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&loan_dealloc)},
        };
        return build_type(spec);
    });
}

bool LoanClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The cast holds because the instrument part sits at the start of the object. "Loan" is the name
// handed to the check.
PyResult<void> LoanClass::check(PyObject* self) { return reinterpret_cast<InstrumentObject*>(self)->binding.check("Loan"); }

// The object must be a loan, and the reference is good only while that object is alive.
const LoanTerms& LoanClass::terms_of(PyObject* object) { return terms(object); }

PyResult<LoanTrade> build_native_loan_trade(const LoanTerms& terms, const Position& position) {
    // The comparison is exact. With a loan of 1000000.0, a position of 1000000.0 or none at all
    // reuses the built loan, while 250000.0 leads to a rebuild.
    if (position.notional && *position.notional != terms.notional) {
        // No market is needed because the builder carries the settled amortization rate. The
        // stored terms are const, so the changed notional applies to this trade alone.
        Loan rebuilt = RV_TRY(converted(terms.builder.with_notional(*position.notional).build()));
        return LoanTrade{std::move(rebuilt), position.trade_date, position.side};
    }
    // The contract is copied into the trade; the position contributes only the trade date and the
    // side.
    return LoanTrade{terms.loan, position.trade_date, position.side};
}

}  // namespace ravelind::py
