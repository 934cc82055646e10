"""Market objects from the context and their read-only views: what is
constructed, in which order views come back, scenarios, the curve view's
numbers and tables, and the life of a view."""

import math
import threading

import pytest

import ravelind as rv
import ravelind_testing as native

FIVE_YEARS = "Swap_USD_SOFR_5Y"
EUR_QUOTES = [("FixedRateDeposit_EUR_ESTR_1Y", 0.03), ("FixedRateDeposit_EUR_EURIBOR3m_1Y", 0.032),
              ("FixedRateDeposit_EUR_EURIBOR12m_1Y", 0.034)]


def four_curve_context(sofr, **kwargs):
    rows = [{"identifier": i, "mid": m} for i, m in EUR_QUOTES]
    rows += [{"identifier": i, "mid": sofr.quotes().value(i)} for i in sofr.quotes().identifiers()]
    quotes = rv.QuoteStore.from_dict({"reference_date": sofr.reference_date, "quotes": rows})
    curves = [sofr.curve()] + [rv.CurveConfiguration(i.split("_")[2], quotes=[i])
                               for i in ("FixedRateDeposit_EUR_EURIBOR3m_1Y", "FixedRateDeposit_EUR_ESTR_1Y",
                                         "FixedRateDeposit_EUR_EURIBOR12m_1Y")]
    return rv.PricingContext(quotes, curves, **kwargs)


# ---------------------------------------------------------------- market objects from the context

def test_a_context_that_is_not_ready_refuses_even_an_empty_request(sofr):
    context = sofr.context(curves=[])
    for call in (context.discount_curves, lambda: context.curve("SOFR")):
        with pytest.raises(rv.RavelindStateError) as caught:
            call()
        assert caught.value.message == ("Evaluation error: PricingContext is not initialized; use it inside a "
                                        "`with` block or call initialize() first")
    with context:
        assert context.discount_curves() == []


def test_the_index_is_converted_before_anything_else(sofr):
    context = sofr.context()
    with pytest.raises(rv.RavelindValueError):
        context.curve("NOT_AN_INDEX")
    with pytest.raises(rv.RavelindTypeError):
        context.curve(3.5)


def test_views_come_back_in_text_order_of_their_indices(sofr):
    context = four_curve_context(sofr)
    assert [c["market_index"] for c in context.curve_configurations] == ["SOFR", "EURIBOR3m", "ESTR", "EURIBOR12m"]
    with context:
        views = context.discount_curves()
    assert [str(v.market_index) for v in views] == ["ESTR", "EURIBOR12m", "EURIBOR3m", "SOFR"]


def test_one_curve_constructs_only_that_curve_and_nothing_twice(sofr):
    context = four_curve_context(sofr)
    with context:
        first = context.curve("ESTR")
        assert native.cached_curves(context) == ["ESTR"]
        built = native.cached_curve_object(context, "ESTR")
        second = context.curve(rv.MarketIndex.ESTR)
        assert first is not second
        assert native.curve_object(first) == native.curve_object(second) == built
        assert native.cached_curve_object(context, "ESTR") == built
        context.discount_curves()
        assert native.cached_curve_object(context, "ESTR") == built
        assert native.cached_curves(context) == ["ESTR", "EURIBOR12m", "EURIBOR3m", "SOFR"]


def test_credit_curves_are_not_discount_curves(sofr):
    credit = rv.CreditCurveConfiguration.from_dict({"market_index": {"Credit": "ACME"}, "currency": "USD",
                                                    "discount_index": "SOFR", "recovery": 0.4})
    context = sofr.context(credit_curves=[credit])
    with context:
        assert [str(v.market_index) for v in context.discount_curves()] == ["SOFR"]
        for index, name in (({"Credit": "ACME"}, "CREDIT:ACME"), ("ESTR", "ESTR")):
            with pytest.raises(rv.RavelindError) as caught:
                context.curve(index)
            assert caught.value.code == "not_found"
            assert caught.value.message == (
                f"Not found error: No discount curve or construction configuration for {name}")


def test_a_failed_construction_is_raised_and_what_was_built_stays(sofr):
    broken = rv.CurveConfiguration("ESTR", quotes=["FixedRateDeposit_EUR_ESTR_2Y"])
    context = sofr.context(curves=[sofr.curve(), broken])
    with context:
        with pytest.raises(rv.RavelindError):
            context.discount_curves()
        assert native.cached_curves(context) == ["SOFR"]


