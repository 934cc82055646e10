"""Calendar and IMM."""

import datetime
import inspect

import pytest

import ravelind as rv

FIXED = ["Switzerland", "Norway", "Sweden", "Denmark", "SouthAfrica", "NullCalendar", "WeekendsOnly", "TARGET",
         "UnitedKingdom", "Japan", "Chile"]


def test_fixed_calendars_are_shared_class_attributes():
    assert rv.Calendar.TARGET is rv.Calendar.TARGET
    assert repr(rv.Calendar.UnitedKingdom) == "Calendar('UnitedKingdom(Settlement)')"
    assert rv.Calendar.Chile.name() == "Chile(SSE)"
    assert {name: getattr(rv.Calendar, name).name() for name in FIXED if name not in ("UnitedKingdom", "Chile")} == {
        name: name for name in FIXED if name not in ("UnitedKingdom", "Chile")}


@pytest.mark.parametrize("make, name", [
    (lambda: rv.Calendar.UnitedStates(), "UnitedStates(Sofr)"),
    (lambda: rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Nyse), "UnitedStates(Nyse)"),
    (lambda: rv.Calendar.Brazil(), "Brazil(Settlement)"),
    (lambda: rv.Calendar.China(), "China(SSE)"),
    (lambda: rv.Calendar.China(market=rv.ChinaMarket.IB), "China(IB)"),
    (lambda: rv.Calendar.Australia(None), "Australia(Settlement)"),
    (lambda: rv.Calendar.NewZealand(), "NewZealand(Wellington)"),
    (lambda: rv.Calendar.SouthKorea(rv.SouthKoreaMarket.KRX), "SouthKorea(KRX)"),
    (lambda: rv.Calendar.Canada(rv.CanadaMarket.TSX), "Canada(TSX)"),
    (lambda: rv.Calendar("unitedstates(nyse)"), "UnitedStates(Nyse)"),
    (lambda: rv.Calendar.JointCalendar([rv.Calendar.TARGET, rv.Calendar.Japan]),
     "JointCalendar(JoinHolidays,TARGET,Japan)"),
    (lambda: rv.Calendar.JointCalendar((rv.Calendar.TARGET, rv.Calendar.Japan), rv.JointCalendarRule.JoinBusinessDays),
     "JointCalendar(JoinBusinessDays,TARGET,Japan)"),
])
def test_constructors(make, name):
    calendar = make()
    assert calendar.name() == name
    assert rv.Calendar(calendar.name()).name() == name


def test_static_constructors_make_new_objects_compared_by_identity():
    a, b = rv.Calendar.UnitedStates(), rv.Calendar.UnitedStates()
    assert a is not b and a != b and a.name() == b.name()
    assert rv.Calendar("TARGET") != rv.Calendar.TARGET


