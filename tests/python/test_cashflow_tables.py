"""Cashflow rows of evaluation results: the row record, the three tables, and
the conversion through the library table."""

import dataclasses
import math
import sys

import pytest

import ravelind as rv
import ravelind_testing as native

CASHFLOW_COLUMNS = ["payment_date", "type", "amount", "fixing", "accrual_period", "currency", "caplet_strike",
                    "floorlet_strike", "leg_index"]
COUPON_COLUMNS = ["accrual_start", "accrual_end", "market_index", "notional", "fixing_index", "rate", "spread",
                  "day_counter", "rate_definition", "overnight_conventions", "payoff"]
SUMMARY_COLUMNS = ["payment_date", "currency", "interest", "capital", "other", "total"]

FLOATING_DETAILS = {
    "accrual_start": "2024-03-28", "accrual_end": "2024-06-28", "market_index": "SOFR", "forward_index": "TermSOFR3m",
    "notional": -1_000_000.0, "spread": 0.005, "day_counter": "Actual360",
    "rate_definition": {"day_counter": "Actual360", "compounding": "Simple", "frequency": "Annual"},
    "overnight_conventions": {"averaging": "Compound", "lookback_days": 2, "lockout_days": 0,
                              "observation_shift": False, "compound_spread_daily": False},
    "payoff": {"Max": ["Index", {"Const": 0.0}]},
}


def row(**fields):
    base = {"payment_date": "2024-06-28", "type": "FixedRateCoupon", "amount": 10.0, "currency": "USD"}
    base.update(fields)
    return {k: v for k, v in base.items() if v is not ...}


def records(frame):
    """The rows as dicts, with pandas' NaN for a missing float shown as None."""
    return [{k: (None if isinstance(v, float) and math.isnan(v) else v) for k, v in r.items()}
            for r in frame.to_dict("records")]


def with_rows(*rows):
    return rv.EvaluationResults("2024-06-28", "X", cashflows=list(rows))


def only_row(result):
    frame = result.cashflows
    assert len(frame) == 1
    return frame.iloc[0].to_dict()


@pytest.mark.parametrize("record, expected", [
    ({"payment_date": "2024-06-28", "cashflow_type": "Interest", "amount": 1.5, "currency": "EUR"},
     {"type": "Interest", "amount": 1.5, "fixing": None, "accrual_period": 0.0, "caplet_strike": None,
      "floorlet_strike": None, "leg_index": 0}),
    (row(note="ignored", Type="ignored too"), {"type": "FixedRateCoupon"}),
    (row(fixing=0.05, accrual_period=0.25, caplet_strike=0.06, floorlet_strike=0.01, leg_index=3),
     {"fixing": 0.05, "accrual_period": 0.25, "caplet_strike": 0.06, "floorlet_strike": 0.01, "leg_index": 3}),
    (row(fixing=None, coupon_details=None), {"fixing": None}),
    (row(payment_date=rv.Date(2024, 7, 1), currency=rv.Currency.GBP), {"payment_date": "2024-07-01", "currency": "GBP"}),
    (row(payment_date="2024/06/28", currency="usd"), {"payment_date": "2024/06/28", "currency": "usd"}),
])
def test_row_records_and_their_defaults(record, expected):
    shown = only_row(with_rows(record))
    for key, value in expected.items():
        assert shown[key] == value, key


def test_a_dataclass_row_is_read_by_its_field_names():
    @dataclasses.dataclass
    class Flow:
        payment_date: str
        cashflow_type: str
        amount: float
        currency: str

    assert only_row(with_rows(Flow("2024-06-28", "Capital", 100.0, "USD")))["type"] == "Capital"


def test_a_row_without_a_description_has_none_in_every_coupon_column():
    frame = with_rows(row()).coupons
    assert all(frame.iloc[0][c] is None for c in COUPON_COLUMNS)


