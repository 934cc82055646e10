"""Records read from Python objects, and the normalisation of each value the reader reaches."""

import dataclasses
import datetime
import math
import tracemalloc

import pytest

import ravelind as rv
import ravelind_testing as native

QUOTES = {"reference_date": "2024-01-02", "quotes": [{"identifier": "USD_SOFR_1Y", "mid": 0.05}]}


def raised(function, *args):
    with pytest.raises(BaseException) as caught:
        function(*args)
    return caught.value


def test_a_record_reads_from_plain_data():
    assert native.read_quotes(QUOTES) == {
        "quotes": [{"ask": None, "bid": None, "identifier": "USD_SOFR_1Y", "mid": 0.05}],
        "reference_date": "2024-01-02",
    }


def test_a_missing_top_level_field_has_no_path_and_names_the_input_type():
    error = raised(native.read_quotes, {"quotes": []})
    assert type(error) is rv.RavelindValueError
    assert (error.code, error.native_type, error.path, error.actual) == (
        "deserialization", "DeserializationErr", None, "dict")
    assert error.message == "Deserialization error: invalid quotes: Exception: missing field `reference_date`"
    assert type(error.__cause__) is Exception


def test_a_nested_failure_carries_its_path_and_the_type_found():
    bad = {"reference_date": "2024-01-02", "quotes": [{"identifier": "x", "mid": "0.05"}]}
    error = raised(native.read_quotes, bad)
    assert (error.path, error.actual) == ("quotes[0].mid", "str")
    assert error.message == "Deserialization error: invalid quotes: TypeError: unexpected type: str"
    unlabelled = error.__cause__
    assert type(unlabelled) is rv.RavelindValueError and unlabelled.path is None and unlabelled.actual == "str"
    reader = unlabelled.__cause__
    assert type(reader) is TypeError and str(reader) == "unexpected type: str"


class Boom(Exception):
    pass


@dataclasses.dataclass
class Exploding:
    rate: float = 0.0

    def __getattribute__(self, name):
        if name == "rate":
            raise Boom("no rate today")
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("value, path, actual, reader_type, reader_text", [
    ({"weights": {1: 2.0}}, "weights", "dict", TypeError, "dict keys must have type str"),
    ({"shape": 5}, "shape", "int", TypeError, "expected either a str or dict for enum"),
    ({"shape": {"Flat": None, "Steep": None}}, "shape", "dict", ValueError,
     "expected tagged enum dict to have exactly 1 key"),
    ({"flag": "ab"}, "flag", "str", ValueError, "expected a str of length 1 for char"),
    ({"rate": {1, 2}}, "rate", "set", TypeError, "unsupported type set"),
    ({"rate": "x"}, "rate", "str", TypeError, "unexpected type: str"),
    ({"rate": True}, "rate", "bool", TypeError, "unexpected type: bool"),
    ({"shape": "Round"}, "shape", "str", Exception, "unknown variant `Round`, expected `Flat` or `Steep`"),
    ({"weights": {"a": "b"}}, "weights.a", "str", TypeError, "unexpected type: str"),
    ({"tenor": "5X"}, "tenor", "str", Exception, None),
    ({"colour": 1}, None, "dict", Exception, None),
    ([1], "[0]", "int", TypeError, "expected either a str or dict for enum"),
    ({"rate": rv.Frequency.Monthly}, "rate", "str", TypeError, "unexpected type: str"),
    ({"rate": rv.SwaptionType.Payer}, "rate", "SwaptionType", TypeError, "unsupported type SwaptionType"),
    ({"start": datetime.date(2024, 1, 2)}, "start", "date", TypeError, "unsupported type date"),
])
def test_reader_failures(value, path, actual, reader_type, reader_text):
    error = raised(native.read_terms, value)
    assert type(error) is rv.RavelindValueError and error.code == "deserialization"
    assert (error.path, error.actual) == (path, actual)
    reader = error.__cause__.__cause__ if path else error.__cause__
    assert type(reader) is reader_type
    if reader_text:
        assert str(reader) == reader_text
        assert error.message == f"Deserialization error: invalid terms: {reader_type.__qualname__}: {reader_text}"


def test_an_exception_raised_while_reading_is_the_readers_error():
    error = raised(native.read_terms, Exploding())
    reader = error.__cause__
    assert type(reader) is Boom and str(reader) == "no rate today"
    assert error.message.endswith("invalid terms: Boom: no rate today")
    assert error.path is None and error.actual == "Exploding"


