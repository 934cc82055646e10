/*
 * Wraps constructed market elements in Python objects whose methods read the wrapped object on
 * each call and hand back floats, enums, dates or DataFrames. Each `make` pairs an element with a
 * new `ThreadBinding` in a `View`, and the method and getter tables name an owner type whose
 * `check` tests that binding; the repr functions call the same check themselves. A method binds
 * its arguments, suspends tape recording where it reads numbers that could be recorded, and passes
 * library failures on as Python errors. Surface and cube share one set of templates steered by a
 * traits struct, while curves and simulations have functions of their own.
 */
#include "market/views.hpp"

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/market_index_class.hpp"
#include "lib/args.hpp"
#include "lib/signal_check.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

namespace {

// The payload stored inside each Python view object. The element is held by value, so the handle
// inside it keeps the market object usable for as long as the Python object exists.
template <class Element>
struct View {
    // Comes first because the `make` functions fill the struct by position, as `{ThreadBinding(),
    // element}`.
    ThreadBinding binding;
    Element element;
};

// Carries a library result over to the binding's own result type, so `RV_TRY` can return the error
// from a method as a Python exception. The result is taken by value so that a successful value can
// be moved out.
template <class T>
PyResult<T> library(Result<T> result) {
    if (!result) return PyFail(conversion::rv_err(result.error()));
    return std::move(*result);
}

// PyFloat_FromDouble gives null with an exception set when it cannot allocate, hence the pass
// through `checked`.
PyResult<Ref> number(double value) { return checked(PyFloat_FromDouble(value)); }
// The plain value; reading it records nothing.
PyResult<Ref> number(const Dual& value) { return number(value.value()); }

// The `label` and `value` columns of an object's pillars, in its order.
template <class Object>
PyResult<Ref> pillar_frame(const Object& object) {
    // Both lists start empty and grow in step, so a failure halfway leaves two valid lists for
    // their `Ref`s to drop.
    auto labels = RV_TRY(checked(PyList_New(0)));
    auto values = RV_TRY(checked(PyList_New(0)));
    for (const auto& [label, value] : object.pillars()) {
        // PyList_Append takes a reference of its own, so the temporary `Ref` may release its one
        // at the end of the statement.
        RV_CHECK(checked_status(PyList_Append(labels.get(), RV_TRY(text(label)).get())));
        RV_CHECK(checked_status(PyList_Append(values.get(), RV_TRY(number(value.get())).get())));
    }
    return conversion::dataframe({{"label", labels}, {"value", values}});
}

// The type of a view class: no constructor, its own representation.
PyResult<Ref> view_type(const char* name, const char* doc, int size, PyMethodDef* methods, PyGetSetDef* properties,
                        reprfunc repr, destructor dealloc) {
    // `size`, `repr` and `dealloc` must come from the same `Native` type: the size reserves room
    // for the view that `dealloc` later destroys. Python keeps pointing at the method and property
    // tables after the type is built, so they need static storage, as the tables below have.
    ClassSpec spec;
    spec.name = name;
    spec.doc = doc;
    spec.basicsize = size;
    spec.methods = methods;
    spec.getset = properties;
    spec.slots = {
        {Py_tp_repr, reinterpret_cast<void*>(repr)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    };
    return build_type(spec);
}

// ---------------------------------------------------------------- DiscountCurve

using CurveObject = Native<View<DiscountCurveElement>>;

// The policy that the curve tables hand to `bound_method` and `bound_getter`. The string tells the
// binding which class name to use.
struct CurveOwner {
    static PyResult<void> check(PyObject* self) { return CurveObject::of(self).binding.check("DiscountCurve"); }
};

// Takes `self` to be a curve view without testing it, so other objects must be ruled out first, as
// `element_of` does. The reference points into the Python object and is good only while that
// object lives.
const DiscountCurveElement& curve_of(PyObject* self) { return CurveObject::of(self).element; }

PyResult<Ref> curve_market_index(PyObject* self) { return MarketIndexClass::make(curve_of(self).market_index()); }

PyResult<Ref> curve_reference_date(PyObject* self) {
    // The guard must be a named local declared before the read: a bare temporary would end at its
    // own semicolon and the read would be recorded after all.
    RecordingSuspension not_recorded;
    return DateClass::make(curve_of(self).curve()->reference_date());
}

PyResult<Ref> curve_day_counter(PyObject* self) {
    RecordingSuspension not_recorded;
    return enums::DayCounterClass::from_value(curve_of(self).curve()->day_counter());
}

PyResult<Ref> curve_discount_factor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", nullptr};
    // In the format, each `O` is a required argument and the text after the colon is the name
    // Python puts in argument errors. The count given to `bind`, the `O`s and the keywords have to
    // agree.
    const auto [date_arg] = RV_TRY(bind<1>(args, kwargs, "O:discount_factor", keywords));
    RecordingSuspension not_recorded;
    // Declared after the guard, so the handle is released first and recording stays suspended
    // until the curve is no longer in use.
    const auto curve = curve_of(self).curve();
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    // Two steps can fail differently here: `library` passes on the curve's own error, and `number`
    // reports a failed allocation. `number` also takes a `Dual`, of which only the plain value
    // reaches Python.
    return number(RV_TRY(library(curve->discount_factor(date))));
}

PyResult<Ref> curve_forward_rate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"start", "end", "compounding", "frequency", nullptr};
    // Arguments after the `|` are optional and arrive as null when left out, so they are tested
    // before use.
    const auto [start_arg, end_arg, compounding_arg, frequency_arg] =
        RV_TRY(bind<4>(args, kwargs, "OO|OO:forward_rate", keywords));
    // Null and None both keep the default. For example, `forward_rate(a, b, None, f)` stays Simple
    // and converts only `f`, which lets a caller set the frequency without choosing a compounding.
    Compounding compounding = Compounding::Simple;
    if (compounding_arg && compounding_arg != Py_None)
        compounding = RV_TRY(conversion::extract_compounding(compounding_arg));
    Frequency frequency = Frequency::Annual;
    if (frequency_arg && frequency_arg != Py_None) frequency = RV_TRY(conversion::extract_frequency(frequency_arg));
    RecordingSuspension not_recorded;
    const auto curve = curve_of(self).curve();
    const Date start = RV_TRY(conversion::extract_date(start_arg));
    const Date end = RV_TRY(conversion::extract_date(end_arg));
    return number(RV_TRY(library(curve->forward_rate(start, end, compounding, frequency))));
}

