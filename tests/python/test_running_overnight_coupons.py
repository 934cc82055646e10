"""A floating coupon on an overnight index whose accrual started before the
evaluation date pays the compounded rate of its period: the stored daily
fixings up to the evaluation date and the curve's forward after it, not one
day's fixing for the whole period. Written out by hand here for a seasoned
SOFR swap, its XVA exposure today and a seasoned SOFR loan; a coupon on a
term index keeps the fixing of its accrual start."""

import math

import pytest

import ravelind as rv
import ravelind_testing as native
from conftest import SOFR_QUOTES, SofrMarket

REFERENCE = "2024-01-02"
SOFR_DAYS = rv.Calendar("UnitedStates(Sofr)")
# Directly quoted, for the term-index swap.
TERM = {f"DiscountFactor_USD_TermSOFR3m_{d}": f for d, f in (
    ("2024-07-02", 0.973), ("2025-01-02", 0.948), ("2027-01-04", 0.86), ("2030-01-02", 0.75))}


def sofr_fixing(day):
    """A stored daily rate that moves from day to day."""
    return 0.05 + 0.004 * math.sin((day - rv.Date.parse("2022-01-01")) / 17.0)


def fixings(missing=None):
    store = rv.FixingStore.from_dict({"values": {}})
    for day in SOFR_DAYS.business_day_list("2022-06-15", "2024-01-01"):
        if str(day) != missing:
            store.add("SOFR", day, sofr_fixing(day))
    store.add("TermSOFR3m", "2023-09-15", 0.0553)
    return store


def context(**kwargs):
    rows = [{"identifier": i, "mid": m} for i, m in SOFR_QUOTES + list(TERM.items())]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    curves = [SofrMarket(rv).curve(), rv.CurveConfiguration("TermSOFR3m", quotes=list(TERM))]
    kwargs.setdefault("fixings", fixings())
    return rv.PricingContext(quotes, curves, **kwargs)


def compounded(start, end, curve):
    """The period's rate, Actual360: each stored fixing before the evaluation
    date over its business day, then the curve's growth to the period's end."""
    start, end, today = rv.Date.parse(str(start)), rv.Date.parse(str(end)), rv.Date.parse(REFERENCE)
    stop = min(end, today)
    days = [d for d in SOFR_DAYS.business_day_list(start, stop) if d < stop]
    growth = 1.0
    for day, following in zip(days, days[1:] + [stop]):
        growth *= 1.0 + sofr_fixing(day) * (following - day) / 360.0
    if end > today:
        growth *= curve.discount_factor(today) / curve.discount_factor(end)
    return (growth - 1.0) / ((end - start) / 360.0)


# Three years from June 2022 on SOFR: annual coupons, the first paid, the second running.
SWAP = rv.Swap("S3", "2022-06-15", "2025-06-16", 1e6, 0.035, "USD", "SOFR")


def coupons(product):
    """(side sign, kind, accrual start, accrual end, payment date, day counter) of every coupon."""
    out = []
    for leg in native.build_trade_dual(product)["legs"]:
        sign = 1.0 if leg["side"] == "LongReceive" else -1.0
        for c in leg["cashflows"]:
            if c["kind"] in ("FixedRateCoupon", "FloatingRateCoupon"):
                counter = c["rate_definition"]["day_counter"] if c["kind"] == "FixedRateCoupon" else c["day_counter"]
                out.append((sign, c["kind"], c["accrual_start"], c["accrual_end"], c["payment_date"], counter))
    return out


def test_a_seasoned_sofr_swap_is_worth_its_coupons_with_the_running_one_compounded():
    with context() as c:
        results = c.evaluate(rv.Trade(SWAP, REFERENCE), ["Value", "Cashflows"])
        sofr = c.curve("SOFR")
        value = 0.0
        for sign, kind, start, end, paid, counter in coupons(SWAP):
            assert counter == "Actual360"
            if rv.Date.parse(paid) < rv.Date.parse(REFERENCE):
                continue
            tau = (rv.Date.parse(end) - rv.Date.parse(start)) / 360.0
            if kind == "FixedRateCoupon":
                rate = 0.035
            elif rv.Date.parse(start) < rv.Date.parse(REFERENCE):
                rate = compounded(start, end, sofr)
            else:
                rate = sofr.forward_rate(start, end)
            value += sign * 1e6 * tau * rate * sofr.discount_factor(paid)
    assert results.price == pytest.approx(value, abs=1e-10 * 1e6)
    # The table shows the compounded rate of the paid coupon and of the running one.
    table = results.cashflows
    floating = table[table["type"] == "FloatingRateCoupon"].sort_values("payment_date")
    periods = [(start, end) for _, kind, start, end, _, _ in coupons(SWAP) if kind == "FloatingRateCoupon"]
    for (start, end), fixing in list(zip(periods, floating["fixing"]))[:2]:
        assert fixing == pytest.approx(compounded(start, end, sofr), rel=1e-12), start


def test_the_swaps_value_is_its_xva_exposure_today():
    config = rv.XvaConfig.from_dict({"model_configs": [{"market_index": "SOFR", "lambda": 0.03,
                                                        "parameter_source": {"Fixed": {"sigma": 0.0}}}],
                                     "n_paths": 4, "seed": 7, "frequency": "Quarterly"})
    for side in ("LongReceive", "PayShort"):
        trade = rv.Trade(SWAP, REFERENCE, side)
        with context() as c:
            price = c.evaluate(trade).price
            result = c.run_xva(config, [rv.NettingSet("A", [trade], rv.CsaTerms("SOFR", "USD", 0.01, 0.4))])
        assert result.exposures[0].to_dataframe()["ee"][0] == pytest.approx(price, rel=1e-9), side


def test_a_coupon_on_a_term_index_keeps_the_fixing_of_its_accrual_start():
    swap = rv.Swap("T3", "2023-09-15", "2026-09-15", 1e6, 0.05, "USD", "TermSOFR3m")
    with context() as c:
        table = c.evaluate(rv.Trade(swap, REFERENCE), ["Cashflows"]).cashflows
    # Semiannual coupons: the running one accrues from 15 September.
    running = table[(table["type"] == "FloatingRateCoupon") & (table["payment_date"] == "2024-03-15")]
    assert running["fixing"].tolist() == [0.0553]


def test_a_missing_daily_fixing_of_the_running_coupon_is_named():
    # The running coupon accrues from 15 December.
    with pytest.raises(rv.RavelindError) as caught:
        with context(fixings=fixings(missing="2023-12-20")) as c:
            c.evaluate(rv.Trade(SWAP, REFERENCE))
    assert caught.value.code == "not_found"
    assert caught.value.message == "Not found error: Fixings of index SOFR for date 2023-12-20 not found in fixings data."


def test_a_seasoned_sofr_loan_compounds_its_running_coupon():
    loan = rv.Loan("L", "2023-10-16", "2026-10-16", 1e6, [{"Floating": {"index": "SOFR", "spread": 0.01}}], "USD",
                   repayment="Bullet", payment_frequency="Quarterly")
    with context() as c:
        table = c.evaluate(rv.Trade(loan, REFERENCE), ["Cashflows"]).cashflows
        sofr = c.curve("SOFR")
    coupons_paid_later = table[(table["type"] == "FloatingRateCoupon") & (table["leg_index"] == 0)]
    running = coupons_paid_later.sort_values("payment_date").iloc[0]
    assert running["payment_date"] == "2024-01-16"
    assert running["fixing"] == pytest.approx(compounded("2023-10-16", "2024-01-16", sofr), rel=1e-12)
