"""The coupon classes and the tagged coupon dict: construction checks in order,
amounts, templates, the reader of tagged dicts, dict forms and round trips."""

import threading

import pytest

import ravelind as rv

P = rv.PayoffOps
NAN = float("nan")
INF = float("inf")
DATES = {"accrual_start_date": "2025-01-01", "accrual_end_date": "2025-07-01", "payment_date": "2025-07-01"}
INCOMPLETE = "Supply all three coupon dates, or omit them for a schedule template"
ORDER = "Coupon dates require start < end <= payment"
NOTIONAL = "Coupon notional must be positive and finite"
FINITE = "Coupon rates, spreads, fixings, and payoff constants must be finite"
COLLAR = P.Max(P.Min(P.Index, 0.04), 0.01)
EQUITY = rv.MarketIndex.equity("ACME")


def fixed(**kwargs):
    return rv.FixedRateCoupon(**kwargs)


def floating(**kwargs):
    return rv.FloatingRateCoupon(**kwargs)


def option_embedded(**kwargs):
    return rv.OptionEmbeddedCoupon(**kwargs)


def value(text):
    return "Invalid value error: " + text


# ---------------------------------------------------------------- construction checks, in order

# (constructor, arguments, exception class, code, message or a part of it). Each case breaks two
# rules where the order matters, so that only the earlier check can have answered.
CHECKS = [
    # FixedRateCoupon: notional a number, then the rate, its finiteness, then notional and dates.
    (fixed, {"rate": "bad", "notional": "x"}, rv.RavelindTypeError, "invalid_type", "argument 'notional' must be float"),
    (fixed, {"rate": "bad", "notional": 0.0}, rv.RavelindValueError, "deserialization", "invalid interest rate"),
    (fixed, {"rate": NAN, "notional": 0.0}, rv.RavelindValueError, "invalid_value", value(FINITE)),
    (fixed, {"rate": 0.05, "notional": 0.0, "accrual_start_date": "bad"}, rv.RavelindValueError, "invalid_value",
     value(NOTIONAL)),
    (fixed, {"rate": 0.05, "notional": -1.0}, rv.RavelindValueError, "invalid_value", value(NOTIONAL)),
    (fixed, {"rate": 0.05, "notional": INF}, rv.RavelindValueError, "invalid_value", value(NOTIONAL)),
    (fixed, {"rate": 0.05, "notional": NAN}, rv.RavelindValueError, "invalid_value", value(NOTIONAL)),
    (fixed, {"rate": 0.05, "accrual_start_date": "2025-01-01"}, rv.RavelindValueError, "invalid_value",
     value(INCOMPLETE)),
    (fixed, {"rate": 0.05, "payment_date": "2025-07-01"}, rv.RavelindValueError, "invalid_value", value(INCOMPLETE)),
    (fixed, {"rate": 0.05, "accrual_start_date": "2025-01-01", "accrual_end_date": "2025-07-01"},
     rv.RavelindValueError, "invalid_value", value(INCOMPLETE)),
    (fixed, {"rate": 0.05, **DATES, "accrual_start_date": "2025-13-01", "accrual_end_date": "bad"},
     rv.RavelindValueError, "date_parsing", "Date parsing error: input is out of range"),
    (fixed, {"rate": 0.05, **DATES, "payment_date": "2025-06-30"}, rv.RavelindValueError, "invalid_value",
     value(ORDER)),
    (fixed, {"rate": 0.05, **DATES, "accrual_end_date": "2025-01-01"}, rv.RavelindValueError, "invalid_value",
     value(ORDER)),
    # FloatingRateCoupon: numbers, the spread's finiteness, notional and dates, index, day counter, fixing.
    (floating, {"index": 5, "spread": NAN, "fixing": "x"}, rv.RavelindTypeError, "invalid_type",
     "argument 'fixing' must be float"),
    (floating, {"index": 5, "spread": None}, rv.RavelindTypeError, "invalid_type", "argument 'spread' must be float"),
    (floating, {"index": 5, "spread": NAN, "notional": 0.0}, rv.RavelindValueError, "invalid_value", value(FINITE)),
    (floating, {"index": 5, "notional": 0.0}, rv.RavelindValueError, "invalid_value", value(NOTIONAL)),
    (floating, {"index": 5, "day_counter": "x"}, rv.RavelindTypeError, "invalid_type",
     "expected MarketIndex, string, or native tagged dict"),
    (floating, {"index": "SOFR", "day_counter": "x", "fixing": NAN}, rv.RavelindValueError, "invalid_value",
     "invalid DayCounter 'x'"),
    (floating, {"index": "SOFR", "fixing": INF}, rv.RavelindValueError, "invalid_value", value(FINITE)),
    # OptionEmbeddedCoupon: as floating, then the payoff, the day counter, the library check, the fixing.
    (option_embedded, {"index": 5, "payoff": "junk", "spread": INF}, rv.RavelindValueError, "invalid_value",
     value(FINITE)),
    (option_embedded, {"index": 5, "payoff": "junk", "notional": 0.0}, rv.RavelindValueError, "invalid_value",
     value(NOTIONAL)),
    (option_embedded, {"index": 5, "payoff": "junk"}, rv.RavelindTypeError, "invalid_type",
     "expected MarketIndex, string, or native tagged dict"),
    (option_embedded, {"index": "SOFR", "payoff": "junk", "day_counter": "x"}, rv.RavelindValueError,
     "deserialization", "invalid payoff operations"),
    (option_embedded, {"index": "SOFR", "payoff": P.Max(P.Min(P.Index, 0.03), 0.05), "day_counter": "x"},
     rv.RavelindValueError, "invalid_value", "invalid DayCounter 'x'"),
    (option_embedded, {"index": "SOFR", "payoff": P.Max(P.Min(P.Index, 0.03), 0.05), "fixing": NAN},
     rv.RavelindValueError, "invalid_value", value("Coupon floor cannot exceed cap")),
    (option_embedded, {"index": "SOFR", "payoff": P.from_dict({"Const": INF}), "fixing": NAN},
     rv.RavelindValueError, "invalid_value", value("Coupon payoff bounds must be finite")),
    (option_embedded, {"index": "SOFR", "payoff": INF}, rv.RavelindValueError, "invalid_value", value(FINITE)),
    (option_embedded, {"index": "SOFR", "payoff": COLLAR, "fixing": NAN}, rv.RavelindValueError, "invalid_value",
     value(FINITE)),
]


