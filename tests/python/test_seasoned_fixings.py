"""The stored fixings a seasoned trade reads. A value, its sensitivities and
its fair rate read those of the coupons the value includes; a cashflow table
also those of the paid coupons it shows, and names the first one missing; a
table with a number that is not finite is refused by column and row. A
coupon started before the evaluation date needs anchored fixings. A capped
or floored coupon on an overnight index pays its payoff of the compounded
rate once its period has ended, and is refused while it accrues. XVA reads
the same fixings as the pricers, so the exposure today is the price, and
refuses a missing one as they do.
Swaps, basis and cross-currency swaps, notes, bonds and loans from June 2022,
valued on 2 January 2024; each one's running coupon accrues from 15 December
2023 (the bond's from Saturday 16 December, whose first day is the Friday).
Valued on the day a coupon is paid, starts or ends, or to settle after a
payment, a trade reads no fixing of a coupon it leaves out."""

import math

import pytest

import ravelind as rv

REFERENCE = "2024-01-02"
DATES = ["2024-07-02", "2025-01-02", "2026-01-02", "2028-01-03"]


def directly_quoted(currency, index, factors):
    return {f"DiscountFactor_{currency}_{index}_{d}": f for d, f in zip(DATES, factors)}


CURVES = {"SOFR": directly_quoted("USD", "SOFR", (0.975, 0.951, 0.908, 0.83)),
          "TermSOFR3m": directly_quoted("USD", "TermSOFR3m", (0.973, 0.948, 0.903, 0.822)),
          "ESTR": directly_quoted("EUR", "ESTR", (0.981, 0.963, 0.93, 0.867)),
          "Collateral(EUR/USD)": directly_quoted("EUR", "Collateral(EUR/USD)", (0.984, 0.968, 0.937, 0.877))}
CALENDARS = {"SOFR": rv.Calendar("UnitedStates(Sofr)"), "TermSOFR3m": rv.Calendar("UnitedStates(Sofr)"),
             "ESTR": rv.Calendar("TARGET")}
TREE = rv.PricerConfiguration.from_dict({
    "instrument_type": "SteppedCouponBond", "pricer": {"TreeBased": {"time_grid": {"steps_per_year": 24}}},
    "models": [{"market_index": "SOFR",
                "model": {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]})


def published(index, day):
    """A stored rate that moves from day to day."""
    base = {"SOFR": 0.05, "TermSOFR3m": 0.052, "ESTR": 0.03}[index]
    return base + 0.004 * math.sin((day - rv.Date.parse("2022-01-01")) / 17.0)


def fixings(since="2022-06-01", missing=(), extra=()):
    """Every business day's fixing of each index from `since` to New Year's Eve, but the
    (index, day) pairs `missing`; `extra` adds fixings on other days."""
    store = rv.FixingStore()
    for index, calendar in CALENDARS.items():
        for day in calendar.business_day_list(since, "2024-01-01"):
            if (index, str(day)) not in missing:
                store.add(index, day, published(index, day))
    for index, day in extra:
        store.add(index, day, 0.05)
    return store


def context(store, reference=REFERENCE, curves=CURVES, **kwargs):
    quotes = rv.QuoteStore.from_dict({"reference_date": reference, "quotes": [
        {"identifier": i, "mid": m} for quotes in curves.values() for i, m in quotes.items()]})
    configurations = [rv.CurveConfiguration(rv.MarketIndex.collateral("EUR", "USD") if name.startswith("Collateral")
                                            else name, quotes=list(quotes)) for name, quotes in curves.items()]
    return rv.PricingContext(quotes, configurations, fixings=store, pricer_configurations=[TREE],
                             fx=rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}]), **kwargs)


