"""Pricer configurations read from Python objects and written back by the three writers."""

import dataclasses
import json

import pytest

import ravelind as rv
import ravelind_testing as native

TREE_DEFAULT_GRID = {"steps_per_year": 48, "max_steps": 2048, "day_counter": "Actual365"}
HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


def raised(function, *args):
    with pytest.raises(BaseException) as caught:
        function(*args)
    return caught.value


@pytest.mark.parametrize("given, written", [
    ({"instrument_type": "Swap", "pricer": "DiscountedCashflow"},
     {"instrument_type": "Swap", "pricer": "DiscountedCashflow", "models": []}),
    # A variant without data given as a one-key map: the Python reader ignores its content.
    ({"instrument_type": "FixedRateBond", "pricer": {"Bond": 5}},
     {"instrument_type": "FixedRateBond", "pricer": "Bond", "models": []}),
    ({"instrument_type": {"Swap": "anything"}, "pricer": "DiscountedCashflow"},
     {"instrument_type": "Swap", "pricer": "DiscountedCashflow", "models": []}),
    ({"instrument_type": "SteppedCouponBond", "pricer": {"TreeBased": {"time_grid": {"steps_per_year": 12}}}},
     {"instrument_type": "SteppedCouponBond",
      "pricer": {"TreeBased": {"time_grid": dict(TREE_DEFAULT_GRID, steps_per_year=12)}}, "models": []}),
    ({"instrument_type": "SteppedCouponBond", "pricer": {"BackwardFourierEvolution": {}}},
     {"instrument_type": "SteppedCouponBond",
      "pricer": {"BackwardFourierEvolution": {"time_grid": TREE_DEFAULT_GRID,
                                              "fourier_grid": {"points": 1024, "standard_deviations": 10.0}}},
      "models": []}),
    ({"instrument_type": "Loan", "pricer": {"Loan": {"refinancing_benchmark_index": None}}},
     {"instrument_type": "Loan",
      "pricer": {"Loan": {"refinancing_benchmark_index": None, "rebuild_amortization_for_fair_rate": False}},
      "models": []}),
    ({"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
      "models": [{"market_index": "SOFR", "model": HULL_WHITE}]},
     {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
      "models": [{"market_index": "SOFR", "model": HULL_WHITE}]}),
])
def test_reads_defaults_and_writes_every_key_in_field_order(given, written):
    got = native.read_pricer_configuration(given)
    assert got == written
    assert list(got) == ["instrument_type", "pricer", "models"]
    # Reading what was written gives the same record.
    assert native.read_pricer_configuration(got) == written


@dataclasses.dataclass
class Grid:
    steps_per_year: int
    max_steps: int = 100


@dataclasses.dataclass
class Config:
    instrument_type: str
    pricer: object


def test_dataclass_instances_are_records():
    got = native.read_pricer_configuration(Config("SteppedCouponBond", {"TreeBased": {"time_grid": Grid(24)}}))
    assert got["pricer"] == {"TreeBased": {"time_grid": {"steps_per_year": 24, "max_steps": 100,
                                                         "day_counter": "Actual365"}}}


def test_the_three_writers_give_the_same_shape():
    given = {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
             "models": [{"market_index": "SOFR", "model": HULL_WHITE}]}
    text = native.pricer_configuration_json(given)
    assert text.startswith('{\n  "instrument_type": "EuropeanSwaption",\n  "pricer": "HullWhiteClosedForm",\n')
    assert json.loads(text) == native.read_pricer_configuration(given)


