"""Quote, fixing and FX stores: reading records, lookups, messages and tables."""

import dataclasses
import datetime
import json
import math

import pytest

import ravelind as rv
import ravelind_testing as native

ONE_MONTH = "FixedRateDeposit_USD_SOFR_1M"
THREE_MONTHS = "FixedRateDeposit_USD_SOFR_3M"


def quote_store(*quotes, reference_date="2024-06-28"):
    return rv.QuoteStore.from_dict({"reference_date": reference_date, "quotes": list(quotes)})


# ---------------------------------------------------------------- QuoteStore

def test_a_quote_with_only_a_mid_level():
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05})
    assert len(store) == 1
    assert store.levels(ONE_MONTH) == (0.05, None, None)
    assert store.value(ONE_MONTH) == 0.05
    with pytest.raises(rv.RavelindError) as caught:
        store.value(ONE_MONTH, "bid")
    assert caught.value.code == "not_found"
    assert caught.value.message == f"Not found error: quote '{ONE_MONTH}' has no bid level"
    assert caught.value.operation == "QuoteStore.value"


def test_lookups_ignore_case_and_identifiers_keep_the_supplied_form():
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05, "bid": 0.049, "ask": 0.051})
    assert store.value(ONE_MONTH.lower(), "ASK") == 0.051
    assert store.value(ONE_MONTH.upper(), level="Bid") == 0.049
    assert store.identifiers() == [ONE_MONTH]


def test_identifiers_equal_but_for_case_keep_the_later_record():
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05},
                        {"identifier": "FixedRateDeposit_USD_SOFR_1m", "mid": 0.06, "bid": 0.01})
    assert len(store) == 1
    assert store.identifiers() == ["FixedRateDeposit_USD_SOFR_1m"]
    assert store.levels(ONE_MONTH) == (0.06, 0.01, None)


@pytest.mark.parametrize("identifier, level, code, message", [
    (ONE_MONTH, "last", "invalid_value",
     "Invalid value error: invalid quote level 'last' (expected 'mid', 'bid', or 'ask')"),
    (ONE_MONTH, "LAST", "invalid_value",
     "Invalid value error: invalid quote level 'LAST' (expected 'mid', 'bid', or 'ask')"),
    ("Missing_USD_1Y", "last", "not_found", "Not found error: quote 'Missing_USD_1Y' was not found"),
    (ONE_MONTH, "ask", "not_found", f"Not found error: quote '{ONE_MONTH}' has no ask level"),
])
def test_value_messages_in_check_order(identifier, level, code, message):
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05})
    with pytest.raises(rv.RavelindError) as caught:
        store.value(identifier, level)
    assert caught.value.code == code
    assert caught.value.message == message


@pytest.mark.parametrize("level", [rv.Level.Bid, 1, None])
def test_value_takes_the_level_as_text_only(level):
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05, "bid": 0.04})
    with pytest.raises(rv.RavelindTypeError) as caught:
        store.value(ONE_MONTH, level)
    assert "argument 'level'" in caught.value.message


def test_levels_of_a_missing_quote():
    with pytest.raises(rv.RavelindError, match="quote 'nope' was not found"):
        quote_store().levels("nope")


def test_the_class_cannot_be_called():
    with pytest.raises(TypeError):
        rv.QuoteStore()
    with pytest.raises(TypeError):
        rv.QuoteStore({"reference_date": "2024-06-28", "quotes": []})


def test_reference_date_and_representation():
    store = quote_store({"identifier": ONE_MONTH, "mid": 0.05}, {"identifier": THREE_MONTHS, "mid": 0.051})
    assert store.reference_date == rv.Date(2024, 6, 28)
    assert repr(store) == "QuoteStore(reference_date='2024-06-28', quotes=2)"


def test_module_objects_and_json_values_are_read():
    @dataclasses.dataclass
    class Row:
        identifier: str
        mid: float

    from_objects = rv.QuoteStore.from_dict({"reference_date": rv.Date(2024, 6, 28),
                                            "quotes": [Row(ONE_MONTH, 0.05)]})
    text = json.dumps({"reference_date": "2024-06-28", "quotes": [{"identifier": ONE_MONTH, "mid": 0.05}]})
    from_json = rv.QuoteStore.from_dict(json.loads(text))
    for store in (from_objects, from_json):
        assert store.reference_date == rv.Date(2024, 6, 28) and store.value(ONE_MONTH) == 0.05