START, END = "2022-06-15", "2025-06-16"
SOFR_SWAP = rv.Swap("S3", START, END, 1e6, 0.035, "USD", "SOFR")
TERM_SWAP = rv.Swap("T3", START, END, 1e6, 0.035, "USD", "TermSOFR3m")
ALL = ("Value", "Sensitivities", "FairRate(0)")
# The product, its requests, and the first fixing a table of it lacks when only the running
# coupons' are stored (none: a loan's table lists its receipts to come only).
SEASONED = {
    "swap": (SOFR_SWAP, ALL, ("SOFR", START)),
    "swap on a term index": (TERM_SWAP, ALL, ("TermSOFR3m", START)),
    "basis swap": (rv.BasisSwap("B3", START, END, 1e6, "USD", "SOFR", "TermSOFR3m", pay_spread=0.001), ALL,
                   ("SOFR", START)),
    "cross-currency swap": (rv.CrossCurrencySwap("X3", START, END, 0.9e6, 1e6, "EUR", "USD", "ESTR", "SOFR"), ALL,
                            ("ESTR", START)),
    "floating-rate note": (rv.FloatingRateNote("N3", START, END, 1e6, 0.001, "USD", "SOFR"), ALL, ("SOFR", START)),
    "bond": (rv.SteppedCouponBond("SB", START, END, 100.0, "USD", [rv.FloatingRateCoupon("SOFR", 0.002)], [1.0]),
             ("Value", "Sensitivities"), ("SOFR", START)),
    "loan": (rv.Loan("L3", START, END, 1e6, [{"Floating": {"index": "SOFR", "spread": 0.01}}], "USD",
                     repayment="Bullet", payment_frequency="Quarterly"), ("Value", "Sensitivities"), None),
}


def trade(product, reference=REFERENCE):
    anchor = {"pricing_anchor": rv.BondPricingAnchor.z_spread(0.0)} if isinstance(product, rv.SteppedCouponBond) else {}
    return rv.Trade(product, reference, **anchor)


def error_of(store, product, requests, **kwargs):
    with pytest.raises(rv.RavelindError) as caught:
        with context(store, **kwargs) as c:
            c.evaluate(trade(product), list(requests))
    return caught.value


def not_found(index, day):
    return f"Not found error: Fixings of index {index} for date {day} not found in fixings data."


# ---------------------------------------------------------------- which coupons read fixings

@pytest.mark.parametrize("name", SEASONED)
def test_a_value_reads_only_the_fixings_of_the_coupons_it_includes(name):
    product, requests, _ = SEASONED[name]
    with context(fixings()) as c:
        full = c.evaluate(trade(product), list(requests))
    with context(fixings(since="2023-12-15")) as c:
        running = c.evaluate(trade(product), list(requests))
    assert running.price == full.price
    assert running.fair_rate == full.fair_rate
    assert running.sensitivities.equals(full.sensitivities)


@pytest.mark.parametrize("name", SEASONED)
def test_a_table_reads_the_fixings_of_the_paid_coupons_it_shows(name):
    product, _, first_missing = SEASONED[name]
    if first_missing is None:
        with context(fixings(since="2023-12-15")) as c:
            table = c.evaluate(trade(product), ["Cashflows"]).cashflows
        assert (table["payment_date"] > REFERENCE).all()
        return
    error = error_of(fixings(since="2023-12-15"), product, ["Value", "Cashflows"])
    assert error.code == "not_found" and error.message == not_found(*first_missing)


@pytest.mark.parametrize("name", SEASONED)
def test_the_first_day_of_the_running_coupon_is_needed(name):
    product, requests, _ = SEASONED[name]
    missing = {(index, "2023-12-15") for index in CALENDARS}
    error = error_of(fixings(missing=missing), product, requests[:1])
    # The first index the trade reads.
    first = {"swap on a term index": "TermSOFR3m", "cross-currency swap": "ESTR"}.get(name, "SOFR")
    assert error.message == not_found(first, "2023-12-15")


def test_a_coupon_paid_on_the_evaluation_date_is_valued_with_its_fixings():
    # Paid on 15 December: valued on that day it reads the fixings of its accrual.
    error = error_of(fixings(missing={("SOFR", "2023-07-03")}), SOFR_SWAP, ["Value"],
                     reference="2023-12-15", curves={"SOFR": directly_quoted("USD", "SOFR", (0.97, 0.95, 0.9, 0.8))})
    assert error.message == not_found("SOFR", "2023-07-03")


def price(store, product, reference, position=None, **kwargs):
    with context(store, reference=reference, **kwargs) as c:
        return c.evaluate(rv.Trade(product, reference, **(position or {}))).price