@pytest.mark.parametrize("make, kwargs, error, code, message", CHECKS,
                         ids=[f"{c[0].__name__}-{i}" for i, c in enumerate(CHECKS)])
def test_construction_checks_in_order(make, kwargs, error, code, message):
    with pytest.raises(error) as caught:
        make(**kwargs)
    assert caught.value.code == code
    assert message in caught.value.message
    assert caught.value.operation == {fixed: "FixedRateCoupon", floating: "FloatingRateCoupon",
                                      option_embedded: "OptionEmbeddedCoupon"}[make]


def test_a_positive_subnormal_notional_passes():
    assert fixed(rate=0.05, notional=5e-324).notional == 5e-324


def test_payment_on_the_accrual_end_is_valid():
    coupon = fixed(rate=0.05, **DATES)
    assert str(coupon.payment_date) == str(coupon.accrual_end_date) == "2025-07-01"


# ---------------------------------------------------------------- amounts

def test_fixed_amount():
    assert fixed(rate=0.05, notional=100.0, **DATES).amount() == 2.5138888888888893


def test_fixed_amount_uses_the_rate_day_counter_only():
    rate = rv.InterestRate(0.05, "Actual365", "Continuous", "Quarterly")
    assert fixed(rate=rate, notional=100.0, **DATES).amount() == pytest.approx(0.05 * (181 / 365 * 100.0), rel=1e-15)


