"""Date, Period and DateTime."""

import datetime
import inspect

import pytest

import ravelind as rv

# ---------------------------------------------------------------- Date


def test_date_forms():
    d = rv.Date(2025, 11, 11)
    assert (str(d), repr(d), d.weekday()) == ("2025-11-11", "Date('2025-11-11')", "Tuesday")
    assert (d.year, d.month, d.day, d.day_of_year(), d.days_in_month()) == (2025, 11, 11, 315, 30)
    assert rv.Date(year=2025, month=3, day=7) == rv.Date.parse("2025-03-07")
    assert str(inspect.signature(rv.Date)) == "(year, month, day)"
    assert rv.Date.__doc__.startswith("A calendar date.")


@pytest.mark.parametrize("year, month, day", [(2023, 2, 29), (2025, 13, 1), (2025, 4, 31), (2025, 1, 0)])
def test_impossible_dates_are_refused_with_the_plain_numbers(year, month, day):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Date(year, month, day)
    error = caught.value
    assert (error.message, error.code, error.operation) == (
        f"Invalid value error: invalid date: {year}-{month}-{day}", "invalid_value", "Date")


@pytest.mark.parametrize("args, exception", [(("2025", 1, 1), rv.RavelindTypeError), ((2025, -1, 1), rv.RavelindError),
                                            ((2**31, 1, 1), rv.RavelindError)])
def test_constructor_argument_conversion(args, exception):
    with pytest.raises(exception):
        rv.Date(*args)


def test_parse_under_a_format_and_its_failure():
    assert rv.Date.parse("31/12/2025", fmt="%d/%m/%Y") == rv.Date(2025, 12, 31)
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Date.parse("2025-12-32")
    assert (caught.value.code, caught.value.operation) == ("date_parsing", "Date.parse")
    assert caught.value.message.startswith("Date parsing error: ")


def test_to_str_and_its_stop():
    assert rv.Date(2025, 3, 7).to_str("%d.%m.%Y") == "07.03.2025"
    with pytest.raises(BaseException) as caught:
        rv.Date(2025, 3, 7).to_str("%H:%M")
    assert not isinstance(caught.value, Exception)


@pytest.mark.parametrize("year, leap", [(1900, False), (2000, True), (2024, True), (2025, False)])
def test_leap_years(year, leap):
    assert rv.Date(year, 1, 1).is_leap_year() is leap


@pytest.mark.parametrize("date, moved, expected", [
    (rv.Date(2025, 1, 31), lambda d: d.add_period("1M"), rv.Date(2025, 2, 28)),
    (rv.Date(2025, 1, 31), lambda d: d + "1M", rv.Date(2025, 2, 28)),
    (rv.Date(2024, 1, 31), lambda d: d + rv.Period(1, rv.TimeUnit.Months), rv.Date(2024, 2, 29)),
    (rv.Date(2025, 3, 31), lambda d: d - "1M", rv.Date(2025, 2, 28)),
    (rv.Date(2025, 1, 1), lambda d: d + True, rv.Date(2025, 1, 2)),
    (rv.Date(2025, 1, 1), lambda d: d - 1, rv.Date(2024, 12, 31)),
    (rv.Date(2025, 1, 1), lambda d: d.advance(1, "weeks"), rv.Date(2025, 1, 8)),
    (rv.Date(2025, 1, 31), lambda d: d.advance(1, rv.TimeUnit.Months), rv.Date(2025, 2, 28)),
    (rv.Date(2025, 2, 10), lambda d: d.end_of_month(), rv.Date(2025, 2, 28)),
])
def test_date_arithmetic(date, moved, expected):
    assert moved(date) == expected


def test_difference_of_dates_is_an_int():
    assert rv.Date(2025, 1, 1) - rv.Date(2024, 1, 1) == 366
    assert rv.Date(2024, 1, 1) - rv.Date(2025, 1, 1) == -366


@pytest.mark.parametrize("operand", [1.5, datetime.date(2025, 1, 1), None])
def test_adding_something_that_is_no_period_raises_invalid_type(operand):
    for op in (lambda d: d + operand, lambda d: d - operand):
        with pytest.raises(rv.RavelindTypeError) as caught:
            op(rv.Date(2025, 1, 1))
        assert caught.value.expected == "Period or string like '5Y'"


def test_reflected_addition_is_refused_by_python():
    with pytest.raises(TypeError) as caught:
        3 + rv.Date(2025, 1, 1)
    assert not isinstance(caught.value, rv.RavelindError)


