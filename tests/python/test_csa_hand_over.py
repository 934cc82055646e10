"""The CSA policy handed to swaptions and credit default swaps decides their
discount curve when their own index is another: a USD swaption on TermSOFR3m
forwards on TermSOFR3m and is discounted on SOFR, the collateral curve; a USD
CDS naming TermSOFR3m as its discount index is discounted on SOFR."""

import math

import pytest

import ravelind as rv
import ravelind_testing as native

REFERENCE = "2025-01-15"
DATES = ["2025-07-15", "2026-01-15", "2027-01-15", "2030-01-15", "2033-01-15"]
SOFR = {f"DiscountFactor_USD_SOFR_{d}": f for d, f in zip(DATES, (0.979, 0.959, 0.921, 0.818, 0.725))}
TERM = {f"DiscountFactor_USD_TermSOFR3m_{d}": f for d, f in zip(DATES, (0.976, 0.952, 0.909, 0.795, 0.693))}
CDS = {"Cds_ACME_USD_1Y": 0.007, "Cds_ACME_USD_3Y": 0.01, "Cds_ACME_USD_5Y": 0.0125}
ALPHA, SIGMA = 0.05, 0.01
HULL_WHITE = rv.PricerConfiguration.from_dict({
    "instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
    "models": [{"market_index": "TermSOFR3m",
                "model": {"HullWhite": {"alpha": ALPHA, "parameter_source": {"Fixed": {"sigma": SIGMA}}}}}]})


def context():
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m} for i, m in (SOFR | TERM | CDS).items()]})
    # The name's survival curve is stripped on the collateral curve.
    credit = rv.CreditCurveConfiguration.from_dict({"market_index": {"Credit": "ACME"}, "currency": "USD",
                                                    "discount_index": "SOFR", "recovery": 0.4, "quotes": list(CDS)})
    # Curves that measure time in Actual365 days, so that the model's times
    # fall on dates the curve views answer.
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(SOFR), day_counter="Actual365"),
                                      rv.CurveConfiguration("TermSOFR3m", quotes=list(TERM), day_counter="Actual365")],
                             credit_curves=[credit], pricer_configurations=[HULL_WHITE])


def normal(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def years(day_counter, start, end):
    days = rv.Date.parse(str(end)) - rv.Date.parse(str(start))
    return days / {rv.DayCounter.Actual360: 360.0, rv.DayCounter.Actual365: 365.0}[day_counter]


def jamshidian_payer(swaption, forwarding, discounting, notional):
    """Hull-White payer swaption by Jamshidian's decomposition, written out: the
    fixed leg as a coupon bond repaying par with its last coupon, one put per
    coupon on a zero-coupon bond struck at the bond's price at the critical
    short rate; each put rescaled from the forwarding curve onto the
    discounting curve at its payment date."""
    strike, expiry = swaption.strike, swaption.expiry_date
    fixed = native.build_trade_dual(swaption)["legs"][0]["cashflows"]
    coupons = [c for c in fixed if c["kind"] == "FixedRateCoupon"]
    counter, reference = forwarding.day_counter, forwarding.reference_date
    assert counter is rv.DayCounter.Actual365
    te = years(counter, reference, expiry)
    variance = SIGMA ** 2 * (1.0 - math.exp(-2.0 * ALPHA * te)) / (2.0 * ALPHA)
    pe = forwarding.discount_factor(expiry)
    # The instantaneous forward at expiry over one day.
    rate_at_expiry = -math.log(forwarding.discount_factor(rv.Date.parse(str(expiry)) + 1) / pe) * 365.0
    terms = []
    for i, c in enumerate(coupons):
        coupon_counter = getattr(rv.DayCounter, c["rate_definition"]["day_counter"])
        q = strike * years(coupon_counter, c["accrual_start"], c["accrual_end"]) + (i == len(coupons) - 1)
        ti = years(counter, reference, c["payment_date"])
        b = (1.0 - math.exp(-ALPHA * (ti - te))) / ALPHA
        a = forwarding.discount_factor(c["payment_date"]) / pe * math.exp(b * rate_at_expiry - b * b * variance / 2.0)
        terms.append((q, b, a, c["payment_date"]))

    def bond(r):
        return sum(q * a * math.exp(-b * r) for q, b, a, _ in terms)

    low, high = -1.0, 1.0
    for _ in range(200):
        middle = 0.5 * (low + high)
        low, high = (middle, high) if bond(middle) > 1.0 else (low, middle)
    critical = 0.5 * (low + high)
    de = forwarding.discount_factor(expiry)
    total = 0.0
    for q, b, a, paid in terms:
        dp = forwarding.discount_factor(paid)
        struck = a * math.exp(-b * critical) * de
        width = b * math.sqrt(variance)
        d1 = (math.log(dp / struck) + width * width / 2.0) / width
        put = struck * normal(-(d1 - width)) - dp * normal(-d1)
        total += q * put * discounting.discount_factor(paid) / dp
    return notional * total


def test_a_swaption_forwards_on_its_index_and_is_discounted_on_the_collateral_curve():
    swaption = rv.EuropeanSwaption("SW", "2026-01-15", "2031-01-15", 0.035, 1e6, "USD", "TermSOFR3m",
                                   swaption_type="Payer")
    with context() as c:
        price = c.evaluate(rv.Trade(swaption, REFERENCE)).price
        term, sofr = c.curve("TermSOFR3m"), c.curve("SOFR")
        on_sofr = jamshidian_payer(swaption, term, sofr, 1e6)
        on_its_index = jamshidian_payer(swaption, term, term, 1e6)
    # The fixture tells the two discount curves apart.
    assert abs(on_sofr - on_its_index) > 1e-3 * on_sofr
    assert price == pytest.approx(on_sofr, rel=1e-10)


def cds(discount_index, spread=0.0125):
    product = rv.CreditDefaultSwap("C5", REFERENCE, "2030-01-15", spread, "USD", {"Credit": "ACME"}, discount_index)
    return rv.Trade(product, REFERENCE, notional=1e7)


def test_a_cds_is_discounted_on_the_collateral_curve_its_survival_was_stripped_on():
    # The quoted five-year swap discounted as it was stripped is at par,
    # whatever its own discount index says.
    with context() as c:
        results = c.evaluate(cds("TermSOFR3m"), ["Value", rv.Request.FairRate(0)])
        off_par = c.evaluate(cds("TermSOFR3m", 0.015)).price
        named_sofr = c.evaluate(cds("SOFR", 0.015)).price
    assert abs(results.price) < 1e-6 * 1e7
    assert results.fair_rate == pytest.approx(0.0125, abs=1e-10)
    assert off_par == pytest.approx(named_sofr, rel=1e-12)