@pytest.mark.parametrize("kwargs, expected", [
    ({"index": "SOFR", "spread": 0.01, "fixing": 0.04}, (181 / 360 * 100.0) * 0.05),
    ({"index": "SOFR", "spread": 0.01, "fixing": 0.04, "day_counter": "Actual365"}, (181 / 365 * 100.0) * 0.05),
    ({"index": "EURIBOR6m", "spread": -0.002, "fixing": 0.03}, (181 / 360 * 100.0) * 0.028),
])
def test_floating_amount(kwargs, expected):
    assert floating(notional=100.0, **DATES, **kwargs).amount() == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("fixing, paid", [(0.06, 0.04), (0.0, 0.01), (0.025, 0.025)])
def test_option_embedded_amount_evaluates_the_payoff_then_adds_the_spread(fixing, paid):
    coupon = option_embedded(index="SOFR", payoff=COLLAR, spread=0.01, notional=100.0, fixing=fixing, **DATES)
    assert coupon.amount() == pytest.approx((paid + 0.01) * (181 / 360 * 100.0), rel=1e-15)


def test_a_missing_fixing_is_invalid_for_floating_and_not_found_for_option_embedded():
    with pytest.raises(rv.RavelindValueError) as caught:
        floating(index="SOFR", **DATES).amount()
    assert (caught.value.code, caught.value.message) == ("invalid_value", "Invalid value error: Fixing not set")
    with pytest.raises(rv.RavelindError) as caught:
        option_embedded(index="SOFR", payoff=P.Index, **DATES).amount()
    assert type(caught.value) is rv.RavelindError
    assert (caught.value.code, caught.value.message) == ("not_found", "Not found error: Fixing not set")


def test_an_equity_index_coupon_uses_actual360_when_floating_and_fails_when_option_embedded():
    assert floating(index=EQUITY).day_counter is rv.DayCounter.Actual360
    assert floating(index=EQUITY).to_dict()["FloatingRateCoupon"]["day_counter"] == "Actual360"
    coupon = option_embedded(index=EQUITY, payoff=P.Index, fixing=0.02, **DATES)
    for read in (lambda: coupon.day_counter, coupon.amount, coupon.to_dict):
        with pytest.raises(rv.RavelindValueError, match="Index is not rate index"):
            read()
    # The fixing is asked for first.
    with pytest.raises(rv.RavelindError, match="Fixing not set"):
        option_embedded(index=EQUITY, payoff=P.Index, **DATES).amount()
    own = option_embedded(index=EQUITY, payoff=P.Index, fixing=0.02, day_counter="Actual365", **DATES)
    assert own.day_counter is rv.DayCounter.Actual365
    assert own.amount() == pytest.approx(0.02 * 181 / 365, rel=1e-15)


# ---------------------------------------------------------------- templates and properties

def test_a_fixed_coupon_from_a_number_is_a_template():
    coupon = rv.FixedRateCoupon(0.05)
    assert coupon.notional == 1.0
    assert coupon.rate.to_dict() == rv.InterestRate(0.05).to_dict()
    assert [str(d) for d in (coupon.accrual_start_date, coupon.accrual_end_date, coupon.payment_date)] == \
        ["1970-01-01"] * 3
    assert coupon.to_dict() == {"FixedRateCoupon": {"notional": 1.0, "rate": rv.InterestRate(0.05).to_dict()}}
    assert coupon.amount() == 0.0


def test_properties_return_new_objects():
    coupon = option_embedded(index="SOFR", payoff=COLLAR, spread=0.01, fixing=0.02, **DATES)
    assert coupon.payoff is not coupon.payoff and coupon.payoff.to_dict() == COLLAR.to_dict()
    assert coupon.index is not coupon.index and coupon.index == rv.MarketIndex.SOFR
    assert coupon.day_counter is rv.DayCounter.Actual360
    assert (coupon.spread, coupon.fixing, coupon.notional) == (0.01, 0.02, 1.0)
    rate = fixed(rate=0.05).rate
    assert rate is not fixed(rate=0.05).rate
    assert floating(index="SOFR").fixing is None


def test_coupons_are_immutable():
    coupon = floating(index="SOFR", fixing=0.01)
    with pytest.raises(AttributeError):
        coupon.fixing = 0.02
    assert coupon.fixing == 0.01


# ---------------------------------------------------------------- the tagged dict