def test_text_that_is_no_period_is_a_parsing_error():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Date(2025, 1, 1) + "6X"
    assert caught.value.code == "parsing"
    assert caught.value.message.startswith("Parsing error: invalid period '6X': ")


def test_moves_out_of_range():
    far = rv.Date(2000, 12, 1).advance(262142 - 2000, "Years")
    assert far.year == 262142
    with pytest.raises(rv.RavelindValueError) as caught:
        far.advance(1, "Years")
    assert caught.value.message == "Invalid value error: Date advancement is outside the supported date range"
    for stop in (lambda: far + "1Y", lambda: far + 10**6, lambda: far.add_period("1Y")):
        with pytest.raises(BaseException) as caught:
            stop()
        assert not isinstance(caught.value, Exception)


def test_comparisons_and_hashing():
    a, b = rv.Date(2025, 1, 1), rv.Date(2025, 1, 2)
    assert a < b <= b and b > a >= a and a != b
    assert a == rv.Date.parse("2025-01-01") and hash(a) == hash(rv.Date.parse("2025-01-01"))
    assert {a: 1}[rv.Date(2025, 1, 1)] == 1 and len({a, rv.Date(2025, 1, 1), b}) == 2
    assert (a == "2025-01-01") is False and a != datetime.date(2025, 1, 1)
    with pytest.raises(TypeError):
        a < "2025-01-02"
    assert sorted([b, a]) == [a, b]


def test_to_datetime():
    assert rv.Date(2025, 3, 7).to_datetime() == datetime.date(2025, 3, 7)
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Date(9999, 1, 1).advance(1, "Years").to_datetime()
    assert (caught.value.code, caught.value.operation) == ("invalid_value", "Date.to_datetime")


def test_advance_refuses_a_unit_of_another_type():
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Date(2025, 1, 1).advance(1, 3)
    assert (caught.value.expected, caught.value.path) == ("time unit enum or string", "time_unit")


# ---------------------------------------------------------------- Period


def test_period_parse_sums_groups():
    p = rv.Period.parse("1Y6M")
    assert (p.length, p.units, str(p), repr(p)) == (18, rv.TimeUnit.Months, "18M", "Period('18M')")


def test_period_constructor_accepts_unit_names_and_any_length():
    assert rv.Period(-3, "MONTHS") == rv.Period.parse("-3M")
    assert str(rv.Period(0, "days")) == "0D"
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Period(3, 2)
    assert (caught.value.expected, caught.value.operation) == ("time unit enum or string", "Period")


def test_period_parse_failure():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Period.parse("6X")
    assert (caught.value.code, caught.value.operation) == ("parsing", "Period.parse")
    assert caught.value.message.startswith("Parsing error: invalid period '6X': ")


def test_period_equality_without_hash():
    assert rv.Period(12, "Months") != rv.Period(1, "Years")
    assert rv.Period(7, "Days") != rv.Period(1, "Weeks")
    assert rv.Period(6, "Months") == rv.Period.parse("6M") and rv.Period(6, "Months") != "6M"
    with pytest.raises(TypeError):
        {rv.Period(6, "Months")}
    with pytest.raises(TypeError):
        rv.Period(1, "Days") < rv.Period(2, "Days")


@pytest.mark.parametrize("text, frequency", [
    ("12M", "Annual"), ("1Y", "Annual"), ("-6M", "Semiannual"), ("3M", "Quarterly"), ("4M", "EveryFourthMonth"),
    ("3W", "OtherFrequency"), ("5M", "OtherFrequency"), ("18M", "OtherFrequency"), ("2Y", "OtherFrequency"),
    ("0Y", "Once"), ("0M", "NoFrequency"), ("1D", "Daily"), ("2D", "OtherFrequency"), ("2W", "Biweekly"),
    ("4W", "EveryFourthWeek"),
])
def test_period_frequency(text, frequency):
    assert rv.Period.parse(text).frequency() is getattr(rv.Frequency, frequency)


@pytest.mark.parametrize("name", ["NoFrequency", "Once", "Annual", "Semiannual", "EveryFourthMonth", "Quarterly",
                                  "Bimonthly", "Monthly", "EveryFourthWeek", "Biweekly", "Weekly", "Daily"])
def test_from_frequency_round_trips(name):
    frequency = getattr(rv.Frequency, name)
    assert rv.Period.from_frequency(frequency).frequency() is frequency


