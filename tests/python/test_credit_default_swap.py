"""The CreditDefaultSwap class: its terms, defaults and dict form, the checks
that wait for valuation, its library trade, and end to end a credit curve
stripped from CDS quotes on a bootstrapped SOFR curve."""

import inspect
import math

import pytest

import ravelind as rv
import ravelind_testing as native

REQUIRED = ("C1", "2025-01-15", "2030-01-15", 0.01, "USD", rv.MarketIndex.credit("ACME"), "SOFR")


def cds(*args, **kwargs):
    return rv.CreditDefaultSwap(*(args or REQUIRED), **kwargs)


# ---------------------------------------------------------------- terms

def test_signature_docstring_and_properties():
    assert rv.CreditDefaultSwap.__doc__ == "A single-name credit default swap."
    assert rv.CreditDefaultSwap.__text_signature__ == (
        "(identifier, start_date, maturity_date, spread, currency, credit_index, discount_index, recovery=0.4, "
        "premium_frequency=None, day_counter=None)")
    assert inspect.signature(rv.CreditDefaultSwap).parameters["recovery"].default == 0.4
    assert rv.CreditDefaultSwap.identifier.__doc__ is None
    assert rv.CreditDefaultSwap.recovery.__doc__ == (
        "Read-only contractual `recovery` input. Collections are returned as copies.")
    product = cds()
    assert (product.identifier, product.spread, product.recovery) == ("C1", 0.01, 0.4)
    assert product.start_date == rv.Date(2025, 1, 15) and product.start_date is not product.start_date
    assert product.currency is rv.Currency.USD
    assert product.premium_frequency is rv.Frequency.Quarterly
    assert product.day_counter is rv.DayCounter.Actual360
    assert product.discount_index == rv.MarketIndex.SOFR
    assert isinstance(product, rv.Instrument)


def test_optional_terms_given_as_none_are_left_out_but_recovery_is_a_number():
    assert cds(premium_frequency=None, day_counter=None).to_dict() == cds().to_dict()
    with pytest.raises(rv.RavelindTypeError, match="'recovery' must be float, not NoneType"):
        cds(recovery=None)
    with pytest.raises(rv.RavelindTypeError, match="'spread' must be float, not str"):
        rv.CreditDefaultSwap("C1", "2025-01-15", "2030-01-15", "x", "USD", "SOFR", "SOFR")


def test_by_position_and_by_keyword():
    values = list(REQUIRED) + [0.35, "Annual", "Actual365"]
    names = list(inspect.signature(rv.CreditDefaultSwap).parameters)
    by_position = rv.CreditDefaultSwap(*values)
    assert by_position.to_dict() == rv.CreditDefaultSwap(**dict(zip(names, values))).to_dict()
    assert (by_position.recovery, by_position.premium_frequency, by_position.day_counter) == (
        0.35, rv.Frequency.Annual, rv.DayCounter.Actual365)


@pytest.mark.parametrize("given", ["SOFR", rv.MarketIndex.SOFR, rv.MarketIndex.credit("SOFR"), {"Credit": "SOFR"}])
def test_the_credit_index_is_always_a_credit(given):
    product = rv.CreditDefaultSwap("C1", "2025-01-15", "2030-01-15", 0.01, "USD", given, "SOFR")
    assert product.credit_index == rv.MarketIndex.credit("SOFR")
    assert product.to_dict()["credit_index"] == {"Credit": "SOFR"}


def test_dict_form_keys_repr_and_round_trip():
    product = cds(recovery=0.25, premium_frequency="Semiannual")
    d = product.to_dict()
    assert list(d) == ["credit_index", "currency", "day_counter", "discount_index", "identifier", "maturity_date",
                       "premium_frequency", "recovery", "spread", "start_date"] == product.keys()
    assert d == {"credit_index": {"Credit": "ACME"}, "currency": "USD", "day_counter": "Actual360",
                 "discount_index": "SOFR", "identifier": "C1", "maturity_date": "2030-01-15",
                 "premium_frequency": "Semiannual", "recovery": 0.25, "spread": 0.01, "start_date": "2025-01-15"}
    assert dict(product) == d and product["recovery"] == 0.25
    assert repr(product).startswith("CreditDefaultSwap(credit_index={'Credit': 'ACME'}, currency='USD', ")
    again = rv.CreditDefaultSwap.from_dict(d)
    assert again.to_dict() == d and again.credit_index == rv.MarketIndex.credit("ACME")

    class Sub(rv.CreditDefaultSwap):
        pass

    assert type(Sub.from_dict(d)) is Sub
    # A non-finite recovery is written as None, which does not read back.
    nan = cds(recovery=math.nan).to_dict()
    assert nan["recovery"] is None
    with pytest.raises(rv.RavelindTypeError):
        rv.CreditDefaultSwap.from_dict(nan)


