"""The XVA classes: CSA terms with their checks, the engine configuration,
netting sets of trades, and XVA runs through the pricing context."""

import inspect
import math

import pytest

import ravelind as rv
import ravelind_testing as native
import test_products as products

CSA_REQUIRED = ("SOFR", "USD", 0.01, 0.4)
CSA_RECORD = {"collateral_index": "SOFR", "collateral_currency": "USD", "credit_spread": 0.01, "recovery": 0.4}
ZERO_CURVE = {"reference_date": "2024-01-02", "dates": ["2025-01-02", "2026-01-02"], "rates": [0.001, 0.002],
              "rate_definition": {"day_counter": "Actual365", "compounding": "Continuous", "frequency": "Annual"},
              "interpolator": "Linear", "enable_extrapolation": True}


def csa(**kwargs):
    return rv.CsaTerms(*CSA_REQUIRED, **kwargs)


# ---------------------------------------------------------------- CsaTerms

def test_csa_terms_defaults_and_repr():
    terms = csa()
    assert terms.collateral_index == rv.MarketIndex.SOFR
    assert terms.collateral_currency is rv.Currency.USD
    assert (terms.credit_spread, terms.recovery, terms.funding_spread) == (0.01, 0.4, 0.0)
    assert (terms.counterparty_threshold, terms.own_threshold, terms.minimum_transfer_amount) == (0.0, 0.0, 0.0)
    assert terms.variation_margin is False
    assert terms.funding_index is None and terms.credit_index is None
    assert repr(terms) == ("CsaTerms(collateral_index=SOFR, collateral_currency=USD, credit_spread=0.01, "
                           "recovery=0.4, funding_spread=0)")
    assert str(inspect.signature(rv.CsaTerms)) == (
        "(collateral_index, collateral_currency, credit_spread, recovery, funding_spread=0.0, credit_index=None, "
        "funding_spread_curve=None, funding_index=None, variation_margin=False, counterparty_threshold=0.0, "
        "own_threshold=0.0, minimum_transfer_amount=0.0)")


def test_csa_terms_repr_prefers_the_funding_index_then_the_curve():
    both = rv.CsaTerms.from_dict({**CSA_RECORD, "funding_index": "ESTR", "funding_spread_curve": ZERO_CURVE,
                                  "credit_index": {"Credit": "ACME"}, "funding_spread": 1e-7})
    assert repr(both).endswith(", funding_index=ESTR)")
    assert both.credit_index == rv.MarketIndex.credit("ACME")
    curve_only = rv.CsaTerms.from_dict({**CSA_RECORD, "funding_spread_curve": ZERO_CURVE})
    assert repr(curve_only).endswith(", funding_spread_curve=[2 pillars])")
    assert repr(csa(funding_spread=0.0000001)).endswith(", funding_spread=0.0000001)")


def test_csa_terms_take_the_funding_spread_curve_in_any_form():
    dated = rv.ZeroRateTermStructure.from_dict(ZERO_CURVE)
    for given in (dated, ZERO_CURVE):
        terms = csa(funding_spread_curve=given)
        curve = terms.funding_spread_curve
        assert isinstance(curve, rv.ZeroRateTermStructure)
        assert curve.to_dict() == dated.to_dict()
        # A new object on every read.
        assert terms.funding_spread_curve is not curve
        assert repr(terms).endswith(", funding_spread_curve=[2 pillars])")
    assert csa().funding_spread_curve is None
    inside = rv.CsaTerms.from_dict({**CSA_RECORD, "funding_spread_curve": dated})
    assert inside.funding_spread_curve.to_dict() == dated.to_dict()
    with pytest.raises(rv.RavelindError):
        csa(funding_spread_curve={"dates": []})


@pytest.mark.parametrize("kwargs, message", [
    ({"own_threshold": -1.0}, "CSA own_threshold must be finite and non-negative"),
    ({"own_threshold": -1.0, "counterparty_threshold": -1.0}, "CSA counterparty_threshold must be finite and non-negative"),
    ({"own_threshold": math.nan}, "CSA own_threshold must be finite and non-negative"),
    ({"minimum_transfer_amount": math.inf}, "CSA minimum_transfer_amount must be finite and non-negative"),
    # The hazard rate s / (1 - R) needs a recovery below 1.
    ({"recovery": 1.0}, "CSA recovery must be finite and in [0, 1)"),
    ({"recovery": 1.2}, "CSA recovery must be finite and in [0, 1)"),
    ({"recovery": -0.1}, "CSA recovery must be finite and in [0, 1)"),
    ({"credit_spread": math.nan}, "CSA credit_spread must be finite"),
    ({"funding_spread": math.inf}, "CSA funding_spread must be finite"),
])
def test_csa_terms_refuse_what_the_run_cannot_use(kwargs, message):
    args = dict(zip(["collateral_index", "collateral_currency", "credit_spread", "recovery"], CSA_REQUIRED))
    args.update(kwargs)
    with pytest.raises(rv.RavelindValueError) as raised:
        rv.CsaTerms(**args)
    assert raised.value.code == "invalid_value"
    assert raised.value.message == "Invalid value error: " + message
    assert raised.value.operation == "CsaTerms"
    with pytest.raises(rv.RavelindValueError) as from_dict:
        rv.CsaTerms.from_dict({**CSA_RECORD, **kwargs})
    assert from_dict.value.message == "Invalid value error: " + message
    assert from_dict.value.operation == "CsaTerms.from_dict"


