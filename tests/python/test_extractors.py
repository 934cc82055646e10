"""Argument extraction: each extractor's accepted forms and its errors."""

import datetime
import types

import pytest

import ravelind as rv
import ravelind_testing as native


def raised(function, *args):
    with pytest.raises(BaseException) as caught:
        function(*args)
    return caught.value


ENUM_EXTRACTORS = [
    # kind, class, (variant, library value), expected-type text, path
    ("frequency", rv.Frequency, ("Monthly", 12), "frequency enum or string", "frequency"),
    ("frequency", rv.Frequency, ("NoFrequency", -1), "frequency enum or string", "frequency"),
    ("time_unit", rv.TimeUnit, ("Weeks", 1), "time unit enum or string", "time_unit"),
    ("business_day_convention", rv.BusinessDayConvention, ("HalfMonthModifiedFollowing", 5),
     "business day convention enum or string", "business_day_convention"),
    ("business_day_convention", rv.BusinessDayConvention, ("Preceding", 2),
     "business day convention enum or string", "business_day_convention"),
    ("date_generation_rule", rv.DateGenerationRule, ("CDS2015", 9), "date generation rule enum or string",
     "date_generation_rule"),
    ("payment_structure", rv.PaymentStructure, ("EqualRedemptions", 2), "payment structure enum or string",
     "payment_structure"),
    ("cap_floor_type", rv.CapFloorType, ("Floor", 1), "cap/floor type enum or string", "cap/floor_type"),
    ("caplet_floorlet_type", rv.CapletFloorletType, ("Floorlet", 1), "caplet/floorlet type enum or string",
     "caplet/floorlet_type"),
    ("option_type", rv.OptionType, ("Put", 1), "option type enum or string", "option_type"),
    ("swaption_type", rv.SwaptionType, ("Receiver", 1), "swaption type enum or string", "swaption_type"),
    ("level", rv.Level, ("Ask", 2), "quote level enum or string", "quote_level"),
    ("currency", rv.Currency, ("GBP", 13), "currency enum or string", "currency"),
    ("compounding", rv.Compounding, ("Continuous", 2), "compounding enum or string", "compounding"),
    ("day_counter", rv.DayCounter, ("Thirty360US", 3), "day counter enum or string", "day_counter"),
    ("interpolator", rv.Interpolator, ("CubicSpline", 2), "interpolator enum or string", "interpolator"),
]


@pytest.mark.parametrize("kind, cls, variant, expected, path", ENUM_EXTRACTORS)
def test_enum_extractors_accept_the_variant_or_its_name(kind, cls, variant, expected, path):
    name, value = variant
    assert native.extract(kind, getattr(cls, name)) == value
    assert native.extract(kind, name.lower()) == value
    assert native.extract(kind, name.upper()) == value


@pytest.mark.parametrize("kind, cls, variant, expected, path", ENUM_EXTRACTORS)
def test_enum_extractors_refuse_other_types_with_their_path(kind, cls, variant, expected, path):
    error = raised(native.extract, kind, 4)
    assert type(error) is rv.RavelindTypeError
    assert (error.expected, error.actual, error.path) == (expected, "int", path)
    assert error.message == f"Invalid type error: expected {expected}, got int"


@pytest.mark.parametrize("kind, cls, variant, expected, path", ENUM_EXTRACTORS)
def test_enum_extractors_pass_the_parse_error_unchanged(kind, cls, variant, expected, path):
    error = raised(native.extract, kind, "nonsense")
    assert type(error) is rv.RavelindValueError
    assert error.path is None and error.operation is None
    assert error.message.startswith(f"Invalid value error: invalid {cls.__name__} 'nonsense' (expected one of: ")


def test_a_variant_of_another_class_is_refused():
    error = raised(native.extract, "frequency", rv.TimeUnit.Days)
    assert (error.code, error.actual) == ("invalid_type", "TimeUnit")


class YMD:
    def __init__(self, year, month, day):
        self.year, self.month, self.day = year, month, day


@pytest.mark.parametrize("value, expected", [
    ("2024-03-05", "2024-03-05"),
    (datetime.date(2024, 3, 5), "2024-03-05"),
    (datetime.datetime(2024, 3, 5, 23, 59), "2024-03-05"),
    (YMD(987, 1, 2), "0987-01-02"),
    (rv.Date(2024, 3, 5), "2024-03-05"),
])
def test_extract_date_accepts_text_and_date_like_objects(value, expected):
    assert native.extract("date", value) == expected


@pytest.mark.parametrize("value, code", [
    (YMD(2024, 2, 30), "date_parsing"),
    ("05/03/2024", "date_parsing"),
    ("2024-02-30", "date_parsing"),
    (YMD(2024.0, 3, 5), "invalid_type"),
    (YMD(2024, -3, 5), "invalid_type"),
    (YMD(2 ** 40, 3, 5), "invalid_type"),
    (types.SimpleNamespace(year=2024, month=3), "invalid_type"),
    (20240305, "invalid_type"),
])
def test_extract_date_failures(value, code):
    error = raised(native.extract, "date", value)
    assert error.code == code and error.path is None
    if code == "invalid_type":
        assert error.expected == "Date, 'YYYY-MM-DD' string or datetime.date"
    else:
        assert type(error.__cause__) is ValueError


