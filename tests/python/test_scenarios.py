"""Shocks and scenarios: construction, entering and leaving, composition, caches and re-validation."""

import math
import threading

import pytest

import ravelind as rv
import ravelind_testing as native

ABS = rv.ScenarioType.Absolute
REL = rv.ScenarioType.Relative
FIVE_YEARS = "Swap_USD_SOFR_5Y"


# ---------------------------------------------------------------- Shock

@pytest.mark.parametrize("target, value, shock_type, text", [
    ("EURIBOR12m", 0.01, ABS, 'Shock(target="EURIBOR12m", value=0.01, shock_type=ScenarioType.Absolute)'),
    ("SOFR", 1.0, REL, 'Shock(target="SOFR", value=1, shock_type=ScenarioType.Relative)'),
    ('a"b\\c\n', -0.0001, ABS, 'Shock(target="a\\"b\\\\c\\n", value=-0.0001, shock_type=ScenarioType.Absolute)'),
    ("X", 1e-7, ABS, 'Shock(target="X", value=0.0000001, shock_type=ScenarioType.Absolute)'),
])
def test_shock_fields_and_representation(target, value, shock_type, text):
    shock = rv.Shock(target, value, shock_type)
    assert (shock.target, shock.value, shock.shock_type) == (target, value, shock_type)
    assert repr(shock) == text


@pytest.mark.parametrize("arguments, cls, message", [
    (("", 0.01, ABS), rv.RavelindValueError, "Market shocks require a nonempty target and a finite value"),
    (("SOFR", math.inf, ABS), rv.RavelindValueError, "Market shocks require a nonempty target and a finite value"),
    (("SOFR", math.nan, REL), rv.RavelindValueError, "Market shocks require a nonempty target and a finite value"),
    (("SOFR", 0.01, "Absolute"), rv.RavelindTypeError, "argument 'shock_type' must be ScenarioType"),
    ((1, 0.01, ABS), rv.RavelindTypeError, "argument 'target' must be str"),
    (("SOFR", "x", ABS), rv.RavelindTypeError, "argument 'value' must be float"),
])
def test_shock_refusals(arguments, cls, message):
    with pytest.raises(cls) as caught:
        rv.Shock(*arguments)
    assert message in str(caught.value)
    assert caught.value.operation == "Shock"


def test_shocks_cannot_be_subclassed_and_travel_between_threads():
    with pytest.raises(TypeError):
        type("MyShock", (rv.Shock,), {})
    shock = rv.Shock("SOFR", 0.01, ABS)
    seen = []
    worker = threading.Thread(target=lambda: seen.append(repr(shock)))
    worker.start()
    worker.join()
    assert seen == [repr(shock)]


# ---------------------------------------------------------------- Scenario

def test_scenario_arguments():
    shocks = [rv.Shock("SOFR", 0.01, ABS), rv.Shock("ESTR", 0.1, REL)]
    scenario = rv.Scenario(shocks)
    assert [repr(s) for s in scenario.shocks] == [repr(s) for s in shocks]
    assert scenario.shocks[0] is not scenario.shocks[0]
    for bad, message in [("SOFR", "Can't extract `str` to `Vec`"), (5, "must be a sequence"),
                         ([shocks[0], "SOFR"], "argument 'shocks' must be Shock, not str")]:
        with pytest.raises(rv.RavelindTypeError) as caught:
            rv.Scenario(bad)
        assert message in str(caught.value)
    with pytest.raises(TypeError):
        type("MyScenario", (rv.Scenario,), {})


def test_an_empty_scenario_changes_nothing(sofr):
    trade = sofr.trade(sofr.swap())
    with sofr.context() as context:
        base = context.evaluate(trade).price
        with rv.Scenario([]):
            assert context.evaluate(trade).price == base


def test_a_scenario_needs_an_entered_context_on_its_thread(sofr):
    context = sofr.context()
    context.initialize()
    with pytest.raises(rv.RavelindStateError) as caught:
        rv.Scenario([]).__enter__()
    assert caught.value.message == "Scenario requires an active PricingContext; use `with context, scenario:`"
    assert caught.value.operation == "Scenario.__enter__"


def test_a_scenario_on_another_thread_does_not_see_this_threads_context(sofr):
    failures = []

    def enter():
        try:
            rv.Scenario([]).__enter__()
        except rv.RavelindStateError as error:
            failures.append(error.message)

    with sofr.context():
        worker = threading.Thread(target=enter)
        worker.start()
        worker.join()
    assert failures == ["Scenario requires an active PricingContext; use `with context, scenario:`"]


