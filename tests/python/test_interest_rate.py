"""InterestRate: construction, compound and discount factors by compounding, the record form."""

import math

import pytest

import ravelind as rv

FINITE = "Invalid value error: Coupon rates, spreads, fixings, and payoff constants must be finite"


def test_defaults_and_dict_form():
    rate = rv.InterestRate(0.05)
    assert rate.rate == 0.05
    assert rate.day_counter is rv.DayCounter.Actual360
    assert rate.compounding is rv.Compounding.Simple
    assert rate.frequency is rv.Frequency.Annual
    expected = {"rate": 0.05, "rate_definition": {"compounding": "Simple", "day_counter": "Actual360",
                                                  "frequency": "Annual"}}
    assert rate.to_dict() == expected
    assert list(rate.to_dict()["rate_definition"]) == ["compounding", "day_counter", "frequency"]
    assert rate.keys() == ["rate", "rate_definition"]
    assert dict(rate) == expected and rate["rate"] == 0.05
    assert repr(rate) == ("InterestRate(rate=0.05, rate_definition={'compounding': 'Simple', "
                          "'day_counter': 'Actual360', 'frequency': 'Annual'})")


def test_names_are_read_without_regard_to_case_and_round_trip():
    rate = rv.InterestRate(0.05, day_counter="actual365", compounding="continuous", frequency="QUARTERLY")
    assert (rate.day_counter, rate.compounding, rate.frequency) == (
        rv.DayCounter.Actual365, rv.Compounding.Continuous, rv.Frequency.Quarterly)
    again = rv.InterestRate.from_dict(rate.to_dict())
    assert again is not rate and again.to_dict() == rate.to_dict()


def test_simple_rate_over_half_a_year():
    assert rv.InterestRate(0.05).compound_factor("2025-01-01", "2025-07-01") == 1.0251388888888888
    assert rv.InterestRate(0.05).discount_factor(rv.Date(2025, 1, 1), "2025-07-01") == 1 / 1.0251388888888888


def factor(compounding, r, t, f):
    simple = 1 + r * t
    compounded = (1 + r / f) ** (f * t)
    return {
        "Simple": simple,
        "Compounded": compounded,
        "Continuous": math.exp(r * t),
        "SimpleThenCompounded": simple if t <= 1 / f else compounded,
        "CompoundedThenSimple": compounded if t <= 1 / f else simple,
    }[compounding]


COMPOUNDINGS = ["Simple", "Compounded", "Continuous", "SimpleThenCompounded", "CompoundedThenSimple"]
# Actual360 quarterly: 59 days are within one period, 90 days are exactly one, 365 days are more.
PERIODS = [("2025-01-01", "2025-01-01", 0.0), ("2025-01-01", "2025-03-01", 59 / 360),
           ("2025-01-01", "2025-04-01", 90 / 360), ("2025-01-01", "2026-01-01", 365 / 360),
           ("2026-01-01", "2025-01-01", -365 / 360)]


@pytest.mark.parametrize("compounding", COMPOUNDINGS)
@pytest.mark.parametrize("start, end, t", PERIODS, ids=["t=0", "t<1/f", "t=1/f", "t>1/f", "backwards"])
def test_factors_by_compounding(compounding, start, end, t):
    rate = rv.InterestRate(0.08, "Actual360", compounding, "Quarterly")
    expected = factor(compounding, 0.08, t, 4.0)
    assert rate.compound_factor(start, end) == pytest.approx(expected, rel=1e-14)
    assert rate.discount_factor(start, end) == pytest.approx(1 / expected, rel=1e-14)
    if t == 0.0:
        assert rate.compound_factor(start, end) == 1.0 and rate.discount_factor(start, end) == 1.0


def test_the_two_mixed_rules_differ_on_either_side_of_one_period():
    stc = rv.InterestRate(0.08, compounding="SimpleThenCompounded", frequency="Quarterly")
    cts = rv.InterestRate(0.08, compounding="CompoundedThenSimple", frequency="Quarterly")
    simple = rv.InterestRate(0.08, frequency="Quarterly")
    compounded = rv.InterestRate(0.08, compounding="Compounded", frequency="Quarterly")
    for end, short in (("2025-03-01", True), ("2026-01-01", False)):
        s = simple.compound_factor("2025-01-01", end)
        c = compounded.compound_factor("2025-01-01", end)
        assert s != c
        assert stc.compound_factor("2025-01-01", end) == (s if short else c)
        assert cts.compound_factor("2025-01-01", end) == (c if short else s)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf")])
def test_the_constructor_refuses_a_rate_that_is_not_finite(value):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.InterestRate(value)
    assert caught.value.message == FINITE
    assert caught.value.operation == "InterestRate"


def test_an_infinite_rate_read_by_from_dict_is_refused_by_a_fixed_coupon():
    record = {"rate": float("inf"),
              "rate_definition": {"compounding": "Simple", "day_counter": "Actual360", "frequency": "Annual"}}
    rate = rv.InterestRate.from_dict(record)
    assert math.isinf(rate.rate)
    for given in (rate, record):
        with pytest.raises(rv.RavelindValueError) as caught:
            rv.FixedRateCoupon(given)
        assert caught.value.message == FINITE and caught.value.operation == "FixedRateCoupon"


@pytest.mark.parametrize("kwargs, error, text", [
    ({"rate": "0.05"}, rv.RavelindTypeError, "argument 'rate' must be float"),
    ({"rate": 0.05, "compounding": 3}, rv.RavelindTypeError, "expected compounding enum or string"),
    ({"rate": 0.05, "frequency": 3}, rv.RavelindTypeError, "expected frequency enum or string"),
    ({"rate": 0.05, "day_counter": 3}, rv.RavelindTypeError, "expected day counter enum or string"),
    ({"rate": 0.05, "compounding": "weekly"}, rv.RavelindValueError, "invalid Compounding 'weekly'"),
    # The compounding is converted before the frequency, the frequency before the day counter.
    ({"rate": 0.05, "day_counter": "x", "compounding": "y", "frequency": "z"}, rv.RavelindValueError,
     "invalid Compounding 'y'"),
    ({"rate": 0.05, "day_counter": "x", "frequency": "z"}, rv.RavelindValueError, "invalid Frequency 'z'"),
])
def test_constructor_errors(kwargs, error, text):
    with pytest.raises(error, match=text):
        rv.InterestRate(**kwargs)


@pytest.mark.parametrize("record, path", [
    ({"rate": 0.05}, None),
    ({"rate": 0.05, "rate_definition": {"compounding": "Simple", "day_counter": "Actual360"}}, "rate_definition"),
    ({"rate": "x", "rate_definition": {}}, "rate"),
])
def test_from_dict_reports_the_path_of_the_failing_field(record, path):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.InterestRate.from_dict(record)
    assert caught.value.message.startswith("Deserialization error: invalid interest rate: ")
    assert caught.value.path == path
