"""Configuration classes: one record per class through from_dict, to_dict, the
mapping protocol and from_dict_list; the per-class builders."""

import pytest

import ravelind as rv
from conftest import sorted_everywhere

# One complete record per class, its reading label, and the reader's complaint
# about a dict of two list entries (skipping records miss their index first).
SKIPPED_INDEX = "missing field `market_index`"
VOLATILITY_FIELDS = "one of `market_index`, `volatility_type`, `smile_type`, `quotes`, `extrapolation_policy`"
VOLATILITY = {"market_index": "SOFR", "volatility_type": "Normal", "smile_type": "LogMoneyness",
              "quotes": ["Q1", "Q2"], "extrapolation_policy": "Flat"}
CLASSES = [
    (rv.CurveConfiguration, "curve configuration",
     {"market_index": "SOFR", "quotes": ["FixedRateDeposit_USD_SOFR_1M", "Swap_USD_SOFR_5Y"],
      "day_counter": "Actual365", "interpolator": "Linear", "enable_extrapolation": False},
     "unknown field `a`, expected one of `market_index`, `base_index`, `spread_index`, `day_counter`, `interpolator`, "
     "`enable_extrapolation`, `quotes`"),
    (rv.CreditCurveConfiguration, "credit curve configuration",
     {"market_index": {"Credit": "ACME"}, "currency": "EUR", "discount_index": "ESTR", "recovery": 0.4,
      "day_counter": "Actual365", "premium_frequency": "Semiannual", "interpolator": "Linear",
      "enable_extrapolation": False, "quotes": ["CDS_ACME_5Y"]},
     SKIPPED_INDEX),
    (rv.VolatilitySurfaceConfiguration, "volatility surface configuration", VOLATILITY,
     f"unknown field `a`, expected {VOLATILITY_FIELDS}"),
    (rv.VolatilityCubeConfiguration, "volatility cube configuration", VOLATILITY,
     f"unknown field `a`, expected {VOLATILITY_FIELDS}"),
    (rv.PricerConfiguration, "pricer configuration",
     {"instrument_type": "SteppedCouponBond",
      "pricer": {"TreeBased": {"time_grid": {"day_counter": "Actual360", "max_steps": 500, "steps_per_year": 12}}},
      "models": []},
     "unknown field `a`, expected one of `instrument_type`, `pricer`, `models`"),
    (rv.SimulationConfiguration, "simulation configuration",
     {"market_index": "SOFR", "model": {"HullWhite": {"alpha": 0.1, "parameter_source": {"Fixed": {"sigma": 0.01}}}},
      "n_paths": 500, "seed": 7, "horizon": "5Y", "frequency": "Quarterly", "day_counter": "Actual360"},
     SKIPPED_INDEX),
]
CLASS_RECORDS = {cls: record for cls, _, record, _ in CLASSES}
IDS = [cls.__name__ for cls, *_ in CLASSES]


@pytest.mark.parametrize("cls, label, record, two_entries", CLASSES, ids=IDS)
def test_a_record_round_trips_and_reads_as_a_mapping(cls, label, record, two_entries):
    config = cls.from_dict(record)
    written = config.to_dict()
    assert written == record  # every field given comes back unchanged
    assert sorted_everywhere(written)
    assert cls.from_dict(written).to_dict() == written
    assert dict(config) == written
    assert config.keys() == list(written)
    assert config[config.keys()[0]] == written[config.keys()[0]]
    with pytest.raises(KeyError):
        config["no_such_key"]
    assert repr(config) == f"{cls.__name__}(" + ", ".join(f"{k}={v!r}" for k, v in written.items()) + ")"
    assert config.to_dict() is not config.to_dict()


@pytest.mark.parametrize("cls, label, record, two_entries", CLASSES, ids=IDS)
def test_from_dict_list_takes_three_shapes(cls, label, record, two_entries):
    as_list = cls.from_dict_list([record, record])
    wrapped = cls.from_dict_list({"whatever": [record, record]})
    single = cls.from_dict_list(record)
    assert [len(as_list), len(wrapped), len(single)] == [2, 2, 1]
    assert all(type(c) is cls for c in as_list + wrapped + single)
    assert [c.to_dict() for c in wrapped] == [cls.from_dict(record).to_dict()] * 2
    assert cls.from_dict_list([]) == []