def test_nothing_is_found_at_a_path_inside_a_dataclass():
    @dataclasses.dataclass
    class Terms:
        rate: object

    error = raised(native.read_terms, Terms("x"))
    assert error.path == "rate" and error.actual is None


def test_dataclass_instances_read_field_by_field():
    @dataclasses.dataclass
    class Terms:
        rate: float
        frequency: str = "Quarterly"

    assert native.read_terms(Terms(0.25)) == {
        "flag": None, "frequency": "Quarterly", "label": None, "rate": 0.25, "shape": None, "start": None,
        "tenor": None, "weights": None}


def test_module_objects_inside_dicts_read_like_their_names():
    got = native.read_terms({"frequency": rv.Frequency.Quarterly, "label": rv.OptionType.Put, "tenor": "6M"})
    assert (got["frequency"], got["label"], got["tenor"]) == ("Quarterly", "Put", "6M")
    got = native.read_terms({"tenor": rv.Period(18, rv.TimeUnit.Months), "start": rv.Date(2024, 1, 2)})
    assert (got["tenor"], got["start"]) == ("18M", "2024-01-02")


def test_a_normalisation_failure_is_labelled_with_the_record_label():
    error = raised(native.read_terms, {(1, 2): 1})
    assert type(error) is rv.RavelindTypeError
    assert (error.operation, error.path) == ("terms", None)
    assert type(error.__cause__) is TypeError and "unhashable" in str(error.__cause__)


# ------------------------------------------------------------------ normalisation


class MyDict(dict):
    pass


class MyList(list):
    pass


@pytest.mark.parametrize("value, expected", [
    ({"frequency": rv.Frequency.Quarterly, "rule": rv.DateGenerationRule.CDS2015},
     {"frequency": "Quarterly", "rule": "CDS2015"}),
    ((rv.TimeUnit.Months, [rv.BusinessDayConvention.HalfMonthModifiedFollowing]),
     ["Months", ["HalfMonthModifiedFollowing"]]),
    ({rv.PaymentStructure.Bullet: [rv.CapFloorType.Cap, rv.CapletFloorletType.Floorlet]},
     {"Bullet": ["Cap", "Floorlet"]}),
    ((), []),
    ({}, {}),
    (MyDict(a=MyList([1])), {"a": [1]}),
    ({"b": True, "n": None, "s": "x", "i": 3}, {"b": True, "n": None, "s": "x", "i": 3}),
    ((rv.Date(2024, 1, 2), rv.Period(6, rv.TimeUnit.Months)), ["2024-01-02", "6M"]),
    ([rv.DateTime(2024, 1, 2, 3), rv.Period.parse("1Y6M")], ["2024-01-02T03:00:00+00:00", "18M"]),
    ({rv.Currency.USD: rv.Side.LongReceive, "dc": rv.DayCounter.Actual365, "l": rv.Level.Mid},
     {"USD": "LongReceive", "dc": "Actual365", "l": "Mid"}),
    ([rv.Interpolator.LogLinear, rv.Compounding.Simple, rv.VolatilityType.Normal, rv.SmileType.Delta,
      rv.ScenarioType.Relative], ["LogLinear", "Simple", "Normal", "Delta", "Relative"]),
    ([rv.MarketIndex.SOFR, rv.MarketIndex.equity("ABC"), rv.MarketIndex.collateral("USD", "EUR")],
     ["SOFR", {"Equity": "ABC"}, {"Collateral": ["USD", "EUR"]}]),
    ([rv.Request.Value, rv.Request.FairRate(3)], ["Request { inner: Value }", "Request { inner: FairRate(3) }"]),
])
def test_normalisation_rewrites_module_objects_at_every_level(value, expected):
    got = native.normalize(value)
    assert got == expected
    assert type(got) is type(expected)


@pytest.mark.parametrize("value", [
    rv.SwaptionType.Payer, datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4), {1, 2},
    frozenset(), True, 1.5, "text", rv.JointCalendarRule.JoinHolidays, rv.UnitedStatesMarket.Nyse,
    rv.ChinaMarket.IB, rv.Calendar.TARGET,
])
def test_normalisation_passes_other_objects_unchanged(value):
    assert native.normalize(value) is value
    assert native.normalize([value])[0] is value


def test_normalisation_keeps_booleans_and_nan():
    got = native.normalize([True, float("nan")])
    assert got[0] is True and math.isnan(got[1])


