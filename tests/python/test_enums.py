"""The simple enumeration classes."""

import datetime
import enum
import inspect
import os
import subprocess
import sys

import pytest

import ravelind as rv

CLASSES = [
    # name, docstring, parse sentence (None: the signature alone), variants in order
    ("Frequency", "Payment / coupon frequency.", "Parses a frequency from its name.",
     ["NoFrequency", "Once", "Annual", "Semiannual", "EveryFourthMonth", "Quarterly", "Bimonthly", "Monthly",
      "EveryFourthWeek", "Biweekly", "Weekly", "Daily", "OtherFrequency"]),
    ("TimeUnit", "Calendar time unit.", "Parses a time unit from its name.", ["Days", "Weeks", "Months", "Years"]),
    ("BusinessDayConvention", "Business day adjustment convention.", "Parses a convention from its name.",
     ["Following", "ModifiedFollowing", "HalfMonthModifiedFollowing", "Preceding", "ModifiedPreceding",
      "Unadjusted", "Nearest"]),
    ("DateGenerationRule", "Schedule date-generation rule.", None,
     ["Backward", "Forward", "Zero", "ThirdWednesday", "ThirdWednesdayInclusive", "Twentieth", "TwentiethIMM",
      "OldCDS", "CDS", "CDS2015"]),
    ("PaymentStructure", "Amortization structure of a leg.", "Parses a payment structure from its name.",
     ["Bullet", "EqualPayments", "EqualRedemptions", "Zero", "Other"]),
    ("CapFloorType", "Cap or floor direction.", "Parses a cap/floor type from its name.", ["Cap", "Floor"]),
    ("CapletFloorletType", "Caplet or floorlet payoff direction.", "Parses a caplet/floorlet type from its name.",
     ["Caplet", "Floorlet"]),
    ("OptionType", "European option payoff direction (equity and FX options).",
     "Parses an option type from its name.", ["Call", "Put"]),
    ("SwaptionType", "Payer or receiver European swaption.", None, ["Payer", "Receiver"]),
    ("DayCounter", "Day count convention.", "Parses a day counter from its name.",
     ["Actual360", "Actual365", "Thirty360", "Thirty360US", "ActualActual", "Business252"]),
    ("Compounding", "Interest compounding convention.", "Parses a compounding convention from its name.",
     ["Simple", "Compounded", "Continuous", "SimpleThenCompounded", "CompoundedThenSimple"]),
    ("Interpolator", "Interpolation rule for curve pillars.", "Parses an interpolation rule by its name.",
     ["Linear", "LogLinear", "CubicSpline"]),
    ("Level", "Market quote level used for construction and calibration.",
     "Parses a quote level from its name (case-insensitive).", ["Mid", "Bid", "Ask"]),
    ("ScenarioType", "How a scenario shock is applied to a quote value.", "Parses a scenario type from its name.",
     ["Absolute", "Relative"]),
    ("SmileType", "Smile axis of a volatility surface or cube.", "Parses a smile type from its name.",
     ["Strike", "Delta", "LogMoneyness"]),
    ("VolatilityType", "Quotation convention of a volatility.", "Parses a volatility type from its name.",
     ["Black", "Normal"]),
    ("Currency", "ISO currency.", 'Parses a currency from its alphabetic code (e.g. "USD").',
     ["USD", "EUR", "JPY", "ZAR", "CLP", "CLF", "CHF", "BRL", "COP", "MXN", "AUD", "CAD", "CNY", "GBP", "NZD", "NOK",
      "SEK", "PEN", "CNH", "INR", "TWD", "HKD", "KRW", "DKK", "IDR"]),
    ("UnitedStatesMarket", "United States calendar market.", None,
     ["Settlement", "LiborImpact", "Nyse", "GovernmentBond", "Nerc", "FederalReserve", "Sofr"]),
    ("BrazilMarket", "Brazil calendar market.", None, ["Settlement", "Exchange"]),
    ("CanadaMarket", "Canada calendar market.", None, ["Settlement", "TSX"]),
    ("AustraliaMarket", "Australia calendar market.", None, ["Settlement", "ASX"]),
    ("NewZealandMarket", "NewZealand calendar market.", None, ["Wellington", "Auckland"]),
    ("SouthKoreaMarket", "SouthKorea calendar market.", None, ["Settlement", "KRX"]),
    ("ChinaMarket", "China calendar market.", None, ["SSE", "IB"]),
    ("JointCalendarRule", "Business-day combination rule for a joint calendar.", None,
     ["JoinHolidays", "JoinBusinessDays"]),
]
IDS = [c[0] for c in CLASSES]