PyResult<Ref> curve_nodes(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":nodes", keywords));
    RecordingSuspension not_recorded;
    auto dates = RV_TRY(checked(PyList_New(0)));
    auto factors = RV_TRY(checked(PyList_New(0)));
    const auto curve = curve_of(self).curve();
    // A curve may have no nodes to give. Both lists then stay empty and the caller still gets a
    // DataFrame with its two columns and zero rows, not an error. The local `nodes` keeps the
    // sequence alive for the whole loop.
    if (const auto nodes = curve->nodes())
        for (const auto& [date, factor] : *nodes) {
            RV_CHECK(checked_status(PyList_Append(dates.get(), RV_TRY(text(date.to_string())).get())));
            RV_CHECK(checked_status(PyList_Append(factors.get(), RV_TRY(number(factor)).get())));
        }
    return conversion::dataframe({{"date", dates}, {"discount_factor", factors}});
}

PyResult<Ref> curve_pillars(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":pillars", keywords));
    RecordingSuspension not_recorded;
    // Whatever handle `curve()` returns lasts until the end of this full expression, which covers
    // the entire `pillar_frame` call.
    return pillar_frame(*curve_of(self).curve());
}

// A repr is installed as a type slot and not through the owner tables, so it has to run the thread
// check itself, before it touches the element. `entry` turns the result into the raw pointer that
// the slot must return.
PyObject* curve_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(CurveOwner::check(self));
        return text(fmt::format("DiscountCurve(market_index='{}')", curve_of(self).market_index()));
    });
}

// The part of each doc string before `--` is the signature Python shows to `help` and `inspect`,
// so it must follow the keywords and defaults of the function. The empty entry ends the table and
// has to stay last.
PyMethodDef curve_methods[] = {
    bound_method<CurveOwner, &curve_discount_factor>("discount_factor",
                                                     "discount_factor($self, date)\n--\n\nDiscount factor at a date."),
    bound_method<CurveOwner, &curve_forward_rate>(
        "forward_rate", "forward_rate($self, start, end, compounding=None, frequency=None)\n--\n\n"
                        "Forward rate between two dates (default Simple / Annual)."),
    bound_method<CurveOwner, &curve_nodes>(
        "nodes", "nodes($self)\n--\n\nCurve nodes as a DataFrame with columns `date` and `discount_factor`."),
    bound_method<CurveOwner, &curve_pillars>("pillars",
                                             "pillars($self)\n--\n\n"
                                             "Curve pillars (bootstrap instruments) as a DataFrame with columns\n"
                                             "`label` and `value`."),
    {},
};

