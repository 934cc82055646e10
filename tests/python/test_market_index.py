"""MarketIndex and Request."""

import inspect
import os
import subprocess
import sys

import pytest

import ravelind as rv

PLAIN = ["FedFunds", "CDI", "DESTR", "KOFR", "ZARONIA", "BBSW1m", "BBSW2m", "BBSW3m", "BBSW4m", "BBSW6m", "BKBM1m",
         "BKBM2m", "BKBM3m", "BKBM4m", "BKBM6m", "NIBOR1m", "NIBOR3m", "NIBOR6m", "NIBOR12m", "SHIBOR1d", "SHIBOR1w",
         "SHIBOR2w", "SHIBOR1m", "SHIBOR3m", "SHIBOR6m", "SHIBOR12m", "EURIBOR1w", "SOFR", "SOFRCompounded",
         "TermSOFR1m", "TermSOFR3m", "TermSOFR6m", "TermSOFR12m", "ESTR", "EURIBOR1m", "EURIBOR3m", "EURIBOR6m",
         "EURIBOR12m", "SONIA", "TONAR", "TIBOR3m", "TIBOR6m", "SARON", "CORRA", "AONIA", "NZONIA", "NOWA", "SWESTR",
         "ICP", "VIX"]

# ---------------------------------------------------------------- MarketIndex


def test_plain_indices_are_class_attributes_in_index_order():
    attributes = [name for name, value in vars(rv.MarketIndex).items() if isinstance(value, rv.MarketIndex)]
    assert attributes == PLAIN
    assert rv.MarketIndex.SOFR is rv.MarketIndex.SOFR
    assert rv.MarketIndex.__doc__.startswith("A market index: a rate index (SOFR, ESTR, ...)")


@pytest.mark.parametrize("text, name", [("sofr", "SOFR"), ("EURIBOR3M", "EURIBOR3m"), ("termsofr12m", "TermSOFR12m"),
                                        ("vix", "VIX")])
def test_parse_ignores_ascii_case_and_makes_new_objects(text, name):
    parsed = rv.MarketIndex.parse(text)
    assert parsed == getattr(rv.MarketIndex, name) and parsed is not getattr(rv.MarketIndex, name)
    assert hash(parsed) == hash(getattr(rv.MarketIndex, name))
    assert len({parsed, getattr(rv.MarketIndex, name)}) == 1


@pytest.mark.parametrize("text", [" SOFR", "SOFR ", "", "EQ:ABC", "€STR"])
def test_parse_refusals(text):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.MarketIndex.parse(text)
    assert caught.value.message == (f"Invalid value error: invalid MarketIndex '{text}' "
                                    f"(expected one of: {', '.join(PLAIN)})")
    assert caught.value.operation == "MarketIndex.parse"


@pytest.mark.parametrize("index, text", [
    (rv.MarketIndex.equity("ABC"), "EQ:ABC"), (rv.MarketIndex.equity(""), "EQ:"),
    (rv.MarketIndex.fx_pair("usd", rv.Currency.EUR), "FxPair(USDEUR)"),
    (rv.MarketIndex.collateral("USD", "USD"), "COLL:USD/USD"),
    (rv.MarketIndex.collateral(currency="EUR", collateral_currency=rv.Currency.USD), "COLL:EUR/USD"),
    (rv.MarketIndex.credit("ACME"), "CREDIT:ACME"), (rv.MarketIndex.other("it's"), "it's"),
])
def test_text_forms(index, text):
    assert str(index) == text and repr(index) == f"MarketIndex('{text}')"


def test_equality_by_value():
    assert rv.MarketIndex.other("SOFR") != rv.MarketIndex.SOFR
    assert rv.MarketIndex.equity("X") != rv.MarketIndex.credit("X")
    assert rv.MarketIndex.equity("abc") != rv.MarketIndex.equity("ABC")
    assert rv.MarketIndex.fx_pair("USD", "EUR") == rv.MarketIndex.fx_pair(rv.Currency.USD, "EUR")
    assert rv.MarketIndex.fx_pair("EUR", "USD") != rv.MarketIndex.fx_pair("USD", "EUR")
    assert rv.MarketIndex.SOFR != "SOFR"
    with pytest.raises(TypeError):
        rv.MarketIndex.SOFR < rv.MarketIndex.ESTR
    table = {rv.MarketIndex.equity("X"): 1, rv.MarketIndex.fx_pair("USD", "EUR"): 2}
    assert table[rv.MarketIndex.equity("X")] == 1 and table[rv.MarketIndex.fx_pair("USD", "EUR")] == 2


