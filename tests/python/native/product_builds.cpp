// The product builds of the test-only module: what the pricing layer's
// dispatch would get from a product and a trade's position, as plain data.
// A translation unit of its own, apart from the pricing-interface headers.

#include "native/product_builds.hpp"

#include "common/conversion.hpp"
#include "common/enums.hpp"
#include "common/py_record.hpp"
#include "core/prepayment_model_configuration.hpp"
#include "instruments/products/products.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py::testing {

namespace {


// The position of a trade from keyword arguments named as the trade's fields;
// the trade date defaults to 2025-01-02.
PyResult<Position> position_of(PyObject* kwargs) {
    // The order must match the names unpacked from bind below, since values are matched to them by
    // position. The null pointer ends the list, as Python's argument parser requires.
    static const char* const keywords[] = {"notional",       "domestic_notional", "foreign_notional",
                                           "num_contracts",  "trade_date",        "side",
                                           "pricing_anchor", "settlement_date",   "spread_day_counter",
                                           nullptr};
    // The parser needs a tuple of positional arguments even when there are none. The product
    // itself is positional and is taken apart in built, so here the tuple is empty.
    auto no_args = RV_TRY(checked(PyTuple_New(0)));
    // The leading bar in the format makes all nine arguments optional; one that was not passed
    // stays null, which the tests below rely on. The text after the colon is the name used in
    // Python's error messages.
    const auto [notional, domestic, foreign, contracts, trade_date, side, anchor, settlement, spread_dc] =
        RV_TRY(bind<9>(no_args.get(), kwargs, "|OOOOOOOOO:position", keywords));
    // Starts from the defaults of Position; the fields guarded by an if below keep them when their
    // keyword is missing.
    Position p;
    // Keeps "not passed" apart from zero: a null pointer gives an empty optional, while a value
    // that is no number fails with the keyword's name in the message.
    auto number = [](PyObject* v, const char* name) -> PyResult<std::optional<double>> {
        if (!v) return std::optional<double>{};
        return std::optional<double>(RV_TRY(float_arg(v, "position", name)));
    };
    p.notional = RV_TRY(number(notional, "notional"));
    p.domestic_notional = RV_TRY(number(domestic, "domestic_notional"));
    p.foreign_notional = RV_TRY(number(foreign, "foreign_notional"));
    if (contracts) p.num_contracts = RV_TRY(float_arg(contracts, "position", "num_contracts"));
    // The fallback is a literal that matches its format, so it can be dereferenced directly.
    p.trade_date = trade_date ? RV_TRY(conversion::extract_date(trade_date)) : *Date::from_str("2025-01-02", "%Y-%m-%d");
    if (side) p.side = RV_TRY(enums::SideClass::extract(side));
    if (anchor) p.pricing_anchor = RV_TRY(conversion::from_py<BondPricingAnchor>(anchor, "bond pricing anchor"));
    if (settlement) p.settlement_date = RV_TRY(conversion::extract_date(settlement));
    if (spread_dc) p.spread_day_counter = RV_TRY(conversion::extract_day_counter(spread_dc));
    return p;
}

// The two overloads let the templates below be written once for double and Dual. For a Dual only
// the value is kept; its derivatives do not reach Python.
double plain(double x) { return x; }
double plain(const Dual& x) { return x.value(); }

PyResult<Ref> date_text(const Date& d) { return text(d.to_string()); }
// PyFloat_FromDouble gives a new reference or null; checked turns the null into a failure that the
// callers can pass on.
PyResult<Ref> number(double x) { return checked(PyFloat_FromDouble(x)); }
// Py_None is a shared object whose pointer is not a new reference, so it is borrowed here instead
// of going through checked.
PyResult<Ref> none() { return Ref::borrow(Py_None); }

// An empty optional becomes None, so its key stays in the dict. The converter has to return a
// PyResult<Ref>, as both arms of the conditional need one type.
template <class V, class F>
PyResult<Ref> optional_of(const std::optional<V>& value, F&& convert) {
    return value ? convert(*value) : none();
}

// Takes the value as a result, so callers can pass a conversion straight in and have its failure
// returned here before the dict is touched. The dict is changed in place and handed back for
// chaining.
PyResult<Ref> set_item(Ref dict, const char* key, PyResult<Ref> value) {
    auto v = RV_TRY(std::move(value));
    // PyDict_SetItemString takes its own reference to the value, so v can release its reference on
    // return.
    RV_CHECK(checked_status(PyDict_SetItemString(dict.get(), key, v.get())));
    return dict;
}

// A dict filled key by key; the first failure is kept and returned.
struct Fields {
    // May already hold a failure if the dict could not be created; put and done then just carry it
    // along. Braces with an existing dict, as in Fields{out}, continue filling that one.
    PyResult<Ref> dict = checked(PyDict_New());
    // After a failure nothing more is stored. The argument is still evaluated before the call, so
    // later conversions in a chain do run and their results are dropped.
    Fields& put(const char* key, PyResult<Ref> value) {
        if (dict) dict = set_item(std::move(*dict), key, std::move(value));
        return *this;
    }
    // Moves the dict or the failure out, so it is the last call on the object.
    PyResult<Ref> done() { return std::move(dict); }
};

// Indexed by the numeric value of the cashflow's kind, so the order here must follow that
// enumeration; a new kind needs its name at the matching place.
constexpr std::array<const char*, 7> cashflow_kinds{"FixedRateCoupon", "FloatingRateCoupon",  "OptionEmbeddedCoupon",
                                                    "Redemption",      "Disbursement",        "ConstantAmount",
                                                    "OptionEmbeddedCashflow"};

// One cashflow: its kind, payment date and whatever terms its kind carries.
template <class T>
PyResult<Ref> cashflow_summary(const CashflowType<T>& cashflow) {
    Fields out;
    out.put("kind", text(cashflow_kinds[static_cast<std::size_t>(cashflow.kind())]));
    // Which terms a cashflow has is decided at compile time for each alternative of the variant. A
    // key is left out, not set to None, when the type has no such member.
    std::visit(
        [&](const auto& c) {
            if constexpr (requires { c.payment_date; }) out.put("payment_date", date_text(c.payment_date));
            // Testing the start date alone is enough to write both ends, so a type with
            // accrual_start_date must also have accrual_end_date or this will not compile.
            if constexpr (requires { c.accrual_start_date; }) {
                out.put("accrual_start", date_text(c.accrual_start_date));
                out.put("accrual_end", date_text(c.accrual_end_date));
            }
            if constexpr (requires { c.notional; }) out.put("notional", number(c.notional));
            // The amount is written only for types without a notional; a type that has both shows
            // its notional under "notional" and no "amount".
            if constexpr (requires { c.amount; } && !requires { c.notional; }) out.put("amount", number(plain(c.amount)));
            // Probes for the definition inside the rate, so a member named rate that is a bare
            // number would not match.
            if constexpr (requires { c.rate.rate_definition; }) {
                out.put("rate", number(plain(c.rate.rate)));
                out.put("rate_definition", to_python(c.rate.rate_definition));
            }
            if constexpr (requires { c.index; }) out.put("index", to_python(c.index));
            if constexpr (requires { c.spread; }) out.put("spread", number(plain(c.spread)));
            // Tied to the exact type instead of to the member, so another cashflow with a day
            // counter does not get this key.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(c)>, FloatingRateCoupon<T>>)
                out.put("day_counter", text(record::variant_name(c.day_counter)));
        },
        cashflow.variant());
    return out.done();
}

// Each leg: its side, currency, indices, rate or spread, dates, the notional
// of each coupon and every cashflow.
template <class T>
PyResult<Ref> leg_summary(const Leg<T>& leg) {
    // Cashflows without a notional member are skipped, so this list can be shorter than the list
    // of cashflows and its positions need not line up with it.
    std::vector<double> notionals;
    for (const auto& cashflow : leg.cashflows)
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.notional; }) notionals.push_back(c.notional);
            },
            cashflow.variant());
    // Unlike the keys of a cashflow, those of a leg are always present: a missing spread, rate or
    // index shows as None. The chain works on a temporary because done moves the dict out before
    // the statement ends.
    return Fields{}
        .put("side", text(debug_name(leg.side)))
        .put("leg_index", checked(PyLong_FromUnsignedLongLong(leg.leg_index)))
        .put("currency", to_python(leg.currency()))
        .put("coupon_notionals", list_of(notionals, number))
        .put("spread", optional_of(leg.spread, [](const T& x) { return number(plain(x)); }))
        .put("rate", optional_of(leg.rate, [](const InterestRate<T>& r) { return number(plain(r.rate)); }))
        .put("market_index", optional_of(leg.market_index, [](const MarketIndex& i) { return to_python(i); }))
        .put("discount_index", optional_of(leg.discount_index(), [](const MarketIndex& i) { return to_python(i); }))
        .put("start_date", date_text(leg.start_date))
        .put("end_date", date_text(leg.end_date))
        .put("cashflows", list_of(leg.cashflows, [](const CashflowType<T>& c) { return cashflow_summary(c); }))
        .done();
}