def test_dict_forms_list_their_terms_in_sorted_order():
    dated = {
        "FixedRateCoupon": ["accrual_end_date", "accrual_start_date", "notional", "payment_date", "rate"],
        "FloatingRateCoupon": ["accrual_end_date", "accrual_start_date", "day_counter", "fixing", "index",
                               "notional", "payment_date", "spread"],
        "OptionEmbeddedCoupon": ["accrual_end_date", "accrual_start_date", "day_counter", "fixing", "index",
                                 "notional", "payment_date", "payoff", "spread"],
    }
    coupons = [fixed(rate=0.05, **DATES), floating(index="SOFR", **DATES),
               option_embedded(index="SOFR", payoff=P.Index, **DATES)]
    for coupon in coupons:
        name = type(coupon).__name__
        assert coupon.keys() == [name]
        assert list(coupon.to_dict()[name]) == dated[name]
        assert dict(coupon) == coupon.to_dict()
        assert coupon[name] == coupon.to_dict()[name]
        template = type(coupon).from_dict({name: {k: v for k, v in coupon[name].items() if k not in DATES}})
        assert list(template[name]) == [k for k in dated[name] if k not in DATES]
    assert repr(coupons[1]) == ("FloatingRateCoupon(accrual_end_date='2025-07-01', accrual_start_date='2025-01-01', "
                                "day_counter='Actual360', fixing=None, index='SOFR', notional=1.0, "
                                "payment_date='2025-07-01', spread=0.0)")


def test_an_option_embedded_coupon_without_own_day_counter_is_written_with_the_index_one():
    coupon = option_embedded(index="EURIBOR6m", payoff=P.Index)
    assert coupon.to_dict()["OptionEmbeddedCoupon"]["day_counter"] == "Actual360"


ROUND_TRIPS = [
    lambda: fixed(rate=rv.InterestRate(0.04, "Thirty360", "Compounded", "Semiannual"), notional=250.0, **DATES),
    lambda: fixed(rate=0.05),
    lambda: floating(index="SOFR", spread=0.002, day_counter="Actual365", notional=10.0, fixing=0.031, **DATES),
    lambda: floating(index="EURIBOR3m"),
    lambda: option_embedded(index="SOFR", payoff=COLLAR, spread=0.001, fixing=0.02, **DATES),
    lambda: option_embedded(index="SOFR", payoff=2 * P.Index - 0.01, day_counter="Actual365"),
]


@pytest.mark.parametrize("make", ROUND_TRIPS)
def test_round_trip(make):
    coupon = make()
    again = type(coupon).from_dict(coupon.to_dict())
    assert type(again) is type(coupon) and again is not coupon
    assert again.to_dict() == coupon.to_dict()
    assert type(coupon).from_dict(coupon).to_dict() == coupon.to_dict()
    if getattr(coupon, "fixing", 0.0) is not None:
        assert again.amount() == coupon.amount()


@pytest.mark.parametrize("cls, given, expected", [
    (rv.FloatingRateCoupon, lambda: fixed(rate=0.05), "Expected FloatingRateCoupon"),
    (rv.FixedRateCoupon, lambda: floating(index="SOFR"), "Expected FixedRateCoupon"),
    (rv.OptionEmbeddedCoupon, lambda: {"Fixed": {"rate": 0.05}}, "Expected OptionEmbeddedCoupon"),
    # A floating dict with a bound is an option-embedded template.
    (rv.FloatingRateCoupon, lambda: {"Floating": {"index": "SOFR", "cap": 0.05}}, "Expected FloatingRateCoupon"),
])
def test_from_dict_of_another_kind_is_a_type_error(cls, given, expected):
    with pytest.raises(rv.RavelindTypeError) as caught:
        cls.from_dict(given())
    assert caught.value.message == expected
    assert caught.value.operation == f"{cls.__name__}.from_dict"
    assert type(caught.value.__cause__) is TypeError


def test_option_embedded_from_dict_accepts_a_capped_floating_dict():
    coupon = rv.OptionEmbeddedCoupon.from_dict({"FloatingRateCoupon": {"index": "SOFR", "cap": 0.05}})
    assert coupon.payoff.to_dict() == {"Min": ["Index", {"Const": 0.05}]}


