"""PricingContext.evaluate_script: scripts valued over an LGM model on the context's curves
against the built-in valuation, where the rate models come from, the arguments and the
failures, FX, day counters, scenarios and the tape."""

import math
import statistics

import pytest

import ravelind as rv
import ravelind_testing as native
from conftest import SOFR_QUOTES, SofrMarket

REFERENCE = "2024-01-02"
ABS = rv.ScenarioType.Absolute


def lgm(index, sigma, mean_reversion=0.0, kind="Lgm"):
    key = "lambda" if kind == "Lgm" else "alpha"
    return {"market_index": index, "model": {kind: {key: mean_reversion, "parameter_source": {"Fixed": {"sigma": sigma}}}}}


def script(code, date="2026-01-02", models=(), **fields):
    return dict({"events": [{"date": date, "code": code}], "currency": "USD", "models": list(models)}, **fields)


# A 2Y call on the 5Y bond: its value moves with sigma.
CALL = 'c = max(Df("2029-01-02") - 0.88, 0); v = 0; v pays 1000000 * c; label = "call";'


@pytest.fixture
def sofr_context():
    return SofrMarket(rv).context()


# ---------------------------------------------------------------- a swap from its own coupons

def swap_events(context, trade):
    """The swap's coupons as script payments: the fixed amounts in an event on the reference
    date, each overnight coupon N (D(s) / D(e) - 1) in an event on its accrual start. The
    notional exchanges of the two legs cancel."""
    coupons = context.evaluate(trade, ["Cashflows"]).coupons
    fixed = [f'v pays {c.amount!r} on "{c.payment_date}";' for c in coupons.itertuples() if c.type == "FixedRateCoupon"]
    events = [{"date": REFERENCE, "code": "v = 0; " + " ".join(fixed)}]
    for c in coupons.itertuples():
        if c.type == "FloatingRateCoupon":
            assert c.spread == 0.0
            events.append({"date": c.accrual_start,
                           "code": f'v pays {c.notional!r} * (1 / Df("{c.accrual_end}") - 1) on "{c.payment_date}";'})
    assert len(events) == 11 and "e" not in "".join(e["code"] for e in events).replace("pays", "").replace("Df", "")
    return events


def test_a_swap_scripted_from_its_coupons_is_the_swap(sofr):
    trade = sofr.trade(sofr.swap())
    with sofr.context() as context:
        price = context.evaluate(trade).price
        events = swap_events(context, trade)
        at_zero = {"events": events, "currency": "USD", "models": [lgm("SOFR", 0.0)]}
        assert abs(context.evaluate_script(at_zero)["v"] - price) < 1e-10 * 1e6
        # A dict and the product read from it are valued alike.
        at_one = dict(at_zero, models=[lgm("SOFR", 0.01)])
        product = rv.ScriptedProduct.from_dict(at_one)
        default = context.evaluate_script(at_one)
        assert context.evaluate_script(product) == default
        assert context.evaluate_script(at_one, 1000, 42) == default
        assert context.evaluate_script(product, seed=42, n_paths=1000) == default
        assert context.evaluate_script(at_one, seed=43)["v"] != default["v"]
        for result in (None, "v"):
            estimates = [context.evaluate_script(dict(at_one, result_variable=result), n_paths=128, seed=seed)["v"]
                         for seed in range(1, 33)]
            error = statistics.stdev(estimates) / math.sqrt(32)
            assert abs(statistics.fmean(estimates) - price) < 3 * error, (result, statistics.fmean(estimates), price)


# ---------------------------------------------------------------- where the models come from

PRICER_SOFR = {"instrument_type": "EuropeanSwaption", "pricer": "HullWhiteClosedForm",
               "models": [lgm("SOFR", 0.006, 0.0, "HullWhite")]}
SIMULATION_SOFR = {"market_index": "SOFR", "model": lgm("SOFR", 0.008)["model"], "n_paths": 500, "seed": 7,
                   "horizon": "5Y", "frequency": "Quarterly", "day_counter": "Actual360"}


def market_context(pricers=(), simulations=(), **kwargs):
    return SofrMarket(rv).context(
        pricer_configurations=[rv.PricerConfiguration.from_dict(p) for p in pricers],
        simulations=[rv.SimulationConfiguration.from_dict(s) for s in simulations], **kwargs)


def call_value(context, models=()):
    return context.evaluate_script(script(CALL, models=models), n_paths=256)["v"]