@pytest.mark.parametrize("record, path, reason", [
    ({"reference_date": "2024-06-28", "quotes": [{"identifier": ONE_MONTH, "mid": 0.05},
                                                  {"identifier": THREE_MONTHS, "mid": "high"}]},
     "quotes[1].mid", "TypeError"),
    ({"reference_date": "2024-06-28", "quotes": [{"mid": 0.05}]}, "quotes[0]", "missing field `identifier`"),
    ({"quotes": []}, None, "missing field `reference_date`"),
    ({"reference_date": "28/06/2024", "quotes": []}, "reference_date", "Date parsing error"),
])
def test_bad_records_fail_with_their_path(record, path, reason):
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.QuoteStore.from_dict(record)
    assert caught.value.code == "deserialization"
    assert caught.value.message.startswith("Deserialization error: invalid quotes: ")
    assert reason in caught.value.message
    assert caught.value.path == path


@pytest.mark.parametrize("identifier, reason", [
    ("Swap_USD_SOFR_7YY", "Period operation error: Missing period length"),
    ("Foo_USD", "Invalid value error: Identifier has fewer than 3 parts: Foo_USD"),
    ("Deposit_USD_SOFR_3M", "Invalid value error: Unknown instrument type in identifier: deposit"),
    ("Swap_USD_SOFR_5Y_Fortnightly", "Invalid value error: Invalid frequency: Fortnightly"),
])
def test_the_first_identifier_the_grammar_refuses_is_named_by_its_path(identifier, reason):
    # Among hundreds; the ones after it are not read.
    rows = [{"identifier": f"Swap_USD_SOFR_{years}Y", "mid": 0.04} for years in range(1, 301)]
    rows[217] = {"identifier": identifier, "mid": 0.04}
    rows[250] = {"identifier": "Bar", "mid": 1.0}
    with pytest.raises(rv.RavelindValueError) as caught:
        quote_store(*rows)
    error = caught.value
    assert (error.code, error.operation, error.path, error.actual) == (
        "deserialization", "QuoteStore.from_dict", "quotes[217].identifier", "str")
    prefix = f"Deserialization error: invalid quotes: Exception: quote identifier `{identifier}`: "
    assert error.message == prefix + reason


def test_empty_quote_list():
    store = quote_store()
    assert len(store) == 0 and store.identifiers() == []
    frame = store.to_dataframe()
    assert list(frame.columns) == ["identifier", "mid", "bid", "ask"]
    assert len(frame) == 0


def test_quote_dataframe_columns_rows_and_absent_levels():
    store = quote_store({"identifier": THREE_MONTHS, "ask": 0.07},
                        {"identifier": ONE_MONTH, "mid": 0.05, "bid": 0.049},
                        {"identifier": "FixedRateDeposit_EUR_ESTR_1M", "mid": 0.03})
    frame = store.to_dataframe()
    assert list(frame.columns) == ["identifier", "mid", "bid", "ask"]
    assert frame["identifier"].tolist() == ["FixedRateDeposit_EUR_ESTR_1M", ONE_MONTH, THREE_MONTHS]
    assert [str(frame[c].dtype) for c in frame.columns] == ["object", "float64", "float64", "float64"]
    assert frame["mid"].tolist()[:2] == [0.03, 0.05] and math.isnan(frame["mid"].tolist()[2])
    assert frame["bid"].isna().tolist() == [True, False, True]


# ---------------------------------------------------------------- FixingStore