@pytest.mark.parametrize("record, reason, path", [
    (row(cashflow_type="Interest"), "duplicate field `type`", "[0]"),
    ({"type": "Interest", "currency": "USD"}, "missing field `payment_date`", "[0]"),
    ({"payment_date": "2024-06-28", "amount": 1.0, "currency": "USD"}, "missing field `type`", "[0]"),
    ({"payment_date": "2024-06-28", "type": "Interest", "currency": "USD"}, "missing field `amount`", "[0]"),
    ({"payment_date": "2024-06-28", "type": "Interest", "amount": 1.0}, "missing field `currency`", "[0]"),
    (row(amount="ten"), "TypeError", "[0].amount"),
    (row(leg_index=-1), "", "[0].leg_index"),
    (row(coupon_details={"accrual_start": "2024-01-01"}), "missing field `accrual_end`", "[0].coupon_details"),
])
def test_bad_row_records(record, reason, path):
    with pytest.raises(rv.RavelindValueError) as caught:
        with_rows(row(), record)
    error = caught.value
    assert error.code == "deserialization"
    assert error.message.startswith("Deserialization error: invalid cashflows: ")
    assert reason in error.message
    assert error.path == path.replace("[0]", "[1]")
    assert error.operation == "EvaluationResults"


def test_cashflows_columns_values_and_dtypes():
    frame = with_rows(row(fixing=0.05, caplet_strike=0.06), row(type="Redemption", amount=100.0, leg_index=1)).cashflows
    assert list(frame.columns) == CASHFLOW_COLUMNS
    assert frame["type"].tolist() == ["FixedRateCoupon", "Redemption"]
    assert frame["fixing"].tolist()[0] == 0.05 and frame["fixing"].isna().tolist() == [False, True]
    assert frame["leg_index"].tolist() == [0, 1]
    assert {c: str(frame[c].dtype) for c in ("amount", "accrual_period", "leg_index", "payment_date")} == {
        "amount": "float64", "accrual_period": "float64", "leg_index": "int64", "payment_date": "object"}


def test_rows_keep_their_order():
    dates = ["2025-01-01", "2024-01-01", "2024-06-01"]
    assert with_rows(*(row(payment_date=d) for d in dates)).cashflows["payment_date"].tolist() == dates


def test_coupon_columns_follow_the_cashflow_columns():
    frame = with_rows(row(type="FloatingRateCoupon", coupon_details=FLOATING_DETAILS), row(type="Redemption")).coupons
    assert list(frame.columns) == CASHFLOW_COLUMNS + COUPON_COLUMNS
    first, second = records(frame)
    assert {k: first[k] for k in COUPON_COLUMNS} == {
        "accrual_start": "2024-03-28",
        "accrual_end": "2024-06-28",
        "market_index": "SOFR",
        "notional": -1_000_000.0,
        "fixing_index": "TermSOFR3m",
        "rate": None,
        "spread": 0.005,
        "day_counter": "Actual360",
        "rate_definition": "RateDefinition { day_counter: Actual360, compounding: Simple, frequency: Annual }",
        "overnight_conventions": "OvernightCouponConventions { averaging: Compound, lookback_days: 2, "
                                 "lockout_days: 0, observation_shift: false, compound_spread_daily: false }",
        "payoff": "Max(Index, Const(0.0))",
    }
    assert all(second[c] is None for c in COUPON_COLUMNS)
    filled = with_rows(row(coupon_details=FLOATING_DETAILS)).coupons
    assert [str(filled[c].dtype) for c in ("accrual_start", "notional", "spread", "leg_index")] == [
        "object", "float64", "float64", "int64"]


def test_fixing_index_falls_back_to_the_market_index_then_none():
    details = {"accrual_start": "2024-01-01", "accrual_end": "2024-07-01", "notional": 100.0, "rate": 0.04,
               "day_counter": "Thirty360"}
    frame = with_rows(row(coupon_details={**details, "market_index": "ESTR"}), row(coupon_details=details)).coupons
    assert frame["fixing_index"].tolist() == ["ESTR", None]
    assert frame["market_index"].tolist() == ["ESTR", None]
    assert frame["rate"].tolist() == [0.04, 0.04]
    assert frame["day_counter"].tolist() == ["Thirty360", "Thirty360"]


