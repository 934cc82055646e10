"""EUR caps, caplets, swaptions and credit default swaps under a USD collateral
agreement: each is discounted on the EUR curve collateralised in USD and
converted at the EUR/USD spot, so its value is its value under a EUR agreement
on the same curves times the spot, and its risks to that curve and to the
spot are the central differences of its value."""

import pytest

import ravelind as rv

REFERENCE = "2025-01-15"
SPOT = 1.1
COLLATERAL = rv.MarketIndex.collateral("EUR", "USD")
DATES = ["2025-07-15", "2026-01-15", "2027-01-15", "2030-01-15", "2035-01-15"]
SOFR = {f"DiscountFactor_USD_SOFR_{d}": f for d, f in zip(DATES, (0.98, 0.96, 0.92, 0.81, 0.66))}
EURIBOR = {f"DiscountFactor_EUR_EURIBOR3m_{d}": f for d, f in zip(DATES, (0.985, 0.969, 0.938, 0.857, 0.738))}
EUR_COLLATERAL = {f"DiscountFactor_EUR_Collateral(EUR/USD)_{d}": f
                  for d, f in zip(DATES, (0.988, 0.975, 0.949, 0.874, 0.761))}
CAPLET_VOLS = {f"CapletFloorlet_EUR_EURIBOR3m_3M_{e}_Absolute_{k}_Straddle_Black": v
               for (e, k), v in zip([(e, k) for e in ("1D", "5Y") for k in ("0.01", "0.04")], (0.32, 0.27, 0.29, 0.25))}
CDS = {"Cds_ACME_EUR_1Y": 0.007, "Cds_ACME_EUR_3Y": 0.01, "Cds_ACME_EUR_5Y": 0.0125}
QUOTES = SOFR | EURIBOR | EUR_COLLATERAL | CAPLET_VOLS | CDS
HULL_WHITE = rv.PricerConfiguration.from_dict({
    "instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
    "models": [{"market_index": "EURIBOR3m",
                "model": {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]})


def context(base="USD", shift=None, spot=SPOT):
    shift = shift or {}
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m + shift.get(i, 0.0)} for i, m in QUOTES.items()]})
    curves = [rv.CurveConfiguration("SOFR", quotes=list(SOFR)),
              rv.CurveConfiguration("EURIBOR3m", quotes=list(EURIBOR)),
              rv.CurveConfiguration(COLLATERAL, quotes=list(EUR_COLLATERAL))]
    surfaces = [rv.VolatilitySurfaceConfiguration.from_dict({"market_index": "EURIBOR3m",
                                                             "quotes": list(CAPLET_VOLS)})]
    credit = rv.CreditCurveConfiguration.from_dict({"market_index": {"Credit": "ACME"}, "currency": "EUR",
                                                    "discount_index": "EURIBOR3m", "recovery": 0.4,
                                                    "quotes": list(CDS)})
    # Under a EUR agreement EUR flows are discounted on the same collateral curve.
    policy = (rv.SingleCurveCSADiscountPolicy("EUR", COLLATERAL) if base == "EUR"
              else rv.SingleCurveCSADiscountPolicy("USD", "SOFR"))
    return rv.PricingContext(quotes, curves, fx=rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": spot}]),
                             volatility_surfaces=surfaces, credit_curves=[credit], pricer_configurations=[HULL_WHITE],
                             csa_policy=policy)


PRODUCTS = {
    "cap": rv.CapFloor("CAP", "2025-04-15", "2027-04-15", 0.025, 1e6, "EUR", "EURIBOR3m", "Cap"),
    "caplet": rv.CapletFloorlet("CL", "2026-01-15", "2026-01-15", "2026-04-15", "2026-04-15", 0.03, "EUR",
                                "EURIBOR3m", "Caplet"),
    "swaption": rv.EuropeanSwaption("SW", "2026-01-15", "2031-01-15", 0.03, 1e6, "EUR", "EURIBOR3m"),
    "cds": rv.CreditDefaultSwap("C5", REFERENCE, "2030-01-15", 0.011, "EUR", {"Credit": "ACME"}, "EURIBOR3m"),
}


def trade(name):
    return rv.Trade(PRODUCTS[name], REFERENCE, notional=1e6 if name in ("caplet", "cds") else None)


def value(name, **market):
    with context(**market) as c:
        return c.evaluate(trade(name)).price


@pytest.mark.parametrize("name", PRODUCTS)
def test_under_usd_collateral_a_eur_trade_is_its_eur_value_at_the_spot(name):
    with context("EUR") as c:
        in_eur = c.evaluate(trade(name)).price
    with context("USD") as c:
        results = c.evaluate(trade(name), ["Value", "Sensitivities"])
    assert in_eur != 0.0
    assert results.price == pytest.approx(in_eur * SPOT, rel=1e-12)
    risks = dict(results.raw_sensitivities)
    # V_USD = V_EUR x S.
    assert risks["EUR/USD"] == pytest.approx(in_eur, rel=1e-12)
    step = 1e-6
    spot_difference = (value(name, spot=SPOT + step) - value(name, spot=SPOT - step)) / (2 * step)
    assert risks["EUR/USD"] == pytest.approx(spot_difference, rel=1e-7)
    collateral = {label: risk for label, risk in risks.items() if label in EUR_COLLATERAL}
    assert any(abs(risk) > 100.0 for risk in collateral.values())
    with context("USD") as c:
        for label, risk in collateral.items():
            prices = []
            for s in (step, -step):
                with rv.Scenario([rv.Shock(label, s, rv.ScenarioType.Absolute)]):
                    prices.append(c.evaluate(trade(name)).price)
            assert risk == pytest.approx((prices[0] - prices[1]) / (2 * step), rel=1e-6, abs=1e-3), label
