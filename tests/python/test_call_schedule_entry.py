"""CallScheduleEntry: one issuer call, a single date or an inclusive window."""

import inspect
import math
import threading

import pytest

import ravelind as rv

D = rv.Date(2030, 6, 15)


def test_a_single_date_against_a_window_of_one_day():
    single = rv.CallScheduleEntry(date=D)
    assert (single.date, single.start_date, single.end_date, single.strike) == (D, D, D, 100.0)
    assert single.to_dict() == {"start_date": "2030-06-15", "end_date": None, "strike": 100.0}
    window = rv.CallScheduleEntry(start_date=D, end_date=D, strike=101)
    assert window.to_dict() == {"start_date": "2030-06-15", "end_date": "2030-06-15", "strike": 101.0}
    opened = rv.CallScheduleEntry(D, end_date="2030-07-15")
    assert opened.end_date == rv.Date(2030, 7, 15)


@pytest.mark.parametrize("entry", [
    rv.CallScheduleEntry.window("2030-06-15", "2030-07-15", 101.0),
    rv.CallScheduleEntry("2030-06-15", 101.0),
])
def test_contains_holds_on_both_ends_and_not_beside_them(entry):
    last = entry.end_date
    assert entry.contains("2030-06-15") and entry.contains(last)
    assert not entry.contains("2030-06-14") and not entry.contains(last + 1)


def test_the_mapping_protocol_and_representation():
    entry = rv.CallScheduleEntry("2030-06-15")
    assert entry.keys() == ["start_date", "end_date", "strike"]
    assert dict(entry) == entry.to_dict() and entry["strike"] == 100.0
    assert repr(entry) == "CallScheduleEntry(start_date='2030-06-15', end_date=None, strike=100.0)"
    with pytest.raises(KeyError):
        entry["date"]


@pytest.mark.parametrize("kwargs, message", [
    ({"date": D, "start_date": D}, "specify date or start_date, not both"),
    ({"end_date": D}, "date or start_date is required"),
    ({}, "date or start_date is required"),
    ({"date": None, "start_date": None}, "date or start_date is required"),
    # The window is checked before the strike.
    ({"date": D, "end_date": "2030-06-14", "strike": 0.0},
     "Invalid value error: Bond call window end date must not precede its start date"),
    ({"date": D, "strike": 0.0}, "Invalid value error: Bond call strike must be finite and positive, got 0"),
    ({"date": D, "strike": -1.0}, "Invalid value error: Bond call strike must be finite and positive, got -1"),
    ({"date": D, "strike": math.nan}, "Invalid value error: Bond call strike must be finite and positive, got NaN"),
])
def test_constructor_errors_in_their_order(kwargs, message):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.CallScheduleEntry(**kwargs)
    assert (caught.value.code, caught.value.operation, caught.value.message) == ("invalid_value", "CallScheduleEntry", message)


def test_conversion_errors():
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.CallScheduleEntry(D, strike=None)
    assert caught.value.__cause__.__notes__ == ["while processing 'strike'"]
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.CallScheduleEntry.window(D, None, 100.0)
    assert caught.value.operation == "CallScheduleEntry.window"
    # The strike is converted before any date.
    with pytest.raises(rv.RavelindTypeError, match="argument 'strike' must be float"):
        rv.CallScheduleEntry.window(None, None, "x")
    with pytest.raises(rv.RavelindTypeError, match="missing required argument 'strike'"):
        rv.CallScheduleEntry.window(D, D)
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.CallScheduleEntry(D).contains(5)
    assert caught.value.operation == "CallScheduleEntry.contains"


def test_from_dict_reads_the_record_form():
    entry = rv.CallScheduleEntry.from_dict({"date": "2030-06-15", "strike": 99.5})
    assert entry.to_dict() == {"start_date": "2030-06-15", "end_date": None, "strike": 99.5}
    assert type(entry) is rv.CallScheduleEntry
    for original in (entry, rv.CallScheduleEntry.window(D, "2030-09-15", 100.0)):
        assert rv.CallScheduleEntry.from_dict(original.to_dict()).to_dict() == original.to_dict()
        assert rv.CallScheduleEntry(**original.to_dict()).to_dict() == original.to_dict()


@pytest.mark.parametrize("record, message, path", [
    ({"start_date": "2030-06-15"}, "missing field `strike`", None),
    ({"date": "2030-06-15", "strike": 1.0, "notional": 1.0},
     "unknown field `notional`, expected one of `date`, `start_date`, `end_date`, `strike`", None),
    ({"date": "2030-06-15", "start_date": "2030-06-15", "strike": 1.0}, "duplicate field `start_date`", None),
    # The path names the key as given.
    ({"date": "2030-13-15", "strike": 1.0}, "Date parsing error", "date"),
])
def test_from_dict_failures(record, message, path):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.CallScheduleEntry.from_dict(record)
    error = caught.value
    assert (error.code, error.operation) == ("deserialization", "CallScheduleEntry.from_dict")
    assert error.message.startswith("Deserialization error: invalid call schedule entry: ")
    if message:
        assert message in error.message
    assert error.path == path


def test_from_dict_validates():
    with pytest.raises(rv.RavelindValueError, match="strike must be finite and positive, got inf"):
        rv.CallScheduleEntry.from_dict({"date": "2030-06-15", "strike": math.inf})


def test_the_class_is_final_immutable_and_free_of_threads():
    entry = rv.CallScheduleEntry(D)
    with pytest.raises(TypeError):
        type("Sub", (rv.CallScheduleEntry,), {})
    with pytest.raises(AttributeError):
        entry.strike = 1.0
    with pytest.raises(AttributeError):
        entry.note = "x"
    seen = []
    worker = threading.Thread(target=lambda: seen.append((entry.to_dict(), entry.contains(D), repr(entry))))
    worker.start()
    worker.join()
    assert seen and seen[0][1] is True


def test_docstrings():
    assert rv.CallScheduleEntry.__doc__ == "One dated issuer call in a callable bond's schedule."
    assert str(inspect.signature(rv.CallScheduleEntry)) == "(date=None, strike=100.0, start_date=None, end_date=None)"
    assert rv.CallScheduleEntry.window.__doc__ == "Creates an inclusive issuer-call window."
    assert rv.CallScheduleEntry.strike.__doc__ == \
        "Call strike per bond units, excluding same-day coupon and amortization."
