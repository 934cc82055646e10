// The product builds of the test-only module: what the pricing layer's
// dispatch would get from a product and a trade's position, as plain data.
// A translation unit of its own, apart from the pricing-interface headers.

#include "native/product_builds.hpp"

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/py_record.hpp"
#include "instruments/products/products.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py::testing {

namespace {


// The position of a trade from keyword arguments named as the trade's fields;
// the trade date defaults to 2025-01-02.
PyResult<Position> position_of(PyObject* kwargs) {
    static const char* const keywords[] = {"notional",       "domestic_notional", "foreign_notional",
                                           "num_contracts",  "trade_date",        "side",
                                           "pricing_anchor", "settlement_date",   "spread_day_counter",
                                           nullptr};
    auto no_args = RV_TRY(checked(PyTuple_New(0)));
    const auto [notional, domestic, foreign, contracts, trade_date, side, anchor, settlement, spread_dc] =
        RV_TRY(bind<9>(no_args.get(), kwargs, "|OOOOOOOOO:position", keywords));
    Position p;
    auto number = [](PyObject* v, const char* name) -> PyResult<std::optional<double>> {
        if (!v) return std::optional<double>{};
        return std::optional<double>(RV_TRY(float_arg(v, "position", name)));
    };
    p.notional = RV_TRY(number(notional, "notional"));
    p.domestic_notional = RV_TRY(number(domestic, "domestic_notional"));
    p.foreign_notional = RV_TRY(number(foreign, "foreign_notional"));
    if (contracts) p.num_contracts = RV_TRY(float_arg(contracts, "position", "num_contracts"));
    p.trade_date = trade_date ? RV_TRY(conversion::extract_date(trade_date)) : *Date::from_str("2025-01-02", "%Y-%m-%d");
    if (side) p.side = RV_TRY(enums::SideClass::extract(side));
    if (anchor) p.pricing_anchor = RV_TRY(conversion::from_py<BondPricingAnchor>(anchor, "bond pricing anchor"));
    if (settlement) p.settlement_date = RV_TRY(conversion::extract_date(settlement));
    if (spread_dc) p.spread_day_counter = RV_TRY(conversion::extract_day_counter(spread_dc));
    return p;
}

double plain(const Dual& x) { return x.value(); }

PyResult<Ref> date_text(const Date& d) { return text(d.to_string()); }

// Each leg: its side, the notional of each coupon and its spread.
template <class T>
PyResult<Ref> leg_summary(const Leg<T>& leg) {
    std::vector<double> notionals;
    for (const auto& cashflow : leg.cashflows)
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.notional; }) notionals.push_back(c.notional);
            },
            cashflow.variant());
    auto list = RV_TRY(list_of(notionals, [](double n) { return checked(PyFloat_FromDouble(n)); }));
    auto spread = leg.spread ? RV_TRY(checked(PyFloat_FromDouble(plain(*leg.spread)))) : Ref::borrow(Py_None);
    auto market_index = leg.market_index ? RV_TRY(to_python(*leg.market_index)) : Ref::borrow(Py_None);
    auto discount_index = leg.discount_index() ? RV_TRY(to_python(*leg.discount_index())) : Ref::borrow(Py_None);
    return checked(Py_BuildValue("{s:s,s:O,s:O,s:O,s:O}", "side", std::string(debug_name(leg.side)).c_str(),
                                 "coupon_notionals", list.get(), "spread", spread.get(), "market_index",
                                 market_index.get(), "discount_index", discount_index.get()));
}

template <class Range>
PyResult<Ref> legs_summary(const Range& legs) {
    auto list = RV_TRY(checked(PyList_New(0)));
    for (const auto& leg : legs) RV_CHECK(checked_status(PyList_Append(list.get(), RV_TRY(leg_summary(leg)).get())));
    return list;
}

// What a built trade carries, as plain data.
template <class Trade>
PyResult<Ref> trade_summary(const char* kind, const std::string& identifier, const Trade& trade, Ref legs) {
    auto out = RV_TRY(checked(Py_BuildValue("{s:s,s:s,s:d,s:s,s:s,s:O}", "kind", kind, "identifier",
                                            identifier.c_str(), "notional", trade.notional, "trade_date",
                                            trade.trade_date.to_string().c_str(), "side",
                                            std::string(debug_name(trade.side)).c_str(), "legs", legs.get())));
    return out;
}

PyResult<Ref> set_item(Ref dict, const char* key, PyResult<Ref> value) {
    auto v = RV_TRY(std::move(value));
    RV_CHECK(checked_status(PyDict_SetItemString(dict.get(), key, v.get())));
    return dict;
}