// Generic over the container, so products with several legs pass their own sequence and those with
// one leg pass a std::array of one.
template <class Range>
PyResult<Ref> legs_summary(const Range& legs) {
    auto list = RV_TRY(checked(PyList_New(0)));
    // PyList_Append adds its own reference, so the temporary for each leg can be released at once.
    // A failing leg drops the partly filled list and returns the error.
    for (const auto& leg : legs) RV_CHECK(checked_status(PyList_Append(list.get(), RV_TRY(leg_summary(leg)).get())));
    return list;
}

// What a built trade carries, as plain data.
template <class Trade>
PyResult<Ref> trade_summary(const char* kind, const std::string& identifier, const Trade& trade, Ref legs) {
    // Needs a trade with a single notional, a trade date and a side. The text is copied into
    // Python strings within this call, which is why pointers into temporary strings are fine, and
    // the "O" format adds a reference to legs instead of taking over the caller's.
    auto out = RV_TRY(checked(Py_BuildValue("{s:s,s:s,s:d,s:s,s:s,s:O}", "kind", kind, "identifier",
                                            identifier.c_str(), "notional", trade.notional, "trade_date",
                                            trade.trade_date.to_string().c_str(), "side",
                                            std::string(debug_name(trade.side)).c_str(), "legs", legs.get())));
    return out;
}

