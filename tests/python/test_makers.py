"""MakeInstrument and the named makers: construction checks, product kinds, the
dict-like accessors, copies, the open inputs (loans included), build, the named
classes, Trade refusing a maker, thread binding and self-containing parameters."""

import inspect
import sys
import threading
import tracemalloc

import pytest

import ravelind as rv
from conftest import SofrMarket, stand_in

MI = rv.MakeInstrument
ACTION = "Supply these inputs explicitly or call maker.build_using(context) with an active PricingContext"
OBSERVATION = "an initial floating coupon observation (or an explicit amortization_rate or first coupon fixing)"
Loan = stand_in("Loan")


def unresolved(kind, *items):
    return f"Unresolved product: {kind} requires {' and '.join(items)}. {ACTION}"


# ---------------------------------------------------------------- construction

CONSTRUCTION = [
    (lambda: MI(5, {}), rv.RavelindTypeError, "__new__() argument 'product_type' must be type, not int"),
    (lambda: MI(rv.Swap, [("tenor", "5Y")]), rv.RavelindTypeError,
     "__new__() argument 'parameters' must be dict, not list"),
    (lambda: MI(rv.Swap, {"context": None}), rv.RavelindValueError,
     "Invalid value error: Supply the context to build_using, not as a maker parameter"),
    # The context key is refused before the lists are compared, the lists before the alias, the
    # alias before the dates, and the dates in table order.
    (lambda: MI(rv.Swap, {"context": 1, "call_schedule": [1], "call_schedule_tenors": []}), rv.RavelindValueError,
     "Supply the context to build_using"),
    (lambda: MI(rv.Swap, {"call_schedule": [], "call_schedule_tenors": None, "tenor": 1, "maturity_tenor": 1}),
     rv.RavelindValueError, "supply call_schedule or call_schedule_tenors, not both"),
    (lambda: MI(rv.Swap, {"prepayment": "None", "prepayment_tenors": []}), rv.RavelindValueError,
     "supply prepayment or prepayment_tenors, not both"),
    (lambda: MI(rv.Swap, {"events": [], "event_tenors": []}), rv.RavelindValueError,
     "supply events or event_tenors, not both"),
    (lambda: MI(rv.Swap, {"tenor": "5Y", "maturity_tenor": "5Y", "start_date": "bad"}), rv.RavelindValueError,
     "supply tenor or maturity_tenor, not both"),
    (lambda: MI(rv.Swap, {"tenor": None, "maturity_tenor": "5Y"}), rv.RavelindValueError,
     "supply tenor or maturity_tenor, not both"),
    (lambda: MI(rv.Swap, {"start_date": "2024-01-02", "start_tenor": "2D", "maturity_date": 5}),
     rv.RavelindValueError, "supply start_date or start_tenor, not both"),
    (lambda: MI(rv.Swap, {"start_date": "bad", "maturity_date": 5}), rv.RavelindValueError,
     "Date parsing error"),
    (lambda: MI(rv.Swap, {"maturity_date": 5}), rv.RavelindTypeError,
     "expected Date, 'YYYY-MM-DD' string or datetime.date, got int"),
    (lambda: MI(rv.Swap, {"tenor": 5}), rv.RavelindTypeError, "expected Period or string like '5Y', got int"),
    (lambda: MI(rv.Swap, {"maturity_tenor": "5X"}), rv.RavelindValueError, "period"),
    # A kind's own date fields only: a swap has no delivery tenor to check.
    (lambda: MI(stand_in("FxForward"), {"fixing_date": "2024-01-02", "fixing_tenor": "1M"}),
     rv.RavelindValueError, "supply fixing_date or fixing_tenor, not both"),
]


@pytest.mark.parametrize("make, error, message", CONSTRUCTION, ids=[str(i) for i in range(len(CONSTRUCTION))])
def test_construction_checks_in_order(make, error, message):
    with pytest.raises(error) as caught:
        make()
    assert message in caught.value.message
    assert caught.value.operation == "MakeInstrument"