def parse_error(cls, text):
    with pytest.raises(rv.RavelindValueError) as caught:
        cls.parse(text)
    return caught.value


@pytest.mark.parametrize("name, doc, parse_doc, variants", CLASSES, ids=IDS)
def test_class_frame(name, doc, parse_doc, variants):
    cls = getattr(rv, name)
    assert (cls.__name__, cls.__module__, cls.__doc__, cls.__bases__) == (name, "ravelind", doc, (object,))
    assert not issubclass(cls, enum.Enum)
    assert str(inspect.signature(cls.parse)) == "(s)"
    assert cls.parse.__doc__ == parse_doc


@pytest.mark.parametrize("name, doc, parse_doc, variants", CLASSES, ids=IDS)
def test_variants_in_declaration_order(name, doc, parse_doc, variants):
    cls = getattr(rv, name)
    for index, variant in enumerate(variants):
        value = getattr(cls, variant)
        assert type(value) is cls
        assert (int(value), str(value), repr(value)) == (index, variant, f"{name}.{variant}")
    assert parse_error(cls, "?").message.endswith(f"(expected one of: {', '.join(variants)})")


@pytest.mark.parametrize("name, doc, parse_doc, variants", CLASSES, ids=IDS)
def test_parse_returns_the_shared_variant_ignoring_ascii_case(name, doc, parse_doc, variants):
    cls = getattr(rv, name)
    for variant in variants:
        for text in (variant, variant.lower(), variant.upper(), variant.swapcase()):
            assert cls.parse(text) is getattr(cls, variant)
            assert cls.parse(s=text) is getattr(cls, variant)


@pytest.mark.parametrize("name, doc, parse_doc, variants", CLASSES, ids=IDS)
@pytest.mark.parametrize("text_of", [lambda v: f" {v}", lambda v: f"{v} ", lambda v: v[:-1], lambda v: "",
                                     lambda v: f"{v}s"])
def test_parse_fails_on_anything_but_a_whole_name(name, doc, parse_doc, variants, text_of):
    cls = getattr(rv, name)
    text = text_of(variants[0])
    error = parse_error(cls, text)
    assert error.message == (f"Invalid value error: invalid {name} '{text}' "
                             f"(expected one of: {', '.join(variants)})")
    assert (error.code, error.operation, error.path) == ("invalid_value", f"{name}.parse", None)


def test_parse_folds_only_ascii_letters():
    assert parse_error(rv.TimeUnit, "DAYſ").code == "invalid_value"
    assert parse_error(rv.Frequency, "quarter").message.startswith("Invalid value error: invalid Frequency 'quarter'")


@pytest.mark.parametrize("call", [lambda: rv.Frequency.parse(4), lambda: rv.Frequency.parse(),
                                  lambda: rv.Frequency.parse("a", "b"), lambda: rv.Frequency.parse(t="a")])
def test_parse_argument_errors_are_type_errors(call):
    with pytest.raises(rv.RavelindTypeError) as caught:
        call()
    assert (caught.value.code, caught.value.operation) == ("invalid_type", "Frequency.parse")


def test_equality_only_within_a_class():
    q = rv.Frequency.Quarterly
    assert q == rv.Frequency.parse("quarterly") and not q != rv.Frequency.Quarterly
    assert q != "Quarterly" and q != 5 and not q == 5
    assert rv.Frequency.NoFrequency != rv.TimeUnit.Days
    assert rv.OptionType.Call != rv.CapFloorType.Cap != rv.CapletFloorletType.Caplet != rv.SwaptionType.Payer


@pytest.mark.parametrize("compare", [lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b,
                                     lambda a, b: a >= b])
def test_variants_are_not_ordered(compare):
    with pytest.raises(TypeError):
        compare(rv.Frequency.Annual, rv.Frequency.Daily)


def test_lists_of_variants_cannot_be_sorted():
    with pytest.raises(TypeError):
        sorted([rv.TimeUnit.Years, rv.TimeUnit.Days])


