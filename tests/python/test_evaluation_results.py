"""Evaluation results: construction and its check order, measures, sensitivities,
the representation and the conversions through the library form."""

import datetime
import math
import sys

import pytest

import ravelind as rv
import ravelind_testing as native

DATE = "2024-06-28"


def results(**kwargs):
    return rv.EvaluationResults(DATE, "X", **kwargs)


def test_a_result_with_only_a_date_and_an_identifier():
    r = results()
    for name in ("price", "yield_to_maturity", "ytm", "modified_duration", "z_spread", "oas", "fair_rate",
                 "sensitivities", "raw_sensitivities", "cashflows", "coupons", "cashflow_summary"):
        assert getattr(r, name) is None, name
    assert r.identifier == "X"
    assert r.evaluation_date == rv.Date(2024, 6, 28)
    assert repr(r) == ("EvaluationResults(identifier='X', evaluation_date='2024-06-28', price=None, z_spread=None, "
                       "OAS=None, fair_rate=None, sensitivities=false, cashflows=false)")


def test_measures_convert_to_floats_and_ytm_is_an_alias():
    class Number:
        def __float__(self):
            return 0.25

    r = results(price=5, yield_to_maturity=0.04, modified_duration=True, z_spread=Number(), oas=-0.001,
                fair_rate=0.031)
    assert r.price == 5.0 and isinstance(r.price, float)
    assert r.ytm == r.yield_to_maturity == 0.04
    assert (r.modified_duration, r.z_spread, r.oas, r.fair_rate) == (1.0, 0.25, -0.001, 0.031)
    assert "price=Some(5.0)" in repr(r)
    assert "0.04" not in repr(r)  # neither yield nor duration is shown


@pytest.mark.parametrize("value, shown", [
    (5, "Some(5.0)"),
    (100.0, "Some(100.0)"),
    (0.0, "Some(0.0)"),
    (-0.0, "Some(-0.0)"),
    (0.0001, "Some(0.0001)"),
    (0.00001, "Some(1e-5)"),
    (1e-7, "Some(1e-7)"),
    (1.5e16, "Some(1.5e16)"),
    (9999999999999998.0, "Some(9999999999999998.0)"),
    (0.1 + 0.2, "Some(0.30000000000000004)"),
    (-123.456, "Some(-123.456)"),
    (math.nan, "Some(NaN)"),
    (math.inf, "Some(inf)"),
    (-math.inf, "Some(-inf)"),
])
def test_repr_numbers_are_the_shortest_text_that_reads_back(value, shown):
    r = results(price=value, z_spread=value, oas=value, fair_rate=value)
    assert repr(r) == (f"EvaluationResults(identifier='X', evaluation_date='2024-06-28', price={shown}, "
                       f"z_spread={shown}, OAS={shown}, fair_rate={shown}, sensitivities=false, cashflows=false)")


def test_the_identifier_is_shown_unchanged():
    r = rv.EvaluationResults(datetime.date(2024, 6, 28), " it's ")
    assert r.identifier == " it's "
    assert repr(r).startswith("EvaluationResults(identifier=' it's ', evaluation_date='2024-06-28',")
    assert rv.EvaluationResults(rv.Date(2024, 6, 28), "").identifier == ""


def test_an_empty_dict_gives_present_empty_sensitivities():
    r = results(sensitivities={})
    assert r.raw_sensitivities == []
    frame = r.sensitivities
    assert list(frame.columns) == ["pillar", "value"] and len(frame) == 0
    assert "sensitivities=true" in repr(r)


def test_pairs_keep_their_order_and_the_frame_sums_by_pillar():
    r = results(sensitivities=[("B", 1.0), ("A", 2.0), ("B", 0.5)])
    assert r.raw_sensitivities == [("B", 1.0), ("A", 2.0), ("B", 0.5)]
    frame = r.sensitivities
    assert list(frame.columns) == ["pillar", "value"]
    assert frame["pillar"].tolist() == ["A", "B"]
    assert frame["value"].tolist() == [2.0, 1.5]
    assert [str(frame[c].dtype) for c in frame.columns] == ["object", "float64"]


def test_sums_start_at_zero_and_add_in_list_order():
    r = results(sensitivities=[("P", 1e16), ("P", 1.0), ("P", -1e16)])
    assert r.sensitivities["value"].tolist() == [(0.0 + 1e16 + 1.0) - 1e16]


def test_a_dict_is_stored_in_byte_order_of_its_labels():
    r = results(sensitivities={"b": 1.0, "a": 2, "Z": 3.0, "ab": 4.0})
    assert r.raw_sensitivities == [("Z", 3.0), ("a", 2.0), ("ab", 4.0), ("b", 1.0)]