def test_named_makers_fail_under_the_make_instrument_constructor():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.MakeSwap(tenor="5Y", maturity_tenor="5Y")
    assert caught.value.operation == "MakeInstrument"


@pytest.mark.parametrize("parameters", [
    {"call_schedule": None, "call_schedule_tenors": [("5Y", 100.0)]},
    {"maturity_date": None, "tenor": "5Y"},
    {"start_date": rv.Date(2024, 1, 2), "start_tenor": None},
    {"unknown": object(), 1: "not a text key"},
])
def test_accepted_parameters(parameters):
    assert isinstance(MI(rv.Swap, parameters), MI)


# ---------------------------------------------------------------- product kinds

@pytest.mark.parametrize("product, kind, open_input", [
    (stand_in("FxForward"), "FxForward", ("delivery_tenor", "an explicit delivery_date instead of delivery_tenor")),
    (stand_in("MyCap", bases=(stand_in("CapFloor"),)), "CapFloor",
     ("tenor", "an explicit maturity_date instead of tenor")),
    (type("MySwap", (rv.Swap,), {}), "Swap", ("start_tenor", "an explicit start_date instead of start_tenor")),
    (stand_in("Widget"), "Widget", ("start_tenor", "an explicit start_date instead of start_tenor")),
    (stand_in("EuropeanSwaption"), "EuropeanSwaption",
     ("expiry_tenor", "an explicit expiry_date instead of expiry_tenor")),
    (stand_in("Trade"), "Trade", ("trade_tenor", "an explicit trade_date instead of trade_tenor")),
])
def test_the_kind_is_the_first_kind_name_along_the_mro(product, kind, open_input):
    tenor, item = open_input
    maker = MI(product, {tenor: "1Y"})
    assert not maker.is_resolved()
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        maker.build()
    assert caught.value.message == unresolved(kind, item)


def test_a_tenor_outside_the_kind_table_is_just_a_parameter():
    maker = MI(stand_in("FxForward"), {"start_tenor": "1Y"})
    assert maker.is_resolved()
    assert maker.build().received == {"start_tenor": "1Y"}


def test_a_class_name_that_is_not_text_fails_the_construction():
    class Meta(type):
        __name__ = property(lambda cls: 5)

    with pytest.raises(rv.RavelindTypeError, match="cannot be converted to 'str'"):
        MI(Meta("Odd", (), {}), {})


def test_build_of_a_subclass_returns_the_subclass():
    class MySwap(rv.Swap):
        pass

    maker = MI(MySwap, {"identifier": "S", "start_date": "2025-01-15", "maturity_date": "2030-01-15",
                        "notional": 1e6, "fixed_rate": 0.03, "currency": "USD", "market_index": "SOFR"})
    built = maker.build()
    assert type(built) is MySwap and built.maturity_date == rv.Date(2030, 1, 15)


# ---------------------------------------------------------------- accessors and copies

def test_to_dict_keys_subscript_and_repr():
    maker = rv.MakeSwap(start_tenor="2D", maturity_tenor="5Y", market_index="SOFR")
    assert maker.to_dict() == {"start_tenor": "2D", "tenor": "5Y", "market_index": "SOFR"}
    assert maker.keys() == ["start_tenor", "tenor", "market_index"]
    assert dict(maker) == maker.to_dict()
    assert maker["tenor"] == "5Y"
    with pytest.raises(KeyError):
        maker["maturity_tenor"]
    assert repr(maker) == "MakeSwap(start_tenor='2D', tenor='5Y', market_index='SOFR')"
    assert repr(MI(rv.Swap, {"tenor": "5Y"})) == "MakeInstrument(tenor='5Y')"
    assert repr(rv.MakeTrade()) == "MakeTrade()"