def test_inside_a_scenario_the_views_show_the_shocked_market(sofr):
    context = sofr.context()
    with context:
        with rv.Scenario([rv.Shock(FIVE_YEARS, 0.01, rv.ScenarioType.Absolute)]):
            shocked = context.curve("SOFR")
            inside = shocked.discount_factor("2030-01-02")
        base = context.curve("SOFR").discount_factor("2030-01-02")
        assert inside < base
        assert shocked.discount_factor("2030-01-02") == inside


# ---------------------------------------------------------------- the curve view

@pytest.fixture
def curve(sofr):
    context = sofr.context()
    with context:
        yield context.curve("SOFR")


def test_properties_and_representation(curve):
    assert repr(curve) == "DiscountCurve(market_index='SOFR')"
    assert curve.market_index == rv.MarketIndex.SOFR
    assert str(curve.reference_date) == "2024-01-02"
    assert curve.day_counter is rv.DayCounter.Actual360
    assert curve.discount_factor("2024-01-02") == 1.0
    assert rv.DiscountCurve.__doc__ == "A discount curve constructed by the pricing context."
    with pytest.raises(TypeError):
        rv.DiscountCurve()


def test_forward_rates_default_to_simple_annual_from_the_factors(curve):
    start, end = rv.Date.parse("2025-03-03"), rv.Date.parse("2026-09-01")
    ratio = curve.discount_factor(start) / curve.discount_factor(end)
    tau = (end - start) / 360.0
    assert curve.forward_rate(start, end) == pytest.approx((ratio - 1.0) / tau, rel=1e-14)
    assert curve.forward_rate("2025-03-03", "2026-09-01", None, None) == curve.forward_rate(start, end)
    assert curve.forward_rate(start, end, "Simple", "Annual") == curve.forward_rate(start, end)
    assert curve.forward_rate(start, end, rv.Compounding.Continuous) == pytest.approx(math.log(ratio) / tau,
                                                                                     rel=1e-14)
    with pytest.raises(rv.RavelindValueError) as caught:
        curve.forward_rate("not a date", 5, "Daily")
    assert "Compounding" in caught.value.message


def test_nodes_and_pillars_carry_the_quotes(curve, sofr):
    nodes = curve.nodes()
    assert list(nodes.columns) == ["date", "discount_factor"]
    assert nodes["date"].iloc[0] == "2024-01-02" and nodes["discount_factor"].iloc[0] == 1.0
    for date, factor in zip(nodes["date"], nodes["discount_factor"]):
        assert curve.discount_factor(date) == pytest.approx(factor, rel=1e-15)
    pillars = curve.pillars()
    assert list(pillars.columns) == ["label", "value"]
    from conftest import SOFR_QUOTES
    assert list(zip(pillars["label"], pillars["value"])) == SOFR_QUOTES


def test_a_composite_curve_has_no_nodes_of_its_own(sofr):
    quotes = {"reference_date": sofr.reference_date, "quotes": [
        {"identifier": i, "mid": m} for i, m in [("FixedRateDeposit_USD_SOFR_1Y", 0.05),
                                               ("FixedRateDeposit_USD_TermSOFR3m_1Y", 0.002)]]}
    context = rv.PricingContext(rv.QuoteStore.from_dict(quotes), [
        rv.CurveConfiguration("SOFR", quotes=["FixedRateDeposit_USD_SOFR_1Y"]),
        rv.CurveConfiguration("TermSOFR3m", quotes=["FixedRateDeposit_USD_TermSOFR3m_1Y"]),
        rv.CurveConfiguration.composite("TermSOFR6m", "SOFR", "TermSOFR3m")])
    with context:
        composite = context.curve("TermSOFR6m")
        nodes = composite.nodes()
        assert list(nodes.columns) == ["date", "discount_factor"] and len(nodes) == 0
        assert list(composite.pillars()["label"]) == ["FixedRateDeposit_USD_SOFR_1Y",
                                                      "FixedRateDeposit_USD_TermSOFR3m_1Y"]


def test_queries_leave_the_tape_as_it_was(sofr):
    context = sofr.context()
    with context:
        view = context.curve("SOFR")
        before = native.tape_state()
        view.discount_factor("2030-01-02")
        view.forward_rate("2025-01-02", "2026-01-02")
        view.nodes()
        view.pillars()
        view.reference_date
        assert native.tape_state() == before and before[0] is True


def test_a_view_outlives_the_cache_that_made_it(sofr):
    context = sofr.context()
    with context:
        view = context.curve("SOFR")
        factor = view.discount_factor("2030-01-02")
        context.quotes = sofr.quotes(shift={FIVE_YEARS: 0.01})
        assert view.discount_factor("2030-01-02") == factor
        assert context.curve("SOFR").discount_factor("2030-01-02") < factor
    assert view.discount_factor("2030-01-02") == factor
    assert len(view.nodes()) == 8