def read(given):
    """The coupon reader behind every from_dict."""
    for cls in (rv.FixedRateCoupon, rv.FloatingRateCoupon, rv.OptionEmbeddedCoupon):
        try:
            return cls.from_dict(given)
        except rv.RavelindTypeError as error:
            if not error.message.startswith("Expected "):
                raise
    raise AssertionError("no class")


@pytest.mark.parametrize("given, cls, terms", [
    ({"Fixed": {"rate": 0.05}}, rv.FixedRateCoupon, {"notional": 1.0, "rate": rv.InterestRate(0.05).to_dict()}),
    ({"FixedRateCoupon": {"rate": 0.05, "notional": 2.0, **DATES}}, rv.FixedRateCoupon,
     {**DATES, "notional": 2.0, "rate": rv.InterestRate(0.05).to_dict()}),
    ({"Floating": {"index": "SOFR", "spread": 0.01}}, rv.FloatingRateCoupon,
     {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0, "spread": 0.01}),
    ({"FloatingRateCoupon": {"index": "SOFR", "floor": None, "cap": None}}, rv.FloatingRateCoupon,
     {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0, "spread": 0.0}),
    ({"OptionEmbeddedCoupon": {"index": "SOFR", "payoff": {"Max": ["Index", {"Const": 0.0}]}}},
     rv.OptionEmbeddedCoupon, {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0,
                               "payoff": {"Max": ["Index", {"Const": 0.0}]}, "spread": 0.0}),
    ({"Floating": {"index": "SOFR", "spread": 0.01, "floor": 0.0}}, rv.OptionEmbeddedCoupon,
     {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0,
      "payoff": {"Max": ["Index", {"Const": 0.0 - 0.01}]}, "spread": 0.01}),
    ({"Floating": {"index": "SOFR", "spread": 0.01, "floor": 0.0, "cap": 0.05}}, rv.OptionEmbeddedCoupon,
     {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0,
      "payoff": {"Max": [{"Min": ["Index", {"Const": 0.05 - 0.01}]}, {"Const": 0.0 - 0.01}]}, "spread": 0.01}),
    # Kept as the reader is specified: the bounded path reads only index, spread, floor and cap.
    ({"Floating": {"index": "SOFR", "cap": 0.05, "notional": 5.0, "fixing": 0.01, "day_counter": "Actual365",
                   "unknown": 1, **DATES}}, rv.OptionEmbeddedCoupon,
     {"day_counter": "Actual360", "fixing": None, "index": "SOFR", "notional": 1.0,
      "payoff": {"Min": ["Index", {"Const": 0.05}]}, "spread": 0.0}),
])
def test_the_reader_of_tagged_dicts(given, cls, terms):
    coupon = read(given)
    assert type(coupon) is cls
    assert coupon.to_dict() == {cls.__name__: terms}


def test_a_capped_and_floored_template_clamps_the_all_in_rate():
    coupon = rv.OptionEmbeddedCoupon.from_dict({"Floating": {"index": "SOFR", "spread": 0.01, "floor": 0.02,
                                                             "cap": 0.05}})
    for fixing, all_in in ((0.06, 0.05), (0.0, 0.02), (0.03, 0.04)):
        assert coupon.payoff.eval(fixing) + coupon.spread == pytest.approx(all_in, abs=1e-15)