def test_copies_are_independent_of_the_caller():
    class Shared:
        pass

    shared = Shared()
    events = [{"date": "2025-01-02", "code": "c"}]
    given = {"event_tenors": [("1Y", "x")], "events_note": events, "pair": (1, [2]), "shared": shared}
    maker = MI(rv.Swap, given)
    given["event_tenors"].append(("2Y", "y"))
    events[0]["code"] = "changed"
    given["pair"][1].append(3)
    given["extra"] = 1
    got = maker.to_dict()
    assert got == {"event_tenors": [("1Y", "x")], "events_note": [{"date": "2025-01-02", "code": "c"}],
                   "pair": (1, [2]), "shared": shared}
    assert got["shared"] is shared and type(got["pair"]) is tuple
    got["event_tenors"].clear()
    assert maker.to_dict()["event_tenors"] == [("1Y", "x")]
    assert maker.to_dict() is not maker.to_dict()


def test_container_subclasses_become_plain_containers_without_running_their_code():
    class Loud(dict):
        def items(self):
            raise AssertionError("called")

        def __iter__(self):
            raise AssertionError("called")

    class Loudlist(list):
        def __iter__(self):
            raise AssertionError("called")

    maker = MI(rv.Swap, Loud(a=Loudlist([1, Loud(b=2)])))
    got = maker.to_dict()
    assert type(got) is dict and type(got["a"]) is list and type(got["a"][1]) is dict
    assert got == {"a": [1, {"b": 2}]}


@pytest.mark.parametrize("build", [
    lambda: (lambda a: (a.append(a), a)[1])([]),
    lambda: (lambda d: (d.__setitem__("self", d), d)[1])({}),
    lambda: (lambda a: (a.append((a,)), a)[1])([]),
], ids=["list", "dict", "list in tuple"])
def test_self_containing_parameters_raise_recursion_error_through_the_boundary(build):
    with pytest.raises(rv.RavelindStateError) as caught:
        rv.MakeSwap(nested=build())
    assert caught.value.operation == "MakeInstrument"
    assert type(caught.value.__cause__) is RecursionError


# ---------------------------------------------------------------- open inputs

@pytest.mark.parametrize("parameters, items", [
    ({"start_tenor": "2D", "tenor": "5Y"},
     ["an explicit start_date instead of start_tenor", "an explicit maturity_date instead of tenor"]),
    ({"tenor": "5Y", "start_tenor": "2D"},
     ["an explicit start_date instead of start_tenor", "an explicit maturity_date instead of tenor"]),
    ({"start_tenor": None, "tenor": None}, []),
    ({"event_tenors": []}, []),
    ({"event_tenors": None}, []),
    ({"event_tenors": [("1Y", "x")], "call_schedule_tenors": [("5Y", 100.0)], "prepayment_tenors": 5},
     ["explicit events instead of event_tenors", "explicit call_schedule instead of call_schedule_tenors",
      "explicit prepayment instead of prepayment_tenors"]),
    ({"event_tenors": (x for x in [])}, ["explicit events instead of event_tenors"]),
])
def test_open_inputs(parameters, items):
    maker = MI(stand_in("Widget"), parameters)
    assert maker.is_resolved() is (not items)
    if items:
        with pytest.raises(rv.UnresolvedProductErr) as caught:
            maker.build()
        assert caught.value.message == unresolved("Widget", *items)
        assert caught.value.code == "unresolved_product" and caught.value.operation == "MakeInstrument.build"


def test_build_drops_tenor_keys_and_empty_tenor_lists():
    maker = MI(stand_in("Widget"), {"start_tenor": None, "tenor": None, "event_tenors": [], "prepayment_tenors": [],
                                     "call_schedule_tenors": [], "start_date": "2024-01-02", "note": 1})
    assert maker.build().received == {"start_date": "2024-01-02", "note": 1}


FLOATING = {"FloatingRateCoupon": {"index": "SOFR"}}
FIXED = {"Fixed": {"rate": 0.05}}
CAPPED = {"Floating": {"index": "SOFR", "cap": 0.06}}