def test_hash_is_siphash_1_3_of_the_index_under_a_zero_key(rv):
    # CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its key is zero.
    assert sys.hash_info.algorithm == "siphash13"
    code = "print([hash(i.to_bytes(8, 'little')) for i in range(25)])"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    expected = eval(out.stdout)
    for name, _, _, variants in CLASSES:
        cls = getattr(rv, name)
        assert [hash(getattr(cls, v)) for v in variants] == expected[:len(variants)]
    assert hash(rv.Frequency.NoFrequency) == hash(rv.TimeUnit.Days) != 0


def test_variants_work_as_dict_keys():
    table = {rv.Frequency.Daily: "d", rv.TimeUnit.Days: "u"}
    assert table[rv.Frequency.parse("daily")] == "d"
    assert table[rv.TimeUnit.parse("DAYS")] == "u"


@pytest.mark.parametrize("name", IDS + ["Side"])
def test_classes_cannot_be_instantiated_or_subclassed(name):
    cls = getattr(rv, name)
    with pytest.raises(TypeError) as caught:
        cls()
    assert not isinstance(caught.value, rv.RavelindError)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_variants_are_immutable_and_not_iterable():
    with pytest.raises(AttributeError):
        rv.Frequency.Daily.index = 3
    with pytest.raises(TypeError):
        iter(rv.Frequency)


@pytest.mark.parametrize("cls, text, variant", [
    (rv.DayCounter, "thirty360us", "Thirty360US"), (rv.DayCounter, "THIRTY360US", "Thirty360US"),
    (rv.SmileType, "logMoneyness", "LogMoneyness"), (rv.Interpolator, "CUBICSPLINE", "CubicSpline"),
    (rv.VolatilityType, "NORMAL", "Normal"), (rv.UnitedStatesMarket, "nYsE", "Nyse"),
    (rv.UnitedStatesMarket, "federalreserve", "FederalReserve"), (rv.SouthKoreaMarket, "krx", "KRX"),
    (rv.ChinaMarket, "ib", "IB"), (rv.JointCalendarRule, "joinbusinessdays", "JoinBusinessDays"),
])
def test_parse_examples(cls, text, variant):
    assert cls.parse(text) is getattr(cls, variant)


@pytest.mark.parametrize("cls, text", [
    (rv.DayCounter, "30/360"), (rv.SmileType, "log_moneyness"), (rv.Interpolator, "cubic spline"),
    (rv.VolatilityType, "lognormal"), (rv.UnitedStatesMarket, "Federal Reserve"), (rv.UnitedStatesMarket, "NYSE "),
    (rv.JointCalendarRule, "JoinBusiness"), (rv.Currency, "US Dollar"), (rv.Currency, " USD"),
])
def test_parse_refusals(cls, text):
    assert f"invalid {cls.__name__} '{text}' (expected one of: " in parse_error(cls, text).message


def test_same_index_across_classes_hashes_alike_but_differs():
    zeros = [rv.OptionType.Call, rv.CapFloorType.Cap, rv.CapletFloorletType.Caplet, rv.SwaptionType.Payer,
             rv.ScenarioType.Absolute, rv.BrazilMarket.Settlement, rv.CanadaMarket.Settlement]
    assert len({hash(v) for v in zeros}) == 1
    assert all(a != b for i, a in enumerate(zeros) for b in zeros[i + 1:])
    assert rv.Level.Mid != "Mid" and int(rv.Level.Ask) == 2


# ---------------------------------------------------------------- DayCounter


@pytest.mark.parametrize("counter, start, end, days, fraction", [
    (rv.DayCounter.Actual365, "2024-01-01", "2024-12-31", 365, 1.0),
    (rv.DayCounter.Actual360, "2024-01-01", "2024-12-31", 365, 365 / 360),
    (rv.DayCounter.Actual360, "2024-12-31", "2024-01-01", -365, -365 / 360),
    (rv.DayCounter.Thirty360, "2024-01-31", "2024-03-31", 60, 60 / 360),
    (rv.DayCounter.Business252, "2024-01-01", "2024-01-08", 4, 4 / 252),
])
def test_day_count_and_year_fraction(counter, start, end, days, fraction):
    assert counter.day_count(start, end) == days
    assert counter.year_fraction(start=start, end=end) == pytest.approx(fraction, abs=1e-15)
    assert type(counter.day_count(start, end)) is int and type(counter.year_fraction(start, end)) is float


@pytest.mark.parametrize("name", ["Actual360", "Actual365", "Thirty360", "Thirty360US", "ActualActual",
                                  "Business252"])