def test_hash_is_siphash_of_the_variant_and_its_fields():
    # CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its key is zero.
    code = ("print([hash((i).to_bytes(8, 'little')) for i in (27,)] + "
            "[hash((50).to_bytes(8, 'little') + b'ABC\\xff'), "
            "hash((51).to_bytes(8, 'little') + (0).to_bytes(8, 'little') + (1).to_bytes(8, 'little'))])")
    env = dict(os.environ, PYTHONHASHSEED="0")
    expected = eval(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                                   env=env).stdout)
    assert [hash(rv.MarketIndex.SOFR), hash(rv.MarketIndex.equity("ABC")),
            hash(rv.MarketIndex.fx_pair("USD", "EUR"))] == expected


@pytest.mark.parametrize("call, code, message, path", [
    (lambda: rv.MarketIndex.fx_pair("USD", "usd"), "invalid_value",
     "Invalid value error: FxPair: base and quote must differ, got USD/USD", None),
    (lambda: rv.MarketIndex.fx_pair("USD", 5), "invalid_type", "Invalid type error: expected currency enum or string, got int",
     "currency"),
    (lambda: rv.MarketIndex.fx_pair("USX", 5), "invalid_value", None, None),
    (lambda: rv.MarketIndex.equity(5), "invalid_type", None, None),
])
def test_constructor_failures(call, code, message, path):
    with pytest.raises(rv.RavelindError) as caught:
        call()
    assert caught.value.code == code and caught.value.path == path
    if message:
        assert caught.value.message == message
    if code == "invalid_value" and message is None:
        assert caught.value.message.startswith("Invalid value error: invalid Currency 'USX' (expected one of: USD, EUR")


def test_no_constructor_no_subclass():
    with pytest.raises(TypeError):
        rv.MarketIndex()
    with pytest.raises(TypeError):
        type("Sub", (rv.MarketIndex,), {})
    assert str(inspect.signature(rv.MarketIndex.collateral)) == "(currency, collateral_currency)"


# ---------------------------------------------------------------- Request

KINDS = ["Value", "YieldToMaturity", "ModifiedDuration", "Sensitivities", "ZSpread", "OAS", "Cashflows"]


def test_request_attributes():
    assert [n for n, v in vars(rv.Request).items() if isinstance(v, rv.Request)] == KINDS
    assert rv.Request.Value is rv.Request.Value and rv.Request.Value.index is None
    assert repr(rv.Request.ZSpread) == "Request.ZSpread"


@pytest.mark.parametrize("text, expected", [
    ("NPV", "Value"), ("value", "Value"), (" Value\u3000", "Value"), ("Yield_To_Maturity", "YieldToMaturity"),
    ("ytm", "YieldToMaturity"), ("z_spread", "ZSpread"), ("Modified_Duration", "ModifiedDuration"),
    ("CASHFLOWS", "Cashflows"), ("oas", "OAS"), ("sensitivities", "Sensitivities"),
    ("FairRate", "FairRate(0)"), ("fair_rate(3)", "FairRate(3)"), ("FAIRRATE( 3 )", "FairRate(3)"),
    ("FairRate(+3)", "FairRate(3)"), ("FairRate(1_0)", "FairRate(10)"),
    (f"FairRate({2**64 - 1})", f"FairRate({2**64 - 1})"),
])
def test_request_parse(text, expected):
    assert str(rv.Request.parse(text)) == expected


@pytest.mark.parametrize("text", ["FairRate()", "FairRate(-1)", "FairRate(+)", "FairRate(1.5)", "FairRate(3",
                                  "Fair Rate(3)", "FairRate (3)", f"FairRate({2**64})", "price"])
def test_request_parse_refusals(text):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Request.parse(text)
    assert caught.value.message == (f"Invalid value error: invalid Request '{text}'; "
                                    "use FairRate(nonnegative_index) for a targeted quote")
    assert caught.value.operation == "Request.parse"


def test_fair_rate():
    assert rv.Request.FairRate() == rv.Request.FairRate(0) == rv.Request.parse("FairRate")
    a, b = rv.Request.FairRate(1), rv.Request.FairRate(index=1)
    assert a == b and hash(a) == hash(b) and a is not b and a != rv.Request.FairRate(2)
    assert rv.Request.FairRate(4).index == 4 and repr(rv.Request.FairRate(4)) == "Request.FairRate(4)"
    assert rv.Request.FairRate(True).index == 1
    assert rv.Request.Value != "Value" and (rv.Request.Value == "Value") is False
    with pytest.raises(TypeError):
        rv.Request.Value < rv.Request.OAS


@pytest.mark.parametrize("argument, code", [(-1, "unexpected"), (2**64, "unexpected"), ("1", "invalid_type"),
                                            (None, "invalid_type")])
def test_fair_rate_argument_errors(argument, code):
    with pytest.raises(rv.RavelindError) as caught:
        rv.Request.FairRate(argument)
    assert (caught.value.code, caught.value.operation) == (code, "Request.FairRate")


@pytest.mark.parametrize("request_", [rv.Request.Value, rv.Request.OAS, rv.Request.FairRate(7)])
def test_text_form_reads_back(request_):
    assert rv.Request.parse(str(request_)) == request_