def test_from_frequency_refusals():
    assert str(rv.Period.from_frequency(rv.Frequency.Once)) == "0Y"
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Period.from_frequency(rv.Frequency.OtherFrequency)
    assert caught.value.message == "Invalid value error: frequency has no period equivalent"
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Period.from_frequency("Annual")
    assert "'freq'" in caught.value.message and caught.value.operation == "Period.from_frequency"


# ---------------------------------------------------------------- DateTime


def test_parse_converts_to_utc_and_keeps_nanoseconds():
    t = rv.DateTime.parse("2025-01-02T03:04:05.5+02:00")
    assert (t.hour, t.minute, t.second, t.nanosecond) == (1, 4, 5, 500_000_000)
    assert str(t) == "2025-01-02T01:04:05.500+00:00"
    assert t.date == rv.Date(2025, 1, 2) and type(t.date) is rv.Date


@pytest.mark.parametrize("text", ["2025-01-02T03:04:05+00:00", "2025-01-02T03:04:05.123456789+00:00",
                                  "2025-01-02T03:04:05.120+00:00", "2025-01-02T03:04:05.123400+00:00"])
def test_rfc3339_round_trips(text):
    assert str(rv.DateTime.parse(text)) == text
    assert rv.DateTime.parse(str(rv.DateTime.parse(text))) == rv.DateTime.parse(text)


def test_parse_with_a_format_and_failures():
    t = rv.DateTime.parse("02.01.2025 03:04 +0100", "%d.%m.%Y %H:%M %z")
    assert str(t) == "2025-01-02T02:04:00+00:00"
    for text in ("2025-01-02T03:04:05", "2025-01-02"):
        with pytest.raises(rv.RavelindValueError) as caught:
            rv.DateTime.parse(text)
        assert (caught.value.code, caught.value.operation) == ("date_parsing", "DateTime.parse")


def test_constructor_and_from_date():
    t = rv.DateTime(2025, 1, 1)
    assert repr(t) == "DateTime('2025-01-01T00:00:00+00:00')"
    assert rv.DateTime.from_date("2025-01-01", hour=12) == rv.DateTime(2025, 1, 1, 12)
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.DateTime(2025, 1, 1, 0, 0, 60)
    assert (caught.value.message, caught.value.operation) == (
        "Invalid value error: Invalid UTC date or time components", "DateTime")
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.DateTime.from_date(rv.Date(2025, 1, 1), 24)
    assert caught.value.message == "Invalid value error: Invalid UTC time components"
    assert str(inspect.signature(rv.DateTime)) == "(year, month, day, hour=0, minute=0, second=0)"


def test_from_datetime_forms():
    aware = datetime.datetime(2025, 1, 2, 3, 4, 5, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
    expected = rv.DateTime(2025, 1, 2, 2, 4, 5)
    assert rv.DateTime.from_datetime(aware) == expected
    assert rv.DateTime.from_datetime(expected) == expected
    assert rv.DateTime.from_datetime("2025-01-02T02:04:05Z") == expected
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.DateTime.from_datetime(datetime.datetime(2025, 1, 2))
    assert caught.value.code == "date_parsing"
    with pytest.raises(rv.RavelindError) as caught:
        rv.DateTime.from_datetime(5)
    assert (caught.value.code, caught.value.operation) == ("not_found", "DateTime.from_datetime")


def test_to_datetime_truncates_to_microseconds():
    t = rv.DateTime.parse("2025-01-02T03:04:05.123456999+00:00")
    converted = t.to_datetime()
    assert converted == datetime.datetime(2025, 1, 2, 3, 4, 5, 123456, tzinfo=datetime.timezone.utc)
    assert converted.utcoffset() == datetime.timedelta(0)


def test_to_str():
    t = rv.DateTime(2025, 1, 2, 3, 4, 5)
    assert t.to_str() == t.to_str(None) == str(t)
    assert t.to_str("%Y/%m/%d %H.%M %z") == "2025/01/02 03.04 +0000"


def test_instants_compare_and_hash_by_utc_time():
    a = rv.DateTime.parse("2025-01-02T03:00:00+02:00")
    b = rv.DateTime.parse("2025-01-02T01:00:00Z")
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert a < rv.DateTime.parse("2025-01-02T01:00:00.000000001Z")
    assert (a == str(a)) is False
    with pytest.raises(TypeError):
        a < rv.Date(2025, 1, 2)