@pytest.mark.parametrize("given, error, code, message", [
    ({}, rv.RavelindValueError, "invalid_value", "A coupon specification requires one cashflow kind"),
    ({"Fixed": {"rate": 0.05}, "Floating": {"index": "SOFR"}}, rv.RavelindValueError, "invalid_value",
     "A coupon specification requires one cashflow kind"),
    ({"fixed": {"rate": 0.05}}, rv.RavelindValueError, "invalid_value", "Unsupported coupon cashflow kind 'fixed'"),
    ({"OptionEmbedded": {}}, rv.RavelindValueError, "invalid_value",
     "Unsupported coupon cashflow kind 'OptionEmbedded'"),
    ({1: {}}, rv.RavelindTypeError, "invalid_type", "'int' object cannot be converted to 'str'"),
    ({"Fixed": {"rate": 0.05, "coupon": 1}}, rv.RavelindTypeError, "invalid_type", "'coupon' is an invalid keyword argument"),
    ({"Floating": {"cap": 0.05}}, rv.RavelindValueError, "invalid_value", "Invalid value error: Missing coupon index"),
    ({"Floating": {"index": "SOFR", "cap": 0.05, "spread": None}}, rv.RavelindTypeError, "invalid_type",
     "argument 'spread' must be float"),
    ({"Floating": {"index": "SOFR", "cap": "high"}}, rv.RavelindTypeError, "invalid_type",
     "argument 'cap' must be float"),
    ({"Floating": {"index": "SOFR", "floor": 0.05, "cap": 0.03}}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: Coupon floor cannot exceed cap"),
    ({"Floating": {"index": "SOFR", "floor": INF}}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: Coupon payoff bounds must be finite"),
    ({"Floating": {"index": "SOFR", "floor": 0.0, "spread": NAN}}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: Coupon payoff bounds must be finite"),
    ({"Floating": {"index": "SOFR", "floor": None, "spread": NAN}}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: Coupon rates and spreads must be finite"),
    ({"Floating": {"index": "SOFR", "spread": NAN}}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: " + FINITE),
    (0.05, rv.RavelindTypeError, "invalid_type", "Invalid type error: expected dict, got float"),
])
def test_reader_errors(given, error, code, message):
    with pytest.raises(error) as caught:
        rv.FixedRateCoupon.from_dict(given)
    assert caught.value.code == code
    assert message in caught.value.message


# The reader's own two type errors reach the caller of from_dict with the
# reader's operation; the method adds nothing.
@pytest.mark.parametrize("cls, kind", [(rv.FixedRateCoupon, "Fixed"), (rv.FloatingRateCoupon, "FloatingRateCoupon"),
                                       (rv.OptionEmbeddedCoupon, "OptionEmbeddedCoupon")])
def test_terms_that_are_no_dict_name_the_kind_as_operation_and_path(cls, kind):
    with pytest.raises(rv.RavelindTypeError) as caught:
        cls.from_dict({kind: 0.05})
    assert (caught.value.operation, caught.value.path) == (f"{kind} coupon terms", kind)
    assert (caught.value.expected, caught.value.actual) == ("dict", "float")
    assert caught.value.message == "Invalid type error: expected dict, got float"
    assert caught.value.contexts == ()


@pytest.mark.parametrize("given", [[1], 5, "Fixed"])
def test_a_value_that_is_neither_coupon_nor_dict_names_the_coupon_forms(given):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.FloatingRateCoupon.from_dict(given)
    assert caught.value.operation == "coupon (expected a coupon object or tagged dict; use a flat coupon list)"
    assert caught.value.path is None and caught.value.expected == "dict"


def test_from_dicts_own_failures_stay_under_the_method():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.FixedRateCoupon.from_dict({})
    assert caught.value.operation == "FixedRateCoupon.from_dict"
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.FixedRateCoupon.from_dict({"Floating": {"index": "SOFR"}})
    assert (caught.value.operation, caught.value.message) == ("FixedRateCoupon.from_dict", "Expected FixedRateCoupon")


def test_inside_a_product_the_reader_is_located_under_the_constructor():
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.SteppedCouponBond("SC", "2024-01-04", "2027-01-04", 100.0, "USD", coupons=[{"Fixed": 0.05}],
                             notional_percentages=[1.0])
    assert (caught.value.operation, caught.value.path) == ("SteppedCouponBond", "coupons[0].Fixed")
    assert caught.value.contexts[0] == "Fixed coupon terms"


def test_coupons_are_usable_from_any_thread():
    coupon = fixed(rate=0.05, notional=100.0, **DATES)
    seen = []
    thread = threading.Thread(target=lambda: seen.append((coupon.amount(), rv.FixedRateCoupon.from_dict(coupon))))
    thread.start()
    thread.join()
    assert seen[0][0] == coupon.amount() and seen[0][1].to_dict() == coupon.to_dict()