def test_later_sources_of_a_model_take_precedence():
    with market_context() as context:
        by_sigma = {sigma: call_value(context, [lgm("SOFR", sigma)]) for sigma in (0.006, 0.008, 0.01)}
    assert len(set(by_sigma.values())) == 3
    with market_context([PRICER_SOFR]) as context:
        assert call_value(context) == by_sigma[0.006]
    with market_context([PRICER_SOFR], [SIMULATION_SOFR]) as context:
        assert call_value(context) == by_sigma[0.008]
        assert call_value(context, [lgm("SOFR", 0.01)]) == by_sigma[0.01]
    # A Brownian-motion simulation is no rate model: the pricer configuration's stays.
    brownian = dict(SIMULATION_SOFR, model={"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}},
                                                                "dividend_rate": None}})
    with market_context([PRICER_SOFR], [brownian]) as context:
        assert call_value(context) == by_sigma[0.006]


def test_a_pricer_configuration_gives_models_only_to_indices_with_a_curve():
    estr_only = dict(PRICER_SOFR, models=[lgm("ESTR", 0.01)])
    with market_context([estr_only]) as context, pytest.raises(rv.RavelindValueError) as caught:
        call_value(context)
    assert caught.value.message == ("Invalid value error: no rate model configured for script discount index 'SOFR'; "
                                    "supply script.models or context model configurations")


def test_hull_white_and_lgm_of_one_mean_reversion_are_one_model(sofr_context):
    with sofr_context:
        hull_white = call_value(sofr_context, [lgm("SOFR", 0.01, 0.03, "HullWhite")])
        assert call_value(sofr_context, [lgm("SOFR", 0.01, 0.03)]) == hull_white
        assert call_value(sofr_context, [lgm("SOFR", 0.01, 0.0)]) != hull_white
        assert math.isfinite(call_value(sofr_context, [lgm("SOFR", 0.01, -0.0)]))


# ---------------------------------------------------------------- plain averages reprice the curve

# The README's market.
README_QUOTES = {"FixedRateDeposit_USD_SOFR_3M": 0.0530, "Swap_USD_SOFR_1Y": 0.0496, "Swap_USD_SOFR_2Y": 0.0452,
                 "Swap_USD_SOFR_5Y": 0.0399, "Swap_USD_SOFR_10Y": 0.0386}


@pytest.mark.parametrize("mean_reversion, sigma", [(0.03, 0.02), (0.1, 0.01)])
@pytest.mark.parametrize("earlier", [0, 1, 4, 9])
def test_a_zero_coupon_bond_reprices_the_curve_at_any_spacing_of_the_events(mean_reversion, sigma, earlier):
    """A bond paying 1 on 2034-01-02 from an event on that date, with `earlier`
    yearly events from 2025 before it: with mean reversion too, its plain
    average is the curve's discount factor within three standard errors,
    however long the model's steps between the events."""
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE,
                                      "quotes": [{"identifier": i, "mid": m} for i, m in README_QUOTES.items()]})
    context = rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(README_QUOTES))])
    events = [{"date": f"{2025 + k}-01-02", "code": "x = 0;"} for k in range(earlier)]
    events.append({"date": "2034-01-02", "code": "b = 0; b pays 1; square = b * b;"})
    n = 65536
    with context:
        values = context.evaluate_script(script("", models=[lgm("SOFR", sigma, mean_reversion)], events=events),
                                         n_paths=n)
        exact = context.curve("SOFR").discount_factor("2034-01-02")
    error = math.sqrt((values["square"] - values["b"] ** 2) / n)
    assert error > 0
    assert abs(values["b"] - exact) < 3 * error, (values["b"] / exact - 1, error / exact)


BROKEN_CUBE = {"market_index": "SOFR", "volatility_type": "Normal", "smile_type": "LogMoneyness", "quotes": ["Q1"],
               "extrapolation_policy": "Flat"}
CALIBRATED = {"market_index": "SOFR", "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {
    "Calibrated": {"source": {"Cube": {"market_index": "SOFR"}}}}}}}


def test_a_volatility_cube_is_built_only_for_a_calibrated_model():
    with market_context(volatility_cubes=[rv.VolatilityCubeConfiguration.from_dict(BROKEN_CUBE)]) as context:
        assert math.isfinite(call_value(context, [lgm("SOFR", 0.01)]))
        with pytest.raises(rv.RavelindError) as caught:
            call_value(context, [CALIBRATED])
    assert caught.value.message == "building volatility cube SOFR: Not found error: Quote not found: Q1"