@pytest.mark.parametrize("arguments, code, path, message", [
    ({"credit_index": 5}, "invalid_type", "market_index", "expected MarketIndex, string, or native tagged dict"),
    ({"discount_index": 5, "currency": 3}, "invalid_type", "market_index", "expected MarketIndex"),
    ({"currency": 3, "start_date": 5}, "invalid_type", "currency", "expected currency enum or string"),
    ({"start_date": 5}, "invalid_type", None, "expected Date, 'YYYY-MM-DD' string or datetime.date"),
    ({"premium_frequency": 4}, "invalid_type", "frequency", "expected frequency enum or string"),
    ({"day_counter": 4}, "invalid_type", "day_counter", "expected day counter enum or string"),
    ({"premium_frequency": "Weekly-ish"}, "invalid_value", None, "invalid Frequency 'Weekly-ish'"),
])
def test_conversion_errors_in_their_order(arguments, code, path, message):
    terms = dict(zip(inspect.signature(rv.CreditDefaultSwap).parameters, REQUIRED))
    terms.update(arguments)
    with pytest.raises(rv.RavelindError) as raised:
        rv.CreditDefaultSwap(**terms)
    assert raised.value.code == code and message in str(raised.value)
    assert raised.value.operation == "CreditDefaultSwap"
    if path:
        assert path in str(raised.value)


def test_the_constructor_checks_nothing_else():
    odd = rv.CreditDefaultSwap("C1", "2030-01-15", "2025-01-15", -0.01, "USD", {"Credit": "ACME"}, "SOFR", recovery=1.5)
    assert (odd.spread, odd.recovery) == (-0.01, 1.5)


# ---------------------------------------------------------------- the library trade

def test_the_trade_carries_the_terms_and_the_position():
    built = native.build_trade(cds(recovery=0.3, premium_frequency="Annual"), side="PayShort",
                               trade_date="2025-01-10")
    assert built == {"kind": "CdsTrade", "identifier": "C1", "notional": 1.0, "trade_date": "2025-01-10",
                     "side": "PayShort", "legs": [], "credit_index": {"Credit": "ACME"}, "discount_index": "SOFR",
                     "spread": 0.01, "recovery": 0.3, "premium_frequency": "Annual", "day_counter": "Actual360",
                     "start_date": "2025-01-15", "maturity_date": "2030-01-15", "currency": "USD"}
    assert native.build_trade(cds(), notional=5e6)["notional"] == 5e6


@pytest.mark.parametrize("product, message", [
    (cds(recovery=1.0), "Invalid value error: CDS recovery must be in [0, 1), got 1"),
    (cds(recovery=1.5), "Invalid value error: CDS recovery must be in [0, 1), got 1.5"),
    (cds(recovery=math.nan), "Invalid value error: CDS recovery must be in [0, 1), got NaN"),
    (cds("C1", "2025-01-15", "2030-01-15", math.nan, "USD", {"Credit": "ACME"}, "SOFR"),
     "Invalid value error: CDS spread must be finite, got NaN"),
    (cds("C1", "2025-01-15", "2030-01-15", math.inf, "USD", {"Credit": "ACME"}, "SOFR"),
     "Invalid value error: CDS spread must be finite, got inf"),
    (cds("C1", "2025-01-15", "2030-01-15", -math.inf, "USD", {"Credit": "ACME"}, "SOFR"),
     "Invalid value error: CDS spread must be finite, got -inf"),
    (rv.CreditDefaultSwap("C1", "2025-01-15", "2025-01-15", 0.01, "USD", {"Credit": "ACME"}, "SOFR"),
     "Invalid value error: CDS maturity date must be after start date"),
])
def test_the_swaps_checks_wait_for_its_build(product, message):
    with pytest.raises(rv.RavelindValueError) as raised:
        native.build_trade(product)
    assert str(raised.value).endswith(message) and raised.value.code == "invalid_value"
    assert native.build_trade(cds(recovery=0.0))["recovery"] == 0.0