def test_csa_terms_accept_what_stays_allowed():
    assert csa(own_threshold=-0.0, counterparty_threshold=-0.0).own_threshold == 0.0
    assert rv.CsaTerms("SOFR", "USD", -0.01, 0.4, funding_spread=-0.002).credit_spread == -0.01


@pytest.mark.parametrize("kwargs, path", [
    ({"credit_spread": None}, "credit_spread"),
    ({"variation_margin": None}, "variation_margin"),
    ({"variation_margin": 1}, "variation_margin"),
    ({"recovery": "0.4"}, "recovery"),
])
def test_csa_terms_argument_types(kwargs, path):
    args = dict(zip(["collateral_index", "collateral_currency", "credit_spread", "recovery"], CSA_REQUIRED))
    args.update(kwargs)
    with pytest.raises(rv.RavelindTypeError) as raised:
        rv.CsaTerms(**args)
    assert f"'{path}'" in str(raised.value)


def test_csa_terms_from_dict_reads_with_the_constructor_defaults():
    terms = rv.CsaTerms.from_dict({**CSA_RECORD, "comment": "ignored", "variation_margin": True,
                                   "minimum_transfer_amount": 5e4})
    assert terms.variation_margin is True and terms.minimum_transfer_amount == 5e4
    assert terms.funding_spread == 0.0
    with pytest.raises(rv.RavelindValueError) as raised:
        rv.CsaTerms.from_dict({k: v for k, v in CSA_RECORD.items() if k != "recovery"})
    assert raised.value.code == "deserialization"
    assert "invalid csa terms: " in raised.value.message and "missing field `recovery`" in raised.value.message
    with pytest.raises(rv.RavelindValueError):
        rv.CsaTerms(*CSA_REQUIRED[:1], "XYZ", *CSA_REQUIRED[2:])


# ---------------------------------------------------------------- XvaConfig