def test_the_entered_context_must_be_ready(sofr):
    context = sofr.context()
    with context:
        with pytest.raises(rv.RavelindValueError):
            context.curves = [sofr.curve(), sofr.curve()]
        with pytest.raises(rv.RavelindStateError) as caught:
            rv.Scenario([]).__enter__()
        assert "PricingContext is not initialized" in caught.value.message


def test_an_active_scenario_cannot_be_entered_again_until_it_exits(sofr):
    scenario = rv.Scenario([rv.Shock("SOFR", 0.0001, ABS)])
    with sofr.context():
        with scenario:
            with pytest.raises(rv.RavelindStateError) as caught:
                scenario.__enter__()
            assert caught.value.message == "This Scenario object is already active"
        with scenario:
            pass
    with pytest.raises(rv.RavelindStateError) as caught:
        scenario.__exit__()
    assert caught.value.message == "Scenario is not active"


def test_scenarios_exit_in_reverse_entry_order(sofr):
    outer, inner = rv.Scenario([]), rv.Scenario([])
    with sofr.context():
        outer.__enter__()
        inner.__enter__()
        with pytest.raises(rv.RavelindStateError) as caught:
            outer.__exit__(None, None, None)
        assert caught.value.message == "Scenario scopes must exit in reverse entry order"
        with pytest.raises(rv.RavelindStateError, match="already active"):
            outer.__enter__()
        assert inner.__exit__(None, None, None) is False
        assert outer.__exit__(None, None, None) is False


@pytest.mark.parametrize("target", ["Swap_USD_ESTR_5Y", " ", "SOFR_7Y"])
def test_a_target_matching_no_quote_fails_on_entry(sofr, target):
    scenario = rv.Scenario([rv.Shock(target, 0.01, ABS)])
    with sofr.context():
        with pytest.raises(rv.RavelindError) as caught:
            scenario.__enter__()
        assert caught.value.code == "not_found"
        assert caught.value.message == f"Not found error: Scenario target '{target}' matched no quotes"
        with rv.Scenario([]):  # nothing was left active
            pass
        with pytest.raises(rv.RavelindStateError, match="Scenario is not active"):
            scenario.__exit__()


def test_nested_scenarios_apply_the_outer_shocks_first():
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": "FixedRateDeposit_USD_SOFR_3M", "mid": 0.03}]})
    context = rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=["FixedRateDeposit_USD_SOFR_3M"])])
    other = rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=["FixedRateDeposit_USD_SOFR_3M"])])
    with context, rv.Scenario([rv.Shock("SOFR", 0.01, ABS)]):
        with other, rv.Scenario([rv.Shock("SOFR", 1.0, REL)]):
            assert other.quotes.value("FixedRateDeposit_USD_SOFR_3M") == 0.06  # its own scenario only
        with rv.Scenario([rv.Shock("SOFR", 0.10, REL)]):
            assert context.quotes.value("FixedRateDeposit_USD_SOFR_3M") == 0.044000000000000004
        assert context.quotes.value("FixedRateDeposit_USD_SOFR_3M") == 0.04
    assert context.quotes.value("FixedRateDeposit_USD_SOFR_3M") == 0.03


def test_a_block_reuses_what_it_built_and_leaves_the_base_unchanged(sofr):
    trade = sofr.trade(sofr.swap())
    with sofr.context() as context:
        base = context.evaluate(trade).price
        assert native.cached_curves(context) == ["SOFR"]
        assert native.scenario_cached_curves(context) is None
        with rv.Scenario([rv.Shock(FIVE_YEARS, 0.001, ABS)]):
            assert native.scenario_cached_curves(context) == []
            shocked = context.evaluate(trade).price
            assert native.scenario_cached_curves(context) == ["SOFR"]
            assert context.evaluate(trade).price == shocked
        assert abs(shocked - base) > 1000
        assert native.scenario_cached_curves(context) is None
        assert native.cached_curves(context) == ["SOFR"]
        assert context.evaluate(trade).price == base