def test_an_empty_row_list_gives_the_columns_and_no_rows():
    r = with_rows()
    assert list(r.cashflows.columns) == CASHFLOW_COLUMNS and len(r.cashflows) == 0
    assert list(r.coupons.columns) == CASHFLOW_COLUMNS + COUPON_COLUMNS and len(r.coupons) == 0
    assert list(r.cashflow_summary.columns) == SUMMARY_COLUMNS and len(r.cashflow_summary) == 0
    assert "cashflows=true" in repr(r)


def test_summary_groups_by_date_then_currency_and_splits_by_kind():
    r = with_rows(
        row(payment_date="2024-12-31", currency="USD", type="Interest", amount=10.0),
        row(payment_date="2024-12-31", currency="EUR", type="Redemption", amount=100.0),
        row(payment_date="2024-12-31", currency="USD", type="interest", amount=1.0),
        row(payment_date="2024-12-31", currency="USD", type="Capital", amount=-50.0),
        row(payment_date="2024-06-30", currency="USD", type="FloatingRateCoupon", amount=2.0),
    )
    frame = r.cashflow_summary
    assert list(frame.columns) == SUMMARY_COLUMNS
    assert frame[["payment_date", "currency"]].values.tolist() == [
        ["2024-06-30", "USD"], ["2024-12-31", "EUR"], ["2024-12-31", "USD"]]
    assert frame[["interest", "capital", "other", "total"]].values.tolist() == [
        [2.0, 0.0, 0.0, 2.0], [0.0, 100.0, 0.0, 100.0], [10.0, -50.0, 1.0, -39.0]]
    assert all(str(frame[c].dtype) == "float64" for c in SUMMARY_COLUMNS[2:])


@pytest.mark.parametrize("record, code, message", [
    (row(payment_date="2024/06/28"), "date_parsing", "Date parsing error"),
    (row(currency="usd"), "invalid_value", "Invalid value error: Invalid currency: usd"),
    (row(amount=math.inf), "invalid_value", "Invalid value error: Nonfinite aggregation result"),
])
def test_summary_failures_while_the_table_still_shows_the_row(record, code, message):
    r = with_rows(row(), record)
    assert len(r.cashflows) == 2
    with pytest.raises(rv.RavelindError) as caught:
        r.cashflow_summary
    assert caught.value.code == code
    assert caught.value.message.startswith(message)
    assert caught.value.operation is None


def test_rows_pairs_and_measures_come_back_from_the_library_form():
    r = rv.EvaluationResults("2024-06-28", "X", price=3.0, sensitivities=[("B", 1.0), ("B", 2.0)], cashflows=[
        row(type="FloatingRateCoupon", fixing=0.05, accrual_period=0.25, caplet_strike=0.07, leg_index=2,
            coupon_details=FLOATING_DETAILS),
        row(type="Some other kind", currency=" EUR "),
        row(type="Redemption", amount=100.0),
    ])
    back = native.results_via_library(r)
    assert back.price == 3.0 and back.raw_sensitivities == [("B", 1.0), ("B", 2.0)]
    expected = records(r.coupons)
    expected[1]["currency"] = "EUR"
    assert records(back.coupons) == expected


def test_a_row_that_does_not_convert_fails_the_library_form():
    with pytest.raises(rv.RavelindValueError, match="Invalid currency: XXX"):
        native.results_via_library(with_rows(row(), row(currency="XXX")))


@pytest.mark.parametrize("name", ["cashflows", "coupons", "cashflow_summary", "sensitivities"])
def test_tables_need_pandas(monkeypatch, name):
    r = rv.EvaluationResults("2024-06-28", "X", sensitivities={}, cashflows=[row()])
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(rv.RavelindError) as caught:
        getattr(r, name)
    assert caught.value.code == "not_found"
    assert caught.value.message == "Not found error: pandas is required for DataFrame results (pip install pandas)"