@pytest.mark.parametrize("parameters, resolved", [
    ({"coupons": [FLOATING, FIXED]}, False),
    ({"coupons": [rv.FloatingRateCoupon("SOFR")]}, False),
    ({"coupons": [CAPPED]}, False),
    ({"coupons": [rv.OptionEmbeddedCoupon("SOFR", rv.PayoffOps.Index, fixing=0.01)]}, True),
    ({"coupons": [rv.FloatingRateCoupon("SOFR", fixing=0.04)]}, True),
    ({"coupons": [FIXED, FLOATING]}, True),
    ({"coupons": []}, True),
    ({"coupons": None}, True),
    ({}, True),
    ({"coupons": [FLOATING], "amortization_rate": 0.05}, True),
    ({"coupons": [FLOATING], "amortization_rate": None}, False),
    ({"coupons": [FLOATING], "repayment": "Bullet"}, True),
    ({"coupons": [FLOATING], "repayment": {"Bullet": None}}, True),
    ({"coupons": [FLOATING], "repayment": "French"}, False),
    ({"coupons": [FLOATING], "repayment": {"Balloon": {"residual_fraction": 0.2}}}, False),
    ({"coupons": [FLOATING], "repayment": None}, False),
])
def test_loan_makers_need_the_first_floating_observation(parameters, resolved):
    maker = MI(Loan, parameters)
    assert maker.is_resolved() is resolved
    if not resolved:
        with pytest.raises(rv.UnresolvedProductErr) as caught:
            maker.build()
        assert caught.value.message == unresolved("Loan", OBSERVATION)


def test_a_loan_maker_names_its_tenors_before_the_observation():
    maker = MI(Loan, {"start_tenor": "2D", "coupons": [FLOATING], "prepayment_tenors": [("1Y", 0.02)]})
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        maker.build()
    assert caught.value.message == unresolved(
        "Loan", "an explicit start_date instead of start_tenor", "explicit prepayment instead of prepayment_tenors",
        OBSERVATION)


@pytest.mark.parametrize("parameters, operation, path, text", [
    ({"repayment": "bullet", "coupons": [FLOATING]}, None, None, "invalid loan repayment"),
    ({"coupons": "abc"}, "Loan", "coupons", "expected a flat sequence of coupon objects or tagged dicts, got str"),
    ({"coupons": 5}, "Loan", "coupons", "expected a flat sequence of coupon objects or tagged dicts, got int"),
    ({"coupons": [FIXED, FIXED, {"Fixd": {}}]}, "Loan", "coupons[2]", "Unsupported coupon cashflow kind 'Fixd'"),
    ({"coupons": [FIXED, {"Fixed": 0.05}]}, "Loan", "coupons[1].Fixed", "expected dict, got float"),
])
def test_unreadable_loan_inputs_fail_is_resolved_and_build(parameters, operation, path, text):
    maker = MI(Loan, parameters)
    for call in (maker.is_resolved, maker.build):
        with pytest.raises(rv.RavelindError) as caught:
            call()
        assert text in caught.value.message
        assert caught.value.operation == f"MakeInstrument.{call.__name__}"
        located = caught.value.__cause__
        if operation:
            assert (located.operation, located.path) == (operation, path)


# ---------------------------------------------------------------- build

def test_build_passes_resolution_parameters_only_where_the_signature_names_them():
    resolution = {"calendar": "TARGET", "business_day_convention": "Following", "end_of_month": True,
                  "reference_date": "2024-01-02"}
    plain = MI(stand_in("Widget", ["start_date"]), {"start_date": "2024-01-02", **resolution})
    assert plain.build().received == {"start_date": "2024-01-02"}
    named = MI(stand_in("Widget", ["calendar", "end_of_month"]), {"note": 1, **resolution})
    assert named.build().received == {"note": 1, "calendar": "TARGET", "end_of_month": True}
    # The library's own bond takes a calendar; the reference date never reaches it.
    bond = rv.MakeFixedRateBond(identifier="B", start_date="2024-01-04", maturity_date="2027-01-04", notional=100.0,
                                rate=0.05, currency="USD", calendar="TARGET", reference_date="2024-01-02")
    assert bond.build().to_dict()["calendar"] == "TARGET"


SWAP_TERMS = {"identifier": "S", "start_date": "2024-01-04", "maturity_date": "2029-01-04", "notional": 1e6,
              "fixed_rate": 0.04, "currency": "USD", "market_index": "SOFR"}