CONFIG = {"model_configs": [{"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}},
                            {"market_index": "ESTR", "lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.01}}}],
          "fx_configs": [{"foreign_currency": "EUR", "fx_vol": 0.1}], "n_paths": 500, "seed": 7,
          "frequency": "Quarterly"}


def test_xva_config_from_dict_and_repr():
    config = rv.XvaConfig.from_dict(CONFIG)
    # FX models are not counted.
    assert repr(config) == "XvaConfig(n_paths=500, seed=7, models=2)"
    with pytest.raises(TypeError):
        rv.XvaConfig()
    with pytest.raises(TypeError):
        rv.XvaResult()
    with pytest.raises(TypeError):
        rv.ExposureProfile()


@pytest.mark.parametrize("change, text", [
    ({"n_paths": -1}, "n_paths"),
    ({"model_configs": [{"market_index": "SOFR", "comment": "x"}]}, "unknown field `comment`"),
    ({"frequency": "Fortnightly"}, "frequency"),
])
def test_xva_config_refuses_bad_records(change, text):
    with pytest.raises(rv.RavelindValueError) as raised:
        rv.XvaConfig.from_dict({**CONFIG, **change})
    assert raised.value.code == "deserialization"
    assert "invalid xva config: " in raised.value.message and text in str(raised.value)


# ---------------------------------------------------------------- NettingSet

def test_netting_set_keeps_trades_by_reference(sofr):
    trades = sofr.trades()
    netting = rv.NettingSet("clientA", iter(trades), csa())
    assert len(netting) == 3
    assert netting.name == "clientA"
    assert repr(netting) == "NettingSet(name='clientA', trades=3)"
    assert len(rv.NettingSet("empty", [], csa())) == 0
    assert str(inspect.signature(rv.NettingSet)) == "(name, trades, csa)"


# The products whose trades a netting set takes, as the XVA guide lists them.
WITH_CLAIMS = ["Swap", "BasisSwap", "CrossCurrencySwap", "FixFloatCrossCurrencySwap", "FloatingRateNote",
               "FixedRateDeposit", "FixedRateBond"]


class HouseProduct(rv.Instrument):
    pass


class HouseLoan(rv.Loan):
    pass


LOAN_TERMS = ("2024-01-04", "2027-01-04", 1e6, [{"Floating": {"index": "SOFR", "spread": 0.01}}], "USD")
WITHOUT_CLAIMS = [
    (lambda: rv.Loan("L", *LOAN_TERMS, repayment="Bullet"), "Loan of trade 'L'"),
    # A subclass of a built-in product is that product.
    (lambda: HouseLoan("HL", *LOAN_TERMS, repayment="Bullet"), "Loan of trade 'HL'"),
    (lambda: rv.SteppedCouponBond("SB", "2024-01-04", "2027-01-04", 100.0, "USD", [rv.FloatingRateCoupon("SOFR", 0.0)],
                                  [1.0]), "SteppedCouponBond of trade 'SB'"),
    (lambda: rv.CreditDefaultSwap("C1", "2025-01-15", "2030-01-15", 0.01, "USD", rv.MarketIndex.credit("ACME"), "SOFR"),
     "CreditDefaultSwap of trade 'C1'"),
    (lambda: HouseProduct("H1"), "HouseProduct of trade 'H1'"),
    (lambda: object(), "object"),
] + [(lambda name=name: getattr(rv, name)(*products.REQUIRED[name]), f"{name} of trade '{products.REQUIRED[name][0]}'")
     for name in sorted(set(products.REQUIRED) - set(WITH_CLAIMS))]


def test_netting_set_takes_the_products_with_xva_claims(sofr):
    anchor = rv.BondPricingAnchor.clean_price(99.0)
    trades = [rv.Trade(getattr(rv, name)(*products.REQUIRED[name]), REFERENCE, pricing_anchor=anchor)
              for name in WITH_CLAIMS]
    assert len(rv.NettingSet("A", trades, csa())) == len(WITH_CLAIMS)


@pytest.mark.parametrize("make, named", WITHOUT_CLAIMS, ids=[named for _, named in WITHOUT_CLAIMS])
def test_netting_set_refuses_a_product_without_claims_by_its_type_and_trade(make, named):
    with pytest.raises(rv.RavelindValueError) as unsupported:
        rv.NettingSet("A", [rv.Trade(make(), REFERENCE)], csa())
    assert unsupported.value.message == f"Invalid value error: {named} has no XVA claims"
    assert unsupported.value.operation == "NettingSet"


def test_netting_set_refuses_what_is_no_trade(sofr):
    with pytest.raises(rv.RavelindTypeError) as bare:
        rv.NettingSet("A", [sofr.swap()], csa())
    assert "NettingSet requires Trade objects, not bare instruments" in str(bare.value)
    assert bare.value.operation == "NettingSet"
    with pytest.raises(rv.RavelindTypeError) as record:
        rv.NettingSet("A", [], CSA_RECORD)
    assert "'csa'" in str(record.value)


def test_the_xva_classes_come_last_in_all():
    names = rv.__all__
    assert names[names.index("Portfolio") + 1:names.index("Portfolio") + 6] == [
        "XvaConfig", "CsaTerms", "NettingSet", "XvaResult", "ExposureProfile"]


def test_netting_set_builds_the_claims_of_its_trades_in_order(sofr):
    swap, deposit, bond = sofr.trades()
    claims, collateral = native.netting_set_claims(rv.NettingSet("A", [deposit, swap], csa()))
    assert collateral == "SOFR"
    trade_ids = [trade_id for trade_id, _, _ in claims]
    # The deposit's claims first, then the swap's, its legs in order.
    deposit_count = len(native.claims(sofr.deposit(), trade_date=sofr.reference_date))
    swap_count = len(native.claims(sofr.swap(), trade_date=sofr.reference_date))
    assert trade_ids == ["D6"] * deposit_count + ["S5"] * swap_count
    swap_legs = [leg for trade_id, leg, _ in claims if trade_id == "S5"]
    assert swap_legs == sorted(swap_legs) and len(set(swap_legs)) == 2


# ---------------------------------------------------------------- XvaResult and ExposureProfile

def test_xva_result_views_sort_sensitivities_and_keep_value_order():
    result = native.xva_result(
        [("A", ["2024-01-02", "2024-04-02"], [[10.0, 2.0], [-4.0, 6.0]]), ("B", ["2024-01-02"], [])],
        [("B", "CVA", 1.5), ("A", "FVA", -0.5)],
        [("b.x", 1.0), ("A.CVA.recovery", 2.0), ("SOFR_1Y", 3.0)])
    assert repr(result) == "XvaResult(xva_values=2, exposures=2)"
    values = result.xva_values
    assert list(values.columns) == ["netting_set", "measure", "value"]
    assert values.values.tolist() == [["B", "CVA", 1.5], ["A", "FVA", -0.5]]
    sensitivities = result.sensitivities
    assert list(sensitivities.columns) == ["parameter", "value"]
    assert sensitivities["parameter"].tolist() == ["A.CVA.recovery", "SOFR_1Y", "b.x"]
    assert sensitivities["value"].tolist() == [2.0, 3.0, 1.0]

    first, second = result.exposures, result.exposures
    assert first[0] is not second[0]
    a = first[0]
    assert repr(a) == "ExposureProfile(netting_set='A', dates=2)"
    frame = a.to_dataframe()
    assert list(frame.columns) == ["date", "epe", "ene", "ee"]
    assert frame["date"].tolist() == ["2024-01-02", "2024-04-02"]
    assert frame["epe"].tolist() == [5.0, 4.0]
    assert frame["ene"].tolist() == [-2.0, 0.0]
    assert frame["ee"].tolist() == [3.0, 4.0]
    assert second[0].to_dataframe().equals(frame)
    # A cube without paths: zeros.
    assert first[1].to_dataframe()["ee"].tolist() == [0.0]
    assert not hasattr(a, "epe")


# ---------------------------------------------------------------- runs

REFERENCE = "2024-01-02"
SOFR_MODEL = {"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}
ESTR_MODEL = {"market_index": "ESTR", "lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.008}}}
# ESTR quoted by discount factors; EUR worth 1.1 USD.
ESTR_PILLARS = [("2024-07-04", 0.985), ("2026-01-05", 0.945), ("2029-01-04", 0.87), ("2034-01-04", 0.75)]


def xva_config(n_paths=256, models=(SOFR_MODEL,), fx=(), frequency="Quarterly"):
    return rv.XvaConfig.from_dict({"model_configs": list(models), "fx_configs": list(fx), "n_paths": n_paths,
                                   "seed": 7, "frequency": frequency})


def two_currency_context(sofr, fx_rate=1.1, shift=None):
    from conftest import SOFR_QUOTES
    shift = shift or {}
    estr = [(f"DiscountFactor_EUR_ESTR_{d}", df) for d, df in ESTR_PILLARS]
    rows = [{"identifier": i, "mid": m + shift.get(i, 0.0)} for i, m in list(SOFR_QUOTES) + estr]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    store = rv.FxStore()
    store.add("EUR", "USD", fx_rate)
    return rv.PricingContext(quotes, [sofr.curve(), rv.CurveConfiguration("ESTR", quotes=[i for i, _ in estr])],
                             fx=store)


def eur_swap_trade():
    return rv.Trade(rv.Swap("E5", "2024-01-04", "2029-01-04", 1e6, 0.03, "EUR", "ESTR"), REFERENCE)


def test_run_xva_checks_its_arguments_then_the_context(sofr):
    context = sofr.context()
    with pytest.raises(rv.RavelindStateError) as not_ready:
        context.run_xva(xva_config(), [])
    assert not_ready.value.message == ("Evaluation error: PricingContext is not initialized; use it inside a `with` "
                                       "block or call initialize() first")
    assert not_ready.value.operation == "PricingContext.run_xva"
    with context:
        with pytest.raises(rv.RavelindTypeError) as config:
            context.run_xva(CONFIG, [])
        assert "'config'" in str(config.value)
        with pytest.raises(rv.RavelindTypeError) as text:
            context.run_xva(xva_config(), "clientA")
        assert "'netting_sets'" in str(text.value)
        with pytest.raises(rv.RavelindTypeError):
            context.run_xva(xva_config(), [csa()])
        netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], csa())
        with pytest.raises(rv.RavelindValueError) as twice:
            context.run_xva(xva_config(), [netting, rv.NettingSet("A", [], csa())])
        assert twice.value.message == "Invalid value error: duplicate netting set name 'A'"
        empty = context.run_xva(xva_config(), [])
        assert (empty.exposures, len(empty.xva_values)) == ([], 0)
        with pytest.raises(rv.RavelindValueError) as unset:
            context.run_xva(xva_config(models=[{"market_index": "SOFR", "lambda": 0.03}]), [netting])
        assert unset.value.message == "Invalid value error: LgmModelConfig for SOFR must set `parameter_source`"
        assert unset.value.operation == "PricingContext.run_xva"


def test_todays_exposure_is_each_trades_price(sofr):
    context = two_currency_context(sofr)
    config = xva_config(n_paths=4, models=(SOFR_MODEL, ESTR_MODEL), fx=[{"foreign_currency": "EUR", "fx_vol": 0.1}])
    # (A bond's price is per 100 under its pricing anchor, not the value of its flows.)
    trades = [sofr.trade(sofr.swap()), sofr.trade(sofr.swap(), side="PayShort"), sofr.trade(sofr.deposit()),
              sofr.trade(rv.FloatingRateNote("N2", "2024-01-04", "2029-01-04", 1e6, 0.001, "USD", "SOFR"))]
    with context:
        for trade in trades:
            result = context.run_xva(config, [rv.NettingSet("A", [trade], csa())])
            today = result.exposures[0].to_dataframe()["ee"][0]
            assert today == pytest.approx(context.evaluate(trade).price, rel=1e-9, abs=1e-6), trade.instrument
        # A EUR swap collateralised in EUR, seen in USD.
        eur = eur_swap_trade()
        result = context.run_xva(config, [rv.NettingSet("EU", [eur], rv.CsaTerms("ESTR", "EUR", 0.01, 0.4))])
        today = result.exposures[0].to_dataframe()["ee"][0]
    priced_in_eur = two_currency_context(sofr)
    priced_in_eur.csa_policy = rv.SingleCurveCSADiscountPolicy("EUR", "ESTR")
    with priced_in_eur:
        assert today == pytest.approx(priced_in_eur.evaluate(eur).price * 1.1, rel=1e-9)


def xva_total(result):
    return result.xva_values["value"].sum()


def test_sensitivities_agree_with_central_differences(sofr):
    """Every reported derivative of the sum of all XVA values against a
    central difference with the same paths: quotes shocked in a scenario, the
    CSA and FX inputs rebuilt."""
    from conftest import SOFR_QUOTES
    config = xva_config(n_paths=128, models=(SOFR_MODEL, ESTR_MODEL),
                        fx=[{"foreign_currency": "EUR", "fx_vol": 0.1, "rho": 0.2}])
    usd_terms = dict(credit_spread=0.012, recovery=0.35, funding_spread=0.004)
    eur_terms = dict(credit_spread=0.02, recovery=0.4, funding_spread=0.003)

    def run(fx_rate=1.1, fx_vol=0.1, usd=None, eur=None, shocks=()):
        context = two_currency_context(sofr, fx_rate)
        sets = [rv.NettingSet("US", [sofr.trade(sofr.swap())], rv.CsaTerms("SOFR", "USD", **(usd or usd_terms))),
                rv.NettingSet("EU", [eur_swap_trade()], rv.CsaTerms("ESTR", "EUR", **(eur or eur_terms)))]
        bumped = config if fx_vol == 0.1 else xva_config(
            n_paths=128, models=(SOFR_MODEL, ESTR_MODEL),
            fx=[{"foreign_currency": "EUR", "fx_vol": fx_vol, "rho": 0.2}])
        with context, rv.Scenario([rv.Shock(q, h, rv.ScenarioType.Absolute) for q, h in shocks]):
            return context.run_xva(bumped, sets)

    base = run()
    reported = dict(zip(base.sensitivities["parameter"], base.sensitivities["value"]))
    # Small enough that no path's netting-set value crosses zero between the
    # two shifts, where max(V, 0) has its kink.
    h = 1e-7
    differences = {}
    quotes = [q for q, _ in SOFR_QUOTES] + [f"DiscountFactor_EUR_ESTR_{d}" for d, _ in ESTR_PILLARS]
    for quote in quotes:
        up, down = run(shocks=[(quote, h)]), run(shocks=[(quote, -h)])
        differences[quote] = (xva_total(up) - xva_total(down)) / (2 * h)
    for name, terms, key in (("US", usd_terms, "usd"), ("EU", eur_terms, "eur")):
        for field, measure in (("credit_spread", "CVA"), ("recovery", "CVA"), ("funding_spread", "FVA")):
            up = dict(terms, **{field: terms[field] + h})
            down = dict(terms, **{field: terms[field] - h})
            differences[f"{name}.{measure}.{field}"] = (
                xva_total(run(**{key: up})) - xva_total(run(**{key: down}))) / (2 * h)
    differences["FX.EURUSD.spot"] = (xva_total(run(fx_rate=1.1 + h)) - xva_total(run(fx_rate=1.1 - h))) / (2 * h)
    differences["FX.EURUSD.vol"] = (xva_total(run(fx_vol=0.1 + h)) - xva_total(run(fx_vol=0.1 - h))) / (2 * h)

    assert set(differences) <= set(reported)
    largest = max(abs(v) for v in differences.values())
    for label, difference in differences.items():
        ad = reported[label]
        if abs(difference) < 1e-3 * largest:
            assert abs(ad - difference) <= 1e-3 * largest, label
        else:
            assert ad == pytest.approx(difference, rel=1e-4), label
    # Quotes that move the exposures carry risk.
    assert abs(reported["Swap_USD_SOFR_5Y"]) > 1e-3 * largest
    assert abs(reported["DiscountFactor_EUR_ESTR_2029-01-04"]) > 1e-3 * largest


# ---------------------------------------------------------------- cross-currency swaps in netting sets

@pytest.mark.parametrize("market", ["float/float", "fix/float", "float/float on TermSOFR3m"])
@pytest.mark.parametrize("side", ["LongReceive", "PayShort"])
def test_cross_currency_swaps_net_both_legs_and_their_exchanges(market, side):
    """Off par, under the USD agreement: the EUR leg discounted on EUR
    collateralised in USD (a curve following the ESTR factor), converted at
    the simulated spot; today's exposure is the swap's price."""
    import test_cross_currency_valuation as xccy
    quoted, level = list(xccy.MARKETS[market][1].items())[2]
    trade = xccy.trade(xccy.swap_on_quote(market, quoted, level + 0.002), side)
    models = [SOFR_MODEL, ESTR_MODEL]
    if xccy.MARKETS[market][2] == "TermSOFR3m":
        models.append({"market_index": "TermSOFR3m", "driver": "SOFR"})
    fx = [{"foreign_currency": "EUR", "fx_vol": 0.1}]
    netting = rv.NettingSet("A", [trade], csa())
    claims, _ = native.netting_set_claims(netting)
    assert len({leg for _, leg, _ in claims}) == 2
    with xccy.context(market) as context:
        with pytest.raises(rv.RavelindError) as unmodelled:
            context.run_xva(xva_config(n_paths=4, models=models, fx=fx), [netting])
        assert unmodelled.value.message == (
            "Not found error: Discount curve COLL:EUR/USD resolved by a CSA discount policy is not configured in the "
            "XVA engine; add an LgmModelConfig (and bootstrap the curve) for it")
        models.append({"market_index": xccy.COLLATERAL, "driver": "ESTR"})
        result = context.run_xva(xva_config(n_paths=4, models=models, fx=fx), [netting])
        price = context.evaluate(trade).price
    assert abs(price) > 1e-3 * xccy.N
    assert result.exposures[0].to_dataframe()["ee"][0] == pytest.approx(price, rel=1e-9)


# ---------------------------------------------------------------- profiles on the model's law

# The functions of an LGM factor with mean reversion and one sigma, in
# closed form at time t: H(t), zeta(t), and the integrals over [0, t] of
# alpha, H alpha, alpha H alpha and (H alpha)², from alpha(s) = sigma e^(lambda s)
# and H(s) alpha(s) = sigma (e^(lambda s) - 1) / lambda.
def lgm_functions(mean_reversion, sigma):
    def at(t):
        e1 = math.expm1(mean_reversion * t) / mean_reversion             # the integral of e^(lambda s)
        e2 = math.expm1(2 * mean_reversion * t) / (2 * mean_reversion)   # of e^(2 lambda s)
        return {"H": -math.expm1(-mean_reversion * t) / mean_reversion, "zeta": sigma**2 * e2, "a": sigma * e1,
                "ha": sigma * (e1 - t) / mean_reversion, "aha": sigma**2 * (e2 - e1) / mean_reversion,
                "haha": sigma**2 * (e2 - 2 * e1 + t) / mean_reversion**2}
    return at


def normal_cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


PROFILE_PATHS = 65536
SOFR_STRONG = {"market_index": "SOFR", "lambda": 0.1, "parameter_source": {"Fixed": {"sigma": 0.02}}}
ESTR_STRONG = {"market_index": "ESTR", "lambda": 0.05, "parameter_source": {"Fixed": {"sigma": 0.015}}}


def deposit(identifier, maturity, currency, notional=1.0, side="LongReceive", index=None):
    return rv.Trade(rv.FixedRateDeposit(identifier, "2024-01-04", maturity, notional, 0.0, currency, index),
                    REFERENCE, side=side)


def grid_times(profile):
    return [(d, rv.DayCounter.Actual365.year_fraction(REFERENCE, d)) for d in profile["date"]]


def test_a_flat_pair_of_payments_has_the_models_profile_at_yearly_dates(sofr):
    """1 received on 2034-01-04 against its forward value paid on 2029-01-04: on
    yearly exposure dates with strong mean reversion, the profile is the
    model's. V(t) = A1 e^(-b1 x) - A2 e^(-b2 x) with x normal of variance
    zeta(t), so EE, EPE and ENE are in closed form, within three standard
    errors of the model's spread."""
    far, near = "2034-01-04", "2029-01-04"
    f = lgm_functions(0.1, 0.02)
    with sofr.context() as context:
        curve = context.curve("SOFR")
        ratio = curve.discount_factor(far) / curve.discount_factor(near)
        netting = rv.NettingSet("A", [deposit("FAR", far, "USD"), deposit("NEAR", near, "USD", ratio, "PayShort")],
                                csa())
        result = context.run_xva(xva_config(n_paths=PROFILE_PATHS, models=(SOFR_STRONG,), frequency="Annual"),
                                 [netting])
        profile = result.exposures[0].to_dataframe()
        far_t = rv.DayCounter.Actual365.year_fraction(REFERENCE, far)
        near_t = rv.DayCounter.Actual365.year_fraction(REFERENCE, near)
        checked = 0
        for i, (date, t) in enumerate(grid_times(profile)):
            if not 0.5 < t < near_t:
                continue
            ft, zeta = f(t), f(t)["zeta"]
            legs = []
            for maturity, tm, notional in ((far, far_t, 1.0), (near, near_t, ratio)):
                h = f(tm)["H"]
                legs.append((notional * curve.discount_factor(maturity) / curve.discount_factor(date)
                             * math.exp(-0.5 * (h * h - ft["H"] ** 2) * zeta), h - ft["H"]))
            (a1, b1), (a2, b2) = legs
            cut = math.log(a1 / a2) / (b1 - b2)        # V > 0 below it
            root = math.sqrt(zeta)

            def moment(a, b, below=True):
                return a * math.exp(0.5 * b * b * zeta) * (normal_cdf((cut + b * zeta) / root) if below else 1.0)

            ee = moment(a1, b1, False) - moment(a2, b2, False)
            epe = moment(a1, b1) - moment(a2, b2)

            def square(below):
                return (moment(a1 * a1, 2 * b1, below) - 2 * moment(a1 * a2, b1 + b2, below)
                        + moment(a2 * a2, 2 * b2, below))

            spread_ee = math.sqrt((square(False) - ee * ee) / PROFILE_PATHS)
            spread_epe = math.sqrt((square(True) - epe * epe) / PROFILE_PATHS)
            spread_ene = math.sqrt(((square(False) - square(True)) - (ee - epe) ** 2) / PROFILE_PATHS)
            for name, expected, error in (("ee", ee, spread_ee), ("epe", epe, spread_epe),
                                          ("ene", ee - epe, spread_ene)):
                assert abs(profile[name][i] - expected) < 3 * error, (date, name, profile[name][i], expected, error)
            checked += 1
    assert checked == 4


def test_a_foreign_payment_has_the_models_profile_at_yearly_dates(sofr):
    """1 EUR received on 2034-01-04, seen in USD on yearly exposure dates.
    X N_EUR / N_USD is a martingale under the USD numeraire, so the mean of
    X(t) P_EUR(t, T) is X0 P_EUR(T) / P_USD(t) exp(H_d (H_d zeta_d + c)), c the
    covariance of x_d with log(X N_EUR / N_USD) up to t; within three
    standard errors of its lognormal spread."""
    maturity, spot, vol, rho = "2034-01-04", 1.1, 0.1, 0.3
    d, e = lgm_functions(0.1, 0.02), lgm_functions(0.05, 0.015)
    config = xva_config(n_paths=PROFILE_PATHS, models=(SOFR_STRONG, ESTR_STRONG), frequency="Annual",
                        fx=[{"foreign_currency": "EUR", "fx_vol": vol, "rho": rho}])
    netting = rv.NettingSet("EU", [deposit("EUR", maturity, "EUR", index="ESTR")],
                            rv.CsaTerms("ESTR", "EUR", 0.01, 0.4))
    with two_currency_context(sofr, spot) as context:
        profile = context.run_xva(config, [netting]).exposures[0].to_dataframe()
        usd, eur = context.curve("SOFR"), context.curve("ESTR")
        big_t = rv.DayCounter.Actual365.year_fraction(REFERENCE, maturity)
        h_f = e(big_t)["H"]
        checked = 0
        for i, (date, t) in enumerate(grid_times(profile)):
            if not 0.5 < t < big_t - 0.5:
                continue
            dt, et = d(t), e(t)
            # Loadings of log(X N_EUR / N_USD): -H_d alpha_d, H_f alpha_f, vol; only x_d and X correlate.
            c_dm = -dt["aha"] + rho * vol * dt["a"]
            c_fm = et["aha"]
            v_m = dt["haha"] + et["haha"] + vol * vol * t - 2 * rho * vol * dt["ha"]
            expected = (spot * eur.discount_factor(maturity) / usd.discount_factor(date)
                        * math.exp(dt["H"] * (dt["H"] * dt["zeta"] + c_dm)))
            log_variance = (v_m + dt["H"] ** 2 * dt["zeta"] + h_f**2 * et["zeta"] + 2 * dt["H"] * c_dm
                            - 2 * h_f * c_fm)
            error = expected * math.sqrt(math.expm1(log_variance) / PROFILE_PATHS)
            assert abs(profile["ee"][i] - expected) < 3 * error, (date, profile["ee"][i], expected, error)
            checked += 1
    assert checked == 9


# ---------------------------------------------------------------- bounds

def test_runs_that_cannot_fit_are_refused_before_they_start(sofr):
    """A billion paths, or a daily grid over a century of coupons, is refused
    at once with the sizes that make it too large, instead of running for hours."""
    import time
    netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], csa())
    century = rv.NettingSet("C", [sofr.trade(rv.Swap("S100", "2024-01-04", "2124-01-04", 1e6, 0.04, "USD", "SOFR"))],
                            csa())
    with sofr.context() as context:
        start = time.perf_counter()
        with pytest.raises(rv.RavelindValueError) as paths:
            context.run_xva(xva_config(n_paths=10**9), [netting])
        with pytest.raises(rv.RavelindValueError) as storage:
            context.run_xva(xva_config(n_paths=8, frequency="Daily"), [century])
        assert time.perf_counter() - start < 5.0
        # Half the paths fit the cube.
        assert context.run_xva(xva_config(n_paths=2, frequency="Daily"), [netting]).exposures
    assert paths.value.operation == "PricingContext.run_xva"
    assert paths.value.message == ("Invalid value error: XVA exposure cube of 1000000000 paths x 1 netting sets x "
                                   "(22 grid dates x 8 + 64) bytes exceeds the bound of 536870912 bytes")
    assert storage.value.message.startswith("Invalid value error: XVA path storage of ")
    assert storage.value.message.endswith(" exceeds the bound of 536870912 bytes per worker")
    # A daily grid from 2024-01-02 to the last payment, 2124-01-04.
    assert "for 36527 grid dates, 1 netting sets, " in storage.value.message


def test_runs_beyond_the_answer_bound_are_refused_with_or_without_netting_sets(sofr):
    """Paths x grid dates x requests, each at least one, bound a run's time: 2**62 paths
    without netting sets ran until killed. Twenty swaps to 2044 ask 920 requests on a
    quarterly grid of 82 dates; their cube would fit."""
    swaps = [sofr.trade(rv.Swap(f"S{k}", "2024-01-04", f"{2025 + k}-01-04", 1e6, 0.04, "USD", "SOFR"))
             for k in range(20)]
    bound = 4_000_000_000
    cases = [([], 2**62, 5, 0), ([rv.NettingSet("A", swaps, csa())], bound // (82 * 920) + 1, 82, 920)]
    with sofr.context() as context:
        for sets, n_paths, dates, requests in cases:
            with pytest.raises(rv.RavelindValueError) as caught:
                context.run_xva(xva_config(n_paths=n_paths), sets)
            assert caught.value.message == (
                f"Invalid value error: XVA run of {n_paths} paths x {dates} dates x {requests} requests exceeds the "
                f"bound of {bound} answers, counted with at least one date and one request")
            assert caught.value.operation == "PricingContext.run_xva"
        # Without netting sets a run has nothing to value, quickly.
        assert context.run_xva(xva_config(n_paths=4), []).exposures == []


def test_a_run_without_paths_is_refused(sofr):
    netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], csa())
    with sofr.context() as context:
        for sets in ([netting], []):
            with pytest.raises(rv.RavelindValueError) as caught:
                context.run_xva(xva_config(n_paths=0), sets)
            assert (caught.value.code, caught.value.message) == (
                "invalid_value", "Invalid value error: n_paths must be positive")


def test_a_century_long_swap_has_finite_sensitivities_that_match_central_differences(sofr):
    """Over a hundred years the model's path numeraire exp(H x + H² ζ / 2)
    overflows; the claims never read it, so it must not leave NaN in the
    derivatives of the curve it was computed from."""
    from conftest import SOFR_QUOTES
    swap = sofr.trade(rv.Swap("S100", "2024-01-04", "2124-01-04", 1e6, 0.04, "USD", "SOFR"))
    model = {"market_index": "SOFR", "lambda": 0.03, "parameter_source": {"Fixed": {"sigma": 0.02}}}
    config = xva_config(n_paths=4, models=(model,))

    def run(shocks=()):
        context = sofr.context()
        with context, rv.Scenario([rv.Shock(q, h, rv.ScenarioType.Absolute) for q, h in shocks]):
            return context.run_xva(config, [rv.NettingSet("A", [swap], csa())])

    base = run()
    reported = dict(zip(base.sensitivities["parameter"], base.sensitivities["value"]))
    assert all(math.isfinite(v) for v in reported.values())
    h = 1e-6
    differences = {q: (xva_total(run([(q, h)])) - xva_total(run([(q, -h)]))) / (2 * h) for q, _ in SOFR_QUOTES}
    largest = max(abs(v) for v in differences.values())
    assert largest > 0
    for quote, difference in differences.items():
        assert reported[quote] == pytest.approx(difference, rel=1e-4, abs=1e-4 * largest), quote


def test_a_run_whose_numbers_are_not_finite_fails(sofr):
    # Each swap's value is finite; the two net past the largest double.
    swap = rv.Swap("BIG", "2024-01-04", "2029-01-04", 1.7e308, 0.03, "USD", "SOFR")
    trade = rv.Trade(swap, REFERENCE)
    with sofr.context() as context:
        alone = context.run_xva(xva_config(n_paths=8), [rv.NettingSet("A", [trade], csa())])
        assert alone.xva_values["value"].map(math.isfinite).all()
        with pytest.raises(rv.RavelindValueError) as caught:
            context.run_xva(xva_config(n_paths=8), [rv.NettingSet("A", [trade, trade], csa())])
    assert caught.value.message == "Invalid value error: Nonfinite CVA of netting set 'A': inf"
    assert (caught.value.code, caught.value.operation) == ("invalid_value", "PricingContext.run_xva")