@pytest.mark.parametrize("call, argument", [
    (lambda: rv.Calendar.UnitedStates("Nyse"), "market"),
    (lambda: rv.Calendar.Brazil(rv.ChinaMarket.SSE), "market"),
    (lambda: rv.Calendar.JointCalendar([rv.Calendar.TARGET, rv.Calendar.Japan], "JoinHolidays"), "rule"),
    (lambda: rv.Calendar.JointCalendar("TARGET"), "calendars"),
    (lambda: rv.Calendar.JointCalendar([rv.Calendar.TARGET, "Japan"]), "calendars"),
    (lambda: rv.Calendar.TARGET.advance("2025-01-01", "1D", end_of_month=1), "end_of_month"),
])
def test_typed_arguments_refuse_other_objects(call, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        call()
    assert caught.value.code == "invalid_type" and f"'{argument}'" in caught.value.message


@pytest.mark.parametrize("call, message, operation", [
    (lambda: rv.Calendar("Atlantis"), "Invalid value error: Invalid calendar: Atlantis", "Calendar"),
    (lambda: rv.Calendar.JointCalendar([rv.Calendar.TARGET]),
     "Invalid value error: JointCalendar requires at least two calendars", "Calendar.JointCalendar"),
    (lambda: rv.Calendar.TARGET.end_of_month("1901-06-01"), "Invalid value error: calendar dates must be in 1902..2198",
     "Calendar.end_of_month"),
    (lambda: rv.Calendar.TARGET.with_added_holiday("2199-01-01"),
     "Invalid value error: calendar dates must be in 1902..2198", "Calendar.with_added_holiday"),
    (lambda: rv.Calendar.TARGET.is_end_of_month("2199-01-01"),
     "Invalid value error: calendar dates must be in 1902..2198", "Calendar.is_end_of_month"),
])
def test_value_errors(call, message, operation):
    with pytest.raises(rv.RavelindValueError) as caught:
        call()
    assert (caught.value.message, caught.value.operation) == (message, operation)


def nested_name(levels):
    return "JointCalendar(JoinHolidays,TARGET," * levels + "TARGET" + ")" * levels


NESTING = "Invalid value error: JointCalendar nesting exceeds 32 levels"
OIS = "OIS_USD_SOFR_5Y_Annual_Annual___Actual360_"


@pytest.mark.parametrize("make, message", [
    (rv.Calendar, lambda name: NESTING),
    # The quote store names the identifier before the grammar's reason.
    (lambda name: rv.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
        {"identifier": OIS + name, "mid": 0.04}]}),
     lambda name: f"Deserialization error: invalid quotes: Exception: quote identifier `{OIS + name}`: {NESTING}"),
], ids=["Calendar", "QuoteStore"])
def test_calendar_names_nest_a_bounded_depth(make, message):
    with pytest.raises(rv.RavelindValueError) as caught:
        make(nested_name(12000))
    assert caught.value.message == message(nested_name(12000))
    make(nested_name(20))


def test_a_twenty_level_name_reads_back():
    calendar = rv.Calendar(nested_name(20))
    assert calendar.name() == nested_name(20)
    assert not calendar.is_business_day("2025-12-25") and calendar.is_business_day("2025-12-24")


def test_unchecked_dates_reach_the_library():
    assert rv.Calendar.TARGET.is_business_day("1901-06-03")
    assert rv.Calendar.TARGET.adjust("2199-01-01") == rv.Date(2199, 1, 2)


@pytest.mark.parametrize("calendar, date, business", [
    (rv.Calendar.TARGET, "2025-12-25", False), (rv.Calendar.TARGET, "2025-12-24", True),
    (rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Nyse), "2025-07-04", False),
    (rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Nyse), datetime.date(2025, 7, 7), True),
    (rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Settlement), "2025-01-01", False),
    (rv.Calendar.UnitedStates(rv.UnitedStatesMarket.GovernmentBond), "2025-10-13", False),
    (rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Nyse), "2025-10-13", True),
    (rv.Calendar.UnitedKingdom, rv.Date(2025, 8, 25), False), (rv.Calendar.Japan, "2025-01-01", False),
    (rv.Calendar.Brazil(), "2025-11-20", False), (rv.Calendar.NullCalendar, "2025-01-04", True),
    (rv.Calendar.WeekendsOnly, "2025-12-25", True), (rv.Calendar.WeekendsOnly, "2025-01-04", False),
])
def test_business_days(calendar, date, business):
    assert calendar.is_business_day(date) is business
    assert calendar.is_holiday(date) is (not business)


@pytest.mark.parametrize("convention, expected", [
    (None, "2025-05-02"), ("Following", "2025-05-02"), (rv.BusinessDayConvention.Preceding, "2025-04-30"),
    ("ModifiedFollowing", "2025-05-02"), ("unadjusted", "2025-05-01"), ("Nearest", "2025-05-02"),
])
def test_adjust(convention, expected):
    assert rv.Calendar.TARGET.adjust("2025-05-01", convention) == rv.Date.parse(expected)


def test_adjust_converts_the_convention_first():
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Calendar.TARGET.adjust(5, 5)
    assert caught.value.expected == "business day convention enum or string"


@pytest.mark.parametrize("date, period, kwargs, expected", [
    ("2025-12-24", "1D", {}, "2025-12-29"),
    ("2025-12-29", "-1D", {}, "2025-12-24"),
    ("2025-12-25", "0D", {}, "2025-12-25"),
    ("2025-01-31", "1M", {}, "2025-02-28"),
    ("2025-07-31", "1M", {}, "2025-09-01"),
    ("2025-07-31", "1M", {"convention": "ModifiedFollowing"}, "2025-08-29"),
    ("2025-02-28", rv.Period(1, "Months"), {"end_of_month": True}, "2025-03-31"),
    ("2025-02-28", "1M", {"end_of_month": False}, "2025-03-28"),
])
def test_advance(date, period, kwargs, expected):
    assert rv.Calendar.TARGET.advance(date, period, **kwargs) == rv.Date.parse(expected)