def test_a_later_fixing_replaces_an_earlier_one_and_dates_come_out_ascending():
    store = rv.FixingStore()
    store.add("SOFR", "2024-06-28", 0.05)
    store.add(rv.MarketIndex.SOFR, datetime.date(2024, 6, 27), 0.04)
    store.add("SOFR", rv.Date(2024, 6, 28), 0.051)
    store.add("SOFR", "2024-06-03", 0.049)
    assert store.fixing("SOFR", "2024-06-28") == 0.051
    frame = store.to_dataframe("SOFR")
    assert list(frame.columns) == ["date", "value"]
    assert frame["date"].tolist() == ["2024-06-03", "2024-06-27", "2024-06-28"]
    assert frame["value"].tolist() == [0.049, 0.04, 0.051]
    assert str(frame["value"].dtype) == "float64"
    assert repr(store) == "FixingStore(...)"


@pytest.mark.parametrize("index, date, value, argument", [
    ("NOT_AN_INDEX", "bad date", "high", "value"),
    ("NOT_AN_INDEX", "bad date", 0.05, None),
])
def test_add_converts_value_then_index_then_date(index, date, value, argument):
    store = rv.FixingStore()
    with pytest.raises(rv.RavelindError) as caught:
        store.add(index, date, value)
    if argument:
        assert isinstance(caught.value, rv.RavelindTypeError)
        assert f"argument '{argument}'" in caught.value.message
    else:
        assert "NOT_AN_INDEX" in caught.value.message


def test_a_failed_add_leaves_no_entry_for_the_index():
    store = rv.FixingStore()
    with pytest.raises(rv.RavelindError):
        store.add("ESTR", "2024-13-01", 0.03)
    with pytest.raises(rv.RavelindError, match="Index ESTR not found in fixings data."):
        store.to_dataframe("ESTR")


@pytest.mark.parametrize("call, message", [
    (lambda s: s.fixing("ESTR", "2024-06-28"), "Not found error: Index ESTR not found in fixings data."),
    (lambda s: s.fixing("SOFR", "2024-06-01"),
     "Not found error: Fixings of index SOFR for date 2024-06-01 not found in fixings data."),
    (lambda s: s.to_dataframe("ESTR"), "Not found error: Index ESTR not found in fixings data."),
])
def test_fixing_messages(call, message):
    store = rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-28": 0.05}}})
    with pytest.raises(rv.RavelindError) as caught:
        call(store)
    assert caught.value.code == "not_found"
    assert caught.value.message == message


def test_fixing_records_are_read_with_their_path():
    store = rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-28": 0.05}, "ESTR": {"2024-06-27": 0.037}}})
    assert store.fixing("ESTR", "2024-06-27") == 0.037
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-28": "x"}}})
    assert caught.value.message.startswith("Deserialization error: invalid fixings: ")
    assert caught.value.path == "values.SOFR.2024-06-28"


@pytest.mark.parametrize("value, shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_fixing_that_is_not_finite_is_refused_when_the_store_is_built(value, shown):
    message = f"Invalid value error: Fixing of index SOFR for date 2024-06-28 must be finite, got {shown}"
    store = rv.FixingStore()
    store.add("SOFR", "2024-06-28", 0.0533)
    with pytest.raises(rv.RavelindValueError) as caught:
        store.add("SOFR", "2024-06-28", value)
    assert caught.value.message == message
    assert store.fixing("SOFR", "2024-06-28") == 0.0533
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-27": 0.0533, "2024-06-28": value}}})
    assert caught.value.message == message


def test_fixing_store_takes_no_arguments():
    with pytest.raises(rv.RavelindTypeError):
        rv.FixingStore({"values": {}})


# ---------------------------------------------------------------- FxStore

def test_inverse_and_triangulated_rates():
    store = rv.FxStore()
    store.add("EUR", "USD", 1.1)
    assert store.rate("USD", "EUR") == 1 / 1.1
    store.add(rv.Currency.USD, rv.Currency.JPY, 150.0)
    assert store.rate("EUR", "JPY") == pytest.approx(165.0, rel=1e-15)
    assert store.rate("JPY", "EUR") == pytest.approx(1 / 165.0, rel=1e-15)
    assert rv.FxStore().rate("GBP", "GBP") == 1.0
    assert repr(store) == "FxStore(...)"


def test_two_currencies_without_a_chain():
    store = rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}])
    with pytest.raises(rv.RavelindError) as caught:
        store.rate("EUR", "GBP")
    assert caught.value.code == "not_found"
    assert caught.value.message == "Not found error: No exchange rate path between EUR and GBP"