PyResult<Ref> summary(const SwapTrade<Dual>& t) {
    return trade_summary("SwapTrade", t.swap.identifier(), t, RV_TRY(legs_summary(t.swap.legs())));
}
PyResult<Ref> summary(const BasisSwapTrade<Dual>& t) {
    return trade_summary("BasisSwapTrade", t.swap.identifier(), t, RV_TRY(legs_summary(t.swap.legs())));
}
PyResult<Ref> summary(const FloatingRateNoteTrade<Dual>& t) {
    return trade_summary("FloatingRateNoteTrade", t.note.identifier(), t,
                         RV_TRY(legs_summary(std::array{t.note.leg()})));
}
PyResult<Ref> summary(const FixedRateDepositTrade<Dual>& t) {
    return trade_summary("FixedRateDepositTrade", t.deposit.identifier(), t,
                         RV_TRY(legs_summary(std::array{t.deposit.leg()})));
}
PyResult<Ref> summary(const FixedRateBondTrade<Dual>& t) {
    auto out = RV_TRY(trade_summary("FixedRateBondTrade", t.bond.identifier(), t,
                                    RV_TRY(legs_summary(std::array{t.bond.leg()}))));
    out = RV_TRY(set_item(out, "pricing_anchor", to_python(t.pricing_anchor)));
    out = RV_TRY(set_item(out, "settlement_date",
                          t.settlement_date ? date_text(*t.settlement_date) : PyResult<Ref>(Ref::borrow(Py_None))));
    return set_item(out, "spread_day_counter",
                    t.spread_day_counter ? text(record::variant_name(*t.spread_day_counter))
                                         : PyResult<Ref>(Ref::borrow(Py_None)));
}
PyResult<Ref> summary(const RateFuturesTrade& t) {
    auto out = RV_TRY(trade_summary("RateFuturesTrade", t.futures.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    out = RV_TRY(set_item(out, "contract_size", checked(PyFloat_FromDouble(t.futures.contract_size()))));
    out = RV_TRY(set_item(out, "futures_price", checked(PyFloat_FromDouble(t.futures.futures_price()))));
    return set_item(out, "rate_definition", text(t.futures.rate_definition().debug()));
}

PyResult<Ref> summary(const CdsTrade& t) {
    const CreditDefaultSwap& swap = t.swap;
    auto out = RV_TRY(trade_summary("CdsTrade", swap.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    out = RV_TRY(set_item(out, "credit_index", to_python(swap.credit_index())));
    out = RV_TRY(set_item(out, "discount_index", to_python(*swap.discount_index())));
    out = RV_TRY(set_item(out, "spread", checked(PyFloat_FromDouble(swap.spread()))));
    out = RV_TRY(set_item(out, "recovery", checked(PyFloat_FromDouble(swap.recovery()))));
    out = RV_TRY(set_item(out, "premium_frequency", text(record::variant_name(swap.premium_frequency()))));
    return set_item(out, "day_counter", text(record::variant_name(swap.day_counter())));
}

PyResult<Ref> claims_summary(const std::vector<ContingentClaim>& claims) {
    return list_of(claims, [](const ContingentClaim& c) {
        return checked(Py_BuildValue("{s:s,s:n,s:s,s:d,s:s}", "trade_id", c.trade_id.c_str(), "leg_id",
                                     static_cast<Py_ssize_t>(c.leg_id), "side",
                                     std::string(debug_name(c.side)).c_str(), "notional", c.notional, "payment_date",
                                     c.payment_date.to_string().c_str()));
    });
}

enum class Asked { Dual, Claims, Plain };

// The build the pricing layer would ask of the object, walking the product
// classes in dispatch order.
PyResult<Ref> built(PyObject* args, PyObject* kwargs, Asked asked) {
    if (PyTuple_GET_SIZE(args) != 1) return PyFail(Error::make(PyExc_TypeError, "expected (product, **position)"));
    PyObject* product = PyTuple_GET_ITEM(args, 0);
    const auto position = RV_TRY(position_of(kwargs));
    auto result = products::visit_product(product, [&](auto decl, const auto& terms) -> PyResult<Ref> {
        if constexpr (decltype(decl)::build == products::Build::Dual) {
            if (asked == Asked::Dual) return summary(RV_TRY(products::build_trade_dual(terms, position)));
            if (asked == Asked::Claims) return claims_summary(RV_TRY(products::claims(terms, position)));
        } else {
            if (asked == Asked::Plain) return summary(RV_TRY(products::build_trade(terms, position)));
        }
        return PyFail(Error::make(PyExc_TypeError, "the product has no such build"));
    });
    if (!result) return PyFail(Error::make(PyExc_TypeError, "not a built-in product"));
    return std::move(*result);
}

}  // namespace

PyResult<Ref> build_trade_dual_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return built(args, kwargs, Asked::Dual);
}
PyResult<Ref> claims_function(PyObject*, PyObject* args, PyObject* kwargs) { return built(args, kwargs, Asked::Claims); }
PyResult<Ref> build_trade_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return built(args, kwargs, Asked::Plain);
}


}  // namespace ravelind::py::testing