def test_advance_out_of_range_is_an_error_value():
    far = rv.Date(2000, 1, 1).advance(262142 - 2000, "Years")
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Calendar.NullCalendar.advance(far, "1Y")
    assert caught.value.message == "Invalid value error: Date advancement is outside the supported date range"


def test_stops_surface_as_the_fault_exception():
    # The earliest representable date is the empty date.
    empty = rv.Date(2000, 1, 1).advance(-262142 - 2000, "Years") - 365
    assert empty.year == -262143
    with pytest.raises(BaseException) as caught:
        rv.Calendar.TARGET.adjust(empty)
    assert not isinstance(caught.value, Exception) and "null date" in str(caught.value)


@pytest.mark.parametrize("start, end, first, last, count", [
    ("2025-01-06", "2025-01-06", True, False, 0),
    ("2025-01-06", "2025-01-06", True, True, 1),
    ("2025-01-04", "2025-01-04", True, True, 0),
    ("2025-01-06", "2025-01-13", True, False, 5),
    ("2025-01-06", "2025-01-13", False, True, 5),
    ("2025-01-13", "2025-01-06", True, False, -5),
    ("2025-01-13", "2025-01-06", False, True, -5),
    ("2025-01-13", "2025-01-06", False, False, -4),
])
def test_business_days_between(start, end, first, last, count):
    assert rv.Calendar.TARGET.business_days_between(start, end, first, last) == count


def test_business_days_between_defaults():
    assert rv.Calendar.TARGET.business_days_between("2025-01-06", "2025-01-13") == 5
    assert str(inspect.signature(rv.Calendar.TARGET.business_days_between)) == (
        "(from_, to, include_first=True, include_last=False)")


def test_holiday_and_business_day_lists():
    weekend = ("2025-01-04", "2025-01-05")
    assert rv.Calendar.WeekendsOnly.holiday_list(*weekend) == []
    assert rv.Calendar.WeekendsOnly.holiday_list(*weekend, include_weekends=True) == [rv.Date(2025, 1, 4),
                                                                                       rv.Date(2025, 1, 5)]
    assert rv.Calendar.TARGET.holiday_list("2025-12-20", "2025-12-31") == [rv.Date(2025, 12, 25),
                                                                           rv.Date(2025, 12, 26)]
    assert rv.Calendar.TARGET.holiday_list("2025-12-31", "2025-12-20") == []
    assert rv.Calendar.TARGET.business_day_list("2025-12-24", "2025-12-29") == [rv.Date(2025, 12, 24),
                                                                                rv.Date(2025, 12, 29)]


def test_month_ends_and_weekends():
    assert rv.Calendar.TARGET.end_of_month("2025-05-10") == rv.Date(2025, 5, 30)
    assert rv.Calendar.TARGET.is_end_of_month("2025-05-30") and not rv.Calendar.TARGET.is_end_of_month("2025-05-29")
    assert rv.Calendar.TARGET.is_weekend("2025-01-04") and not rv.Calendar.NullCalendar.is_weekend("2025-01-04")


# Calendars that keep a date in both sets (added wins) and those whose removal
# takes it out of the added set (the market rules then decide).
@pytest.mark.parametrize("calendar, kept_in_both", [
    (rv.Calendar.NullCalendar, True), (rv.Calendar.WeekendsOnly, True), (rv.Calendar.TARGET, True),
    (rv.Calendar.UnitedStates(), True), (rv.Calendar.Brazil(), True), (rv.Calendar.Chile, True),
    (rv.Calendar.Japan, False), (rv.Calendar.UnitedKingdom, False),
    (rv.Calendar.JointCalendar([rv.Calendar.TARGET, rv.Calendar.Japan]), False),
])
def test_holiday_edits_return_new_calendars(calendar, kept_in_both):
    day = rv.Date(2025, 6, 11)
    added = calendar.with_added_holiday(day)
    assert added is not calendar and calendar.added_holidays == [] and added.added_holidays == [day]
    assert not added.is_business_day(day)
    both = added.with_removed_holiday(day)
    assert both.removed_holidays == [day]
    assert both.added_holidays == ([day] if kept_in_both else [])
    assert both.is_business_day(day) is (not kept_in_both)