// Getters take no arguments, so these functions have only `self` to work from; the owner is the
// same as for the methods.
PyGetSetDef curve_properties[] = {
    bound_getter<CurveOwner, &curve_market_index>("market_index", "Market index the curve discounts."),
    bound_getter<CurveOwner, &curve_reference_date>("reference_date", "Curve reference date."),
    bound_getter<CurveOwner, &curve_day_counter>("day_counter", "Day count convention of the curve, if available."),
    {},
};

// ---------------------------------------------------------------- VolatilitySurface and VolatilityCube

template <class Element>
struct VolatilityViews;

// What the shared templates need to know about a surface: `name` serves the thread check and the
// repr, `qualified_name` the type itself. A further volatility view would need a specialization
// like this one.
template <>
struct VolatilityViews<VolatilitySurfaceElement> {
    static constexpr const char* name = "VolatilitySurface";
    static constexpr const char* qualified_name = "ravelind.VolatilitySurface";
    static constexpr const char* doc = "A constructed volatility surface.";
    static constexpr const char* reference_doc = "Surface reference date.";
    // Plain `auto` returns the handle by value even if the accessor yields a reference, so callers
    // hold a handle of their own.
    static auto object(const VolatilitySurfaceElement& element) { return element.surface(); }
};

// The same members as for the surface; the templates use them by name, so the two must stay in
// step.
template <>
struct VolatilityViews<VolatilityCubeElement> {
    static constexpr const char* name = "VolatilityCube";
    static constexpr const char* qualified_name = "ravelind.VolatilityCube";
    static constexpr const char* doc = "A constructed volatility cube (expiry x underlying maturity x smile).";
    static constexpr const char* reference_doc = "Cube reference date.";
    static auto object(const VolatilityCubeElement& element) { return element.cube(); }
};

// Each element gives a distinct object type, with its own size and its own `dealloc`.
template <class Element>
using VolatilityObject = Native<View<Element>>;

// The volatility counterpart of `CurveOwner`, with the class name taken from the traits.
template <class Element>
struct VolatilityOwner {
    static PyResult<void> check(PyObject* self) {
        return VolatilityObject<Element>::of(self).binding.check(VolatilityViews<Element>::name);
    }
};

// Goes from the Python object through the view to the surface or cube handle. As with `curve_of`,
// `self` must already be known to have the matching type.
template <class Element>
auto volatility_object(PyObject* self) {
    return VolatilityViews<Element>::object(VolatilityObject<Element>::of(self).element);
}

template <class Element>
PyResult<Ref> volatility_market_index(PyObject* self) {
    return MarketIndexClass::make(VolatilityObject<Element>::of(self).element.market_index());
}

template <class Element>
PyResult<Ref> volatility_reference_date(PyObject* self) {
    return DateClass::make(volatility_object<Element>(self)->reference_date());
}

template <class Element>
PyResult<Ref> volatility_type(PyObject* self) {
    return enums::VolatilityTypeClass::from_value(volatility_object<Element>(self)->volatility_type());
}

template <class Element>
PyResult<Ref> volatility_smile_type(PyObject* self) {
    return enums::SmileTypeClass::from_value(volatility_object<Element>(self)->smile_type());
}

// An expiry as a date, else as a period; only the period's failure is told.
template <class Object, class... Maturity>
PyResult<Ref> volatility_at(const Object& object, PyObject* expiry, double key, const Maturity&... maturity) {
    // A failed date conversion is dropped and the period is tried next: an ISO date string takes
    // this branch, while a period string such as "6M" falls through. The `maturity` pack is empty
    // for a surface, giving the call `(date, key)`, and holds one period for a cube, giving
    // `(date, maturity, key)`.
    if (auto date = conversion::extract_date(expiry))
        return number(RV_TRY(library(object.volatility_from_date(*date, maturity..., key))));
    const Period period = RV_TRY(conversion::extract_period(expiry));
    return number(RV_TRY(library(object.volatility_from_period(period, maturity..., key))));
}

PyResult<Ref> surface_volatility(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"expiry", "key", nullptr};
    const auto [expiry, key_arg] = RV_TRY(bind<2>(args, kwargs, "OO:volatility", keywords));
    // The method and argument names are passed along so that a bad number can be reported against
    // `key`.
    const double key = RV_TRY(float_arg(key_arg, "volatility", "key"));
    RecordingSuspension not_recorded;
    const auto surface = volatility_object<VolatilitySurfaceElement>(self);
    return volatility_at(*surface, expiry, key);
}