# build_using resolves the dates first, so its constructor misses the notional.
@pytest.mark.parametrize("method, missing", [("build", "start_date"), ("build", "notional"),
                                             ("build_using", "notional")])
def test_the_constructors_errors_reach_the_caller_unchanged(method, missing):
    terms = {k: v for k, v in SWAP_TERMS.items() if k != missing}
    with pytest.raises(rv.RavelindTypeError) as direct:
        rv.Swap(**terms)
    maker = rv.MakeSwap(**terms)
    with SofrMarket(rv).context() as context:
        with pytest.raises(rv.RavelindTypeError) as caught:
            maker.build() if method == "build" else maker.build_using(context)
    assert (caught.value.operation, caught.value.path) == ("Swap", None) == (direct.value.operation, direct.value.path)
    assert caught.value.message == direct.value.message and missing in caught.value.message
    assert caught.value.contexts == ()


def test_the_makers_own_failures_stay_under_its_method():
    with pytest.raises(rv.UnresolvedProductErr) as open_input:
        rv.MakeSwap(**{k: v for k, v in SWAP_TERMS.items() if k != "start_date"}, start_tenor="2D").build()
    assert open_input.value.operation == "MakeInstrument.build"


def test_a_caplet_defaults_its_fixing_and_payment_dates_to_its_accrual_dates():
    Caplet = stand_in("CapletFloorlet")
    accrual = {"start_accrual_date": "2024-03-01", "end_accrual_date": "2024-06-03"}
    assert MI(Caplet, accrual).build().received == {**accrual, "fixing_date": "2024-03-01",
                                                    "payment_date": "2024-06-03"}
    own = {**accrual, "fixing_date": "2024-02-28", "payment_date": None}
    assert MI(Caplet, own).build().received == {**accrual, "fixing_date": "2024-02-28", "payment_date": "2024-06-03"}
    for missing in ("start_accrual_date", "end_accrual_date"):
        with pytest.raises(rv.RavelindValueError) as caught:
            MI(Caplet, {k: v for k, v in accrual.items() if k != missing}).build()
        assert (caught.value.code, caught.value.message) == ("missing_value", f"Value not set error: {missing}")


def test_a_scripted_product_is_read_by_from_dict_without_its_reference_date():
    Scripted = stand_in("ScriptedProduct")
    maker = MI(Scripted, {"script": "x", "reference_date": "2024-01-02", "calendar": "TARGET", "event_tenors": []})
    assert maker.build().received == {"script": "x", "calendar": "TARGET"}


def test_each_build_is_a_new_product_sharing_only_plain_values():
    shared = object()
    maker = MI(stand_in("Widget"), {"dates": ["2024-01-02"], "shared": shared})
    first, second = maker.build(), maker.build()
    assert first is not second
    assert first.received["dates"] is not second.received["dates"]
    assert first.received["shared"] is second.received["shared"] is shared
    first.received["dates"].append("x")
    assert maker.to_dict()["dates"] == ["2024-01-02"]


def test_build_reports_the_constructor_errors_unchanged():
    with pytest.raises(rv.RavelindTypeError, match="missing required argument 'identifier'"):
        rv.MakeSwap(start_date="2025-01-15", maturity_date="2030-01-15").build()


# ---------------------------------------------------------------- aliased input

def named_terms(cls, *values, **more):
    return {**dict(zip(inspect.signature(cls).parameters, values)), **more}