def test_holiday_sets_are_sorted_and_copied_into_schedules():
    calendar = rv.Calendar.TARGET.with_added_holiday("2025-06-12").with_added_holiday("2025-06-10")
    assert calendar.added_holidays == [rv.Date(2025, 6, 10), rv.Date(2025, 6, 12)]
    schedule = rv.Schedule("2025-01-10", "2025-07-10", tenor="6M", calendar=calendar)
    assert schedule.calendar.added_holidays == calendar.added_holidays
    assert schedule.calendar is not schedule.calendar


# ---------------------------------------------------------------- IMM


@pytest.mark.parametrize("date, main, any_month", [
    ("2025-03-19", True, True), ("2025-04-16", False, True), ("2025-01-22", False, False),
])
def test_is_imm_date(date, main, any_month):
    assert rv.IMM.is_imm_date(date) is main
    assert rv.IMM.is_imm_date(date, main_cycle=False) is any_month


@pytest.mark.parametrize("code, main, any_month", [
    ("h5", True, True), ("F5", False, True), ("Z9", True, True), ("\u00e95", False, False), ("H", False, False),
    ("HH", False, False), ("A5", False, False),
])
def test_is_imm_code(code, main, any_month):
    assert rv.IMM.is_imm_code(code) is main
    assert rv.IMM.is_imm_code(code, False) is any_month


def test_imm_dates_and_codes():
    assert rv.IMM.code("2025-03-19") == "H5"
    assert rv.IMM.date("H5", "2025-01-01") == rv.Date(2025, 3, 19)
    assert rv.IMM.date("h5", "2025-03-20") == rv.Date(2035, 3, 21)
    assert rv.IMM.next_date("2025-03-19") == rv.Date(2025, 6, 18)
    assert rv.IMM.next_date("2025-03-19", main_cycle=False) == rv.Date(2025, 4, 16)
    assert rv.IMM.next_code("2025-03-19") == "M5"
    assert rv.IMM.next_date_with_code("H5", "2025-01-01") == rv.Date(2025, 6, 18)
    assert rv.IMM.next_code_with_code("H5", "2025-01-01", False) == "J5"


@pytest.mark.parametrize("call, message", [
    (lambda: rv.IMM.code("2025-03-20"), "expected an IMM date with year in 1..9999"),
    (lambda: rv.IMM.date("X", "2025-01-01"), "invalid IMM code: expected a month letter and one ASCII year digit"),
    (lambda: rv.IMM.date("H\u0665", "2025-01-01"), "invalid IMM code: expected a month letter and one ASCII year digit"),
    (lambda: rv.IMM.date("H5", "9990-01-01"), "reference_date must be nonempty and have a year in 1..9989"),
    (lambda: rv.IMM.next_date("9999-01-01"), "reference_date must be nonempty and have a year in 1..9998"),
    (lambda: rv.IMM.next_code("0000-06-01"), "reference_date must be nonempty and have a year in 1..9998"),
    (lambda: rv.IMM.next_date_with_code("Z9", "9989-12-31"), "next IMM date exceeds year 9999"),
    (lambda: rv.IMM.next_code_with_code("Q5", "9990-01-01", False), "reference_date must be nonempty and have a year in 1..9989"),
])
def test_imm_refusals(call, message):
    with pytest.raises(rv.RavelindValueError) as caught:
        call()
    assert caught.value.message == f"Invalid value error: {message}"
    assert caught.value.operation.startswith("IMM.")


def test_imm_argument_types_and_no_instances():
    with pytest.raises(rv.RavelindTypeError):
        rv.IMM.is_imm_code(5)
    with pytest.raises(rv.RavelindTypeError):
        rv.IMM.is_imm_date("2025-03-19", main_cycle=1)
    with pytest.raises(TypeError):
        rv.IMM()
    assert str(inspect.signature(rv.IMM.next_date_with_code)) == "(imm_code, reference_date, main_cycle=True)"