PyResult<Ref> cube_volatility(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"expiry", "maturity", "key", nullptr};
    const auto [expiry, maturity_arg, key_arg] = RV_TRY(bind<3>(args, kwargs, "OOO:volatility", keywords));
    const double key = RV_TRY(float_arg(key_arg, "volatility", "key"));
    RecordingSuspension not_recorded;
    const auto cube = volatility_object<VolatilityCubeElement>(self);
    // Unlike the expiry, the underlying maturity has no date form. It is converted after `key` and
    // before the expiry, so when several arguments are bad the caller hears of the first in that
    // order.
    const Period maturity = RV_TRY(conversion::extract_period(maturity_arg));
    return volatility_at(*cube, expiry, key, maturity);
}

template <class Element>
PyResult<Ref> volatility_pillars(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":pillars", keywords));
    RecordingSuspension not_recorded;
    // The handle returned by `volatility_object` is a temporary that lives until `pillar_frame`
    // has returned.
    return pillar_frame(*volatility_object<Element>(self));
}

// Yields text such as `VolatilityCube(market_index='...')`, with the class name from the traits.
template <class Element>
PyObject* volatility_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(VolatilityOwner<Element>::check(self));
        return text(fmt::format("{}(market_index='{}')", VolatilityViews<Element>::name,
                                VolatilityObject<Element>::of(self).element.market_index()));
    });
}

// Surface and cube need separate method tables because their `volatility` methods take different
// arguments; the properties are the same and come from one template.
PyMethodDef surface_methods[] = {
    bound_method<VolatilityOwner<VolatilitySurfaceElement>, &surface_volatility>(
        "volatility", "volatility($self, expiry, key)\n--\n\n"
                      "Volatility at an expiry (`Date`, ISO string, `Period` or period\n"
                      "string) and smile coordinate `key`."),
    bound_method<VolatilityOwner<VolatilitySurfaceElement>, &volatility_pillars<VolatilitySurfaceElement>>(
        "pillars", "pillars($self)\n--\n\nSurface pillars as a DataFrame with columns `label` and `value`."),
    {},
};

// Every entry must name the cube owner and cube functions, since these read `self` as a cube view
// without testing it.
PyMethodDef cube_methods[] = {
    bound_method<VolatilityOwner<VolatilityCubeElement>, &cube_volatility>(
        "volatility", "volatility($self, expiry, maturity, key)\n--\n\n"
                      "Volatility at an expiry (`Date` or `Period`), underlying maturity\n"
                      "(`Period`) and smile coordinate `key`."),
    bound_method<VolatilityOwner<VolatilityCubeElement>, &volatility_pillars<VolatilityCubeElement>>(
        "pillars", "pillars($self)\n--\n\nCube pillars as a DataFrame with columns `label` and `value`."),
    {},
};

template <class Element>
PyGetSetDef* volatility_properties() {
    using Owner = VolatilityOwner<Element>;
    // A static inside a function template exists once per element type, so surface and cube each
    // get their own table, and the returned pointer stays valid after the call.
    static PyGetSetDef table[] = {
        bound_getter<Owner, &volatility_market_index<Element>>("market_index", "Underlying market index."),
        bound_getter<Owner, &volatility_reference_date<Element>>("reference_date",
                                                                 VolatilityViews<Element>::reference_doc),
        bound_getter<Owner, &volatility_type<Element>>("volatility_type",
                                                       "Volatility quotation convention (Black or Normal)."),
        bound_getter<Owner, &volatility_smile_type<Element>>("smile_type",
                                                             "Smile axis (Strike, Delta or LogMoneyness)."),
        {},
    };
    return table;
}

// `methods` must be the table written for the same `Element`; the compiler cannot tell the two
// tables apart, and a mix-up would read one view as the other.
template <class Element>
PyResult<Ref> volatility_type_object(PyMethodDef* methods) {
    return view_type(VolatilityViews<Element>::qualified_name, VolatilityViews<Element>::doc,
                     sizeof(VolatilityObject<Element>), methods, volatility_properties<Element>(),
                     &volatility_repr<Element>, &VolatilityObject<Element>::dealloc);
}