def test_a_later_record_of_the_same_pair_wins():
    store = rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1},
                                  {"base": rv.Currency.EUR, "quote": "USD", "rate": 1.2}])
    assert store.rate("EUR", "USD") == 1.2
    store.add("EUR", "USD", 1.3)
    assert store.rate("EUR", "USD") == 1.3


@pytest.mark.parametrize("rate, shown", [(0.0, "0"), (-1.0, "-1"), (math.inf, "inf"), (math.nan, "NaN")])
def test_rates_that_cannot_be_prices_are_refused(rate, shown):
    message = f"Invalid value error: FX rate EUR/USD must be finite and positive, got {shown}"
    store = rv.FxStore()
    store.add("EUR", "USD", 1.1)
    with pytest.raises(rv.RavelindValueError) as caught:
        store.add("EUR", "USD", rate)
    assert caught.value.message == message
    assert store.rate("EUR", "USD") == 1.1
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.FxStore.from_dict([{"base": "GBP", "quote": "USD", "rate": 1.3}, {"base": "EUR", "quote": "USD", "rate": rate}])
    assert caught.value.message == message


def test_add_converts_rate_then_base_then_quote():
    store = rv.FxStore()
    with pytest.raises(rv.RavelindTypeError, match="argument 'rate'"):
        store.add("XXX", "YYY", "1.1")
    with pytest.raises(rv.RavelindValueError, match="invalid Currency 'XXX'"):
        store.add("XXX", "YYY", 1.1)


def test_bad_fx_records_fail_with_their_position():
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}, {"base": "EUR", "quote": "USD"}])
    assert caught.value.message == "Deserialization error: invalid fx rates: Exception: missing field `rate`"
    assert caught.value.path == "[1]"


def test_rates_stored_while_the_tape_records_carry_no_tape_link():
    native.start_tape_recording()
    try:
        added = rv.FxStore()
        added.add("EUR", "USD", 1.1)
        added.add("USD", "JPY", 150.0)
        loaded = rv.FxStore.from_dict([{"base": "GBP", "quote": "USD", "rate": 1.3}])
        links = (native.fx_rate_links(added), native.fx_rate_links(loaded))
    finally:
        native.stop_tape_recording()
    assert links == ([False, False], [False])
    assert added.rate("EUR", "JPY") == pytest.approx(165.0, rel=1e-15)


# ---------------------------------------------------------------- tables without pandas

@pytest.mark.parametrize("table", [
    lambda: quote_store().to_dataframe(),
    lambda: rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-28": 0.05}}}).to_dataframe("SOFR"),
])
def test_store_tables_need_pandas(monkeypatch, table):
    monkeypatch.setitem(__import__("sys").modules, "pandas", None)
    with pytest.raises(rv.RavelindError) as caught:
        table()
    assert caught.value.message == "Not found error: pandas is required for DataFrame results (pip install pandas)"


# ---------------------------------------------------------------- copies taken by holders

def test_a_copy_of_a_fixing_store_and_the_store_change_apart():
    store = rv.FixingStore.from_dict({"values": {"SOFR": {"2024-06-27": 0.05}}})
    taken = native.store_copy(store)
    store.add("SOFR", "2024-06-28", 0.051)
    taken.add("ESTR", "2024-06-28", 0.037)
    assert taken.to_dataframe("SOFR")["date"].tolist() == ["2024-06-27"]
    assert store.to_dataframe("SOFR")["date"].tolist() == ["2024-06-27", "2024-06-28"]
    with pytest.raises(rv.RavelindError, match="Index ESTR not found"):
        store.fixing("ESTR", "2024-06-28")


def test_a_copy_of_an_fx_store_keeps_the_rates_it_took():
    store = rv.FxStore()
    store.add("EUR", "USD", 1.1)
    taken = native.store_copy(store)
    store.add("EUR", "USD", 1.2)
    assert (taken.rate("EUR", "USD"), store.rate("EUR", "USD")) == (1.1, 1.2)