def test_normalisation_rebuilds_containers_and_leaves_the_input_alone():
    inner = [rv.Frequency.Daily]
    outer = {"k": inner}
    got = native.normalize(outer)
    assert got is not outer and got["k"] is not inner
    assert outer == {"k": [rv.Frequency.Daily]}


def test_normalisation_of_an_unhashable_key_fails_with_the_interpreters_error():
    with pytest.raises(TypeError, match="unhashable"):
        native.normalize({(1, 2): 1})


def self_containing_list():
    items = []
    items.append(items)
    return items


def self_containing_dict():
    entries = {}
    entries["self"] = entries
    return entries


@pytest.mark.parametrize("build", [self_containing_list, self_containing_dict])
def test_self_containing_input_ends_in_recursion_error_when_normalised_at_once(build):
    with pytest.raises(RecursionError):
        native.normalize(build())


def test_a_reader_following_a_self_containing_input_ends_in_recursion_error():
    payoff = {"Max": [None, {"Const": 1.0}]}
    payoff["Max"][0] = payoff
    error = raised(rv.PayoffOps.from_dict, payoff)
    assert isinstance(error, rv.RavelindError) and error.__cause__.operation == "payoff operations"
    assert type(error.__cause__.__cause__) is RecursionError


# ------------------------------------------------------------------ reading only what is reached

# A thousand references to one list of a thousand numbers: copied out, a
# thousand lists of 8,000 bytes each.
ALIASED = [[0.01] * 1000] * 1000
CURVE = {"market_index": "SOFR", "quotes": ALIASED}


@pytest.mark.parametrize("reader, value, path, text", [
    (rv.CurveConfiguration.from_dict, CURVE, "quotes[0]", "invalid curve configuration: TypeError: unexpected type: list"),
    (rv.CurveConfiguration.from_dict_list, [CURVE], None, "invalid curve configuration: unexpected type: list"),
    (rv.CurveConfiguration.from_dict_list, {"curves": [CURVE]}, None, "invalid curve configuration: unexpected type: list"),
    (rv.MarketSnapshot.from_dict, {"quotes": ALIASED}, "quotes[0]", "invalid market snapshot: TypeError: unexpected type: list"),
    (rv.MarketSnapshotStore.from_dict, {"snapshots": [{"quotes": ALIASED}]}, "[0].quotes[0]",
     "invalid market snapshot archive: TypeError: unexpected type: list"),
    (native.read_terms, {"weights": {"a": ALIASED}}, "weights.a", "invalid terms: TypeError: unexpected type: list"),
])
def test_a_reader_stops_at_the_first_wrong_value_without_copying_the_input(reader, value, path, text):
    tracemalloc.start()
    try:
        error = raised(reader, value)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert type(error) is rv.RavelindValueError and error.code == "deserialization"
    assert (error.message, error.path) == (f"Deserialization error: {text}", path)
    # Far below the 8 MB of the lists copied out.
    assert peak < 1_000_000


def test_values_after_the_first_wrong_one_are_never_normalised():
    # Normalised ahead of reading, the unhashable key or the cycle would fail first.
    for later in ({(1, 2): 1.0}, self_containing_list()):
        error = raised(rv.CurveConfiguration.from_dict, {"market_index": "SOFR", "quotes": [[0.01], later]})
        assert (error.message, error.path, error.actual) == (
            "Deserialization error: invalid curve configuration: TypeError: unexpected type: list", "quotes[0]", "list")


# ------------------------------------------------------------------ dict forms of records


def test_to_dict_sorts_keys_and_turns_non_finite_numbers_into_none():
    got = native.read_terms({"rate": float("nan"), "weights": {"b": 1.0, "a": float("inf")}, "label": "x"})
    assert got["rate"] is None
    assert list(got) == sorted(got)
    assert list(got["weights"].items()) == [("a", None), ("b", 1.0)]


def test_the_python_object_form_keeps_declaration_order_and_nan():
    got = native.terms_to_python({"rate": float("nan"), "frequency": "Monthly"})
    assert list(got) == ["frequency", "shape", "flag", "weights", "tenor", "rate", "label", "start"]
    assert got["frequency"] == "Monthly" and math.isnan(got["rate"])


def test_a_variant_without_data_becomes_a_one_key_dict():
    assert native.shape_to_dict("Steep") == {"Steep": None}