def refusals_on_another_thread(*calls):
    """The messages of the RuntimeErrors the calls raise on another thread."""
    failures = []

    def use():
        for call in calls:
            try:
                call()
            except RuntimeError as error:
                failures.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    return failures


def test_another_thread_is_refused(curve):
    failures = refusals_on_another_thread(lambda: curve.discount_factor("2025-01-02"), lambda: curve.market_index,
                                          lambda: repr(curve))
    assert len(failures) == 3 and all(f.endswith("DiscountCurve is unsendable, but sent to another thread")
                                      for f in failures)


# ---------------------------------------------------------------- surface and cube views

CALLS = [("EquityCall_USD_XYZ_1Y_Absolute_90", 0.25), ("EquityCall_USD_XYZ_1Y_Absolute_110", 0.21),
         ("EquityCall_USD_XYZ_2Y_Absolute_90", 0.24), ("EquityCall_USD_XYZ_2Y_Absolute_110", 0.22)]
SWAPTIONS = [("Swaption_USD_SOFR_1Y_5Y_ATM_Normal", 0.010), ("Swaption_USD_SOFR_2Y_5Y_ATM_Normal", 0.011),
             ("Swaption_USD_SOFR_1Y_10Y_ATM_Normal", 0.012), ("Swaption_USD_SOFR_2Y_10Y_ATM_Normal", 0.013)]