def test_a_loan_valued_on_a_coupon_date_reads_neither_the_paid_coupon_nor_the_starting_one():
    # Valued on 15 December, a loan leaves out the coupon paid that day, and the
    # one starting that day has no past fixing: none of its days is stored, and
    # without anchoring it is not refused as started.
    loan = SEASONED["loan"][0]
    full = price(fixings(), loan, "2023-12-15")
    stores = {"the running coupon's days only": fixings(since="2023-12-15"), "none": rv.FixingStore()}
    for name, store in stores.items():
        for anchored in (True, False):
            assert price(store, loan, "2023-12-15", anchor_fixings=anchored) == full, (name, anchored)


ZERO_SPREAD = {"pricing_anchor": rv.BondPricingAnchor.z_spread(0.0)}
CAPPED_TERM = rv.SteppedCouponBond("TC", "2022-06-15", "2025-06-15", 100.0, "USD",
                                   [{"Floating": {"index": "TermSOFR3m", "cap": 0.06}}], [1.0],
                                   payment_frequency="Quarterly")


@pytest.mark.parametrize("product, reference, position, missing", [
    # Valued on Thursday 14 December to settle on Monday the 18th: the coupon
    # paid on Saturday the 16th is not in the value, nor its fixings.
    (SEASONED["bond"][0], "2023-12-14", dict(ZERO_SPREAD, settlement_date="2023-12-18"), ("SOFR", "2023-07-03")),
    # A capped coupon on a term index starting on the evaluation date: its
    # fixing, that day's, is forecast.
    (CAPPED_TERM, "2023-12-15", ZERO_SPREAD, ("TermSOFR3m", "2023-12-15")),
], ids=["a coupon paid before settlement", "a capped term coupon starting on the evaluation date"])
def test_a_bond_reads_no_fixing_of_a_coupon_its_value_leaves_out(product, reference, position, missing):
    full = price(fixings(), product, reference, position)
    assert price(fixings(missing={missing}), product, reference, position) == full


# ---------------------------------------------------------------- anchoring

STARTED = ("Invalid value error: Coupon from {} to {} of trade '{}' started before the evaluation date 2024-01-02; "
           "a coupon that started before the evaluation date needs anchored fixings")


@pytest.mark.parametrize("name, running", [("swap", ("2023-12-15", "2024-06-17", "S3")),
                                           ("floating-rate note", ("2023-12-15", "2024-03-15", "N3")),
                                           ("loan", ("2023-12-15", "2024-03-15", "L3"))])
def test_without_anchored_fixings_a_started_coupon_is_refused_by_name(name, running):
    error = error_of(fixings(), SEASONED[name][0], ["Value"], anchor_fixings=False)
    assert error.code == "invalid_value" and error.message == STARTED.format(*running)


def test_without_anchored_fixings_only_the_coupons_that_matter_are_refused():
    # A table shows the paid coupons too: the first of them is named.
    error = error_of(fixings(), SOFR_SWAP, ["Cashflows"], anchor_fixings=False)
    assert error.message == STARTED.format("2022-06-15", "2022-12-15", "S3")
    # A bond reads its fixings whatever the setting.
    bond = trade(SEASONED["bond"][0])
    with context(fixings(), anchor_fixings=False) as c:
        unanchored = c.evaluate(bond).price
    with context(fixings()) as c:
        assert c.evaluate(bond).price == unanchored
    # A swap starting on the evaluation date reads no fixing: anchoring does not matter.
    fresh = rv.Swap("F2", "2024-01-02", "2026-01-02", 1e6, 0.035, "USD", "SOFR")
    with context(rv.FixingStore(), anchor_fixings=False) as c:
        unanchored = c.evaluate(trade(fresh)).price
    with context(rv.FixingStore()) as c:
        assert c.evaluate(trade(fresh)).price == unanchored


# ---------------------------------------------------------------- a number that is not finite

def test_a_cashflow_table_with_a_number_that_is_not_finite_is_refused_by_row():
    # A huge fixing of the first paid term coupon: its amount (paid) overflows, the value does not see it.
    store = fixings()
    store.add("TermSOFR3m", START, 1e308)
    with context(store) as c:
        assert math.isfinite(c.evaluate(trade(TERM_SWAP)).price)
    error = error_of(store, TERM_SWAP, ["Cashflows"])
    # Rows 0 to 9: the fixed leg's principal and coupons and the floating leg's principal.
    assert error.message == "Invalid value error: Nonfinite amount in cashflow row 10 of trade 'T3': -inf"


