"""Bond pricing anchors: named constructors, dict form, extraction and its checks."""

import math

import pytest

import ravelind as rv

Anchor = rv.BondPricingAnchor


@pytest.mark.parametrize("make, key", [
    (Anchor.clean_price, "CleanPrice"),
    (Anchor.dirty_price, "DirtyPrice"),
    (Anchor.z_spread, "ZSpread"),
    (Anchor.OAS, "OAS"),
])
def test_each_kind_writes_its_one_entry_and_reads_back(make, key):
    anchor = make(0.5)
    assert anchor.to_dict() == {key: 0.5}
    assert anchor.keys() == [key]
    assert dict(anchor) == anchor.to_dict()
    assert anchor[key] == 0.5
    assert Anchor.from_dict(anchor.to_dict()).to_dict() == {key: 0.5}
    assert Anchor.from_dict(anchor).to_dict() == {key: 0.5}


def test_clean_price_repr_and_item_access():
    anchor = Anchor.clean_price(99.5)
    assert repr(anchor) == "BondPricingAnchor(CleanPrice=99.5)"
    with pytest.raises(KeyError):
        anchor["DirtyPrice"]


def test_an_integer_oas_of_zero_is_stored_as_a_float_and_valid():
    anchor = Anchor.OAS(0)
    assert anchor["OAS"] == 0.0 and isinstance(anchor["OAS"], float)
    assert Anchor.from_dict(anchor)["OAS"] == 0.0


def test_negative_spreads_are_valid():
    assert Anchor.from_dict({"ZSpread": -0.01})["ZSpread"] == -0.01


@pytest.mark.parametrize("anchor, message", [
    (Anchor.clean_price(-1), "Clean and dirty bond prices must be positive"),
    (Anchor.dirty_price(0), "Clean and dirty bond prices must be positive"),
    (Anchor.z_spread(math.inf), "Bond pricing anchor must be finite"),
    (Anchor.clean_price(math.nan), "Bond pricing anchor must be finite"),
    (Anchor.OAS(-math.inf), "Bond pricing anchor must be finite"),
])
def test_invalid_values_are_kept_until_extracted(anchor, message):
    assert len(anchor.keys()) == 1
    with pytest.raises(rv.RavelindValueError) as caught:
        Anchor.from_dict(anchor)
    assert caught.value.code == "invalid_value"
    assert caught.value.message == f"Invalid value error: {message}"


@pytest.mark.parametrize("record, message", [
    ({"CleanPrice": -1.0}, "Clean and dirty bond prices must be positive"),
    ({"DirtyPrice": 0}, "Clean and dirty bond prices must be positive"),
    ({"ZSpread": math.inf}, "Bond pricing anchor must be finite"),
    ({"CleanPrice": math.nan}, "Bond pricing anchor must be finite"),
])
def test_dict_forms_are_validated_the_same_way(record, message):
    with pytest.raises(rv.RavelindValueError) as caught:
        Anchor.from_dict(record)
    assert caught.value.message == f"Invalid value error: {message}"


def test_non_finite_values_come_out_of_the_dict_as_none():
    assert Anchor.z_spread(math.inf).to_dict() == {"ZSpread": None}
    assert repr(Anchor.clean_price(math.nan)) == "BondPricingAnchor(CleanPrice=None)"


@pytest.mark.parametrize("record, reason", [
    ({"Cleanprice": 99.5}, "unknown variant `Cleanprice`, expected one of `CleanPrice`, `DirtyPrice`, `ZSpread`, `OAS`"),
    ({"CleanPrice": 99.5, "OAS": 0.01}, "exactly 1 key"),
    ("CleanPrice", "invalid type"),
    ({"CleanPrice": "99.5"}, "TypeError"),
])
def test_extraction_refuses_records_that_are_not_one_anchor(record, reason):
    with pytest.raises(rv.RavelindValueError) as caught:
        Anchor.from_dict(record)
    assert caught.value.code == "deserialization"
    assert caught.value.message.startswith("Deserialization error: invalid bond pricing anchor: ")
    assert reason in caught.value.message


def test_named_constructors_need_a_number():
    with pytest.raises(rv.RavelindTypeError) as caught:
        Anchor.clean_price("99.5")
    assert "argument 'value'" in caught.value.message
    assert caught.value.operation == "BondPricingAnchor.clean_price"
    assert Anchor.dirty_price(value=True)["DirtyPrice"] == 1.0


@pytest.mark.parametrize("args", [(), (99.5,), ({"CleanPrice": 99.5},)])
def test_the_class_cannot_be_called(args):
    with pytest.raises(TypeError):
        Anchor(*args)