@pytest.mark.parametrize("cls, label, record, two_entries", CLASSES, ids=IDS)
def test_a_bad_middle_element_fails_the_whole_list_without_naming_it(cls, label, record, two_entries):
    with pytest.raises(rv.RavelindValueError) as caught:
        cls.from_dict_list([record, {"unexpected": 1}, record])
    error = caught.value
    assert error.code == "deserialization"
    assert error.message.startswith(f"Deserialization error: invalid {label}: ")
    assert "[1]" not in error.message and error.path is None
    assert error.operation == f"{cls.__name__}.from_dict_list"


@pytest.mark.parametrize("cls, label, record, two_entries", CLASSES, ids=IDS)
def test_a_dict_of_two_entries_is_one_record(cls, label, record, two_entries):
    with pytest.raises(rv.RavelindValueError) as caught:
        cls.from_dict_list({"a": [record], "b": [record]})
    assert caught.value.message == f"Deserialization error: invalid {label}: {two_entries}"


@pytest.mark.parametrize("cls, label, record, two_entries", CLASSES, ids=IDS)
def test_from_dict_failures_carry_the_label_and_path(cls, label, record, two_entries):
    first = next(iter(record))
    with pytest.raises(rv.RavelindValueError) as caught:
        cls.from_dict({**record, first: 12345})
    assert caught.value.message.startswith(f"Deserialization error: invalid {label}: ")
    assert caught.value.path == first