# ---------------------------------------------------------------- capped and floored overnight coupons

# Monthly from Saturday 16 September to Saturday 16 December 2023, floored at 4.5%; payments move to
# the next business day, so the last coupon, accruing to the Saturday, is paid on Monday 18 December.
FLOORED = rv.Loan("FL", "2023-09-16", "2023-12-16", 1e6, [{"Floating": {"index": "SOFR", "spread": 0.001,
                                                                          "floor": 0.045}}],
                  "USD", repayment="Bullet", payment_frequency="Monthly", calendar="UnitedStates(Sofr)",
                  business_day_convention="Following")


def compounded(start, end):
    """The period's SOFR rate, Actual360: each business day's fixing to the next business day."""
    calendar = CALENDARS["SOFR"]
    start, end = rv.Date.parse(start), rv.Date.parse(end)
    days = [d for d in calendar.business_day_list(start, end) if d < end]
    growth = 1.0
    for day, following in zip(days, days[1:] + [end]):
        growth *= 1.0 + published("SOFR", day) * (following - day) / 360.0
    return (growth - 1.0) * 360.0 / (end - start)


# Saturday 16 December, the day the last coupon's period ends, and the Sunday after.
@pytest.mark.parametrize("reference", ["2023-12-16", "2023-12-17"])
def test_an_ended_floored_overnight_coupon_pays_its_payoff_of_the_compounded_rate(reference):
    # The last coupon's period has ended, its payment is to come.
    curves = {"SOFR": directly_quoted("USD", "SOFR", (0.974, 0.95, 0.907, 0.829))}
    with context(fixings(), reference=reference, curves=curves) as c:
        results = c.evaluate(trade(FLOORED, reference), ["Value", "Cashflows"])
        discount = c.curve("SOFR").discount_factor("2023-12-18")
    rate = compounded("2023-11-16", "2023-12-16")
    # Thanksgiving's fixing is not stored: 22 November's runs two days, 15 December's to the Saturday.
    assert 0.045 < rate < published("SOFR", rv.Date.parse("2023-11-16"))
    coupon = results.cashflows[results.cashflows["type"] == "OptionEmbeddedCoupon"]
    assert coupon["fixing"].tolist() == [pytest.approx(rate, rel=1e-12)]
    amount = 1e6 * (max(rate, 0.045) + 0.001) * 30 / 360
    assert results.price == pytest.approx((amount + 1e6) * discount, rel=1e-12)


def test_a_running_floored_overnight_coupon_is_refused_by_name():
    curves = {"SOFR": directly_quoted("USD", "SOFR", (0.974, 0.95, 0.907, 0.829))}
    error = error_of(fixings(), FLOORED, ["Value"], reference="2023-12-01", curves=curves)
    assert error.code == "invalid_value"
    assert error.message == ("Invalid value error: Option-embedded coupon 2023-11-16 to 2023-12-16 on overnight index "
                             "SOFR is accruing at the evaluation date 2023-12-01; running option-embedded overnight "
                             "coupons are not priced")
    capped = rv.SteppedCouponBond("SC", START, END, 100.0, "USD", [{"Floating": {"index": "SOFR", "cap": 0.06}}], [1.0])
    error = error_of(fixings(), capped, ["Value"])
    assert error.message == ("Invalid value error: Option-embedded coupon 2023-12-16 to 2024-06-16 on overnight index "
                             "SOFR is accruing at the evaluation date 2024-01-02; running option-embedded overnight "
                             "coupons are not priced")


# ---------------------------------------------------------------- XVA reads the same days