@pytest.mark.parametrize("value", [
    "AB",
    [["A", 1.0]],
    {1: 2.0},
    [("A", "x")],
    [("A", 1.0, 2.0)],
    [(1, 1.0)],
    {"A": "x"},
    5,
])
def test_bad_sensitivities_fail_with_the_one_message(value):
    with pytest.raises(rv.RavelindValueError) as caught:
        results(sensitivities=value)
    assert caught.value.message == (
        "Invalid value error: sensitivities must be a mapping or an iterable of (pillar, value) pairs")
    assert caught.value.operation == "EvaluationResults"


def test_tuples_as_pairs_and_other_sequences():
    assert results(sensitivities=(("A", 1),)).raw_sensitivities == [("A", 1.0)]
    assert results(sensitivities=[]).raw_sensitivities == []


@pytest.mark.parametrize("kwargs, argument", [
    ({"evaluation_date": "bad", "identifier": 3}, "identifier"),
    ({"evaluation_date": "bad", "identifier": "X", "price": "high"}, "price"),
    ({"evaluation_date": "bad", "identifier": "X", "oas": [1]}, "oas"),
])
def test_type_errors_name_the_argument_in_check_order(kwargs, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.EvaluationResults(**kwargs)
    assert f"argument '{argument}'" in caught.value.message
    assert caught.value.operation == "EvaluationResults"


def test_bad_sensitivities_come_before_bad_cashflows_and_bad_rows_before_a_bad_date():
    with pytest.raises(rv.RavelindValueError, match="sensitivities must be"):
        rv.EvaluationResults("bad", "X", sensitivities="A", cashflows=[{}])
    with pytest.raises(rv.RavelindValueError, match="invalid cashflows"):
        rv.EvaluationResults("bad", "X", cashflows=[{}])
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.EvaluationResults("28/06/2024", "X")
    assert caught.value.code == "date_parsing"


def test_properties_are_read_only_and_fresh():
    r = results(sensitivities=[("A", 1.0)])
    with pytest.raises(AttributeError):
        r.price = 1.0
    r.raw_sensitivities.append(("B", 2.0))
    assert r.raw_sensitivities == [("A", 1.0)]
    assert r.evaluation_date is not r.evaluation_date


def test_a_subclass_keeps_its_attributes_and_converts():
    class Tagged(rv.EvaluationResults):
        def __init__(self, *args, **kwargs):
            self.tag = "mine"

        def describe(self):
            return f"{self.identifier}:{self.tag}"

    r = Tagged(DATE, "T", price=2.5, sensitivities={"A": 1.0})
    r.note = "kept"
    assert (r.tag, r.note, r.describe(), r.price) == ("mine", "kept", "T:mine", 2.5)
    back = native.results_via_library(r)
    assert type(back) is rv.EvaluationResults
    assert (back.identifier, back.price, back.raw_sensitivities) == ("T", 2.5, [("A", 1.0)])


def test_instances_carry_an_attribute_dictionary():
    r = results()
    r.extra = 1
    assert r.extra == 1 and r.__dict__ == {"extra": 1}


def test_measures_sensitivities_and_absence_survive_the_library_form():
    r = results(price=1.5, yield_to_maturity=0.04, modified_duration=4.2, z_spread=0.001, oas=None, fair_rate=0.03,
                sensitivities=[("B", 1.0), ("A", 2.0), ("B", 0.5)])
    back = native.results_via_library(r)
    assert (back.evaluation_date, back.identifier) == (rv.Date(2024, 6, 28), "X")
    assert (back.price, back.ytm, back.modified_duration, back.z_spread, back.oas, back.fair_rate) == (
        1.5, 0.04, 4.2, 0.001, None, 0.03)
    assert back.raw_sensitivities == [("B", 1.0), ("A", 2.0), ("B", 0.5)]
    assert back.cashflows is None
    assert native.results_via_library(results(sensitivities={})).raw_sensitivities == []
    assert native.results_via_library(results()).raw_sensitivities is None


def test_labels_without_exposures_are_dropped_on_the_way_back():
    r = results(sensitivities=[("A", 1.0), ("B", 2.0)])
    assert native.results_via_library(r, ["C", "D"]).raw_sensitivities == [("A", 1.0), ("B", 2.0)]


def test_the_sensitivity_frame_needs_pandas(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(rv.RavelindError) as caught:
        results(sensitivities={}).sensitivities
    assert caught.value.code == "not_found"
    assert caught.value.message == "Not found error: pandas is required for DataFrame results (pip install pandas)"
    assert caught.value.operation is None