# ---------------------------------------------------------------- two curves: ESTR beside SOFR

# ESTR quoted by its discount factors, SOFR bootstrapped; the ESTR curve counts days on
# Actual365, the SOFR curve (and so the model) on Actual360.
ESTR_FACTORS = [("2024-07-04", 0.985), ("2029-01-04", 0.88), ("2034-01-03", 0.76), ("2039-01-04", 0.66)]


def two_curve_context(estr_day_counter="Actual365"):
    rows = [{"identifier": i, "mid": m} for i, m in SOFR_QUOTES]
    rows += [{"identifier": f"DiscountFactor_EUR_ESTR_{d}", "mid": f} for d, f in ESTR_FACTORS]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    estr = rv.CurveConfiguration.from_dict({"market_index": "ESTR", "day_counter": estr_day_counter,
                                            "quotes": [f"DiscountFactor_EUR_ESTR_{d}" for d, _ in ESTR_FACTORS]})
    return rv.PricingContext(quotes, [SofrMarket(rv).curve(), estr])


@pytest.mark.parametrize("day_counter", ["Actual365", "Actual360"])
def test_a_curve_on_another_day_counter_is_read_at_its_own_dates(day_counter):
    read = script('x = Df("2034-01-03", "ESTR"); y = Df("2029-01-04", "ESTR");', date=REFERENCE,
                  models=[lgm("SOFR", 0.0), lgm("ESTR", 0.0)])
    with two_curve_context(day_counter) as context:
        values = context.evaluate_script(read, n_paths=4)
    assert values["x"] == pytest.approx(0.76, rel=1e-12)
    assert values["y"] == pytest.approx(0.88, rel=1e-12)
    # Discounted on ESTR, the model counts days as the ESTR curve does.
    in_euro = script('x = Df("2034-01-03");', date=REFERENCE, models=[lgm("ESTR", 0.0)], currency="EUR",
                     discount_index="ESTR")
    with two_curve_context(day_counter) as context:
        assert context.evaluate_script(in_euro, n_paths=4)["x"] == pytest.approx(0.76, rel=1e-12)


def test_models_are_taken_in_index_order_and_the_first_failure_ends_the_call():
    brownian_estr = {"market_index": "ESTR", "model": {"BrownianMotion": {
        "parameter_source": {"Fixed": {"volatility": 0.2}}, "dividend_rate": None}}}
    with two_curve_context() as context, pytest.raises(rv.RavelindValueError) as caught:
        context.evaluate_script(script(CALL, models=[lgm("SOFR", 0.01, -1.0), brownian_estr]))
    assert caught.value.message == "Invalid value error: script rate model 'ESTR' must be Lgm or HullWhite"


def test_an_extra_model_of_the_script_currency_changes_nothing():
    with two_curve_context() as context:
        alone = call_value(context, [lgm("SOFR", 0.01)])
        # ESTR is no USD index; the second USD index maps USD last in text order and is read by nothing here.
        assert call_value(context, [lgm("SOFR", 0.01), lgm("ESTR", 0.02)]) == alone
    rows = [{"identifier": i, "mid": m} for i, m in SOFR_QUOTES]
    rows += [{"identifier": "DiscountFactor_USD_TermSOFR3m_2029-01-02", "mid": 0.8},
             {"identifier": "DiscountFactor_USD_TermSOFR3m_2025-01-02", "mid": 0.96}]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    term = rv.CurveConfiguration("TermSOFR3m", quotes=[r["identifier"] for r in rows[-2:]])
    with rv.PricingContext(quotes, [SofrMarket(rv).curve(), term]) as context:
        assert call_value(context, [lgm("SOFR", 0.01), lgm("TermSOFR3m", 0.02)]) == alone


# ---------------------------------------------------------------- FX

@pytest.mark.parametrize("code, message", [
    # A foreign payment needs an FX factor, which the model has for no currency.
    ('v = 0; v pays 100 in "EUR";',
     "generating script path 0: Not found error: No FX factor for EUR in the market model"),
    # A conversion into another currency than the script's is refused before any path.
    ('x = Spot("USD", "EUR");', "Not found error: No FX factor for EUR in the market model"),
    ('x = Spot("GBP", "EUR");', "Not found error: No FX factor for EUR in the market model"),
])
def test_foreign_currencies_fail_instead_of_reading_one(sofr_context, code, message):
    with sofr_context, pytest.raises(rv.RavelindError) as caught:
        sofr_context.evaluate_script(script(code, models=[lgm("SOFR", 0.01)]))
    assert (caught.value.code, caught.value.message) == ("not_found", message)