# Sigma 0, with the curves every seasoned product's claims need: TermSOFR3m on the SOFR factor, EUR
# collateralised in USD on the ESTR factor.
FLAT = {"lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.0}}}
XVA = rv.XvaConfig.from_dict({"model_configs": [{"market_index": "SOFR", **FLAT},
                                                {"market_index": "TermSOFR3m", "driver": "SOFR"},
                                                {"market_index": "ESTR", **FLAT},
                                                {"market_index": rv.MarketIndex.collateral("EUR", "USD"),
                                                 "driver": "ESTR"}],
                              "fx_configs": [{"foreign_currency": "EUR", "fx_vol": 0.1}],
                              "n_paths": 4, "seed": 7, "frequency": "Quarterly"})
# The seasoned products a netting set takes.
WITH_CLAIMS = ("swap", "swap on a term index", "basis swap", "cross-currency swap", "floating-rate note")


def exposure_today(c, side="LongReceive", product=SOFR_SWAP):
    netting = rv.NettingSet("A", [rv.Trade(product, REFERENCE, side)], rv.CsaTerms("SOFR", "USD", 0.01, 0.4))
    return c.run_xva(XVA, [netting]).exposures[0].to_dataframe()["ee"][0]


@pytest.mark.parametrize("side", ["LongReceive", "PayShort"])
def test_the_exposure_today_is_the_price_when_holidays_carry_fixings(side):
    # Thanksgiving, Christmas and New Year's Day are no SOFR business days: their fixings are not read.
    holidays = [("SOFR", "2023-11-23"), ("SOFR", "2023-12-25"), ("SOFR", "2024-01-01")]
    with context(fixings(extra=holidays)) as c:
        price = c.evaluate(rv.Trade(SOFR_SWAP, REFERENCE, side)).price
        assert exposure_today(c, side) == pytest.approx(price, rel=1e-12)
    with context(fixings()) as c:
        assert c.evaluate(rv.Trade(SOFR_SWAP, REFERENCE, side)).price == price


@pytest.mark.parametrize("product, store, message", [
    (SOFR_SWAP, fixings(missing={("SOFR", "2023-12-20")}), not_found("SOFR", "2023-12-20")),
    (SOFR_SWAP, rv.FixingStore(), "Not found error: Index SOFR not found in fixings data."),
    (TERM_SWAP, fixings(missing={("TermSOFR3m", "2023-12-15")}), not_found("TermSOFR3m", "2023-12-15")),
    (TERM_SWAP, rv.FixingStore(), "Not found error: Index TermSOFR3m not found in fixings data."),
], ids=["a missing business day", "no fixings", "a missing term fixing", "no term fixings"])
def test_xva_refuses_a_missing_fixing_as_the_pricers_do(product, store, message):
    with context(store) as c:
        for run in (lambda: c.evaluate(rv.Trade(product, REFERENCE)), lambda: exposure_today(c, product=product)):
            with pytest.raises(rv.RavelindError) as caught:
                run()
            assert caught.value.code == "not_found" and caught.value.message == message
    # The paid coupons' days are not needed.
    with context(fixings(since="2023-12-15")) as c:
        assert exposure_today(c, product=product) == pytest.approx(c.evaluate(rv.Trade(product, REFERENCE)).price,
                                                                   rel=1e-12)


@pytest.mark.parametrize("name", WITH_CLAIMS)
def test_xva_refuses_each_seasoned_products_missing_first_day_as_the_pricers_do(name):
    product = SEASONED[name][0]
    store = fixings(since="2023-12-15", missing={(index, "2023-12-15") for index in CALENDARS})
    with context(store) as c:
        with pytest.raises(rv.RavelindError) as priced:
            c.evaluate(trade(product))
        with pytest.raises(rv.RavelindError) as simulated:
            exposure_today(c, product=product)
    assert simulated.value.code == priced.value.code == "not_found"
    assert simulated.value.message == priced.value.message
    assert simulated.value.operation == "PricingContext.run_xva"


def test_a_term_coupon_fixed_before_the_evaluation_date_pays_its_stored_fixing():
    # The running TermSOFR3m coupon, paid (short) from 15 December to Monday 17 June: 185 days, Actual360.
    exposures = []
    for fixing in (0.05, 0.0625):
        store = fixings()
        store.add("TermSOFR3m", "2023-12-15", fixing)
        with context(store) as c:
            results = c.evaluate(rv.Trade(TERM_SWAP, REFERENCE), ["Value", "Cashflows"])
            exposures.append(exposure_today(c, product=TERM_SWAP))
            discount = c.curve("SOFR").discount_factor("2024-06-17")
        table = results.cashflows
        running = table[(table["type"] == "FloatingRateCoupon") & (table["payment_date"] == "2024-06-17")]
        assert running["fixing"].tolist() == [fixing]
        assert exposures[-1] == pytest.approx(results.price, rel=1e-12)
    assert exposures[1] - exposures[0] == pytest.approx(-1e6 * 0.0125 * 185 / 360 * discount, rel=1e-9)
