"""Cross-currency swaps valued end to end under a USD collateral agreement: SOFR
from OIS quotes, EUR collateralised in USD from cross-currency quotes at a
EUR/USD spot of 1.1, and a EUR curve: deposits under float/float quotes, OIS
discounted on the collateral curve under fix/float quotes. A USD leg on SOFR
discounted on SOFR is worth nothing, whatever its notional; the float/float
quotes on TermSOFR3m make the quotes' notionals at the spot count."""

import pytest

import ravelind as rv

REFERENCE = "2025-01-10"
SPOT = 1.1
N = 1e7
TENORS = {"1Y": "2026-01-10", "2Y": "2027-01-10", "3Y": "2028-01-10", "5Y": "2030-01-10"}
COLLATERAL = rv.MarketIndex.collateral("EUR", "USD")

SOFR = {f"OIS_USD_SOFR_{t}": r for t, r in zip(TENORS, (0.043, 0.041, 0.0398, 0.039))}
ESTR_DEPOSITS = {f"FixedRateDeposit_EUR_ESTR_{t}": r for t, r in zip(TENORS, (0.0255, 0.0249, 0.0246, 0.0244))}
ESTR_OIS = {f"OIS_EUR_ESTR_{t}": r for t, r in zip(TENORS, (0.0255, 0.0248, 0.0243, 0.0238))}
FLOAT_FLOAT = {f"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_{t}": s
               for t, s in zip(TENORS, (-0.0011, -0.0013, -0.0015, -0.0017))}
FIX_FLOAT = {f"FixFloatCrossCurrencySwap_EUR_SOFR_USD_{t}": r for t, r in zip(TENORS, (0.0262, 0.0255, 0.025, 0.0246))}
TERM = {f"Swap_USD_TermSOFR3m_{t}": r for t, r in zip(TENORS, (0.0445, 0.0432, 0.0424, 0.0415))}
FLOAT_TERM = {f"FloatFloatCrossCurrencySwap_EUR_ESTR_TermSOFR3m_USD_{t}": s
              for t, s in zip(TENORS, (-0.0011, -0.0013, -0.0015, -0.0017))}

# The quote sets: the EUR curve's quotes, the collateral curve's and the USD index of their USD legs.
MARKETS = {"float/float": (ESTR_DEPOSITS, FLOAT_FLOAT, "SOFR"), "fix/float": (ESTR_OIS, FIX_FLOAT, "SOFR"),
           "float/float on TermSOFR3m": (ESTR_DEPOSITS, FLOAT_TERM, "TermSOFR3m")}


def context(market, spot=SPOT, inverted=False):
    eur, basis, usd = MARKETS[market]
    term = TERM if usd == "TermSOFR3m" else {}
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m} for i, m in (SOFR | term | eur | basis).items()]})
    curves = [rv.CurveConfiguration("SOFR", quotes=list(SOFR)), rv.CurveConfiguration("ESTR", quotes=list(eur)),
              rv.CurveConfiguration(COLLATERAL, quotes=list(basis))]
    if term:
        curves.append(rv.CurveConfiguration("TermSOFR3m", quotes=list(term)))
    stored = {"base": "USD", "quote": "EUR", "rate": 1 / spot} if inverted else {"base": "EUR", "quote": "USD",
                                                                                 "rate": spot}
    return rv.PricingContext(quotes, curves, fx=rv.FxStore.from_dict([stored]))


def tenor_of(identifier):
    return identifier.rsplit("_", 1)[1]


def swap_on_quote(market, identifier, level):
    """The Python swap on the quote's terms: N/1.1 EUR against N USD from the reference date, the
    EUR leg received as the quote's instrument is, its frequencies and day counters."""
    maturity = TENORS[tenor_of(identifier)]
    if market.startswith("float/float"):
        return rv.CrossCurrencySwap(identifier, REFERENCE, maturity, N / SPOT, N, "EUR", "USD", "ESTR",
                                    MARKETS[market][2],
                                    domestic_spread=level, domestic_leg_frequency="Quarterly",
                                    foreign_leg_frequency="Quarterly")
    # The fixed leg accrues as SOFR does: Actual360, simple.
    return rv.FixFloatCrossCurrencySwap(identifier, REFERENCE, maturity, N / SPOT, N, level, "EUR", "USD", "SOFR",
                                        day_counter="Actual360", compounding="Simple",
                                        domestic_leg_frequency="Semiannual", foreign_leg_frequency="Quarterly")


def trade(product, side="LongReceive"):
    return rv.Trade(product, REFERENCE, side)


QUOTED = [pytest.param(m, i, id=f"{m} {tenor_of(i)}") for m in MARKETS for i in MARKETS[m][1]]


@pytest.mark.parametrize("market, identifier", QUOTED)
def test_a_swap_on_the_terms_of_a_quote_is_at_par_and_its_fair_rate_is_the_quote(market, identifier):
    level = MARKETS[market][1][identifier]
    with context(market) as c:
        results = c.evaluate(trade(swap_on_quote(market, identifier, level)), ["Value", "FairRate(0)"])
    assert abs(results.price) < 1e-8 * N
    assert results.fair_rate == pytest.approx(level, abs=1e-10)


def value(market, product, **store):
    with context(market, **store) as c:
        return c.evaluate(trade(product)).price