// The instrument's own currency and discount index.
template <class Product>
PyResult<Ref> with_instrument_terms(Ref out, const Product& product) {
    // Shared last step for trades whose product has one currency. The discount index is added only
    // for products that offer one, and is None when theirs is empty.
    out = RV_TRY(set_item(std::move(out), "currency", to_python(product.currency())));
    if constexpr (requires { product.discount_index(); })
        out = RV_TRY(set_item(std::move(out), "discount_index",
                              optional_of(product.discount_index(), [](const MarketIndex& i) { return to_python(i); })));
    return out;
}

// The overloads named summary are chosen by the trade type, so built can call summary on whatever
// a builder returned. A new trade type needs an overload here before it can be built through this
// module.
PyResult<Ref> summary(const SwapTrade<Dual>& t) {
    auto out = RV_TRY(trade_summary("SwapTrade", t.swap.identifier(), t, RV_TRY(legs_summary(t.swap.legs()))));
    out = RV_TRY(set_item(std::move(out), "market_index", to_python(t.swap.market_index())));
    return with_instrument_terms(std::move(out), t.swap);
}
// Has an index for each side, so there is no single "market_index" key as for a plain swap.
PyResult<Ref> summary(const BasisSwapTrade<Dual>& t) {
    auto out = RV_TRY(trade_summary("BasisSwapTrade", t.swap.identifier(), t, RV_TRY(legs_summary(t.swap.legs()))));
    out = RV_TRY(set_item(std::move(out), "pay_market_index", to_python(t.swap.pay_market_index())));
    out = RV_TRY(set_item(std::move(out), "receive_market_index", to_python(t.swap.receive_market_index())));
    return with_instrument_terms(std::move(out), t.swap);
}
// A cross-currency trade: its two notionals in place of one, each leg's
// currency and the indices.
template <class Trade>
PyResult<Ref> cross_currency_summary(const char* kind, const Trade& t) {
    // Does not go through trade_summary, which writes one notional. The keys shared with other
    // trades keep the same names, and the two currencies stand in for the single "currency".
    return Fields{}
        .put("kind", text(kind))
        .put("identifier", text(t.swap.identifier()))
        .put("domestic_notional", number(t.domestic_notional))
        .put("foreign_notional", number(t.foreign_notional))
        .put("trade_date", date_text(t.trade_date))
        .put("side", text(debug_name(t.side)))
        .put("legs", legs_summary(t.swap.legs()))
        .put("domestic_currency", to_python(t.swap.domestic_currency()))
        .put("foreign_currency", to_python(t.swap.foreign_currency()))
        .done();
}
PyResult<Ref> summary(const FloatFloatCrossCurrencySwapTrade<Dual>& t) {
    // RV_TRY opens the common dict first, so a failure there returns at once; the new Fields then
    // goes on filling the same dict.
    return Fields{RV_TRY(cross_currency_summary("FloatFloatCrossCurrencySwapTrade", t))}
        .put("domestic_market_index", to_python(t.swap.domestic_market_index()))
        .put("foreign_market_index", to_python(t.swap.foreign_market_index()))
        .done();
}
// Only one leg floats, so one index is reported where the float-float trade has two.
PyResult<Ref> summary(const FixFloatCrossCurrencySwapTrade<Dual>& t) {
    return Fields{RV_TRY(cross_currency_summary("FixFloatCrossCurrencySwapTrade", t))}
        .put("floating_index", to_python(t.swap.floating_index()))
        .done();
}
PyResult<Ref> summary(const FloatingRateNoteTrade<Dual>& t) {
    // The note has one leg; wrapping it in an array keeps "legs" a list, so Python code can read
    // it the same way for each product.
    auto out = RV_TRY(trade_summary("FloatingRateNoteTrade", t.note.identifier(), t,
                                    RV_TRY(legs_summary(std::array{t.note.leg()}))));
    out = RV_TRY(set_item(std::move(out), "forward_index", to_python(t.note.forward_index())));
    return with_instrument_terms(std::move(out), t.note);
}
// A deposit has a single leg too, and its own start and maturity dates are reported beside those
// of the leg.
PyResult<Ref> summary(const FixedRateDepositTrade<Dual>& t) {
    auto out = RV_TRY(trade_summary("FixedRateDepositTrade", t.deposit.identifier(), t,
                                    RV_TRY(legs_summary(std::array{t.deposit.leg()}))));
    out = RV_TRY(set_item(std::move(out), "start_date", date_text(t.deposit.start_date())));
    out = RV_TRY(set_item(std::move(out), "maturity_date", date_text(t.deposit.maturity_date())));
    return with_instrument_terms(std::move(out), t.deposit);
}
PyResult<Ref> summary(const FixedRateBondTrade<Dual>& t) {
    auto out = RV_TRY(trade_summary("FixedRateBondTrade", t.bond.identifier(), t,
                                    RV_TRY(legs_summary(std::array{t.bond.leg()}))));
    // These three terms come from the trade, not from the bond: they are the position's fields of
    // the same names. Passing out without a move only adds a reference for the call, since the
    // dict is filled in place.
    out = RV_TRY(set_item(out, "pricing_anchor", to_python(t.pricing_anchor)));
    out = RV_TRY(set_item(out, "settlement_date", optional_of(t.settlement_date, date_text)));
    out = RV_TRY(set_item(out, "spread_day_counter", optional_of(t.spread_day_counter, [](DayCounter dc) {
                              return text(record::variant_name(dc));
                          })));
    return with_instrument_terms(std::move(out), t.bond);
}
// The trade type takes no number parameter, unlike the fixed rate bond's, but its summary has the
// same shape. It adds the units and one converted entry per call date, and leaves out the spread
// day counter.
PyResult<Ref> summary(const SteppedCouponBondTrade& t) {
    auto out = RV_TRY(trade_summary("SteppedCouponBondTrade", t.bond.identifier(), t,
                                    RV_TRY(legs_summary(std::array{t.bond.leg()}))));
    out = RV_TRY(set_item(out, "pricing_anchor", to_python(t.pricing_anchor)));
    out = RV_TRY(set_item(out, "settlement_date", optional_of(t.settlement_date, date_text)));
    out = RV_TRY(set_item(out, "units", number(t.bond.units())));
    out = RV_TRY(set_item(out, "call_schedule", list_of(t.bond.call_schedule(), [](const CallScheduleEntry& e) {
                              return to_python(e);
                          })));
    return with_instrument_terms(std::move(out), t.bond);
}
PyResult<Ref> summary(const RateFuturesTrade& t) {
    // A future has no legs. The empty list keeps the key present, so a reader can loop over "legs"
    // without asking for the kind first.
    auto out = RV_TRY(trade_summary("RateFuturesTrade", t.futures.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    // The rate definition is given as its debug text here, whereas a cashflow's is converted to a
    // Python object.
    return Fields{std::move(out)}
        .put("contract_size", number(t.futures.contract_size()))
        .put("futures_price", number(t.futures.futures_price()))
        .put("market_index", to_python(t.futures.market_index()))
        .put("start_date", date_text(t.futures.start_date()))
        .put("end_date", date_text(t.futures.end_date()))
        .put("rate_definition", text(t.futures.rate_definition().debug()))
        .done();
}

// The protection is described by its terms alone: "legs" is empty, and the premium side appears
// through the spread, frequency, dates and day counter.
PyResult<Ref> summary(const CdsTrade& t) {
    const CreditDefaultSwap& swap = t.swap;
    auto out = RV_TRY(trade_summary("CdsTrade", swap.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    out = RV_TRY(set_item(out, "credit_index", to_python(swap.credit_index())));
    out = RV_TRY(set_item(out, "discount_index", to_python(*swap.discount_index())));
    out = RV_TRY(set_item(out, "spread", checked(PyFloat_FromDouble(swap.spread()))));
    out = RV_TRY(set_item(out, "recovery", checked(PyFloat_FromDouble(swap.recovery()))));
    out = RV_TRY(set_item(out, "premium_frequency", text(record::variant_name(swap.premium_frequency()))));
    out = RV_TRY(set_item(out, "start_date", date_text(swap.start_date())));
    out = RV_TRY(set_item(out, "maturity_date", date_text(swap.maturity_date())));
    out = RV_TRY(set_item(out, "currency", to_python(swap.currency())));
    return set_item(out, "day_counter", text(record::variant_name(swap.day_counter())));
}

PyResult<Ref> summary(const LoanTrade& t) {
    const Loan& loan = t.loan;
    // The single leg is summarised first and appended by hand, giving a list of one like the other
    // single-leg products.
    auto legs = RV_TRY(checked(PyList_New(0)));
    auto leg = RV_TRY(leg_summary(loan.leg()));
    RV_CHECK(checked_status(PyList_Append(legs.get(), leg.get())));
    // Written out instead of calling trade_summary because the notional is read from the loan, not
    // from the trade.
    auto out = RV_TRY(checked(Py_BuildValue("{s:s,s:s,s:d,s:s,s:s,s:O}", "kind", "LoanTrade", "identifier",
                                            loan.identifier().c_str(), "notional", loan.notional(), "trade_date",
                                            t.trade_date.to_string().c_str(), "side",
                                            std::string(debug_name(t.side)).c_str(), "legs", legs.get())));
    out = RV_TRY(set_item(out, "currency", to_python(loan.currency())));
    out = RV_TRY(set_item(out, "recovery", number(loan.recovery())));
    out = RV_TRY(set_item(out, "credit_index", optional_of(loan.credit_index(), [](const MarketIndex& i) {
                              return to_python(i);
                          })));
    // Casting a pointer gives null for another type of model instead of throwing. A loan whose
    // prepayment model is not a configuration object therefore shows None.
    const auto* configuration = dynamic_cast<const PrepaymentModelConfiguration*>(&loan.prepayment());
    out = RV_TRY(set_item(out, "prepayment", configuration ? to_python(*configuration) : none()));
    out = RV_TRY(set_item(out, "repayment", optional_of(loan.repayment(), [](const LoanRepaymentStructure& r) {
                              return to_python(r);
                          })));
    // One entry per coupon observation, in order, with None where a coupon has none, so positions
    // in the list still match the loan's own.
    out = RV_TRY(set_item(out, "observations",
                          list_of(loan.coupon_observations(), [](const std::optional<ForwardRateRequest>& o) {
                              return optional_of(o, [](const ForwardRateRequest& r) {
                                  return Fields{}
                                      .put("index", to_python(r.market_index))
                                      .put("fixing_date", date_text(r.fixing_date))
                                      .put("start_date", date_text(*r.start))
                                      .put("end_date", date_text(*r.end))
                                      .done();
                              });
                          })));
    // Uses number as the converter, so a rate that is not set becomes None and stays distinct from
    // a rate of 0.
    return set_item(out, "initial_amortization_rate", optional_of(loan.initial_amortization_rate(), number));
}

// Gives an enumeration value as its variant's name, so the tests can compare strings. Being a
// template, it serves the payoff types, option types and day counters below.
template <class E>
PyResult<Ref> name_of(E value) {
    return text(record::variant_name(value));
}

PyResult<Ref> summary(const EuropeanSwaptionTrade<Dual>& t) {
    const EuropeanSwaption<Dual>& swaption = t.swaption;
    // The legs are those of the underlying swap, while the identifier is the swaption's own; the
    // swap's identifier follows under "underlying".
    auto out = RV_TRY(trade_summary("EuropeanSwaptionTrade", swaption.identifier(), t,
                                    RV_TRY(legs_summary(swaption.swap().legs()))));
    return Fields{RV_TRY(with_instrument_terms(std::move(out), swaption))}
        .put("underlying", text(swaption.swap().identifier()))
        .put("market_index", to_python(swaption.market_index()))
        .put("strike", number(swaption.strike()))
        .put("expiry_date", date_text(swaption.expiry_date()))
        .put("swaption_type", name_of(swaption.swaption_type()))
        .done();
}

// Used both for each caplet of a cap and for a caplet traded alone, so the two show the same keys
// and can be compared directly.
PyResult<Ref> caplet_summary(const CapletFloorlet& c) {
    return Fields{}
        .put("identifier", text(c.identifier()))
        .put("strike", to_python(c.strike()))
        .put("market_index", to_python(c.market_index()))
        .put("fixing_date", date_text(c.fixing_date()))
        .put("start_accrual_date", date_text(c.start_accrual_date()))
        .put("end_accrual_date", date_text(c.end_accrual_date()))
        .put("payment_date", date_text(c.payment_date()))
        .put("payoff_type", name_of(c.payoff_type()))
        .put("day_counter", optional_of(c.day_counter(), [](DayCounter dc) { return name_of(dc); }))
        .put("currency", to_python(c.currency()))
        .done();
}

// The cap's cashflows are not legs: "legs" is empty and the periods are listed under "caplets",
// one dict each.
PyResult<Ref> summary(const CapFloorTrade& t) {
    const CapFloor& cap = t.cap_floor;
    auto out = RV_TRY(trade_summary("CapFloorTrade", cap.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    return Fields{RV_TRY(with_instrument_terms(std::move(out), cap))}
        .put("strike", to_python(cap.strike()))
        .put("market_index", to_python(cap.market_index()))
        .put("start_date", date_text(cap.start_date()))
        .put("end_date", date_text(cap.end_date()))
        .put("cap_floor_type", name_of(cap.cap_floor_type()))
        .put("caplets", list_of(cap.caplets(), caplet_summary))
        .done();
}

// The caplet's terms are nested under "caplet", which keeps its identifier apart from the trade's
// keys; currency and, if it has one, discount index are also written at the top level.
PyResult<Ref> summary(const CapletFloorletTrade& t) {
    auto out = RV_TRY(trade_summary("CapletFloorletTrade", t.caplet.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    out = RV_TRY(set_item(std::move(out), "caplet", caplet_summary(t.caplet)));
    return with_instrument_terms(std::move(out), t.caplet);
}

PyResult<Ref> summary(const FxForwardTrade& t) {
    // The price and the points are separate optionals, each None when not set. A pair has no
    // single currency, so base and quote are written in place of the common instrument terms.
    const FxForward& f = t.forward;
    auto out = RV_TRY(trade_summary("FxForwardTrade", f.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    return Fields{std::move(out)}
        .put("forward_price", optional_of(f.forward_price(), number))
        .put("forward_points", optional_of(f.forward_points(), number))
        .put("deliverable", boolean(f.is_deliverable()))
        .put("fixing_date", optional_of(f.fixing_date(), date_text))
        .put("settlement_currency", optional_of(f.settlement_currency(), [](Currency c) { return to_python(c); }))
        .put("delivery_date", date_text(f.delivery_date()))
        .put("day_counter", name_of(f.day_counter()))
        .put("base_currency", to_python(f.base_currency()))
        .put("quote_currency", to_python(f.quote_currency()))
        .done();
}

// Like the FX forward, it names a base and a quote currency and skips the common instrument terms.
PyResult<Ref> summary(const FxEuropeanOptionTrade& t) {
    const FxEuropeanOption& o = t.option;
    auto out = RV_TRY(trade_summary("FxEuropeanOptionTrade", o.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    return Fields{std::move(out)}
        .put("strike", to_python(o.strike()))
        .put("market_index", to_python(o.market_index()))
        .put("expiry_date", date_text(o.expiry_date()))
        .put("option_type", name_of(o.option_type()))
        .put("day_counter", name_of(o.day_counter()))
        .put("base_currency", to_python(o.base_currency()))
        .put("quote_currency", to_python(o.quote_currency()))
        .done();
}

// The strike is a plain number here, whereas the option below converts its strike as an object.
PyResult<Ref> summary(const EquityForwardTrade& t) {
    const EquityForward& f = t.forward;
    auto out = RV_TRY(trade_summary("EquityForwardTrade", f.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    return Fields{RV_TRY(with_instrument_terms(std::move(out), f))}
        .put("market_index", to_python(f.market_index()))
        .put("strike", number(f.strike()))
        .put("delivery_date", date_text(f.delivery_date()))
        .put("day_counter", name_of(f.day_counter()))
        .done();
}

// Differs from the FX option in taking the common instrument terms, as an equity option has one
// currency.
PyResult<Ref> summary(const EquityEuropeanOptionTrade& t) {
    const EquityEuropeanOption& o = t.option;
    auto out = RV_TRY(trade_summary("EquityEuropeanOptionTrade", o.identifier(), t, RV_TRY(checked(PyList_New(0)))));
    return Fields{RV_TRY(with_instrument_terms(std::move(out), o))}
        .put("strike", to_python(o.strike()))
        .put("market_index", to_python(o.market_index()))
        .put("expiry_date", date_text(o.expiry_date()))
        .put("option_type", name_of(o.option_type()))
        .put("day_counter", name_of(o.day_counter()))
        .done();
}

PyResult<Ref> claims_summary(const std::vector<ContingentClaim>& claims) {
    return list_of(claims, [](const ContingentClaim& c) {
        // The "n" format reads a Py_ssize_t from the variable arguments, where nothing is
        // converted implicitly, so leg_id must be cast to exactly that type.
        return checked(Py_BuildValue("{s:s,s:n,s:s,s:d,s:s}", "trade_id", c.trade_id.c_str(), "leg_id",
                                     static_cast<Py_ssize_t>(c.leg_id), "side",
                                     std::string(debug_name(c.side)).c_str(), "notional", c.notional, "payment_date",
                                     c.payment_date.to_string().c_str()));
    });
}

// Valued: whichever of the two trade builds the class has.
enum class Asked { Dual, Claims, Plain, Valued };

// The build the pricing layer would ask of the object, walking the product
// classes in dispatch order.
PyResult<Ref> built(PyObject* args, PyObject* kwargs, Asked asked) {
    // PyTuple_GET_ITEM does no bounds check, so the size has to be tested before the product is
    // read. The product pointer is borrowed from args, which outlives the call.
    if (PyTuple_GET_SIZE(args) != 1) return PyFail(Error::make(PyExc_TypeError, "expected (product, **position)"));
    PyObject* product = PyTuple_GET_ITEM(args, 0);
    // The position is read before the product is looked at, so a bad keyword is reported even for
    // an object that is no product.
    const auto position = RV_TRY(position_of(kwargs));
    // The visitor passes a tag type for the product's class and its native terms. The result has
    // two layers: the outer one is empty when no class matched, the inner one holds the summary or
    // the error of the build.
    auto result = products::visit_product(product, [&](auto decl, const auto& terms) -> PyResult<Ref> {
        // Loans are tested first because they are built by a function of their own instead of
        // build_trade_dual; they answer the same two requests but offer no claims here.
        if constexpr (std::is_same_v<decltype(decl), products::LoanDecl>) {
            if (asked == Asked::Dual || asked == Asked::Valued) return summary(RV_TRY(build_native_loan_trade(terms, position)));
        } else if constexpr (decltype(decl)::build == products::Build::Dual) {
            if (asked == Asked::Dual || asked == Asked::Valued) return summary(RV_TRY(products::build_trade_dual(terms, position)));
            // Not each Dual product can be turned into claims; where the call does not exist, the
            // test is compiled out and a request for claims falls through to the error below.
            if constexpr (requires { products::claims(terms, position); })
                if (asked == Asked::Claims) return claims_summary(RV_TRY(products::claims(terms, position)));
        } else {
            if (asked == Asked::Plain || asked == Asked::Valued) return summary(RV_TRY(products::build_trade(terms, position)));
        }
        // Reached when the product is known but the request does not fit, for example Claims for a
        // loan, Plain for a Dual product or Dual for one with a plain build.
        return PyFail(Error::make(PyExc_TypeError, "the product has no such build"));
    });
    if (!result) return PyFail(Error::make(PyExc_TypeError, "not a built-in product"));
    // Unwraps the outer layer only, so an error from the builder reaches Python with its own type
    // and message.
    return std::move(*result);
}

}  // namespace

// The four entry points have Python's signature for functions with keywords; the first argument is
// not used. They differ only in the build they ask for, and this one fails for products with a
// plain build.
PyResult<Ref> build_trade_dual_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return built(args, kwargs, Asked::Dual);
}
// Returns a list of claims instead of a trade dict.
PyResult<Ref> claims_function(PyObject*, PyObject* args, PyObject* kwargs) { return built(args, kwargs, Asked::Claims); }
PyResult<Ref> build_trade_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return built(args, kwargs, Asked::Plain);
}
// Accepts both families of product, so a test can build a trade without knowing which of the two
// its class declares.
PyResult<Ref> valued_trade_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return built(args, kwargs, Asked::Valued);
}


}  // namespace ravelind::py::testing
