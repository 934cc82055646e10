"""Built-in valuation of trades, checked against values worked out by hand on
curves given directly by discount factors: which side pays which basis-swap
leg, and the fixed-income policy's preference for a product's own discount
index."""

import datetime

import pytest

import ravelind as rv
from conftest import SOFR_QUOTES

REFERENCE = "2024-01-02"


def context(rows, curves, **kwargs):
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE,
                                      "quotes": [{"identifier": i, "mid": m} for i, m in rows]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration(index, quotes=[i for i, _ in rows if index in i])
                                      for index in curves], **kwargs)


def discount_factors(currency, index, pillars):
    return [(f"DiscountFactor_{currency}_{index}_{date}", df) for date, df in pillars]


def act360(start, end):
    return (datetime.date.fromisoformat(end) - datetime.date.fromisoformat(start)).days / 360


# ---------------------------------------------------------------- the basis-swap side

# A SOFR curve with a pillar on every quarterly payment date of a 1Y swap from 2024-01-04.
SOFR_PILLARS = [("2024-04-04", 0.988), ("2024-07-04", 0.975), ("2024-10-04", 0.962), ("2025-01-04", 0.95)]


def test_a_short_basis_swap_is_the_mirror_of_the_long_one():
    # SOFR + 10bp against SOFR: the floating parts cancel, the spread is left.
    # The long side pays the pay leg, so it loses 10bp on every period.
    swap = rv.BasisSwap("BS", "2024-01-04", "2025-01-04", 1e6, "USD", "SOFR", "SOFR", pay_spread=0.001)
    starts = ["2024-01-04"] + [date for date, _ in SOFR_PILLARS[:-1]]
    spread_flows = {f"DiscountFactor_USD_SOFR_{end}": -1e6 * 0.001 * act360(start, end)
                    for start, (end, _) in zip(starts, SOFR_PILLARS)}
    long_value = sum(flow * df for flow, (_, df) in zip(spread_flows.values(), SOFR_PILLARS))
    results = {}
    with context(discount_factors("USD", "SOFR", SOFR_PILLARS), ["SOFR"]) as ctx:
        for side in ("LongReceive", "PayShort"):
            results[side] = ctx.evaluate(rv.Trade(swap, REFERENCE, side=side), ["Value", "Sensitivities", "Cashflows"])
    long, short = results["LongReceive"], results["PayShort"]
    assert long.price == pytest.approx(long_value, rel=1e-12)
    assert short.price == pytest.approx(-long_value, rel=1e-12)
    for result, sign in ((long, 1.0), (short, -1.0)):
        risk = dict(result.raw_sensitivities)
        assert risk.keys() == spread_flows.keys()
        for label, flow in spread_flows.items():
            assert risk[label] == pytest.approx(sign * flow, rel=1e-9), label
    # Every flow changes sign; its date, kind, fixing, accrual, currency and leg stay.
    long_flows, short_flows = long.cashflows, short.cashflows
    assert len(long_flows) == 2 * (2 + 4)
    assert (short_flows["amount"] == -long_flows["amount"]).all()
    kept = [c for c in long_flows.columns if c != "amount"]
    assert short_flows[kept].equals(long_flows[kept])
    coupon_terms = ["payment_date", "accrual_start", "accrual_end", "market_index", "fixing_index", "spread"]
    assert short.coupons[coupon_terms].equals(long.coupons[coupon_terms])


# ---------------------------------------------------------------- the fixed-income discount index

# The base curve, SOFR, bootstrapped; an ESTR curve quoted directly, far below it.
ESTR_PILLARS = [("2024-01-04", 0.9995), ("2024-07-04", 0.98), ("2027-01-04", 0.9)]
TWO_CURVES = list(SOFR_QUOTES) + discount_factors("EUR", "ESTR", ESTR_PILLARS)
ESTR_LABELS = {i for i, _ in discount_factors("EUR", "ESTR", ESTR_PILLARS)}


def two_curve_context(**kwargs):
    return context(TWO_CURVES, ["SOFR", "ESTR"], **kwargs)


def test_without_a_policy_a_deposit_is_discounted_on_its_own_index():
    # Both flows fall on ESTR pillars.
    deposit = rv.FixedRateDeposit("D", "2024-01-04", "2024-07-04", 1e4, 0.05, "USD", discount_index="ESTR")
    (_, df_start), (_, df_end), _ = ESTR_PILLARS
    by_hand = 1e4 * (-df_start + (1 + 0.05 * act360("2024-01-04", "2024-07-04")) * df_end)
    with two_curve_context() as ctx:
        result = ctx.evaluate(rv.Trade(deposit, REFERENCE), ["Value", "Sensitivities"])
    assert result.price == pytest.approx(by_hand, rel=1e-12)
    assert {label for label, value in result.raw_sensitivities if value != 0.0} == {
        f"DiscountFactor_EUR_ESTR_{date}" for date in ("2024-01-04", "2024-07-04")}


def test_without_a_policy_a_bond_is_discounted_on_its_own_index():
    bond = rv.FixedRateBond("B", "2024-01-04", "2027-01-04", 100.0, 0.05, "USD", discount_index="ESTR")
    trade = rv.Trade(bond, REFERENCE, pricing_anchor=rv.BondPricingAnchor.z_spread(0.001))

    def valued(policy=None):
        with two_curve_context(fixed_income_policy=policy) as ctx:
            return ctx.evaluate(trade, ["Value", "Sensitivities"])

    own = valued()
    # An explicit policy that never prefers the bond's index names the curve outright.
    on_estr = valued(rv.FixedIncomeDiscountPolicy({"USD": "ESTR"}, prefer_instrument_index=False))
    on_sofr = valued(rv.FixedIncomeDiscountPolicy({"USD": "SOFR"}, prefer_instrument_index=False))
    assert own.price == on_estr.price
    assert abs(own.price - on_sofr.price) > 1.0
    # Beside its anchor's spread ("B.ZSpread"), only ESTR quotes move the bond.
    assert {label for label, value in own.raw_sensitivities if value != 0.0 and "." not in label} == ESTR_LABELS


def test_a_deposit_on_an_index_without_a_curve_fails_naming_it(sofr):
    with sofr.context() as ctx:
        with pytest.raises(rv.RavelindError) as caught:
            ctx.evaluate(sofr.trade(sofr.deposit(discount_index="ESTR")))
    assert "ESTR" in caught.value.message