def test_a_payment_in_the_script_currency_converts_at_one(sofr_context):
    with sofr_context:
        values = sofr_context.evaluate_script(script('v = 0; v pays 100 in "USD"; x = Spot("USD");',
                                                     date=REFERENCE, models=[lgm("SOFR", 0.01)]), n_paths=4)
    assert (values["v"], values["x"]) == (100.0, 1.0)


# ---------------------------------------------------------------- scenarios and the tape

def test_a_scenario_moves_the_value_as_a_rebuilt_context_does():
    sofr = SofrMarket(rv)
    call = script(CALL, models=[lgm("SOFR", 0.01)])
    context = sofr.context()
    with context:
        base = context.evaluate_script(call, n_paths=256)
        with rv.Scenario([rv.Shock("Swap_USD_SOFR_5Y", 0.001, ABS)]):
            shocked = context.evaluate_script(call, n_paths=256)
        assert context.evaluate_script(call, n_paths=256) == base
    with sofr.context(quotes=sofr.quotes(shift={"Swap_USD_SOFR_5Y": 0.001})) as rebuilt:
        moved = rebuilt.evaluate_script(call, n_paths=256)
    assert shocked["v"] != base["v"]
    assert shocked["v"] == pytest.approx(moved["v"], rel=1e-12)


def test_the_call_keeps_the_recording_it_finds_and_leaves_the_mark_at_zero(sofr, sofr_context):
    call = script(CALL, models=[lgm("SOFR", 0.01)], result_variable="v")
    with sofr_context:
        assert native.tape_state()[0] is True
        sofr_context.evaluate_script(call, n_paths=32)
        assert native.tape_state()[0] is True and native.tape_mark() == 0
        sofr_context.evaluate(sofr.trade(sofr.swap()))  # built-in valuations leave recording off
        assert native.tape_state()[0] is False
        sofr_context.evaluate_script(call, n_paths=32)
        assert native.tape_state()[0] is False and native.tape_mark() == 0


def test_the_result_has_every_numeric_variable(sofr_context):
    with sofr_context:
        values = sofr_context.evaluate_script(script(CALL, models=[lgm("SOFR", 0.01)], result_variable="v"),
                                              n_paths=32)
    assert sorted(values) == ["c", "v"]
    assert all(type(v) is float for v in values.values())


# ---------------------------------------------------------------- failures

def test_an_inactive_context_fails_before_the_arguments_are_looked_at(sofr_context):
    with pytest.raises(rv.RavelindStateError) as caught:
        sofr_context.evaluate_script({}, n_paths=0)
    assert caught.value.message == ("Evaluation error: PricingContext is not initialized; use it inside a `with` "
                                    "block or call initialize() first")
    assert caught.value.operation == "PricingContext.evaluate_script"


