"""The simple enumeration classes."""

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
    code = "print([hash(i.to_bytes(8, 'little')) for i in range(13)])"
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


@pytest.mark.parametrize("name", IDS)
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