@pytest.mark.parametrize("cls", [c for c, *_ in CLASSES if c is not rv.CurveConfiguration])
def test_classes_without_a_constructor_cannot_be_called_and_name_their_record(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(**CLASS_RECORDS[cls])
    assert cls.__doc__ == f"Wrapper around the library's `Rv{cls.__name__}`."
    assert cls.__text_signature__ is None


def test_records_read_typed_values_and_report_nested_paths():
    config = rv.SimulationConfiguration.from_dict({
        "market_index": rv.MarketIndex.ESTR, "horizon": rv.Period(10, rv.TimeUnit.Years),
        "frequency": rv.Frequency.Annual,
        "model": {"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}}})
    assert config.to_dict() == {
        "day_counter": "Actual365", "frequency": "Annual", "horizon": "10Y", "market_index": "ESTR",
        "model": {"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}},
        "n_paths": 1000, "seed": 42}
    credit = rv.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": rv.Currency.EUR, "discount_index": rv.MarketIndex.ESTR,
         "recovery": 0.4})
    assert (credit["currency"], credit["discount_index"], credit["quotes"]) == ("EUR", "ESTR", [])
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.SimulationConfiguration.from_dict({**config.to_dict(), "model": {"HullWhite": {
            "alpha": "x", "parameter_source": {"Fixed": {"sigma": 0.01}}}}})
    assert caught.value.path == "model.HullWhite.alpha"
    assert caught.value.operation == "SimulationConfiguration.from_dict"


SIMULATION = CLASS_RECORDS[rv.SimulationConfiguration]


@pytest.mark.parametrize("value", [2 ** 63 - 1, 2 ** 63, 2 ** 64 - 1])
def test_an_unsigned_64_bit_field_reads_every_such_integer_exactly(value):
    config = rv.SimulationConfiguration.from_dict({**SIMULATION, "seed": value, "n_paths": value})
    assert (config.to_dict()["seed"], config.to_dict()["n_paths"]) == (value, value)
    assert type(config.to_dict()["seed"]) is int


@pytest.mark.parametrize("value, shown", [
    (2 ** 64, "18446744073709551616"),
    (-1, "-1"),
    (-(2 ** 63) - 1, "-9223372036854775809"),
    # Beyond the interpreter's limit on decimal digits: exact in hexadecimal.
    (2 ** 20000, hex(2 ** 20000)),
], ids=["2**64", "-1", "-2**63-1", "2**20000"])
def test_an_integer_outside_an_unsigned_64_bit_field_is_refused_as_it_is(value, shown):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.SimulationConfiguration.from_dict({**SIMULATION, "seed": value})
    assert caught.value.path == "seed"
    assert caught.value.message == ("Deserialization error: invalid simulation configuration: Exception: "
                                    f"invalid value: integer `{shown}`, expected u64")


def test_loan_pricer_configuration_defaults():
    config = rv.PricerConfiguration.loan()
    assert config.to_dict() == {
        "instrument_type": "Loan",
        "models": [],
        "pricer": {"Loan": {"rebuild_amortization_for_fair_rate": False, "refinancing_benchmark_index": None}},
    }


def test_loan_pricer_configuration_with_a_benchmark():
    config = rv.PricerConfiguration.loan(rv.MarketIndex.SOFR, rebuild_amortization_for_fair_rate=True)
    assert config["pricer"] == {"Loan": {"rebuild_amortization_for_fair_rate": True,
                                         "refinancing_benchmark_index": "SOFR"}}
    assert rv.PricerConfiguration.loan(refinancing_benchmark_index=None)["pricer"]["Loan"][
        "refinancing_benchmark_index"] is None


@pytest.mark.parametrize("kwargs, argument", [
    ({"rebuild_amortization_for_fair_rate": None}, "rebuild_amortization_for_fair_rate"),
    ({"rebuild_amortization_for_fair_rate": 1}, "rebuild_amortization_for_fair_rate"),
])
def test_loan_flag_must_be_a_bool(kwargs, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.PricerConfiguration.loan(**kwargs)
    assert f"argument '{argument}'" in caught.value.message
    assert caught.value.operation == "PricerConfiguration.loan"


def test_loan_converts_the_flag_before_the_index():
    with pytest.raises(rv.RavelindTypeError, match="rebuild_amortization_for_fair_rate"):
        rv.PricerConfiguration.loan("NOT_AN_INDEX", None)
    with pytest.raises(rv.RavelindError, match="NOT_AN_INDEX"):
        rv.PricerConfiguration.loan("NOT_AN_INDEX")


# ---------------------------------------------------------------- CurveConfiguration

def test_a_curve_with_only_its_index():
    config = rv.CurveConfiguration("SOFR")
    assert config.to_dict() == {"day_counter": "Actual360", "enable_extrapolation": True, "interpolator": "LogLinear",
                                "market_index": "SOFR", "quotes": []}
    assert config.keys() == ["day_counter", "enable_extrapolation", "interpolator", "market_index", "quotes"]
    assert repr(config) == ("CurveConfiguration(day_counter='Actual360', enable_extrapolation=True, "
                            "interpolator='LogLinear', market_index='SOFR', quotes=[])")


def test_constructor_arguments_reach_the_record():
    config = rv.CurveConfiguration(rv.MarketIndex.ESTR, quotes=("FixedRateDeposit_EUR_ESTR_1M",),
                                   day_counter=rv.DayCounter.Actual365, interpolator="cubicspline",
                                   enable_extrapolation=False)
    assert config.to_dict() == {"day_counter": "Actual365", "enable_extrapolation": False,
                                "interpolator": "CubicSpline", "market_index": "ESTR",
                                "quotes": ["FixedRateDeposit_EUR_ESTR_1M"]}
    assert rv.CurveConfiguration("SOFR", None, None, None).to_dict() == rv.CurveConfiguration("SOFR").to_dict()


def test_a_composite_curve_adds_its_two_indices_in_sorted_place():
    config = rv.CurveConfiguration.composite("SOFR", rv.MarketIndex.TermSOFR3m, "ESTR")
    assert config.to_dict() == {"base_index": "TermSOFR3m", "day_counter": "Actual360", "enable_extrapolation": True,
                                "interpolator": "LogLinear", "market_index": "SOFR", "quotes": [],
                                "spread_index": "ESTR"}
    assert rv.CurveConfiguration.from_dict(config.to_dict()).to_dict() == config.to_dict()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"quotes": "SOFR"}, rv.RavelindTypeError, "argument 'quotes': Can't extract `str` to `Vec`"),
    ({"quotes": [1]}, rv.RavelindTypeError, "argument 'quotes'"),
    ({"quotes": 5}, rv.RavelindTypeError, "argument 'quotes'"),
    ({"enable_extrapolation": None}, rv.RavelindTypeError, "argument 'enable_extrapolation'"),
    ({"enable_extrapolation": 1}, rv.RavelindTypeError, "argument 'enable_extrapolation'"),
    ({"day_counter": "Act360"}, rv.RavelindValueError, "invalid DayCounter 'Act360'"),
    ({"interpolator": "Spline"}, rv.RavelindValueError, "invalid Interpolator 'Spline'"),
])
def test_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as caught:
        rv.CurveConfiguration("SOFR", **kwargs)
    assert message in caught.value.message
    assert caught.value.operation == "CurveConfiguration"


def test_constructor_converts_quotes_then_the_flag_then_the_index():
    with pytest.raises(rv.RavelindTypeError, match="quotes"):
        rv.CurveConfiguration("NOT_AN_INDEX", quotes="SOFR", enable_extrapolation=None)
    with pytest.raises(rv.RavelindTypeError, match="enable_extrapolation"):
        rv.CurveConfiguration("NOT_AN_INDEX", enable_extrapolation=None, day_counter="bad")
    with pytest.raises(rv.RavelindError, match="NOT_AN_INDEX"):
        rv.CurveConfiguration("NOT_AN_INDEX", day_counter="bad")
