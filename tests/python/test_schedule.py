"""Schedule."""

import inspect

import pytest

import ravelind as rv

D = rv.Date.parse


def test_semiannual_schedule():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M")
    assert s.dates == [D("2025-01-15"), D("2025-07-15"), D("2026-01-15")] == list(s)
    assert s.is_regular == [True, True]
    assert (len(s), s[-1], s[0], repr(s)) == (3, D("2026-01-15"), D("2025-01-15"), "Schedule()")
    assert (s.tenor, s.rule, s.convention, s.termination_date_convention) == (
        rv.Period(6, "Months"), rv.DateGenerationRule.Backward, rv.BusinessDayConvention.Unadjusted,
        rv.BusinessDayConvention.Unadjusted)
    assert (s.end_of_month, s.first_date, s.next_to_last_date) == (False, None, None)
    assert s.calendar.name() == "NullCalendar"
    assert s.dates is not s.dates


def test_frequency_gives_the_tenor():
    by_frequency = rv.Schedule("2025-01-15", "2026-01-15", frequency=rv.Frequency.Semiannual)
    assert by_frequency.dates == rv.Schedule("2025-01-15", "2026-01-15", tenor="6M").dates
    assert rv.Schedule("2025-01-15", "2026-01-15", frequency=rv.Frequency.Quarterly).tenor == rv.Period(3, "Months")


def test_no_tenor_gives_a_zero_schedule():
    s = rv.Schedule("2025-01-15", "2026-01-15")
    assert s.dates == [D("2025-01-15"), D("2026-01-15")]
    assert (s.tenor, s.rule) == (rv.Period(0, "Years"), rv.DateGenerationRule.Zero)


@pytest.mark.parametrize("rule, dates, regular", [
    ("Backward", ["2025-01-15", "2025-02-15", "2025-05-15", "2025-08-15"], [False, True, True]),
    ("Forward", ["2025-01-15", "2025-04-15", "2025-07-15", "2025-08-15"], [True, True, False]),
])
def test_stubs_under_the_rules(rule, dates, regular):
    s = rv.Schedule("2025-01-15", "2025-08-15", tenor="3M", rule=rv.DateGenerationRule.parse(rule))
    assert s.dates == [D(d) for d in dates] and s.is_regular == regular


def test_calendar_and_conventions():
    s = rv.Schedule("2025-01-31", "2025-07-31", tenor="1M", calendar=rv.Calendar.TARGET,
                    convention=rv.BusinessDayConvention.ModifiedFollowing,
                    termination_date_convention=rv.BusinessDayConvention.HalfMonthModifiedFollowing,
                    end_of_month=True)
    assert s.dates[1:3] == [D("2025-02-28"), D("2025-03-31")]
    assert s.termination_date_convention is rv.BusinessDayConvention.HalfMonthModifiedFollowing
    assert s.end_of_month is True


def test_stub_anchors():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M", first_date="2025-03-15")
    assert s.first_date == D("2025-03-15") and s.dates[:2] == [D("2025-01-15"), D("2025-03-15")]


@pytest.mark.parametrize("kwargs, message", [
    ({"termination_date": "2025-01-15"}, "effective_date must precede termination_date"),
    ({"termination_date": "2199-01-15"}, "calendar dates must be in 1902..2198"),
    ({"effective_date": "1901-01-15"}, "calendar dates must be in 1902..2198"),
    ({"tenor": "6M", "frequency": rv.Frequency.Annual}, "supply tenor or frequency, not both"),
    ({"tenor": "-6M"}, "tenor must be nonnegative"),
    ({"frequency": rv.Frequency.OtherFrequency}, "frequency has no period equivalent"),
    ({"effective_date": "1902-06-01", "tenor": "2Y"}, "tenor trial dates exceed the native calendar range 1901..2199"),
    ({"termination_date": "2198-06-01", "tenor": "400D"},
     "tenor trial dates exceed the native calendar range 1901..2199"),
    ({"end_of_month": True}, "end_of_month requires a nonzero, non-Zero schedule"),
    ({"end_of_month": True, "tenor": "1M", "rule": rv.DateGenerationRule.Zero},
     "end_of_month requires a nonzero, non-Zero schedule"),
    ({"tenor": "6M", "first_date": "2025-01-15"}, "stub dates must be strictly inside the schedule range"),
    ({"tenor": "6M", "next_to_last_date": "2027-01-15"}, "stub dates must be strictly inside the schedule range"),
    ({"tenor": "6M", "first_date": "2025-09-15", "next_to_last_date": "2025-03-15"},
     "first_date must precede next_to_last_date"),
    ({"tenor": "6M", "first_date": "2199-03-15"}, "calendar dates must be in 1902..2198"),
])
def test_refusals(kwargs, message):
    arguments = {"effective_date": "2025-01-15", "termination_date": "2026-01-15", **kwargs}
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Schedule(**arguments)
    assert (caught.value.message, caught.value.operation) == (f"Invalid value error: {message}", "Schedule")


def test_trial_range_edges():
    assert len(rv.Schedule("1902-06-01", "1903-06-01", tenor="12M")) == 2
    assert rv.Schedule("2025-01-15", "2025-02-15", tenor="1M", end_of_month=True, rule=rv.DateGenerationRule.Backward)


def test_builder_errors_keep_their_code():
    with pytest.raises(rv.RavelindError) as caught:
        rv.Schedule("2025-01-15", "2026-01-15", tenor="6M", rule=rv.DateGenerationRule.Zero, first_date="2025-03-15")
    assert caught.value.code == "schedule"
    assert caught.value.message.startswith("MakeSchedule error: ")


@pytest.mark.parametrize("kwargs, argument", [
    ({"calendar": "TARGET"}, "calendar"), ({"frequency": "Annual"}, "frequency"),
    ({"convention": "Following"}, "convention"), ({"rule": "Backward"}, "rule"),
    ({"termination_date_convention": "Following"}, "termination_date_convention"),
    ({"end_of_month": 1}, "end_of_month"),
])
def test_typed_arguments(kwargs, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Schedule("2025-01-15", "2026-01-15", **kwargs)
    assert f"'{argument}'" in caught.value.message


def test_indexing():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M")
    with pytest.raises(IndexError) as caught:
        s[3]
    assert str(caught.value) == "schedule index out of range" and not isinstance(caught.value, rv.RavelindError)
    with pytest.raises(IndexError):
        s[-4]
    with pytest.raises(TypeError):
        s[0:2]
    assert str(inspect.signature(rv.Schedule)).startswith("(effective_date, termination_date, tenor=None")
