"""Standalone zero-rate curves: construction and its refusals, the queries
with their conventions, and the dict form shared by both classes."""

import math

import pytest

import ravelind as rv

START = "2024-01-01"


def dated(dates=("2025-01-01", "2026-01-01"), rates=(0.05, 0.06), start=START, **kwargs):
    return rv.ZeroRateTermStructure(start, dates, rates, **kwargs)


def test_discount_factors_are_the_inverse_compound_factors():
    curve = dated()
    # 366 days of 2024 under Actual365, continuously compounded.
    assert curve.discount_factor("2025-01-01") == pytest.approx(0.9510991280247174, rel=1e-15)
    assert curve.discount_factor("2025-01-01") == pytest.approx(math.exp(-0.05 * 366 / 365), rel=1e-15)
    annual = dated(compounding="Compounded", frequency=rv.Frequency.Semiannual, day_counter="Actual360")
    t = 731 / 360
    assert annual.discount_factor("2026-01-01") == pytest.approx((1 + 0.06 / 2) ** (-2 * t), rel=1e-14)
    simple = dated(compounding=rv.Compounding.Simple)
    assert simple.discount_factor_from_time(366 / 365) == pytest.approx(1 / (1 + 0.05 * 366 / 365), rel=1e-14)
    assert curve.zero_rate("2025-07-02") == pytest.approx(0.05 + 0.01 * (182 / 365) / (365 / 365), rel=1e-12)


def test_defaults_and_properties():
    curve = dated()
    assert (curve.day_counter, curve.compounding, curve.frequency, curve.interpolator) == (
        rv.DayCounter.Actual365, rv.Compounding.Continuous, rv.Frequency.Annual, rv.Interpolator.Linear)
    assert curve.enable_extrapolation is False
    assert [str(d) for d in curve.dates] == ["2025-01-01", "2026-01-01"] and curve.rates == [0.05, 0.06]
    assert str(curve.reference_date) == START
    assert dated(day_counter=None, compounding=None, frequency=None, interpolator=None).to_dict() == curve.to_dict()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"dates": [], "rates": []}, rv.RavelindValueError, "Zero curve needs matching non-empty dates and rates"),
    ({"rates": [0.05]}, rv.RavelindValueError, "Zero curve needs matching non-empty dates and rates"),
    ({"dates": ["2023-12-31", "2025-01-01"]}, rv.RavelindValueError,
     "Zero curve dates must increase strictly from the reference date"),
    ({"dates": ["2025-01-01", "2025-01-01"]}, rv.RavelindValueError,
     "Zero curve dates must increase strictly from the reference date"),
    ({"rates": [0.05, math.inf]}, rv.RavelindValueError, "Zero curve rates must be finite"),
    ({"start": "2024-01-30", "dates": ["2024-05-30", "2024-05-31"], "day_counter": "Thirty360"}, rv.RavelindValueError,
     "Zero curve pillar times must increase strictly"),
    ({"dates": "2025-01-01"}, rv.RavelindTypeError, "argument 'dates'"),
    ({"rates": "0.05"}, rv.RavelindTypeError, "argument 'rates'"),
    ({"rates": [0.05, "x"]}, rv.RavelindTypeError, "argument 'rates'"),
    ({"enable_extrapolation": 1}, rv.RavelindTypeError, "argument 'enable_extrapolation'"),
    ({"compounding": "Weekly"}, rv.RavelindValueError, "invalid Compounding 'Weekly'"),
])
def test_construction_refusals(kwargs, error, message):
    with pytest.raises(error) as caught:
        dated(**kwargs)
    assert message in caught.value.message
    assert caught.value.operation == "ZeroRateTermStructure"


def test_the_reference_date_may_be_the_first_pillar_and_a_single_pillar_is_flat():
    assert dated(dates=["2024-01-01", "2025-01-01"]).zero_rate("2024-01-01") == 0.05
    single = dated(dates=["2025-01-01"], rates=[0.04])
    assert single.zero_rate("2025-01-01") == 0.04
    wide = dated(dates=["2025-01-01"], rates=[0.04], enable_extrapolation=True)
    assert wide.zero_rate("2040-01-01") == 0.04 and wide.zero_rate_from_time(0.0) == 0.04