def test_new_quotes_in_a_block_revalidate_the_shocks_and_build_afresh(sofr):
    trade = sofr.trade(sofr.swap())
    without_five_years = rv.QuoteStore.from_dict({
        "reference_date": "2024-01-02",
        "quotes": [{"identifier": i, "mid": m} for i, m in __import__("conftest").SOFR_QUOTES if i != FIVE_YEARS]})
    with sofr.context() as context, rv.Scenario([rv.Shock(FIVE_YEARS, 0.001, ABS)]):
        before = context.evaluate(trade).price
        context.quotes = sofr.quotes(shift={"Swap_USD_SOFR_3Y": 0.002})
        assert native.scenario_cached_curves(context) == []
        assert context.evaluate(trade).price != before
        context.curves = [sofr.curve(quotes=[i for i, _ in __import__("conftest").SOFR_QUOTES if i != FIVE_YEARS])]
        context.quotes = without_five_years
        for _ in range(2):
            with pytest.raises(rv.RavelindError) as caught:
                context.evaluate(trade)
            assert caught.value.message == f"Not found error: Scenario target '{FIVE_YEARS}' matched no quotes"
        with pytest.raises(rv.RavelindError) as caught:
            context.quotes
        assert caught.value.code == "not_found" and caught.value.operation is None
        context.quotes = sofr.quotes()
        context.curves = [sofr.curve()]
        assert context.evaluate(trade).price == before


def test_a_scenario_belongs_to_its_thread(sofr):
    scenario = rv.Scenario([])
    failures = []

    def use():
        try:
            scenario.shocks
        except RuntimeError as error:
            failures.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert failures == ["Scenario is unsendable, but sent to another thread"]


# ---------------------------------------------------------------- scenarios end with their context's block

def test_a_block_left_by_an_exception_ends_the_scenarios_entered_in_it(sofr):
    trade = sofr.trade(sofr.swap())
    context = sofr.context()
    with context:
        base, quote = context.evaluate(trade).price, context.quotes.value(FIVE_YEARS)
    first, second = rv.Scenario([rv.Shock(FIVE_YEARS, 0.01, ABS)]), rv.Scenario([rv.Shock("SOFR", 0.5, REL)])
    with pytest.raises(ZeroDivisionError):
        with context:
            first.__enter__()
            second.__enter__()
            assert context.quotes.value(FIVE_YEARS) == (quote + 0.01) * 1.5
            1 / 0
    assert native.stack_depths() == (0, 0)
    with context:
        assert context.quotes.value(FIVE_YEARS) == quote
        assert context.evaluate(trade).price == base
        for ended in (first, second):
            with pytest.raises(rv.RavelindStateError) as caught:
                ended.__exit__(None, None, None)
            assert caught.value.message == "Scenario scopes must exit in reverse entry order"
        assert native.stack_depths() == (1, 0)
        with first:
            assert context.evaluate(trade).price != base
        assert context.evaluate(trade).price == base
    assert native.stack_depths() == (0, 0)


def test_a_failing_python_pricer_leaves_no_scenario_behind(sofr):
    class Probe(rv.Instrument):
        pass

    class Shocking:
        def evaluate(self, trade, requests, ctx):
            rv.Scenario([rv.Shock(FIVE_YEARS, 0.01, ABS)]).__enter__()
            raise RuntimeError("pricer failed")

    trade = sofr.trade(sofr.swap())
    context = sofr.context()
    context.register_pricer(Probe, Shocking())
    with context:
        base = context.evaluate(trade).price
    with pytest.raises(RuntimeError, match="pricer failed"):
        with context:
            context.evaluate(Probe("P"))
    assert native.stack_depths() == (0, 0)
    with context:
        assert context.evaluate(trade).price == base
    fresh = sofr.context()
    with fresh:
        assert fresh.evaluate(trade).price == base


def test_a_nested_block_of_the_same_context_ends_only_its_own_scenarios(sofr):
    context = sofr.context()
    outer, inner = rv.Scenario([rv.Shock(FIVE_YEARS, 0.01, ABS)]), rv.Scenario([rv.Shock(FIVE_YEARS, 0.02, ABS)])
    with context:
        quote = context.quotes.value(FIVE_YEARS)
        outer.__enter__()
        with context:
            inner.__enter__()
            assert context.quotes.value(FIVE_YEARS) == quote + 0.01 + 0.02
        assert native.stack_depths() == (1, 1)
        assert context.quotes.value(FIVE_YEARS) == quote + 0.01
        assert outer.__exit__(None, None, None) is False
        assert context.quotes.value(FIVE_YEARS) == quote
    assert native.stack_depths() == (0, 0)