def central(market, product, label, inverted=False):
    """The central difference of the value in one input: a quote shocked in a scenario, or the
    stored FX rate bumped in its store with every curve built again."""
    step = 1e-6
    if "/" in label:
        stored = 1 / SPOT if inverted else SPOT
        up, down = (value(market, product, spot=(1 / (stored + s) if inverted else stored + s), inverted=inverted)
                    for s in (step, -step))
        return (up - down) / (2 * step)
    with context(market) as c:
        prices = []
        for s in (step, -step):
            with rv.Scenario([rv.Shock(label, s, rv.ScenarioType.Absolute)]):
                prices.append(c.evaluate(trade(product)).price)
    return (prices[0] - prices[1]) / (2 * step)


# A three-year swap 10 bp off its quote, and a EUR swap discounted on the collateral curve.
def off_par(market):
    identifier = list(MARKETS[market][1])[2]
    return swap_on_quote(market, identifier, MARKETS[market][1][identifier] + 0.001)


def eur_swap():
    return rv.Swap("EURSWAP", REFERENCE, TENORS["5Y"], N, 0.026, "EUR", "ESTR", fixed_leg_frequency="Annual")


@pytest.mark.parametrize("market", MARKETS)
@pytest.mark.parametrize("make", [off_par, lambda market: eur_swap()], ids=["cross-currency", "EUR swap"])
def test_the_risks_are_central_differences_of_quote_shocks_and_of_the_stored_rate(market, make):
    product = make(market)
    with context(market) as c:
        long = c.evaluate(trade(product), ["Value", "Sensitivities"])
        short = c.evaluate(trade(product, "PayShort"), ["Value", "Sensitivities"])
    assert short.price == pytest.approx(-long.price, abs=1e-9 * N)
    risks = dict(long.raw_sensitivities)
    eur, basis, _ = MARKETS[market]
    # The collateral curve's quotes, SOFR's and the stored pair; the EUR curve's unless no leg
    # reads it (the fix/float swap's EUR leg is fixed, its collateral curve solved against SOFR).
    expected = set(basis) | set(SOFR) | {"EUR/USD"}
    if not isinstance(product, rv.FixFloatCrossCurrencySwap):
        expected |= set(eur)
    assert expected <= set(risks)
    largest = max(abs(v) for v in risks.values())
    for label, risk in risks.items():
        if label == "EUR/USD":
            assert risk == pytest.approx(central(market, product, label), rel=1e-6), label
        else:
            assert abs(risk - central(market, product, label)) <= 1e-5 * largest, label


@pytest.mark.parametrize("market", MARKETS)
def test_the_spot_risk_is_reported_under_the_pair_as_stored(market):
    product = off_par(market)
    with context(market, inverted=True) as c:
        risks = dict(c.evaluate(trade(product), ["Sensitivities"]).raw_sensitivities)
    assert "EUR/USD" not in risks
    assert risks["USD/EUR"] == pytest.approx(central(market, product, "USD/EUR", inverted=True), rel=1e-6)


# EUR OIS legs discount on the collateral curve, and float/float quotes project their EUR legs on
# the EUR curve: the two curves need each other.
def cyclic_context():
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m} for i, m in (SOFR | ESTR_OIS | FLOAT_FLOAT).items()]})
    curves = [rv.CurveConfiguration("SOFR", quotes=list(SOFR)), rv.CurveConfiguration("ESTR", quotes=list(ESTR_OIS)),
              rv.CurveConfiguration(COLLATERAL, quotes=list(FLOAT_FLOAT))]
    return rv.PricingContext(quotes, curves, fx=rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": SPOT}]))


def test_a_collateral_curve_and_the_eur_ois_curve_over_it_are_refused_as_a_cycle():
    with pytest.raises(rv.RavelindValueError) as caught:
        cyclic_context().initialize()
    assert caught.value.message.endswith("Circular dependency detected among curve specifications")
    with cyclic_context() as c, pytest.raises(rv.RavelindValueError) as caught:
        c.evaluate(trade(swap_on_quote("float/float", list(FLOAT_FLOAT)[0], -0.0011)))
    assert caught.value.message == "Invalid value error: Circular curve dependency at ESTR"
    # SOFR alone stays buildable.
    with cyclic_context() as c:
        assert c.evaluate(trade(rv.Swap("S", REFERENCE, TENORS["2Y"], N, 0.04, "USD", "SOFR"))).price is not None


def test_a_quote_on_the_wrong_curve_is_refused_when_the_curve_is_built():
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m} for i, m in (SOFR | FIX_FLOAT).items()]})
    identifier = list(FIX_FLOAT)[0]
    wrong = rv.MarketIndex.collateral("USD", "EUR")
    c = rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(SOFR)),
                                   rv.CurveConfiguration(wrong, quotes=list(FIX_FLOAT))],
                          fx=rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": SPOT}]))
    with pytest.raises(rv.RavelindValueError) as caught:
        c.initialize()
    assert caught.value.message.endswith(
        f"Cross-currency quote '{identifier}' must pay USD and receive EUR to calibrate curve COLL:USD/EUR")
    assert f"building calibration instrument '{identifier}' for curve COLL:USD/EUR" in caught.value.contexts