def test_times_outside_the_pillars():
    curve = dated()
    with pytest.raises(rv.RavelindError) as caught:
        curve.zero_rate(START)
    assert type(caught.value) is rv.RavelindError and caught.value.code == "interpolation"
    assert caught.value.message == "Interpolation error: Zero curve extrapolation is disabled"
    assert curve.discount_factor(START) == 1.0
    for c in (curve, dated(enable_extrapolation=True)):
        with pytest.raises(rv.RavelindValueError) as caught:
            c.zero_rate("2023-12-31")
        assert caught.value.message == "Invalid value error: Zero curve time must be finite and non-negative"
    with pytest.raises(rv.RavelindValueError):
        curve.zero_rate_from_time(math.nan)
    with pytest.raises(rv.RavelindTypeError) as caught:
        curve.zero_rate_from_time("1")
    assert "argument 'time'" in caught.value.message


def test_forward_rates():
    curve = dated(enable_extrapolation=True)
    forward = curve.forward_rate("2024-07-01", "2025-07-01")
    ratio = curve.discount_factor("2024-07-01") / curve.discount_factor("2025-07-01")
    assert forward == pytest.approx(math.log(ratio) / (365 / 365), rel=1e-14)  # the curve's own: continuous
    assert curve.forward_rate("2024-07-01", "2025-07-01", "Simple") == pytest.approx(ratio - 1.0, rel=1e-14)
    with pytest.raises(rv.RavelindValueError) as caught:
        curve.forward_rate("2025-01-01", "2025-01-01")
    assert caught.value.message == "Invalid value error: Forward end date must follow its start"
    tiny = curve.forward_rate_from_time(0.5, 0.5)
    expected = (curve.discount_factor_from_time(0.5) / curve.discount_factor_from_time(0.5 + 1e-8) - 1) / 1e-8
    assert tiny == pytest.approx(expected, rel=1e-6)
    with pytest.raises(rv.RavelindValueError) as caught:
        curve.forward_rate_from_time(1.0, 0.5)
    assert caught.value.message == "Invalid value error: Forward end time must not precede its start"
    with pytest.raises(rv.RavelindTypeError) as caught:
        curve.forward_rate_from_time(0.5, None)
    assert "argument 'end'" in caught.value.message


def test_tenor_pillars_and_the_dated_equivalent():
    curve = rv.TenorBasedZeroRateTermStructure("2024-01-31", ["1M", rv.Period.parse("1Y")], [0.04, 0.05])
    assert [str(d) for d in curve.dates] == ["2024-02-29", "2025-01-31"]
    assert [str(p) for p in curve.tenors] == ["1M", "1Y"]
    record = curve.to_dict()
    assert "tenors" not in record
    back = rv.ZeroRateTermStructure.from_dict(record)
    assert type(back) is rv.ZeroRateTermStructure and back.to_dict() == record
    assert back.discount_factor("2024-09-30") == curve.discount_factor("2024-09-30")
    assert not hasattr(rv.TenorBasedZeroRateTermStructure, "from_dict")
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.TenorBasedZeroRateTermStructure(START, ["2147483647Y"], [0.05])
    assert caught.value.message == "Invalid value error: Date advancement is outside the supported date range"
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.TenorBasedZeroRateTermStructure(START, "1Y", [0.05])
    assert "argument 'tenors'" in caught.value.message


def test_the_dict_form_and_the_mapping_protocol():
    curve = dated()
    record = curve.to_dict()
    assert list(record) == ["reference_date", "dates", "rates", "rate_definition", "interpolator",
                            "enable_extrapolation"]
    assert record["rate_definition"] == {"day_counter": "Actual365", "compounding": "Continuous", "frequency": "Annual"}
    assert list(record["rate_definition"]) == ["day_counter", "compounding", "frequency"]
    assert dict(curve) == record and list(curve.keys()) == list(record)
    assert curve["rates"] == [0.05, 0.06]
    with pytest.raises(KeyError):
        curve["tenors"]
    assert repr(curve).startswith("ZeroRateTermStructure(reference_date='2024-01-01', dates=[")


@pytest.mark.parametrize("change, message", [
    ({"dates": ["2025-01-01"]}, "Zero curve needs matching non-empty dates and rates"),
    ({"pillar_labels": ["a"]}, "Zero curve needs one label per pillar"),
    ({"interpolator": "Cubic"}, "unknown variant `Cubic`"),
])
def test_reading_refusals(change, message):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.ZeroRateTermStructure.from_dict({**dated().to_dict(), **change})
    assert caught.value.message.startswith("Deserialization error: invalid zero-rate curve: ")
    assert message in caught.value.message
    labelled = rv.ZeroRateTermStructure.from_dict({**dated().to_dict(), "pillar_labels": ["a", "b"]})
    assert labelled["pillar_labels"] == ["a", "b"]
