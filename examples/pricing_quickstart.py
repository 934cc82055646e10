"""Pricing with ravelind: a SOFR curve from quotes, three trades, prices, risk, cashflows and a scenario."""

import ravelind as rv

# Market data on 2024-01-02: SOFR deposits and swaps, one SOFR fixing, one FX spot.
sofr_quotes = {
    "FixedRateDeposit_USD_SOFR_1M": 0.0532, "FixedRateDeposit_USD_SOFR_3M": 0.0530,
    "FixedRateDeposit_USD_SOFR_6M": 0.0521, "Swap_USD_SOFR_1Y": 0.0496, "Swap_USD_SOFR_2Y": 0.0452,
    "Swap_USD_SOFR_3Y": 0.0425, "Swap_USD_SOFR_4Y": 0.0409, "Swap_USD_SOFR_5Y": 0.0399,
    "Swap_USD_SOFR_7Y": 0.0389, "Swap_USD_SOFR_10Y": 0.0386, "Swap_USD_SOFR_12Y": 0.0386,
    "Swap_USD_SOFR_15Y": 0.0387, "Swap_USD_SOFR_20Y": 0.0385, "Swap_USD_SOFR_25Y": 0.0375,
    "Swap_USD_SOFR_30Y": 0.0364,
}
quotes = rv.QuoteStore.from_dict({
    "reference_date": "2024-01-02",
    "quotes": [{"identifier": identifier, "mid": mid} for identifier, mid in sofr_quotes.items()],
})
fixings = rv.FixingStore()
fixings.add("SOFR", "2023-12-29", 0.0538)
fx = rv.FxStore()
fx.add("EUR", "USD", 1.1040)

curves = [rv.CurveConfiguration("SOFR", quotes=list(sofr_quotes))]
context = rv.PricingContext(quotes, curves, fixings=fixings, fx=fx,
                            csa_policy=rv.SingleCurveCSADiscountPolicy("USD", "SOFR"))
print(context, "on", context.reference_date, "| quote level:", context.quote_level)

swap = rv.Swap("SOFR-5Y", "2024-01-04", "2029-01-04", 10_000_000, 0.0375, "USD", "SOFR",
               fixed_leg_frequency="Annual", floating_leg_frequency="Annual")
deposit = rv.FixedRateDeposit("DEP-6M", "2024-01-04", "2024-07-05", 5_000_000, 0.0525, "USD")
# A 3-year 4.5% bond on the library's default bond conventions: semiannual coupons accruing Actual360, Simple,
# on unadjusted dates (one is paid on Independence Day, 4 July 2024). It is no Treasury, which accrues on the
# ICMA basis the library does not have (docs/products.md).
bond = rv.FixedRateBond("BOND-3Y", "2024-01-04", "2027-01-04", 100.0, 0.045, "USD")
trades = [
    rv.Trade(swap, "2024-01-02", side="receive"),
    rv.Trade(deposit, "2024-01-02"),
    rv.Trade(bond, "2024-01-02", pricing_anchor=rv.BondPricingAnchor.clean_price(99.25)),
]

with context:
    for trade in trades:
        results = context.evaluate(trade, ["Value", "Sensitivities", "Cashflows"])
        print(f"\n{results.identifier}: value {results.price:,.2f}")
        risk = results.sensitivities
        print("largest quote sensitivities (per unit of quote):")
        print(risk.reindex(risk["value"].abs().sort_values(ascending=False).index).head(4).to_string(index=False))
        print("first cashflows:")
        print(results.cashflows[["payment_date", "type", "amount", "currency"]].head(4).to_string(index=False))

    # What if the 5Y swap quote rises by one basis point? The base market stays as it was.
    base = context.evaluate(trades[0]).price
    with rv.Scenario([rv.Shock("Swap_USD_SOFR_5Y", 0.0001, rv.ScenarioType.Absolute)]):
        shocked = context.evaluate(trades[0]).price
    print(f"\n{swap.identifier} base {base:,.2f} | 5Y +1bp {shocked:,.2f} | change {shocked - base:,.2f}")
    print(f"{swap.identifier} after the scenario block: {context.evaluate(trades[0]).price:,.2f}")