def test_day_count_of_equal_dates_is_zero_in_every_form(name):
    counter = getattr(rv.DayCounter, name)
    assert counter.day_count(rv.Date(2024, 5, 6), datetime.date(2024, 5, 6)) == 0
    assert counter.year_fraction("2024-05-06", "2024-05-06") == 0.0


def test_day_count_errors():
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.DayCounter.Actual360.day_count(5, "not looked at")
    assert (caught.value.expected, caught.value.operation) == ("Date, 'YYYY-MM-DD' string or datetime.date",
                                                               "DayCounter.day_count")
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.DayCounter.Actual360.year_fraction("2024-01-01", "2024-02-30")
    assert (caught.value.code, caught.value.operation) == ("date_parsing", "DayCounter.year_fraction")
    assert str(inspect.signature(rv.DayCounter.Actual360.day_count)) == "(start, end)"


# ---------------------------------------------------------------- Side


@pytest.mark.parametrize("text, variant", [
    ("LONG", "LongReceive"), ("Receive", "LongReceive"), ("LongReceive", "LongReceive"), ("pay", "PayShort"),
    ("SHORT", "PayShort"), ("payShort", "PayShort"), ("short", "PayShort"),
])
def test_side_parse_accepts_its_words(text, variant):
    assert rv.Side.parse(text) is getattr(rv.Side, variant)


@pytest.mark.parametrize("text", ["long_receive", "Long Receive", " long", ""])
def test_side_parse_refusals(text):
    error = parse_error(rv.Side, text)
    assert error.message == f"Invalid value error: invalid Side '{text}' (expected 'LongReceive' or 'PayShort')"
    assert error.operation == "Side.parse"


def test_side_order_sign_and_forms():
    assert [int(rv.Side.LongReceive), int(rv.Side.PayShort)] == [0, 1]
    assert list(vars(rv.Side)).index("LongReceive") < list(vars(rv.Side)).index("PayShort")
    assert rv.Side.PayShort.sign() == -1.0 and type(rv.Side.PayShort.sign()) is float
    assert rv.Side.LongReceive.sign() == 1.0
    assert (str(rv.Side.PayShort), repr(rv.Side.PayShort)) == ("PayShort", "Side.PayShort")
    assert rv.Side.sign.__doc__ == "Cashflow sign: +1 for `LongReceive`, -1 for `PayShort`."


# ---------------------------------------------------------------- Currency


@pytest.mark.parametrize("code, name, symbol, numeric_code, precision", [
    ("USD", "US Dollar", "$", 840, 2), ("EUR", "Euro", "\u20ac", 978, 2), ("JPY", "Japanese Yen", "\u00a5", 392, 0),
    ("CLF", "Chilean Unidad de Fomento", "UF", 990, 4), ("AUD", "Australian Dollar", "A$", 36, 2),
    ("CNY", "Chinese Yuan", "\u00a5", 156, 2), ("CNH", "Chinese Yuan (offshore)", "\u00a5", 156, 2),
    ("INR", "Indian Rupee", "\u20b9", 356, 2), ("KRW", "South Korean Won", "\u20a9", 410, 0),
    ("PEN", "Peruvian Sol", "S/.", 604, 2), ("IDR", "Indonesian Rupiah", "Rp", 360, 2),
])
def test_currency_fields(code, name, symbol, numeric_code, precision):
    currency = getattr(rv.Currency, code)
    assert (currency.code, currency.name, currency.symbol, currency.numeric_code, currency.precision) == (
        code, name, symbol, numeric_code, precision)
    assert rv.Currency.parse(code.lower()) is currency


def test_currency_precisions_and_distinct_twins():
    zero = {c for c in CLASSES[[n for n, *_ in CLASSES].index("Currency")][3]
            if getattr(rv.Currency, c).precision == 0}
    assert zero == {"JPY", "CLP", "KRW"}
    assert rv.Currency.CNH != rv.Currency.CNY
    assert (int(rv.Currency.IDR), str(rv.Currency.GBP), repr(rv.Currency.GBP)) == (24, "GBP", "Currency.GBP")
    assert [p for p in vars(rv.Currency) if not p.startswith("_") and p.islower()] == [
        "parse", "code", "name", "symbol", "precision", "numeric_code"]
    assert rv.Currency.__dict__["code"].__doc__ == "Alphabetic ISO 4217 code."