def volatility_context(sofr, extra_surfaces=()):
    from conftest import SOFR_QUOTES
    rows = [{"identifier": i, "mid": v} for i, v in SOFR_QUOTES + CALLS + SWAPTIONS]
    quotes = rv.QuoteStore.from_dict({"reference_date": sofr.reference_date, "quotes": rows})
    surfaces = [rv.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": {"Equity": "XYZ"}, "quotes": [i for i, _ in CALLS]}), *extra_surfaces]
    cube = rv.VolatilityCubeConfiguration.from_dict(
        {"market_index": "SOFR", "volatility_type": "Normal", "quotes": [i for i, _ in SWAPTIONS]})
    return rv.PricingContext(quotes, [sofr.curve()], volatility_surfaces=surfaces, volatility_cubes=[cube])


@pytest.fixture
def volatility(sofr):
    context = volatility_context(sofr)
    with context:
        yield context, context.volatility_surface({"Equity": "XYZ"}), context.volatility_cube("SOFR")


def test_volatility_views_properties_and_nodes(volatility):
    context, surface, cube = volatility
    assert repr(surface) == "VolatilitySurface(market_index='EQ:XYZ')"
    assert repr(cube) == "VolatilityCube(market_index='SOFR')"
    assert surface.market_index == rv.MarketIndex.equity("XYZ") and cube.market_index == rv.MarketIndex.SOFR
    assert str(surface.reference_date) == str(cube.reference_date) == "2024-01-02"
    assert surface.volatility_type is rv.VolatilityType.Black and cube.volatility_type is rv.VolatilityType.Normal
    assert surface.smile_type is cube.smile_type is rv.SmileType.Strike
    assert surface.volatility("1Y", 90) == 0.25 and surface.volatility(rv.Period.parse("2Y"), 110.0) == 0.22
    # Linear in expiry years and in the underlying's years: 2/5 of the way from 5Y to 10Y.
    assert cube.volatility("18M", "7Y", 0.0) == pytest.approx(0.5 * (0.0108 + 0.0118), rel=1e-12)
    assert list(surface.pillars()["label"]) == [i for i, _ in CALLS[:2]] + [i for i, _ in CALLS[2:]]
    assert sorted(zip(cube.pillars()["label"], cube.pillars()["value"])) == sorted(SWAPTIONS)
    assert rv.VolatilitySurface.__doc__ == "A constructed volatility surface."
    assert rv.VolatilityCube.__doc__ == "A constructed volatility cube (expiry x underlying maturity x smile)."
    for cls in (rv.VolatilitySurface, rv.VolatilityCube):
        with pytest.raises(TypeError):
            cls()


def test_an_expiry_is_a_date_or_else_a_period(volatility):
    _, surface, cube = volatility
    assert surface.volatility("2025-01-02", 100) == surface.volatility(rv.Date(2025, 1, 2), 100)
    assert surface.volatility("2025-01-02", 90) != surface.volatility("1Y", 90)
    assert cube.volatility("2025-01-02", "5Y", 0.0) == cube.volatility(rv.Date(2025, 1, 2), rv.Period.parse("5Y"), 0)
    with pytest.raises(rv.RavelindValueError) as caught:
        surface.volatility("soon", 100)
    assert caught.value.code == "parsing" and "invalid period 'soon'" in caught.value.message
    with pytest.raises(rv.RavelindValueError) as caught:
        cube.volatility("1Y", "2029-01-02", 0.0)
    assert "invalid period '2029-01-02'" in caught.value.message
    with pytest.raises(rv.RavelindTypeError) as caught:
        cube.volatility("1Y", rv.Date(2029, 1, 2), 0.0)
    for call in (lambda: surface.volatility("soon", "x"), lambda: cube.volatility("soon", "later", None)):
        with pytest.raises(rv.RavelindTypeError) as caught:
            call()
        assert caught.value.code == "invalid_type" and "argument 'key'" in caught.value.message


def test_volatility_lists_unconfigured_indices_and_scenarios(sofr):
    other = rv.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": {"Equity": "ABC"}, "quotes": ["EquityCall_USD_XYZ_1Y_Absolute_90"]})
    context = volatility_context(sofr)
    with context:
        assert [repr(s) for s in context.volatility_surfaces()] == ["VolatilitySurface(market_index='EQ:XYZ')"]
        assert [repr(c) for c in context.volatility_cubes()] == ["VolatilityCube(market_index='SOFR')"]
        for call, message in [(lambda: context.volatility_surface("ESTR"), "No volatility surface configuration for ESTR"),
                              (lambda: context.volatility_cube("ESTR"), "No volatility cube configuration for ESTR")]:
            with pytest.raises(rv.RavelindError) as caught:
                call()
            assert caught.value.code == "not_found" and caught.value.message == "Not found error: " + message
        with rv.Scenario([rv.Shock("EquityCall_USD_XYZ_1Y_Absolute_90", 0.05, rv.ScenarioType.Absolute)]):
            assert context.volatility_surface({"Equity": "XYZ"}).volatility("1Y", 90) == pytest.approx(0.30)
        assert context.volatility_surface({"Equity": "XYZ"}).volatility("1Y", 90) == 0.25
    broken = volatility_context(sofr, [other])
    with broken:
        with pytest.raises(rv.RavelindError) as caught:
            broken.volatility_surfaces()
        assert "belongs to" in caught.value.message


def test_volatility_queries_leave_the_tape_and_stay_on_their_thread(volatility):
    _, surface, cube = volatility
    before = native.tape_state()
    surface.volatility("1Y", 100)
    cube.volatility("1Y", "5Y", 0.0)
    surface.pillars()
    assert native.tape_state() == before
    failures = refusals_on_another_thread(lambda: surface.volatility("1Y", 100), lambda: cube.smile_type)
    assert [f.split(" is ")[0].split()[-1] for f in failures] == ["VolatilitySurface", "VolatilityCube"]


# ---------------------------------------------------------------- simulation views

def test_simulations_without_configurations(sofr):
    context = sofr.context()
    with context:
        assert context.simulations() == []
        with pytest.raises(rv.RavelindError) as caught:
            context.simulation("SOFR")
        assert caught.value.code == "not_found"
        assert caught.value.message == "Not found error: No simulation configuration for SOFR"
    with pytest.raises(TypeError):
        rv.Simulation()
    assert rv.Simulation.__doc__ == "A constructed Monte Carlo simulation."


BASKET = {"source": {"Cube": {"market_index": "SOFR"}},
          "calibration_basket": {"expiries": ["1Y", "2Y"], "tenors": ["5Y"], "strike": "Atm"}}
CALIBRATED_HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Calibrated": BASKET}}}
FIXED_HULL_WHITE = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
MODELS = [("SOFR", CALIBRATED_HULL_WHITE), ("ESTR", FIXED_HULL_WHITE),
          ("EURIBOR3m", {"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}},
                                            "dividend_rate": 0.01}}),
          ("EURIBOR12m", {"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.008}}}})]
CALIBRATED_MODELS = [("SOFR", {"Lgm": {"lambda": 0.02, "parameter_source": {"Calibrated": BASKET}}}),
                     ("ESTR", {"BrownianMotion": {"parameter_source": {"Calibrated": {
                         "source": {"Surface": {"market_index": {"Equity": "XYZ"}}}}}, "dividend_rate": 0.0}})]
QUARTERS = ["2024-04-02", "2024-07-02", "2024-10-02", "2025-01-02"]


def simulation_context(sofr, models, n_paths=5, shift=None, horizon="1Y", frequency="Quarterly"):
    """Simulations (one-year quarterly unless told) over SOFR (with its
    swaption cube) and the three EUR curves; the Brownian indices start at 100."""
    from conftest import SOFR_QUOTES
    shift = shift or {}
    rows = [{"identifier": i, "mid": v + shift.get(i, 0.0)} for i, v in SOFR_QUOTES + SWAPTIONS + EUR_QUOTES + CALLS]
    quotes = rv.QuoteStore.from_dict({"reference_date": sofr.reference_date, "quotes": rows})
    curves = [sofr.curve()] + [rv.CurveConfiguration(i.split("_")[2], quotes=[i]) for i, _ in EUR_QUOTES]
    # An at-the-money basket reads the smile at the forward, off the quoted keys.
    cube = rv.VolatilityCubeConfiguration.from_dict({"market_index": "SOFR", "volatility_type": "Normal",
                                                     "extrapolation_policy": "Flat",
                                                     "quotes": [i for i, _ in SWAPTIONS]})
    # A term volatility takes one quote an expiry.
    surface = rv.VolatilitySurfaceConfiguration.from_dict(
        {"market_index": {"Equity": "XYZ"}, "quotes": [i for i, _ in CALLS if i.endswith("_90")]})
    fixings = rv.FixingStore()
    for index in ("ESTR", "EURIBOR3m"):
        fixings.add(index, sofr.reference_date, 100.0)
    simulations = [rv.SimulationConfiguration.from_dict(
        {"market_index": index, "model": model, "n_paths": n_paths, "seed": 3, "horizon": horizon,
         "frequency": frequency, "day_counter": "Actual365"}) for index, model in models]
    return rv.PricingContext(quotes, curves, fixings=fixings, volatility_surfaces=[surface],
                             volatility_cubes=[cube], simulations=simulations)


def test_every_model_kind_gives_a_simulation_view(sofr):
    for models, diagnosed in ((MODELS, {"SOFR"}), (CALIBRATED_MODELS, set())):
        context = simulation_context(sofr, models)
        with context:
            views = context.simulations()
            assert [str(v.market_index) for v in views] == sorted(index for index, _ in models)
            for view in views:
                name = str(view.market_index)
                assert [str(d) for d in view.dates()] == QUARTERS
                assert view.n_paths == 5 and view.dt == 366 / 365 / 4
                paths = view.paths()
                assert list(paths.columns) == QUARTERS and paths.shape == (5, 4)
                assert paths.notna().all().all() and len(set(paths[QUARTERS[-1]])) == 5
                assert (view.calibration_diagnostics() is not None) == (name in diagnosed), name


def test_paths_are_read_by_date_and_by_path(sofr):
    # Without volatility a Brownian index grows at the rate to the last date, less its dividend.
    still = [("EURIBOR3m", {"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.0}},
                                               "dividend_rate": 0.01}})]
    context = simulation_context(sofr, still, n_paths=2)
    with context:
        paths = context.simulation("EURIBOR3m").paths()
        rate = -math.log(context.curve("EURIBOR3m").discount_factor(QUARTERS[-1])) / (366 / 365)
    for date in QUARTERS:
        years = (rv.Date.parse(date) - rv.Date.parse(sofr.reference_date)) / 365
        assert list(paths[date]) == pytest.approx([100 * math.exp((rate - 0.01) * years)] * 2, rel=1e-13)
    # Path p is the p-th draw whatever the count: fewer paths are the first rows.
    tables = []
    for n_paths in (3, 5, 0):
        with simulation_context(sofr, MODELS[1:2], n_paths) as context:
            tables.append(context.simulation("ESTR").paths())
    assert tables[0].equals(tables[1].iloc[:3])
    assert list(tables[2].columns) == QUARTERS and len(tables[2]) == 0


def ten_year_short_rates(sofr, model, frequency, n):
    """The simulated short rates at ten years on an Actual365 grid of the
    frequency, the years to that date, and the curve's one-day forward there
    (the generators' forward: a one-day difference of the curve's factors)."""
    simulation = rv.SimulationConfiguration.from_dict({"market_index": "SOFR", "model": model, "n_paths": n,
                                                       "horizon": "10Y", "frequency": frequency,
                                                       "day_counter": "Actual365"})
    with sofr.context(simulations=[simulation]) as context:
        paths = context.simulation("SOFR").paths()
        last = paths.columns[-1]
        curve = context.curve("SOFR")
        forward = math.log(curve.discount_factor(str(rv.Date.parse(last) + 1)) / curve.discount_factor(last)) * -365
    return paths[last], rv.DayCounter.Actual365.year_fraction(sofr.reference_date, last), forward


@pytest.mark.parametrize("mean_reversion, frequency", [(0.1, "Once"), (0.1, "Annual"), (0.03, "Once"), (0.0, "Once")])
def test_lgm_short_rates_spread_as_the_model_at_any_spacing(sofr, mean_reversion, frequency):
    """An LGM factor's short rate at ten years, f(0, T) + e^(-lambda T) (x + H(T)
    zeta(T)), spreads with the factor's variance zeta(T) however few the
    dates on the way: its sample variance is e^(-2 lambda T) zeta(T) within
    three standard errors."""
    sigma, n = 0.01, 20000
    model = {"Lgm": {"lambda": mean_reversion, "parameter_source": {"Fixed": {"sigma": sigma}}}}
    rates, years, _ = ten_year_short_rates(sofr, model, frequency, n)
    if mean_reversion:
        zeta = sigma**2 * math.expm1(2 * mean_reversion * years) / (2 * mean_reversion)
    else:
        zeta = sigma**2 * years
    expected = math.exp(-2 * mean_reversion * years) * zeta
    variance = rates.var()
    assert abs(variance - expected) < 3 * expected * math.sqrt(2 / (n - 1)), (variance / expected - 1)


@pytest.mark.parametrize("alpha, frequency", [(0.1, "Once"), (0.1, "Annual"), (0.03, "Once"), (0.5, "Annual"),
                                              (0.0, "Once"), (0.0, "Annual")])
def test_hull_white_short_rates_spread_as_the_model_at_any_spacing(sofr, alpha, frequency):
    """A Hull-White short rate at ten years is Gaussian with mean f(0, T) +
    sigma^2 (1 - e^(-aT))^2 / (2a^2) (the drift under which bonds reprice) and
    variance sigma^2 (1 - e^(-2aT)) / (2a) however few the dates on the way,
    and their limits sigma^2 T^2 / 2 and sigma^2 T without mean reversion:
    both within three standard errors."""
    sigma, n = 0.01, 20000
    model = {"HullWhite": {"alpha": alpha, "parameter_source": {"Fixed": {"sigma": sigma}}}}
    rates, years, forward = ten_year_short_rates(sofr, model, frequency, n)
    if alpha:
        variance = sigma**2 * -math.expm1(-2 * alpha * years) / (2 * alpha)
        drift = sigma**2 * math.expm1(-alpha * years) ** 2 / (2 * alpha**2)
    else:
        variance, drift = sigma**2 * years, sigma**2 * years**2 / 2
    assert abs(rates.var() - variance) < 3 * variance * math.sqrt(2 / (n - 1)), (rates.var() / variance - 1)
    assert abs(rates.mean() - forward - drift) < 3 * math.sqrt(variance / n), (rates.mean() - forward, drift)


@pytest.mark.parametrize("horizon, frequency", [("3Y", "Once"), ("3Y", "Annual"), ("2Y", "Quarterly"),
                                                ("1Y", "Once"), ("18M", "Once")])
def test_calibrated_hull_white_short_rates_spread_as_the_model_across_its_sigmas(sofr, horizon, frequency):
    """A Hull-White model calibrated to 1Y and 2Y swaptions holds its first
    sigma up to the first expiry and its second from there on, also inside a
    step that crosses the expiry or ends on it: the short rate at the horizon
    has variance int sigma(s)^2 e^(-2a(T-s)) ds and mean f(0, T) + int
    sigma(s)^2 e^(-a(T-s)) (1 - e^(-a(T-s))) / a ds, within three standard
    errors, however few the dates on the way."""
    alpha, n = 0.03, 20000
    # A steep 2Y volatility sets the two sigmas well apart.
    context = simulation_context(sofr, MODELS[:1], n_paths=n, shift={"Swaption_USD_SOFR_2Y_5Y_ATM_Normal": 0.009},
                                 horizon=horizon, frequency=frequency)
    with context:
        view = context.simulation("SOFR")
        paths, diagnostics = view.paths(), view.calibration_diagnostics()
        last = paths.columns[-1]
        curve = context.curve("SOFR")
        forward = math.log(curve.discount_factor(str(rv.Date.parse(last) + 1)) / curve.discount_factor(last)) * -365
    years = rv.DayCounter.Actual365.year_fraction(sofr.reference_date, last)
    first_expiry, (first, second) = diagnostics["t"][0], diagnostics["calibrated_sigma"]
    assert second > 1.5 * first
    variance = drift = 0.0
    for lo, hi, sigma in ((0.0, min(first_expiry, years), first), (min(first_expiry, years), years, second)):
        once = (math.exp(-alpha * (years - hi)) - math.exp(-alpha * (years - lo))) / alpha
        twice = (math.exp(-2 * alpha * (years - hi)) - math.exp(-2 * alpha * (years - lo))) / (2 * alpha)
        variance += sigma**2 * twice
        drift += sigma**2 * (once - twice) / alpha
    rates = paths[last]
    assert abs(rates.var() - variance) < 3 * variance * math.sqrt(2 / (n - 1)), (rates.var() / variance - 1)
    assert abs(rates.mean() - forward - drift) < 3 * math.sqrt(variance / n), (rates.mean() - forward, drift)


@pytest.mark.parametrize("horizon, frequency", [("2Y", "Once"), ("1Y", "Once"), ("2Y", "Quarterly"),
                                                ("2Y", "Annual"), ("3Y", "Once"), ("18M", "Once")])
def test_calibrated_lognormal_spots_spread_as_their_black_term_variances(sofr, horizon, frequency):
    """A lognormal index calibrated to Black volatilities at 1Y and 2Y: the
    log spot's variance at each expiry on the grid is the quote's term
    variance T sigma^2 (between and beyond them, the forward variance of the
    pieces), and the spot's mean is the forward S0 / P(T), within three
    standard errors, however few the dates on the way."""
    n = 20000
    # 25% to 1Y and 30% to 2Y: a forward volatility of 34% between them.
    context = simulation_context(sofr, CALIBRATED_MODELS[1:], n_paths=n,
                                 shift={"EquityCall_USD_XYZ_2Y_Absolute_90": 0.06}, horizon=horizon,
                                 frequency=frequency)
    with context:
        paths = context.simulation("ESTR").paths()
        curve = context.curve("ESTR")
        factors = {date: curve.discount_factor(date) for date in paths.columns}
    expiries, vols = (366 / 365, 731 / 365), (0.25, 0.30)
    forward_variance = (expiries[1] * vols[1]**2 - expiries[0] * vols[0]**2) / (expiries[1] - expiries[0])
    checked = 0
    for date in paths.columns:
        years = rv.DayCounter.Actual365.year_fraction(sofr.reference_date, date)
        if date != paths.columns[-1] and years not in expiries:
            continue
        variance = (vols[0]**2 * min(years, expiries[0])
                    + forward_variance * max(years - expiries[0], 0.0))
        if years in expiries:
            assert variance == pytest.approx(years * vols[expiries.index(years)]**2, rel=1e-12)
        logs = (paths[date] / 100).apply(math.log)
        assert abs(logs.var() - variance) < 3 * variance * math.sqrt(2 / (n - 1)), (date, logs.var() / variance - 1)
        # The drift is r - sigma^2 / 2 with r the rate to the last date.
        rate = -math.log(factors[paths.columns[-1]]) / rv.DayCounter.Actual365.year_fraction(
            sofr.reference_date, paths.columns[-1])
        spots = paths[date]
        expected = 100 * math.exp(rate * years)
        assert abs(spots.mean() - expected) < 3 * spots.std() / math.sqrt(n), (date, spots.mean() / expected - 1)
        checked += 1
    assert checked >= 1


@pytest.mark.parametrize("n_paths, horizon, frequency, dates", [
    # 'vector::reserve' and then out of memory: refused before any path is drawn.
    (2**62, "1Y", "Quarterly", 4),
    # 2**64 values, which a product in 64 bits wraps to 0.
    (2**63, "6M", "Quarterly", 2),
    (10**9, "1Y", "Quarterly", 4),
    (750_001, "1Y", "Quarterly", 4),
    # Took 22 s and 8 GB to fail with an empty message.
    (8, "7900Y", "Daily", 2885415),
])
def test_a_simulation_beyond_the_value_bound_is_refused_before_it_is_drawn(sofr, n_paths, horizon, frequency, dates):
    import time
    simulation = rv.SimulationConfiguration.from_dict(
        {"market_index": "SOFR", "model": FIXED_HULL_WHITE, "n_paths": n_paths, "seed": 3, "horizon": horizon,
         "frequency": frequency, "day_counter": "Actual365"})
    with sofr.context(simulations=[simulation]) as context:
        start = time.perf_counter()
        with pytest.raises(rv.RavelindValueError) as caught:
            context.simulation("SOFR")
        assert time.perf_counter() - start < 5.0
    assert caught.value.message == (f"Invalid value error: Simulation for SOFR of {n_paths} paths x {dates} dates "
                                    "exceeds the bound of 3000000 values")
    assert caught.value.operation == "PricingContext.simulation"


def test_a_simulation_of_as_many_values_as_the_bound_is_drawn(sofr):
    # 750,000 paths x 4 quarterly dates: the bound exactly; one path more is refused (above).
    simulation = rv.SimulationConfiguration.from_dict(
        {"market_index": "SOFR", "model": FIXED_HULL_WHITE, "n_paths": 750_000, "seed": 3, "horizon": "1Y",
         "frequency": "Quarterly", "day_counter": "Actual365"})
    with sofr.context(simulations=[simulation]) as context:
        drawn = context.simulation("SOFR")
    assert drawn.n_paths == 750_000 and len(drawn.dates()) == 4


def test_calibration_diagnostics_of_a_calibrated_hull_white(sofr):
    context = simulation_context(sofr, MODELS[:1])
    with context:
        diagnostics = context.simulation("SOFR").calibration_diagnostics()
        curve = context.curve("SOFR")
    assert list(diagnostics.columns) == ["identifier", "expiry", "t", "big_t", "market_vol", "market_price",
                                         "model_price", "calibrated_sigma", "forward_rate", "effective_strike",
                                         "price_error"]
    assert list(diagnostics["identifier"]) == [i for i, _ in SWAPTIONS[:2]]
    assert list(diagnostics["expiry"]) == ["1Y", "2Y"]
    assert list(diagnostics["market_vol"]) == [0.010, 0.011]
    # Expiries 2025-01-02 and 2026-01-02 into five-year swaps, in Actual365 years.
    assert list(diagnostics["t"]) == pytest.approx([366 / 365, 731 / 365], rel=1e-15)
    assert list(diagnostics["big_t"]) == pytest.approx([2192 / 365, 2557 / 365], rel=1e-15)
    for _, row in diagnostics.iterrows():
        assert row.price_error == row.model_price - row.market_price
        assert abs(row.price_error) < 1e-10 and row.calibrated_sigma > 0
        assert row.effective_strike == row.forward_rate
        # At the money the Bachelier price is the annuity times sigma sqrt(t / 2 pi).
        start, end = (str(rv.Date.parse(sofr.reference_date) + round(365 * y)) for y in (row.t, row.big_t))
        annuity = (curve.discount_factor(start) - curve.discount_factor(end)) / row.forward_rate
        assert row.market_price == pytest.approx(annuity * row.market_vol * math.sqrt(row.t / (2 * math.pi)),
                                                 rel=1e-12)


def test_simulation_representation_and_dates(sofr):
    with simulation_context(sofr, MODELS[:2], n_paths=1000) as context:
        view = context.simulation("SOFR")
    assert repr(view) == "Simulation(market_index='SOFR', n_paths=1000)"
    assert view.market_index == rv.MarketIndex.SOFR and view.market_index is not view.market_index
    dates = view.dates()
    assert dates is not view.dates()
    dates.clear()
    assert [str(d) for d in view.dates()] == QUARTERS


def test_a_simulation_view_outlives_its_cache_leaves_the_tape_and_stays_on_its_thread(sofr):
    context = simulation_context(sofr, MODELS[:2])
    with context:
        view = context.simulation("SOFR")
        fixed = context.simulation("ESTR")
        before = native.tape_state()
        paths, diagnostics = view.paths(), view.calibration_diagnostics()
        view.dates(), view.n_paths, view.dt, repr(view), fixed.calibration_diagnostics()
        assert native.tape_state() == before and before[0] is True
        with rv.Scenario([rv.Shock(SWAPTIONS[0][0], 0.002, rv.ScenarioType.Absolute)]):
            shocked = context.simulation("SOFR").calibration_diagnostics()
        assert list(shocked["market_vol"]) == pytest.approx([0.012, 0.011])
        assert shocked["calibrated_sigma"].iloc[0] > diagnostics["calibrated_sigma"].iloc[0]
        context.quotes = simulation_context(sofr, [], shift={FIVE_YEARS: 0.01}).quotes
        assert view.paths().equals(paths) and view.calibration_diagnostics().equals(diagnostics)
        assert not context.simulation("SOFR").paths().equals(paths)
    assert view.paths().equals(paths) and view.calibration_diagnostics().equals(diagnostics)
    failures = refusals_on_another_thread(view.dates, view.paths, view.calibration_diagnostics, lambda: view.n_paths,
                                          lambda: repr(view))
    assert len(failures) == 5 and all(f.endswith("Simulation is unsendable, but sent to another thread")
                                      for f in failures)
