"""The 15-quote SOFR market of the Python benchmarks, on 2024-01-02."""

import ravelind as rv

SOFR = {
    "FixedRateDeposit_USD_SOFR_1M": 0.0532, "FixedRateDeposit_USD_SOFR_3M": 0.0530,
    "FixedRateDeposit_USD_SOFR_6M": 0.0521, "Swap_USD_SOFR_1Y": 0.0496, "Swap_USD_SOFR_2Y": 0.0452,
    "Swap_USD_SOFR_3Y": 0.0425, "Swap_USD_SOFR_4Y": 0.0409, "Swap_USD_SOFR_5Y": 0.0399,
    "Swap_USD_SOFR_7Y": 0.0389, "Swap_USD_SOFR_10Y": 0.0386, "Swap_USD_SOFR_12Y": 0.0386,
    "Swap_USD_SOFR_15Y": 0.0387, "Swap_USD_SOFR_20Y": 0.0385, "Swap_USD_SOFR_25Y": 0.0375,
    "Swap_USD_SOFR_30Y": 0.0364,
}


def sofr_context():
    """A pricing context bootstrapping one SOFR curve from the quotes."""
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": i, "mid": m} for i, m in SOFR.items()]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(SOFR))])


def ten_year_swap(identifier="SOFR-10Y", rate=0.0386):
    return rv.Trade(rv.Swap(identifier, "2024-01-04", "2034-01-04", 10_000_000, rate, "USD", "SOFR",
                            fixed_leg_frequency="Annual", floating_leg_frequency="Annual"), "2024-01-02")