# ---------------------------------------------------------------- end to end

REFERENCE = "2025-01-15"
SOFR = [("FixedRateDeposit_USD_SOFR_6M", 0.043), ("Swap_USD_SOFR_2Y", 0.041), ("Swap_USD_SOFR_5Y", 0.04),
        ("Swap_USD_SOFR_10Y", 0.039)]
CDS = [("Cds_ACME_USD_1Y", 0.007), ("Cds_ACME_USD_3Y", 0.01), ("Cds_ACME_USD_5Y", 0.0125)]


def context(shift=None, recovery=0.4):
    shift = shift or {}
    rows = [{"identifier": i, "mid": m + shift.get(i, 0.0)} for i, m in SOFR + CDS]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    credit = rv.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": recovery,
         "quotes": [i for i, _ in CDS]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=[i for i, _ in SOFR])],
                             credit_curves=[credit])


def five_year(side="LongReceive"):
    product = rv.CreditDefaultSwap("ACME5Y", REFERENCE, "2030-01-15", 0.0125, "USD", {"Credit": "ACME"}, "SOFR")
    return rv.Trade(product, REFERENCE, side, notional=1e7)


def test_the_quoted_five_year_cds_is_at_par_with_the_risk_of_every_quote():
    with context() as c:
        results = c.evaluate(five_year(), ["Value", rv.Request.FairRate(0), "Sensitivities"])
        assert abs(c.evaluate(five_year("PayShort")).price) < 1e-6 * 1e7
    assert abs(results.price) < 1e-6 * 1e7
    assert results.fair_rate == pytest.approx(0.0125, abs=1e-10)
    risk = dict(results.raw_sensitivities)
    assert set(risk) == {i for i, _ in SOFR + CDS}
    largest = max(abs(v) for v in risk.values())
    for identifier, ad in risk.items():
        values = []
        for step in (1e-6, -1e-6):
            with context({identifier: step}) as shocked:
                values.append(shocked.evaluate(five_year()).price)
        assert abs((values[0] - values[1]) / 2e-6 - ad) < 1e-4 * largest, identifier


def test_valuation_refuses_what_the_constructor_let_through():
    product = rv.CreditDefaultSwap("BAD", REFERENCE, "2030-01-15", 0.0125, "USD", {"Credit": "ACME"}, "SOFR", recovery=1.0)
    with context() as c:
        with pytest.raises(rv.RavelindValueError, match=r"CDS recovery must be in \[0, 1\), got 1$"):
            c.evaluate(rv.Trade(product, REFERENCE))
        for spread in (math.nan, math.inf):
            unpriced = rv.CreditDefaultSwap("NAN", REFERENCE, "2030-01-15", spread, "USD", {"Credit": "ACME"}, "SOFR")
            with pytest.raises(rv.RavelindValueError, match="CDS spread must be finite"):
                c.evaluate(rv.Trade(unpriced, REFERENCE), ["Value", "Sensitivities"])
        unknown = rv.CreditDefaultSwap("XYZ", REFERENCE, "2030-01-15", 0.01, "USD", {"Credit": "XYZ"}, "SOFR")
        with pytest.raises(rv.RavelindError, match="No credit curve configuration for CREDIT:XYZ"):
            c.evaluate(rv.Trade(unknown, REFERENCE))


@pytest.mark.parametrize("recovery, text", [(math.nan, "NaN"), (math.inf, "inf"), (1.0, "1")])
@pytest.mark.parametrize("spreads", ["quoted", "negative"])
def test_a_credit_curve_refuses_a_recovery_it_cannot_strip_with(recovery, text, spreads):
    # Negative spreads, bumped or not, solve nothing: the strip alone would never look at the recovery.
    shift = {i: -m - 0.001 for i, m in CDS} if spreads == "negative" else None
    with context(shift, recovery=recovery) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(five_year(), ["Value", "Sensitivities"])
    assert caught.value.code == "invalid_value"
    assert caught.value.message.endswith(
        f"Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got {text}")