def test_extract_period():
    assert native.extract("period", "5Y") == "5Y"
    assert native.extract("period", "1Y6M") == "18M"
    text_error = raised(native.extract, "period", "5X")
    assert type(text_error) is rv.RavelindValueError and text_error.code == "parsing" and text_error.path is None
    assert text_error.message.startswith("Parsing error: invalid period '5X': ")
    type_error = raised(native.extract, "period", 5)
    assert (type_error.code, type_error.expected, type_error.path) == ("invalid_type", "Period or string like '5Y'",
                                                                       None)


def test_parse_str_enum_names_its_label():
    assert native.parse_period("6M", "tenor") == "6M"
    assert raised(native.parse_period, "", "tenor").message.startswith("Parsing error: invalid tenor '': ")


class MyDict(dict):
    pass


def test_expect_dict():
    given = MyDict(a=1)
    assert native.expect_dict(given, "Swap.from_dict") is given
    error = raised(native.expect_dict, [1], "Swap.from_dict")
    assert type(error) is rv.RavelindTypeError
    assert (error.expected, error.actual, error.operation, error.path) == ("dict", "list", "Swap.from_dict", None)
    unlabelled = error.__cause__
    assert unlabelled.operation is None and type(unlabelled.__cause__) is TypeError


@pytest.mark.parametrize("path, existing, operation, new_path", [
    ("SteppedCouponBond.coupons[1]", None, "SteppedCouponBond", "coupons[1]"),
    ("SteppedCouponBond.coupons[1]", "rate", "SteppedCouponBond", "coupons[1].rate"),
    ("SteppedCouponBond.coupons[2]", "[0]", "SteppedCouponBond", "coupons[2][0]"),
    ("coupons[3]", "rate", None, "coupons[3].rate"),
])
def test_at_path(path, existing, operation, new_path):
    error = rv.RavelindError._make_error("M", "invalid_value", None, existing)
    moved = native.at_path(path, error)
    assert (moved.operation, moved.path) == (operation, new_path)
    assert moved.__cause__ is error


def test_at_path_converts_a_foreign_exception():
    moved = native.at_path("Bond.coupons[0]", KeyError("k"))
    assert (moved.code, moved.operation, moved.path) == ("not_found", "Bond", "coupons[0]")


def test_extract_period_takes_period_objects():
    assert native.extract("period", rv.Period(18, rv.TimeUnit.Months)) == "18M"


@pytest.mark.parametrize("value, expected", [
    (0, "Absolute(0.0)"), (0.25, "Absolute(0.25)"), (True, "Absolute(1.0)"), ("atm", "Atm"), ("Atm", "Atm"),
    ({"Relative": -0.01}, "Relative(-0.01)"), ({"Atm": None}, "Atm"),
])
def test_extract_strike(value, expected):
    assert native.extract("strike", value) == expected


@pytest.mark.parametrize("value, code, path", [
    ("0.25", "invalid_type", "strike"), (None, "invalid_type", "strike"), ({"Relative": "x"}, "deserialization", "Relative"),
    ({"Midway": 1.0}, "deserialization", "Midway"),
])
def test_extract_strike_failures(value, code, path):
    error = raised(native.extract, "strike", value)
    assert (error.code, error.path) == (code, path)
    if code == "deserialization":
        assert error.message.startswith("Deserialization error: invalid strike: ")


def test_extract_calendar():
    edited = rv.Calendar.TARGET.with_added_holiday("2025-06-11")
    assert native.extract("calendar", edited) == ("TARGET", 1)
    assert native.extract("calendar", "unitedstates(nyse)") == ("UnitedStates(Nyse)", 0)
    error = raised(native.extract, "calendar", "Atlantis")
    assert (error.code, error.message) == ("invalid_value", "Invalid value error: Invalid calendar: Atlantis")
    error = raised(native.extract, "calendar", 5)
    assert type(error) is TypeError


def test_extract_market_index():
    assert native.extract("market_index", rv.MarketIndex.equity("ABC")) == {"Equity": "ABC"}
    assert native.extract("market_index", "SOFR") == "SOFR"
    assert native.extract("market_index", {"Credit": "ACME"}) == {"Credit": "ACME"}
    error = raised(native.extract, "market_index", "sofr")
    assert (error.code, error.path) == ("parsing", None)
    assert error.message.startswith("Parsing error: invalid market index 'sofr': ")
    error = raised(native.extract, "market_index", {"Equity": 5})
    assert (error.code, error.path) == ("deserialization", "Equity")
    error = raised(native.extract, "market_index", 5)
    assert (error.code, error.expected, error.path) == ("invalid_type", "MarketIndex, string, or native tagged dict",
                                                        "market_index")


def test_extract_requests():
    assert native.extract("requests", [rv.Request.Value, "cashflows", rv.Request.Value]) == ["Value", "Cashflows",
                                                                                              "Value"]
    assert native.extract("requests", ()) == []
    error = raised(native.extract, "requests", [rv.Request.FairRate(1), "fairrate(1)"])
    assert error.message == "Invalid value error: Request one fair-rate target per evaluation"
    error = raised(native.extract, "requests", ["Value", 3])
    assert (error.code, error.expected, error.path) == ("invalid_type", "Request enum or string", "requests")
    error = raised(native.extract, "requests", ["nope"])
    assert error.message.startswith("Invalid value error: invalid Request 'nope'")
