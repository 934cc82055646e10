/*
 * Converts the list-valued terms of a stepped coupon bond between Python and C++, and builds the
 * library trade from the finished terms. Each Kind specialization handles one vector type: convert
 * reads a Python value and returns the first error it meets, while to_python writes a fresh list
 * through the shared list_of helper. The product class is instantiated after them, and
 * build_trade_dual then copies the converted terms into a maker, turns the coupons into their
 * differentiable form and wraps the built bond with the position's data.
 */
#include "instruments/products/stepped_coupon_bond.hpp"

#include "instruments/coupons/coupon_definition.hpp"
#include "instruments/fixedincome/make_stepped_coupon_bond.hpp"
#include "instruments/products/call_schedule_entry_class.hpp"
#include "instruments/products/product_frame_impl.hpp"

namespace ravelind::py::products {

namespace detail {

// A new list of one new object per value.
template <class V, class Make>
PyResult<Ref> list_of(const std::vector<V>& values, Make make) {
    // The list starts empty and grows by appending, so a failure part way through never leaves
    // unset slots in it.
    auto list = RV_TRY(checked(PyList_New(0)));
    for (const V& value : values) {
        auto item = RV_TRY(make(value));
        // PyList_Append takes its own reference to the item and does not steal this one, so the
        // local Ref must still release its own.
        if (PyList_Append(list.get(), item.get()) != 0) return PyFail(Error::fetch());
    }
    return list;
}

// A list of numbers: any sequence but a str, each item a float.
template <>
struct Kind<std::vector<double>> {
    static constexpr bool plain = true;
    static PyResult<std::vector<double>> convert(PyObject* value, const char* name) {
        auto items = vec_arg(value, "__new__", name);
        if (!items) return PyFail(with_note(std::move(items).error(), name));
        std::vector<double> out;
        out.reserve(items->size());
        // Stops at the first item that is not a number. An empty sequence passes here and yields
        // an empty vector; the declaration's check refuses it later.
        for (const Ref& item : *items) {
            auto number = float_arg(item.get(), "__new__", name);
            if (!number) return PyFail(with_note(std::move(number).error(), name));
            out.push_back(*number);
        }
        return out;
    }
    static PyResult<Ref> to_python(const std::vector<double>& values) {
        return list_of(values, [](double v) { return checked(PyFloat_FromDouble(v)); });
    }
};

// Coupon objects or tagged coupon dicts, through the one coupon list reader;
// written as the tagged dicts that reader accepts back.
template <>
struct Kind<std::vector<CashflowType<double>>> {
    static constexpr bool plain = false;
    static PyResult<std::vector<CashflowType<double>>> convert(PyObject* value, const char* name) {
        // The reader gets a qualified name, so for the term "coupons" it is handed
        // "SteppedCouponBond.coupons", while the empty-list error below uses the bare name.
        auto coupons = RV_TRY(CouponDefinition::list_from_py(value, fmt::format("SteppedCouponBond.{}", name)));
        if (coupons.empty()) return PyFail(Error::make(PyExc_ValueError, fmt::format("{} cannot be empty", name)));
        return coupons;
    }
    static PyResult<Ref> to_python(const std::vector<CashflowType<double>>& coupons) {
        return list_of(coupons, &CouponDefinition::to_python);
    }
    static PyResult<Json> to_json(const std::vector<CashflowType<double>>& coupons) {
        Json out = Json::array();
        for (const auto& coupon : coupons) out.push_back(RV_TRY(CouponDefinition::specification(coupon)));
        return out;
    }
};

// Entry objects (already valid) or dicts in the entry's record form, read
// and validated.
template <>
struct Kind<std::vector<CallScheduleEntry>> {
    static constexpr bool plain = false;
    static PyResult<std::vector<CallScheduleEntry>> convert(PyObject* value, const char* name) {
        auto items = vec_arg(value, "__new__", name);
        if (!items) return PyFail(with_note(std::move(items).error(), name));
        std::vector<CallScheduleEntry> out;
        out.reserve(items->size());
        // Objects and dicts may be mixed in one sequence, and the output keeps their order. An
        // empty sequence is accepted, which means no calls.
        for (const Ref& item : *items) {
            if (CallScheduleEntryClass::is_instance(item.get())) {
                out.push_back(CallScheduleEntryClass::value_of(item.get()));
                continue;
            }
            CallScheduleEntry entry = RV_TRY(conversion::from_py<CallScheduleEntry>(item.get(), "call schedule entry"));
            // This checks one entry by itself and turns a library error into a Python one; nothing
            // here compares entries with each other.
            if (auto valid = entry.validate(); !valid) return PyFail(conversion::rv_err(valid.error()));
            out.push_back(entry);
        }
        return out;
    }
    static PyResult<Ref> to_python(const std::vector<CallScheduleEntry>& entries) {
        return list_of(entries, &CallScheduleEntryClass::make);
    }
};

}  // namespace detail

// Must stay below the Kind specializations, because C++ requires a specialization to be declared
// before the first use that would instantiate it.
template class ProductClass<SteppedCouponBondDecl>;

PyResult<SteppedCouponBondTrade> build_trade_dual(const SteppedCouponBondTerms& terms, const Position& position) {
    // Worked out once and used for both the bond and the trade, so the two agree: with 1,000,000
    // on the bond and 5,000,000 on the trade, both get 5,000,000.
    const double notional = position.effective_notional(terms.notional);
    MakeSteppedCouponBond maker;
    maker.units = terms.units;
    maker.notional = notional;
    maker.identifier = terms.identifier;
    maker.start_date = terms.start_date;
    maker.maturity_date = terms.maturity_date;
    maker.payment_frequency = terms.payment_frequency;
    // Only when given: otherwise every coupon keeps the rate definition it was made with.
    maker.coupon_day_counter = terms.coupon_day_counter;
    maker.currency = terms.currency;
    maker.coupons.reserve(terms.coupons.size());
    // The terms are const and keep their plain coupons, so the same product can be built again.
    for (const auto& coupon : terms.coupons) maker.coupons.push_back(to_dual(coupon));
    maker.notional_percentages = terms.notional_percentages;
    maker.call_schedule = terms.call_schedule;
    maker.calendar = terms.calendar;
    maker.business_day_convention = terms.business_day_convention;
    maker.date_generation_rule = terms.date_generation_rule;
    maker.end_of_month = terms.end_of_month;
    maker.first_coupon_date = terms.first_coupon_date;
    maker.next_to_last_coupon_date = terms.next_to_last_coupon_date;
    maker.termination_date_convention = terms.termination_date_convention;
    auto bond = RV_TRY(converted(maker.build()));
    // After the build, so that a builder error is reported first.
    if (!position.pricing_anchor) return PyFail(Error::make(PyExc_ValueError, "bond Trade requires pricing_anchor"));
    // Dereferencing the anchor relies on the check just above, so the two must stay in this order.
    return SteppedCouponBondTrade{std::move(bond),     *position.pricing_anchor, notional,
                                  position.trade_date, position.settlement_date,  position.side,
                                  position.spread_day_counter};
}

}  // namespace ravelind::py::products
