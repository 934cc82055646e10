"""Discount policies: construction, dict forms, mapping protocol, library policy."""

import numpy as np
import pytest

import ravelind as rv
import ravelind_testing as native


def test_csa_policy_shows_its_two_fields_in_order():
    policy = rv.SingleCurveCSADiscountPolicy("EUR", "ESTR")
    assert policy.keys() == ["collateral_currency", "collateral_index"]
    assert dict(policy) == policy.to_dict() == {"collateral_currency": "EUR", "collateral_index": "ESTR"}
    assert policy["collateral_index"] == "ESTR"
    assert policy.collateral_currency is rv.Currency.EUR
    assert policy.collateral_index == rv.MarketIndex.ESTR
    assert repr(rv.SingleCurveCSADiscountPolicy(rv.Currency.USD, rv.MarketIndex.SOFR)) == (
        "SingleCurveCSADiscountPolicy(collateral_currency='USD', collateral_index='SOFR')")
    with pytest.raises(KeyError):
        policy["base_currency"]


def test_csa_policy_keeps_an_index_carrying_data_in_its_record_form():
    policy = rv.SingleCurveCSADiscountPolicy("USD", rv.MarketIndex.collateral("EUR", "USD"))
    again = rv.SingleCurveCSADiscountPolicy.from_dict(policy.to_dict())
    assert again.collateral_index == rv.MarketIndex.collateral("EUR", "USD")
    assert again.to_dict() == policy.to_dict()


def test_csa_policy_round_trips_through_its_dict_and_module_objects():
    policy = rv.SingleCurveCSADiscountPolicy.from_dict(
        {"collateral_currency": rv.Currency.GBP, "collateral_index": rv.MarketIndex.SONIA})
    assert policy.to_dict() == {"collateral_currency": "GBP", "collateral_index": "SONIA"}


@pytest.mark.parametrize("record, reason", [
    ({"collateral_index": "ESTR"}, "missing field `collateral_currency`"),
    ({}, "missing field `collateral_currency`"),
    ({"collateral_currency": "EUR"}, "missing field `collateral_index`"),
    ({"collateral_currency": "EUR", "collateral_index": "ESTR", "note": "x"},
     "unknown field `note`, expected `collateral_currency` or `collateral_index`"),
])
def test_csa_policy_from_dict_refuses_bad_records(record, reason):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.SingleCurveCSADiscountPolicy.from_dict(record)
    assert caught.value.code == "deserialization"
    assert caught.value.operation == "SingleCurveCSADiscountPolicy.from_dict"
    assert caught.value.message.startswith("Deserialization error: invalid CSA policy: ")
    assert reason in caught.value.message


def test_csa_policy_converts_the_currency_before_the_index():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.SingleCurveCSADiscountPolicy("XXX", "NOT_AN_INDEX")
    assert "XXX" in caught.value.message
    assert caught.value.operation == "SingleCurveCSADiscountPolicy"


def test_fixed_income_policy_with_an_empty_mapping():
    policy = rv.FixedIncomeDiscountPolicy({})
    assert policy.to_dict() == {"discount_curve_by_currency": {}, "prefer_instrument_index": True}
    assert policy.keys() == ["discount_curve_by_currency", "prefer_instrument_index"]
    assert dict(policy) == policy.to_dict()


def test_fixed_income_policy_repr_of_the_documented_example():
    policy = rv.FixedIncomeDiscountPolicy(discount_curve_by_currency={rv.Currency.EUR: rv.MarketIndex.ESTR})
    assert repr(policy) == (
        "FixedIncomeDiscountPolicy(discount_curve_by_currency={'EUR': 'ESTR'}, prefer_instrument_index=True)")


def test_fixed_income_policy_keeps_the_given_currency_order():
    policy = rv.FixedIncomeDiscountPolicy({"USD": "SOFR", "EUR": "ESTR"}, prefer_instrument_index=False)
    assert list(policy["discount_curve_by_currency"]) == ["USD", "EUR"]
    assert policy["prefer_instrument_index"] is False


def test_a_currency_named_twice_keeps_its_first_place_and_the_second_index():
    policy = rv.FixedIncomeDiscountPolicy({rv.Currency.EUR: "ESTR", "USD": "SOFR", "EUR": "EURIBOR3m"})
    assert policy.to_dict()["discount_curve_by_currency"] == {"EUR": "EURIBOR3m", "USD": "SOFR"}
    assert list(policy.to_dict()["discount_curve_by_currency"]) == ["EUR", "USD"]
    assert native.fixed_income_discount_index(policy, "EUR") == "EURIBOR3m"


def test_the_library_policy_prefers_the_instruments_own_index_when_asked():
    preferring = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"})
    currency_only = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"}, False)
    assert native.fixed_income_discount_index(preferring, "USD", "TermSOFR3m") == "TermSOFR3m"
    assert native.fixed_income_discount_index(currency_only, "USD", "TermSOFR3m") == "SOFR"
    with pytest.raises(rv.RavelindValueError, match="No discount curve configured for currency EUR"):
        native.fixed_income_discount_index(preferring, "EUR")


@pytest.mark.parametrize("args, argument", [
    (([("EUR", "ESTR")],), "discount_curve_by_currency"),
    (({}, 1), "prefer_instrument_index"),
    (({}, 0), "prefer_instrument_index"),
    (({}, None), "prefer_instrument_index"),
])
def test_fixed_income_policy_argument_types(args, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.FixedIncomeDiscountPolicy(*args)
    assert f"argument '{argument}'" in caught.value.message
    assert caught.value.operation == "FixedIncomeDiscountPolicy"


def test_fixed_income_policy_accepts_numpy_booleans():
    assert rv.FixedIncomeDiscountPolicy({}, np.bool_(False))["prefer_instrument_index"] is False
    assert rv.FixedIncomeDiscountPolicy({}, np.bool_(True))["prefer_instrument_index"] is True


def test_fixed_income_policy_stops_at_the_first_bad_entry():
    with pytest.raises(rv.RavelindValueError, match="invalid Currency 'XYZ'"):
        rv.FixedIncomeDiscountPolicy({"EUR": "ESTR", "XYZ": "SOFR", "GBP": "NOT_AN_INDEX"})
    with pytest.raises(rv.RavelindTypeError):
        rv.FixedIncomeDiscountPolicy({"EUR": 3})


def test_policies_accept_indices_without_a_configured_curve():
    assert rv.FixedIncomeDiscountPolicy({"JPY": "TONAR"})["discount_curve_by_currency"] == {"JPY": "TONAR"}
    assert rv.SingleCurveCSADiscountPolicy("JPY", "TONAR")["collateral_index"] == "TONAR"


def test_policies_are_immutable_and_final():
    policy = rv.SingleCurveCSADiscountPolicy("EUR", "ESTR")
    with pytest.raises(AttributeError):
        policy.collateral_currency = rv.Currency.USD
    for cls in (rv.SingleCurveCSADiscountPolicy, rv.FixedIncomeDiscountPolicy):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert not hasattr(rv.FixedIncomeDiscountPolicy, "from_dict")