template <class Element>
PyResult<Ref> make_volatility_view(PyResult<PyObject*> type, const Element& element) {
    // The type arrives as a result so that callers can pass `type()` straight in; if building it
    // failed, that error is returned before any view is allocated. The move is needed because a
    // named parameter is an lvalue.
    PyObject* cls = RV_TRY(std::move(type));
    return VolatilityObject<Element>::make(reinterpret_cast<PyTypeObject*>(cls), View<Element>{ThreadBinding(), element});
}

// ---------------------------------------------------------------- Simulation

using SimulationObject = Native<View<MonteCarloSimulationElement>>;

// The owner policy for the simulation tables, also called by `simulation_repr`.
struct SimulationOwner {
    static PyResult<void> check(PyObject* self) { return SimulationObject::of(self).binding.check("Simulation"); }
};

const MonteCarloSimulationElement& simulation_of(PyObject* self) { return SimulationObject::of(self).element; }

PyResult<Ref> simulation_market_index(PyObject* self) {
    return MarketIndexClass::make(simulation_of(self).market_index());
}

PyResult<Ref> simulation_n_paths(PyObject* self) {
    return checked(PyLong_FromSize_t(simulation_of(self).simulation()->n_paths()));
}

PyResult<Ref> simulation_dt(PyObject* self) { return number(simulation_of(self).simulation()->dt()); }

PyResult<Ref> simulation_dates(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":dates", keywords));
    // The lambda runs once per simulation date and the list keeps their order, which is also the
    // column order of `paths`.
    return list_of(simulation_of(self).simulation()->dates(), [](const Date& d) { return DateClass::make(d); });
}

// One column per date, named by it; one row per path.
PyResult<Ref> simulation_paths(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":paths", keywords));
    // The handle is kept in a local because `paths` refers into the simulation, and Python signal
    // handlers may run while the loop is under way.
    const auto simulation = simulation_of(self).simulation();
    const auto& paths = simulation->path();
    std::vector<conversion::Column> columns;
    columns.reserve(simulation->dates().size());
    for (std::size_t d = 0; d < simulation->dates().size(); ++d) {
        // A large simulation takes seconds to convert: Ctrl-C stops it.
        RV_CHECK(run_signal_handlers());
        // Data is stored by path but a DataFrame is built by column, so the loops transpose it.
        // With 3 paths and 2 dates this makes two lists of three, and row 0 of the second column
        // is `paths[0][1]`. The new list has null slots until they are filled, which Python
        // tolerates if an early return drops it.
        auto values = RV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(paths.size()))));
        for (std::size_t p = 0; p < paths.size(); ++p) {
            // Guards the read below: with 4 dates, a path of 3 values is caught at `d` = 3. A path
            // longer than the dates passes, and its extra values are not shown.
            if (d >= paths[p].size()) stop("a simulated path without a value at every date");
            // PyList_SET_ITEM steals the reference, so `release` gives up ownership; keeping it
            // would make the count one too low once the `Ref` was destroyed.
            PyList_SET_ITEM(values.get(), static_cast<Py_ssize_t>(p), RV_TRY(number(paths[p][d])).release());
        }
        columns.push_back({simulation->dates()[d].to_string(), std::move(values)});
    }
    return conversion::dataframe(columns);
}

PyResult<Ref> simulation_calibration_diagnostics(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":calibration_diagnostics", keywords));
    const auto& records = simulation_of(self).calibration_records;
    // No records at all gives None, whereas an empty set of records goes on and gives a DataFrame
    // without rows.
    if (!records) return Ref::borrow(Py_None);
    // Builds one column by applying `value` to every record. As all columns walk the same records
    // in order, they have equal length and row n describes the same record throughout.
    const auto column = [&](auto&& value) -> PyResult<Ref> {
        return list_of(*records, [&](const HullWhiteCalibrationRecord& r) { return value(r); });
    };
    // Takes a pointer to member, so a plain double column needs only the field's name, such as
    // `&R::t`.
    const auto real = [&](double HullWhiteCalibrationRecord::*field) {
        return column([field](const HullWhiteCalibrationRecord& r) { return number(r.*field); });
    };
    using R = HullWhiteCalibrationRecord;
    // The first column that fails ends the method with its error. `price_error` is the one column
    // computed here, model minus market: 1.02 against 1.00 gives 0.02, so a positive value means
    // the model prices above the market.
    return conversion::dataframe({
        {"identifier", RV_TRY(column([](const R& r) { return text(r.identifier); }))},
        {"expiry", RV_TRY(column([](const R& r) { return text(r.expiry.to_string()); }))},
        {"t", RV_TRY(real(&R::t))},
        {"big_t", RV_TRY(real(&R::big_t))},
        {"market_vol", RV_TRY(real(&R::market_vol))},
        {"market_price", RV_TRY(real(&R::market_price))},
        {"model_price", RV_TRY(real(&R::model_price))},
        {"calibrated_sigma", RV_TRY(real(&R::sigma))},
        {"forward_rate", RV_TRY(real(&R::forward_rate))},
        {"effective_strike", RV_TRY(real(&R::effective_strike))},
        {"price_error", RV_TRY(column([](const R& r) { return number(r.model_price - r.market_price); }))},
    });
}