# Terms every product builds from, by product kind.
PRODUCT_TERMS = {
    "Swap": (rv.Swap, "S1", "2025-01-15", "2027-01-15", 1e6, 0.03, "USD", "SOFR"),
    "BasisSwap": (rv.BasisSwap, "B1", "2025-01-15", "2027-01-15", 1e6, "USD", "SOFR", "TermSOFR3m"),
    "CrossCurrencySwap": (rv.CrossCurrencySwap, "X1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR",
                          "ESTR"),
    "FixFloatCrossCurrencySwap": (rv.FixFloatCrossCurrencySwap, "XF1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, 0.03,
                                  "USD", "EUR", "ESTR"),
    "FixedRateBond": (rv.FixedRateBond, "FB1", "2025-01-15", "2027-01-15", 1e6, 0.05, "USD"),
    "SteppedCouponBond": (rv.SteppedCouponBond, "SC", "2024-01-04", "2030-01-04", 100.0, "USD",
                          [rv.FixedRateCoupon(0.05)], [1.0]),
    "FloatingRateNote": (rv.FloatingRateNote, "N1", "2025-01-15", "2027-01-15", 1e6, 0.001, "USD", "SOFR"),
    "FixedRateDeposit": (rv.FixedRateDeposit, "D1", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD"),
    "Loan": (rv.Loan, "L1", "2025-01-15", "2030-01-15", 1e6, [rv.FixedRateCoupon(0.05)], "USD"),
    "FxForward": (rv.FxForward, "FX1", "2025-07-15", "EUR", "USD", 1.1),
    "FxOption": (rv.FxOption, "FO1", "2025-07-15", 1.1, "Call", "EUR", "USD"),
    "EquityOption": (rv.EquityOption, "EO1", {"Equity": "ACME"}, "2025-07-15", 100.0, "Call"),
    "EquityForward": (rv.EquityForward, "EF1", {"Equity": "ACME"}, "2025-07-15", 100.0, "USD"),
    "CreditDefaultSwap": (rv.CreditDefaultSwap, "C1", "2025-01-15", "2030-01-15", 0.01, "USD", {"Credit": "ACME"},
                          "SOFR"),
    "CapFloor": (rv.CapFloor, "CF1", "2025-01-15", "2026-01-15", 0.03, 1e6, "USD", "TermSOFR3m", "Cap"),
    "CapletFloorlet": (rv.CapletFloorlet, "CL1", "2025-01-13", "2025-01-15", "2025-04-15", "2025-04-17", 0.03, "USD",
                       "TermSOFR3m", "Caplet"),
    "RateFutures": (rv.RateFutures, "F1", "2025-03-19", "2025-06-18", 96.5, "SOFR"),
    "EuropeanSwaption": (rv.EuropeanSwaption, "SW1", "2025-01-15", "2030-01-15", 0.03, 1e6, "USD", "TermSOFR3m"),
}


def product_terms(kind):
    if kind == "ScriptedProduct":
        return {"events": [{"date": "2026-01-02", "code": "v = 1; v pays 1;"}], "currency": "USD"}
    if kind == "Trade":
        return {"instrument": rv.Swap(**product_terms("Swap")), "trade_date": "2024-12-30", "side": "PayShort"}
    cls, *values = PRODUCT_TERMS[kind]
    return named_terms(cls, *values)


# Per product kind, a key given a value of the wrong kind, and how the
# product's refusal names it: its path, or the key quoted in the message.
WRONG_KIND = {
    "Swap": ("notional", None, "argument 'notional' must be float, not list"),
    "BasisSwap": ("notional", None, "argument 'notional' must be float, not list"),
    "CrossCurrencySwap": ("domestic_notional", None, "argument 'domestic_notional' must be float, not list"),
    "FixFloatCrossCurrencySwap": ("fixed_rate", None, "argument 'fixed_rate' must be float, not list"),
    "FixedRateBond": ("rate", None, "argument 'rate' must be float, not list"),
    "SteppedCouponBond": ("coupons", "coupons[0]", "expected dict, got list"),
    "FloatingRateNote": ("spread", None, "argument 'spread' must be float, not list"),
    "FixedRateDeposit": ("rate", None, "argument 'rate' must be float, not list"),
    "Loan": ("coupons", "coupons[0]", "expected dict, got list"),
    "FxForward": ("forward_price", None, "argument 'forward_price' must be float, not list"),
    "FxOption": ("strike", None, "argument 'strike' must be float, not list"),
    "EquityOption": ("strike", "strike", "expected float, 'ATM', or native tagged dict, got list"),
    "EquityForward": ("strike", None, "argument 'strike' must be float, not list"),
    "CreditDefaultSwap": ("spread", None, "argument 'spread' must be float, not list"),
    "CapFloor": ("strike", None, "argument 'strike' must be float, not list"),
    "CapletFloorlet": ("strike", "strike", "expected float, 'ATM', or native tagged dict, got list"),
    "RateFutures": ("futures_price", None, "argument 'futures_price' must be float, not list"),
    "EuropeanSwaption": ("strike", None, "argument 'strike' must be float, not list"),
    "ScriptedProduct": ("events", "events[0][0]", "invalid scripted product: TypeError: unexpected type: float"),
    "Trade": ("notional", None, "argument 'notional' must be float, not list"),
}

# The 24 named makers with their product kinds, and MakeInstrument itself.
MAKERS = [
    ("MakeSwap", "Swap"), ("MakeFloatFloatCrossCurrencySwap", "CrossCurrencySwap"),
    ("MakeCrossCurrencySwap", "CrossCurrencySwap"), ("MakeBasisSwap", "BasisSwap"),
    ("MakeFixFloatCrossCurrencySwap", "FixFloatCrossCurrencySwap"), ("MakeFixedRateBond", "FixedRateBond"),
    ("MakeSteppedCouponBond", "SteppedCouponBond"), ("MakeFloatingRateNote", "FloatingRateNote"),
    ("MakeFixedRateDeposit", "FixedRateDeposit"), ("MakeLoan", "Loan"), ("MakeFxForward", "FxForward"),
    ("MakeFxEuropeanOption", "FxOption"), ("MakeFxOption", "FxOption"), ("MakeEquityEuropeanOption", "EquityOption"),
    ("MakeEquityOption", "EquityOption"), ("MakeCreditDefaultSwap", "CreditDefaultSwap"),
    ("MakeCapFloor", "CapFloor"), ("MakeCapletFloorlet", "CapletFloorlet"), ("MakeRateFutures", "RateFutures"),
    ("MakeSwaption", "EuropeanSwaption"), ("MakeEuropeanSwaption", "EuropeanSwaption"),
    ("MakeEquityForward", "EquityForward"), ("MakeScriptedProduct", "ScriptedProduct"), ("MakeTrade", "Trade"),
    ("MakeInstrument", "Swap"),
]


def make(maker_name, kind, parameters):
    if maker_name == "MakeInstrument":
        return MI(rv.Trade if kind == "Trade" else getattr(rv, kind), parameters)
    return getattr(rv, maker_name).from_dict(parameters)


def test_the_table_names_every_maker_and_builds_every_product():
    assert {name for name, _ in MAKERS} == {name for name in dir(rv) if name.startswith("Make")}
    for name, kind in MAKERS:
        built = make(name, kind, product_terms(kind)).build()
        assert type(built).__name__ == kind, name


# A thousand references to one list of ten thousand numbers: 88 kB of
# lists, 80 MB once each reference is copied out.
ALIASED_ROW = [0.01] * 10_000
ALIASED = [ALIASED_ROW] * 1_000
ALIASED_SIZE = sys.getsizeof(ALIASED) + sys.getsizeof(ALIASED_ROW)


@pytest.mark.parametrize("maker_name, kind", MAKERS, ids=[name for name, _ in MAKERS])
def test_a_maker_keeps_aliased_input_as_it_is_and_build_refuses_it_by_its_key(maker_name, kind):
    key, path, text = WRONG_KIND[kind]
    tracemalloc.start()
    try:
        # Made without a look at the value; refused by the product at build.
        maker = make(maker_name, kind, {**product_terms(kind), key: ALIASED})
        kept = maker.to_dict()[key]
        with pytest.raises(rv.RavelindError) as caught:
            maker.build()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 8 * ALIASED_SIZE
    # A copy that holds one copied list a thousand times, as the input holds one list.
    assert kept == ALIASED and kept is not ALIASED and kept[0] is not ALIASED_ROW
    assert all(row is kept[0] for row in kept)
    error = caught.value
    assert error.path == path and text in error.message
    assert path is not None and path.startswith(key) or f"'{key}'" in error.message


def test_build_using_resolves_a_maker_holding_aliased_input_without_expanding_it():
    terms = {k: v for k, v in product_terms("Swap").items() if k not in ("start_date", "maturity_date")}
    maker = rv.MakeSwap(**terms, start_tenor="2D", tenor="5Y", nested={"a": ALIASED, "b": (ALIASED, ALIASED)})
    with SofrMarket(rv).context() as context:
        tracemalloc.start()
        try:
            with pytest.raises(rv.RavelindTypeError) as caught:
                maker.build_using(context)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert "'nested' is an invalid keyword argument" in caught.value.message
    assert peak < 8 * ALIASED_SIZE
    kept = maker.to_dict()["nested"]
    assert kept["a"] is kept["b"][0] is kept["b"][1] and kept["a"][0] is kept["a"][999]


# ---------------------------------------------------------------- named makers

def test_named_makers_take_keyword_arguments_only():
    with pytest.raises(TypeError) as caught:
        rv.MakeSwap("S1")
    assert not isinstance(caught.value, rv.RavelindError)


def test_from_dict_rebuilds_a_maker_and_keeps_the_subclass():
    maker = rv.MakeSwap(start_tenor="2D", maturity_tenor="5Y", market_index="SOFR")
    again = rv.MakeSwap.from_dict(maker.to_dict())
    assert type(again) is rv.MakeSwap and again.to_dict() == maker.to_dict()
    assert rv.MakeSwap.from_dict(maker).to_dict() == maker.to_dict()

    class DeskSwapMaker(rv.MakeSwap):
        pass

    assert type(DeskSwapMaker.from_dict({"tenor": "5Y"})) is DeskSwapMaker
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.MakeSwap.from_dict({"tenor": "5Y", "maturity_tenor": "5Y"})
    assert caught.value.operation == "MakeSwap.from_dict"


def test_methods_are_guarded_under_make_instrument():
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        rv.MakeTrade(instrument=None, trade_tenor="1M", side="PayShort").build()
    assert caught.value.operation == "MakeInstrument.build"
    assert caught.value.message == unresolved("Trade", "an explicit trade_date instead of trade_tenor")


def test_make_instrument_has_no_from_dict():
    assert not hasattr(MI, "from_dict")


# ---------------------------------------------------------------- Trade refuses a maker

def test_a_trade_refuses_a_maker_after_its_trade_date_check():
    maker = rv.MakeSwap(tenor="5Y")
    with pytest.raises(rv.UnresolvedProductErr, match="Trade requires an execution date"):
        rv.Trade(maker)
    for instrument in (maker, MI(rv.Swap, {})):
        with pytest.raises(rv.UnresolvedProductErr) as caught:
            rv.Trade(instrument, trade_date="2024-01-02")
        assert caught.value.message == (
            "Unresolved product: Build the instrument first with instrument_maker.build() or "
            "instrument_maker.build_using(context), then pass the concrete instrument to Trade")
        assert caught.value.operation == "Trade"
    # Not an instrument either.
    assert not isinstance(maker, rv.Instrument)


# ---------------------------------------------------------------- thread binding

def test_a_maker_belongs_to_its_creating_thread():
    maker = rv.MakeSwap(tenor="5Y")
    seen = []

    def use():
        for call in (maker.to_dict, maker.build, maker.is_resolved, lambda: maker["tenor"], lambda: repr(maker)):
            try:
                call()
                seen.append(None)
            except RuntimeError as error:
                seen.append(str(error))

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    assert len(seen) == 5 and all(s and "MakeInstrument is unsendable, but sent to another thread" in s for s in seen)
    assert maker.to_dict() == {"tenor": "5Y"}


def test_makers_made_on_another_thread_work_there():
    seen = []
    thread = threading.Thread(target=lambda: seen.append(rv.MakeSwap(tenor="5Y").is_resolved()))
    thread.start()
    thread.join()
    assert seen == [False]