@pytest.mark.parametrize("value, path, reader_type, reader_text", [
    ({"instrument_type": "swap", "pricer": "Bond"}, "instrument_type", Exception,
     "unknown variant `swap`, expected one of `FixedRateBond`, `SteppedCouponBond`, `FloatingRateNote`, "
     "`FixedRateDeposit`, `Loan`, `Swap`, `OIS`, `BasisSwap`, `FloatFloatCrossCurrencySwap`, "
     "`FixFloatCrossCurrencySwap`, `FxForward`, `FxEuropeanOption`, `EquityEuropeanOption`, `CreditDefaultSwap`, "
     "`CapFloor`, `CapletFloorlet`, `EuropeanSwaption`, `RateFutures`"),
    ({"Instrument_type": "Swap", "pricer": "Bond"}, None, Exception,
     "unknown field `Instrument_type`, expected one of `instrument_type`, `pricer`, `models`"),
    ({"pricer": "Bond"}, None, Exception, "missing field `instrument_type`"),
    ({}, None, Exception, "missing field `instrument_type`"),
    ({"instrument_type": "Swap", "pricer": "TreeBased"}, "pricer", Exception,
     "invalid type: unit variant, expected struct variant"),
    ({"instrument_type": "Swap", "pricer": 5}, "pricer", TypeError, "expected either a str or dict for enum"),
    ({"instrument_type": "Swap", "pricer": {}}, "pricer", ValueError,
     "expected tagged enum dict to have exactly 1 key"),
    ({"instrument_type": "Swap", "pricer": {"TreeBased": 5}}, "pricer.TreeBased", TypeError, "unexpected type: int"),
    ({"instrument_type": "Swap", "pricer": {"TreeBased": {"time_grid": {"max_steps": -1}}}},
     "pricer.TreeBased.time_grid.max_steps", Exception, "invalid value: integer `-1`, expected u64"),
    ({"instrument_type": "Swap", "pricer": {"TreeBased": {"time_grid": {"steps_per_year": 1.5}}}},
     "pricer.TreeBased.time_grid.steps_per_year", TypeError, "unexpected type: float"),
    ({"instrument_type": "Swap", "pricer": {"TreeBased": {"time_grid": {1: 2}}}},
     "pricer.TreeBased.time_grid", TypeError, "dict keys must have type str"),
    ({"instrument_type": "Swap", "pricer": "Bond", "models": [{"market_index": 5, "model": HULL_WHITE}]},
     "models[0].market_index", TypeError, "expected either a str or dict for enum"),
    ({"instrument_type": "Swap", "pricer": "Bond", "models": [{"market_index": "SOFR"}]},
     "models[0]", Exception, "missing field `model`"),
    ({"instrument_type": "Swap", "pricer": "Bond",
      "models": [{"market_index": "SOFR", "model": {"HullWhite": {"alpha": 0.1, "parameter_source": "Calibrated"}}}]},
     "models[0].model.HullWhite.parameter_source", Exception, "invalid type: unit variant, expected newtype variant"),
])
def test_reader_failures_name_the_path(value, path, reader_type, reader_text):
    error = raised(native.read_pricer_configuration, value)
    assert type(error) is rv.RavelindValueError
    assert error.code == "deserialization"
    assert error.path == path
    reader = error.__cause__.__cause__ if path is not None else error.__cause__
    assert type(reader) is reader_type
    assert str(reader) == reader_text


def test_reading_does_not_validate():
    given = {"instrument_type": "SteppedCouponBond",
             "pricer": {"BackwardFourierEvolution": {"fourier_grid": {"points": 3}}}}
    assert native.read_pricer_configuration(given)["pricer"]["BackwardFourierEvolution"]["fourier_grid"]["points"] == 3
    error = raised(native.validate_pricer_configuration, given)
    assert type(error) is rv.RavelindValueError
    assert str(error) == "[invalid_value] Invalid value error: Fourier grid points must be a power of two and at least 8"


def test_model_calibration_basket_left_out_or_given_but_not_none():
    source = {"Surface": {"market_index": "SOFR"}}
    unrestricted = {"source": source, "calibration_basket": {"expiries": None, "tenors": None, "strike": None}}
    assert native.read_model_calibration({"source": source}) == unrestricted
    assert native.read_model_calibration(unrestricted) == unrestricted
    error = raised(native.read_model_calibration, {"source": source, "calibration_basket": None})
    assert error.path == "calibration_basket"


COUPON = {"accrual_start": "2030-01-15", "accrual_end": "2030-07-15", "notional": -1e6, "day_counter": "Actual360"}


def test_coupon_details_read_from_a_mapping_ignoring_unknown_keys():
    got = native.read_coupon_details(dict(COUPON, comment="ignored", market_index="SOFR", spread=None,
                                          payoff={"Max": ["Index", {"Const": 0.01}]},
                                          overnight_conventions={"lookback_days": 2}))
    assert "comment" not in got
    assert got["market_index"] == "SOFR"
    assert got["spread"] is None
    assert got["notional"] == -1e6
    assert got["payoff"] == {"Max": ["Index", {"Const": 0.01}]}
    assert got["overnight_conventions"]["lookback_days"] == 2


@pytest.mark.parametrize("left_out", ["accrual_start", "accrual_end", "notional", "day_counter"])
def test_coupon_details_name_the_first_missing_key(left_out):
    given = {k: v for k, v in COUPON.items() if k != left_out}
    error = raised(native.read_coupon_details, given)
    assert type(error) is rv.RavelindValueError
    assert str(error.__cause__) == f"missing field `{left_out}`"


def test_coupon_details_failures_carry_the_path():
    error = raised(native.read_coupon_details, dict(COUPON, payoff={"Max": ["Index"]}))
    assert error.path is not None and error.path.startswith("payoff")


def test_ignoring_unit_content_is_an_option_of_those_records_only():
    # Other enumerations read from Python still want None as the content of a variant without data.
    error = raised(native.read_terms, {"frequency": {"Monthly": 5}})
    assert error.path == "frequency.Monthly"
    assert native.read_terms({"frequency": {"Monthly": None}})["frequency"] == "Monthly"