// Also shows the path count, which is read from the simulation itself and not from the element.
PyObject* simulation_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        RV_CHECK(SimulationOwner::check(self));
        return text(fmt::format("Simulation(market_index='{}', n_paths={})", simulation_of(self).market_index(),
                                simulation_of(self).simulation()->n_paths()));
    });
}

PyMethodDef simulation_methods[] = {
    bound_method<SimulationOwner, &simulation_dates>("dates", "dates($self)\n--\n\nSimulation dates."),
    bound_method<SimulationOwner, &simulation_paths>(
        "paths", "paths($self)\n--\n\nSimulated paths as a DataFrame: one row per path, one column per\n"
                 "simulation date (ISO strings)."),
    bound_method<SimulationOwner, &simulation_calibration_diagnostics>(
        "calibration_diagnostics",
        "calibration_diagnostics($self)\n--\n\n"
        "Hull-White calibration records as a DataFrame, or `None` for an uncalibrated model.\n"
        "Columns include market/model prices, sigma and the signed price error."),
    {},
};

PyGetSetDef simulation_properties[] = {
    bound_getter<SimulationOwner, &simulation_market_index>("market_index", "Simulated market index."),
    bound_getter<SimulationOwner, &simulation_n_paths>("n_paths", "Number of simulated paths."),
    bound_getter<SimulationOwner, &simulation_dt>("dt", "Time step between simulation dates, in years."),
    {},
};

}  // namespace

// The static lives as long as the process, so later calls get the type already built, and views
// made at different times share one type.
PyResult<PyObject*> SimulationClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return view_type("ravelind.Simulation", "A constructed Monte Carlo simulation.", sizeof(SimulationObject),
                         simulation_methods, simulation_properties, &simulation_repr, &SimulationObject::dealloc);
    });
}

PyResult<Ref> SimulationClass::make(const MonteCarloSimulationElement& element) {
    PyObject* cls = RV_TRY(type());
    // The binding is created here, so the view belongs to the thread that calls `make`.
    return SimulationObject::make(reinterpret_cast<PyTypeObject*>(cls),
                                  View<MonteCarloSimulationElement>{ThreadBinding(), element});
}

PyResult<PyObject*> VolatilitySurfaceClass::type() {
    static ProcessOnce once;
    // Pairs the surface element with the surface method table; the two must match.
    return once.get([] { return volatility_type_object<VolatilitySurfaceElement>(surface_methods); });
}

PyResult<Ref> VolatilitySurfaceClass::make(const VolatilitySurfaceElement& element) {
    return make_volatility_view(type(), element);
}

PyResult<PyObject*> VolatilityCubeClass::type() {
    static ProcessOnce once;
    return once.get([] { return volatility_type_object<VolatilityCubeElement>(cube_methods); });
}

PyResult<Ref> VolatilityCubeClass::make(const VolatilityCubeElement& element) {
    return make_volatility_view(type(), element);
}

PyResult<PyObject*> DiscountCurveClass::type() {
    static ProcessOnce once;
    return once.get([] {
        return view_type("ravelind.DiscountCurve", "A discount curve constructed by the pricing context.",
                         sizeof(CurveObject), curve_methods, curve_properties, &curve_repr, &CurveObject::dealloc);
    });
}

// The type is tested first because `curve_of` would read any object as a curve view. The pointer
// leads into the view, so the caller must keep `object` alive while using it.
const DiscountCurveElement* DiscountCurveClass::element_of(PyObject* object) {
    return instance_of(object, type()) ? &curve_of(object) : nullptr;
}

PyResult<Ref> DiscountCurveClass::make(const DiscountCurveElement& element) {
    PyObject* cls = RV_TRY(type());
    return CurveObject::make(reinterpret_cast<PyTypeObject*>(cls), View<DiscountCurveElement>{ThreadBinding(), element});
}

}  // namespace ravelind::py