def test_a_run_beyond_the_answer_bound_is_refused_before_it_starts(sofr_context):
    """2**62 paths ran until killed. CALL has one event and two requests."""
    with sofr_context:
        for n_paths in (2**62, 10**8 // 2 + 1):
            with pytest.raises(rv.RavelindValueError) as caught:
                sofr_context.evaluate_script(script(CALL, models=[lgm("SOFR", 0.01)]), n_paths=n_paths)
            assert caught.value.message == (
                f"Invalid value error: Script run of {n_paths} paths x 1 dates x 2 requests exceeds the bound of "
                "100000000 answers, counted with at least one date and one request")


SOFR_MODEL = [lgm("SOFR", 0.01)]
FAILURES = [
    ("no paths", script(CALL, models=SOFR_MODEL), {"n_paths": 0}, rv.RavelindValueError, "invalid_value",
     "n_paths must be positive"),
    # A count out of range is an invalid value, not the integer conversion's overflow.
    ("negative paths", script(CALL, models=SOFR_MODEL), {"n_paths": -1}, rv.RavelindValueError, "invalid_value",
     "evaluate_script() argument 'n_paths' is out of range for an unsigned 64-bit integer"),
    ("paths beyond 64 bits", script(CALL, models=SOFR_MODEL), {"n_paths": 2 ** 64}, rv.RavelindValueError,
     "invalid_value", "evaluate_script() argument 'n_paths' is out of range for an unsigned 64-bit integer"),
    ("paths as text", script(CALL, models=SOFR_MODEL), {"n_paths": "10"}, rv.RavelindTypeError, "invalid_type",
     "evaluate_script() argument 'n_paths' must be int, not str"),
    ("negative seed", script(CALL, models=SOFR_MODEL), {"seed": -1}, rv.RavelindValueError, "invalid_value",
     "evaluate_script() argument 'seed' is out of range for an unsigned 64-bit integer"),
    ("seed too large", script(CALL, models=SOFR_MODEL), {"seed": 2 ** 64}, rv.RavelindValueError, "invalid_value",
     "evaluate_script() argument 'seed' is out of range for an unsigned 64-bit integer"),
    ("not a script", {"events": []}, {}, rv.RavelindValueError, "deserialization",
     "Deserialization error: invalid scripted product: Exception: missing field `currency`"),
    ("no events", script(CALL, models=SOFR_MODEL, events=[]), {}, rv.RavelindValueError, "invalid_value",
     "a script must contain at least one event"),
    ("two models of SOFR", script(CALL, models=SOFR_MODEL * 2), {}, rv.RavelindValueError, "invalid_value",
     "duplicate script model for 'SOFR'"),
    ("foreign currency", script(CALL, models=SOFR_MODEL, currency="EUR"), {}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: scripts outside the context base currency require an explicit discount_index"),
    ("no model", script(CALL), {}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: no rate model configured for script discount index 'SOFR'; supply script.models or "
     "context model configurations"),
    ("a curve that cannot be built", script(CALL, models=SOFR_MODEL + [lgm("ESTR", 0.01)]), {}, rv.RavelindError,
     "not_found", "Not found error: No discount curve or construction configuration for ESTR"),
    ("brownian motion", script(CALL, models=[{"market_index": "SOFR", "model": {"BrownianMotion": {
        "parameter_source": {"Fixed": {"volatility": 0.2}}, "dividend_rate": None}}}]), {}, rv.RavelindValueError,
     "invalid_value", "Invalid value error: script rate model 'SOFR' must be Lgm or HullWhite"),
    ("negative mean reversion", script(CALL, models=[lgm("SOFR", 0.01, -0.01)]), {}, rv.RavelindValueError,
     "invalid_value", "Invalid value error: rate model mean reversion must be finite and non-negative"),
    ("mean reversion NaN", script(CALL, models=[lgm("SOFR", 0.01, math.nan, "HullWhite")]), {},
     rv.RavelindValueError, "invalid_value",
     "Invalid value error: rate model mean reversion must be finite and non-negative"),
    ("infinite mean reversion", script(CALL, models=[lgm("SOFR", 0.01, math.inf)]), {}, rv.RavelindValueError,
     "invalid_value", "Invalid value error: rate model mean reversion must be finite and non-negative"),
    ("negative sigma", script(CALL, models=[lgm("SOFR", -0.01)]), {}, rv.RavelindValueError, "invalid_value",
     "Invalid value error: Gaussian short-rate sigma must be finite and non-negative, got -0.01"),
    ("events out of order", script(CALL, models=SOFR_MODEL, events=[{"date": "2026-01-02", "code": "x = 1;"},
                                                                    {"date": "2025-01-02", "code": "y = 1;"}]),
     {}, rv.RavelindValueError, "invalid_value", "Invalid value error: scripted events must be ordered by date"),
    ("event before the reference date", script(CALL, date="2024-01-01", models=SOFR_MODEL), {}, rv.RavelindValueError,
     "invalid_value", "Invalid value error: scripted event dates cannot precede the reference date"),
    ("unknown result", script(CALL, models=SOFR_MODEL, result_variable="z"), {}, rv.RavelindError, "not_found",
     "Not found error: result variable 'z' is not defined by the script"),
]


@pytest.mark.parametrize("name, given, arguments, cls, code, message", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures(sofr_context, name, given, arguments, cls, code, message):
    with sofr_context:
        with pytest.raises(cls) as caught:
            sofr_context.evaluate_script(given, **arguments)
        # A failure leaves the context ready.
        assert math.isfinite(sofr_context.evaluate_script(script(CALL, models=SOFR_MODEL), n_paths=4)["v"])
    error = caught.value
    assert (error.code, error.operation) == (code, "PricingContext.evaluate_script")
    assert message in error.message


def test_docstring():
    assert rv.PricingContext.evaluate_script.__doc__ == (
        "Evaluates dated payoff code with native LGM models and bootstrapped context curves.")
