"""PricingContext: its inputs and their assignment, with blocks, initialize, evaluate and built-in valuation."""

import math
import threading

import pytest

import ravelind as rv
import ravelind_testing as native

NOT_INITIALIZED = ("Evaluation error: PricingContext is not initialized; use it inside a `with` block or call "
                   "initialize() first")


def duplicate_curves(sofr):
    return [sofr.curve(), sofr.curve()]


# ---------------------------------------------------------------- construction and inputs

def test_defaults_and_the_representation(sofr):
    context = sofr.context()
    assert repr(context) == "PricingContext()"
    assert str(context.reference_date) == "2024-01-02"
    assert context.evaluation_date == context.reference_date
    assert context.snapshot_timestamp is None
    assert context.quote_level is rv.Level.Mid
    assert context.base_currency is rv.Currency.USD
    assert str(context.base_index) == "SOFR"
    assert context.csa_policy.to_dict() == {"collateral_currency": "USD", "collateral_index": "SOFR"}
    assert context.fixed_income_policy is None
    assert context.anchor_fixings is True
    assert context.pricer_configurations == []
    assert context.volatility_surface_configurations == []


def test_every_argument_by_keyword_and_position(sofr):
    csa = rv.SingleCurveCSADiscountPolicy("EUR", "ESTR")
    policy = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"})
    by_keyword = rv.PricingContext(quotes=sofr.quotes(), curves=[sofr.curve()], fixings=rv.FixingStore(),
                                   fx=rv.FxStore(), volatility_surfaces=[], volatility_cubes=(),
                                   pricer_configurations=[rv.PricerConfiguration.loan()], simulations=None,
                                   csa_policy=csa, fixed_income_policy=policy, quote_level="ask", credit_curves=[],
                                   anchor_fixings=False)
    by_position = rv.PricingContext(sofr.quotes(), [sofr.curve()], None, None, None, None, None, None, csa, policy,
                                    rv.Level.Ask, None, False)
    for context in (by_keyword, by_position):
        assert context.quote_level is rv.Level.Ask
        assert context.base_currency is rv.Currency.EUR
        assert str(context.base_index) == "ESTR"
        assert context.anchor_fixings is False
        assert context.fixed_income_policy.to_dict() == policy.to_dict()
    assert [c.to_dict() for c in by_keyword.pricer_configurations] == [rv.PricerConfiguration.loan().to_dict()]


@pytest.mark.parametrize("arguments, cls, message", [
    ({"curves": None}, rv.RavelindTypeError, "argument 'curves' must be a sequence, not NoneType"),
    ({"curves": "SOFR"}, rv.RavelindTypeError, "argument 'curves': Can't extract `str` to `Vec`"),
    ({"curves": [{"market_index": "SOFR"}]}, rv.RavelindTypeError, "must be CurveConfiguration, not dict"),
    ({"quotes": {"reference_date": "2024-01-02", "quotes": []}}, rv.RavelindTypeError, "must be QuoteStore, not dict"),
    ({"fixings": {}}, rv.RavelindTypeError, "must be FixingStore, not dict"),
    ({"fx": []}, rv.RavelindTypeError, "must be FxStore, not list"),
    ({"pricer_configurations": [1]}, rv.RavelindTypeError, "must be PricerConfiguration, not int"),
    ({"volatility_surfaces": [1]}, rv.RavelindTypeError, "must be VolatilitySurfaceConfiguration, not int"),
    ({"csa_policy": "USD"}, rv.RavelindTypeError, "must be SingleCurveCSADiscountPolicy, not str"),
    ({"fixed_income_policy": {"USD": "SOFR"}}, rv.RavelindTypeError, "must be FixedIncomeDiscountPolicy, not dict"),
    ({"quote_level": 1}, rv.RavelindTypeError, "Invalid type error: expected quote level enum or string, got int"),
    ({"quote_level": "Middle"}, rv.RavelindValueError, "invalid Level 'Middle'"),
    ({"anchor_fixings": 1}, rv.RavelindTypeError, "argument 'anchor_fixings' must be bool, not int"),
])
def test_construction_refusals(sofr, arguments, cls, message):
    with pytest.raises(cls) as caught:
        sofr.context(**arguments)
    assert message in str(caught.value)
    assert caught.value.operation == "PricingContext"


VOLATILITY = {"market_index": "SOFR", "volatility_type": "Normal", "smile_type": "LogMoneyness",
              "quotes": ["Q1"], "extrapolation_policy": "Flat"}
LISTS = [
    ("credit_curves", "credit_curve_configurations", rv.CreditCurveConfiguration,
     {"market_index": {"Credit": "ACME"}, "currency": "EUR", "discount_index": "ESTR", "recovery": 0.4,
      "day_counter": "Actual365", "premium_frequency": "Semiannual", "interpolator": "Linear",
      "enable_extrapolation": False, "quotes": ["CDS_ACME_5Y"]}),
    ("volatility_surfaces", "volatility_surface_configurations", rv.VolatilitySurfaceConfiguration, VOLATILITY),
    ("volatility_cubes", "volatility_cube_configurations", rv.VolatilityCubeConfiguration, VOLATILITY),
    ("simulations", "simulation_configurations", rv.SimulationConfiguration,
     {"market_index": "SOFR", "model": {"HullWhite": {"alpha": 0.1, "parameter_source": {"Fixed": {"sigma": 0.01}}}},
      "n_paths": 500, "seed": 7, "horizon": "5Y", "frequency": "Quarterly", "day_counter": "Actual360"}),
]


@pytest.mark.parametrize("argument, prop, cls, record", LISTS, ids=[row[0] for row in LISTS])
def test_configuration_lists_are_taken_and_returned_as_copies(sofr, argument, prop, cls, record):
    context = sofr.context(**{argument: [cls.from_dict(record)]})
    listed = getattr(context, prop)
    assert [c.to_dict() for c in listed] == [cls.from_dict(record).to_dict()]
    assert getattr(context, prop)[0] is not listed[0]
    with context:
        with pytest.raises(rv.RavelindValueError, match="Duplicate"):
            setattr(context, prop, [cls.from_dict(record)] * 2)  # two for one index
        assert len(getattr(context, prop)) == 2
        setattr(context, prop, [])
    assert getattr(context, prop) == []
    with pytest.raises(rv.RavelindTypeError, match=f"must be {cls.__name__}, not CurveConfiguration"):
        sofr.context(**{argument: [sofr.curve()]})


def test_missing_quotes_or_curves_is_a_type_error(sofr):
    with pytest.raises(rv.RavelindTypeError):
        rv.PricingContext(sofr.quotes())
    with pytest.raises(rv.RavelindTypeError):
        rv.PricingContext(curves=[sofr.curve()])


def test_a_duplicate_configuration_constructs_and_fails_on_entry(sofr):
    context = sofr.context(curves=duplicate_curves(sofr))
    with pytest.raises(rv.RavelindValueError) as caught:
        context.__enter__()
    assert caught.value.message == "Invalid value error: Duplicate curve configuration for SOFR"
    assert native.tape_state()[:2] == (False, 0)
    with pytest.raises(rv.RavelindStateError, match="not initialized"):
        context.evaluate(sofr.trade(sofr.swap()))


def test_curves_and_curve_configurations_are_one_property_of_copies(sofr):
    context = sofr.context()
    assert [c.to_dict() for c in context.curves] == [c.to_dict() for c in context.curve_configurations]
    listed = context.curve_configurations
    listed.append(rv.CurveConfiguration("ESTR"))
    assert len(context.curves) == 1
    context.curve_configurations = listed
    assert [str(c.to_dict()["market_index"]) for c in context.curves] == ["SOFR", "ESTR"]
    context.curves = [sofr.curve()]
    assert len(context.curve_configurations) == 1


def test_reference_date_follows_the_assigned_quotes(sofr):
    context = sofr.context()
    context.quotes = sofr.quotes(reference_date="2024-03-01")
    assert str(context.reference_date) == str(context.evaluation_date) == "2024-03-01"


def test_instances_take_attributes_and_subclasses_show_their_name(sofr):
    class Desk(rv.PricingContext):
        pass

    context = Desk(sofr.quotes(), [sofr.curve()])
    context.book = "rates"
    assert context.book == "rates"
    assert repr(context) == "Desk()"


@pytest.mark.parametrize("name, value, argument", [
    ("quotes", None, "value"), ("fx", rv.FixingStore(), "value"), ("curves", "SOFR", "value"),
    ("quote_level", None, "value"), ("csa_policy", None, "policy"), ("fixed_income_policy", "USD", "policy"),
    ("anchor_fixings", 0, "enabled"), ("pricer_configurations", [rv.CurveConfiguration("SOFR")], "value"),
])
def test_assignments_of_the_wrong_type_are_plain_type_errors(sofr, name, value, argument):
    context = sofr.context()
    with pytest.raises(TypeError) as caught:
        setattr(context, name, value)
    assert not isinstance(caught.value, rv.RavelindError)
    assert f"'{argument}'" in str(caught.value)


# ---------------------------------------------------------------- assignments inside a block

def test_new_quotes_move_the_next_value(sofr):
    context = sofr.context()
    trade = sofr.trade(sofr.swap())
    with context:
        before = context.evaluate(trade).price
        context.quotes = sofr.quotes(shift={"Swap_USD_SOFR_5Y": 0.001})
        after = context.evaluate(trade).price
    assert abs(after - before) > 1000


def test_anchor_fixings_and_the_fixed_income_policy_rebuild_nothing(sofr):
    context = sofr.context()
    with context:
        context.evaluate(sofr.trade(sofr.swap()))
        assert native.cached_curves(context) == ["SOFR"]
        context.anchor_fixings = False
        context.fixed_income_policy = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"})
        context.fixed_income_policy = None
        assert native.cached_curves(context) == ["SOFR"]
        assert context.evaluate(sofr.trades()[2]).price > 0
        context.fx = rv.FxStore()
        assert native.cached_curves(context) == []


def test_an_invalid_assignment_raises_and_pricing_waits_until_mended(sofr):
    context = sofr.context()
    trade = sofr.trade(sofr.swap())
    with context:
        with pytest.raises(rv.RavelindValueError) as caught:
            context.curves = duplicate_curves(sofr)
        assert caught.value.operation is None
        assert caught.value.message == "Invalid value error: Duplicate curve configuration for SOFR"
        with pytest.raises(rv.RavelindStateError) as caught:
            context.evaluate(trade)
        assert caught.value.message == NOT_INITIALIZED
        context.curves = [sofr.curve()]
        assert math.isfinite(context.evaluate(trade).price)


def test_quotes_show_the_scenario_levels_inside_its_block(sofr):
    context = sofr.context()
    shock = rv.Shock("Swap_USD_SOFR_5Y", 0.01, rv.ScenarioType.Absolute)
    with context, rv.Scenario([shock]):
        assert context.quotes.value("Swap_USD_SOFR_5Y") == pytest.approx(0.053)
    assert context.quotes.value("Swap_USD_SOFR_5Y") == 0.043


# ---------------------------------------------------------------- entering, leaving, initialising

def test_a_context_never_made_ready_refuses_to_price(sofr):
    with pytest.raises(rv.RavelindStateError) as caught:
        sofr.context().evaluate(sofr.trade(sofr.swap()))
    assert caught.value.code == "evaluation"
    assert caught.value.message == NOT_INITIALIZED
    assert caught.value.operation == "PricingContext.evaluate"


def test_nested_blocks_on_one_context_keep_what_was_built_until_the_outer_exit(sofr):
    context = sofr.context()
    with context as entered:
        assert entered is context
        with context:
            context.evaluate(sofr.trade(sofr.swap()))
        assert native.cached_curves(context) == ["SOFR"]
        assert native.tape_state()[0] is False  # built-in valuations leave recording off
        context.evaluate(sofr.trade(sofr.swap()))
    assert native.cached_curves(context) == []
    assert native.tape_state()[:2] == (False, 0)
    with pytest.raises(rv.RavelindStateError):
        context.evaluate(sofr.trade(sofr.swap()))


def test_contexts_exit_in_reverse_entry_order(sofr):
    a, b = sofr.context(), sofr.context()
    a.__enter__()
    b.__enter__()
    with pytest.raises(rv.RavelindStateError) as caught:
        a.__exit__(None, None, None)
    assert caught.value.message == "Pricing contexts must exit in reverse entry order"
    assert caught.value.operation == "PricingContext.__exit__"
    assert native.tape_state()[0] is True
    for context in (a, b):
        assert math.isfinite(context.evaluate(sofr.trade(sofr.swap())).price)
    assert b.__exit__(None, None, None) is False
    assert a.__exit__() is False
    assert native.tape_state()[:2] == (False, 0)


def test_initialize_constructs_once_and_leaving_a_block_clears_it(sofr):
    context = sofr.context()
    assert context.initialize() is None
    assert native.cached_curves(context) == ["SOFR"]
    assert context.initialize() is None
    assert native.tape_state()[:2] == (False, 0)
    assert math.isfinite(context.evaluate(sofr.trade(sofr.swap())).price)
    with context:
        pass
    with pytest.raises(rv.RavelindStateError):
        context.evaluate(sofr.trade(sofr.swap()))


def test_a_failed_initialize_names_its_step_and_leaves_the_context_inactive(sofr):
    context = sofr.context(curves=[sofr.curve(quotes=["Swap_USD_SOFR_7Y"])])
    with pytest.raises(rv.RavelindError) as caught:
        context.initialize()
    assert caught.value.code == "not_found"
    assert caught.value.contexts == ("bootstrapping discount curves",)
    with pytest.raises(rv.RavelindStateError, match="not initialized"):
        context.evaluate(sofr.trade(sofr.swap()))


def test_exit_without_entry_clears_the_context_and_raises_nothing(sofr):
    context = sofr.context()
    context.initialize()
    assert context.__exit__(None, None, None) is False
    with pytest.raises(rv.RavelindStateError):
        context.evaluate(sofr.trade(sofr.swap()))


@pytest.mark.parametrize("requests, cls, message", [
    ("Value", rv.RavelindTypeError, "argument 'requests': Can't extract `str` to `Vec`"),
    (5, rv.RavelindTypeError, "argument 'requests' must be a sequence"),
    (["NoSuchRequest"], rv.RavelindStateError, "not initialized"),
])
def test_request_checks_come_before_the_state_check(sofr, requests, cls, message):
    with pytest.raises(cls) as caught:
        sofr.context().evaluate(sofr.trade(sofr.swap()), requests)
    assert message in str(caught.value)


def test_evaluate_without_requests_asks_for_the_value_only(sofr):
    with sofr.context() as context:
        results = context.evaluate(sofr.trade(sofr.swap()))
    assert math.isfinite(results.price)
    assert results.raw_sensitivities is None and results.cashflows is None


def test_the_tape_records_inside_the_block_and_is_off_after_every_builtin_valuation(sofr):
    context = sofr.context()
    unanchored = sofr.trade(sofr.bond())
    with context:
        assert native.tape_state()[:2] == (True, 0)
        context.evaluate(sofr.trade(sofr.swap()), ["Value", "Sensitivities"])
        assert native.tape_state()[0] is False
        native.start_tape_recording()
        with pytest.raises(rv.RavelindError, match="bond Trade requires pricing_anchor"):
            context.evaluate(unanchored)
        assert native.tape_state()[0] is False
    assert native.tape_state()[:2] == (False, 0)


def test_the_context_belongs_to_its_thread(sofr):
    context = sofr.context()
    failures = []

    def use():
        try:
            context.evaluate(sofr.trade(sofr.swap()))
        except RuntimeError as error:
            failures.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert failures and failures[0].endswith("PricingContext is unsendable, but sent to another thread")


# ---------------------------------------------------------------- built-in valuation

def test_swap_deposit_and_bond_on_the_bootstrapped_curve(sofr):
    identifiers = {i for i, _ in __import__("conftest").SOFR_QUOTES}
    with sofr.context() as context:
        for trade in sofr.trades():
            results = context.evaluate(trade, ["Value", "Sensitivities", "Cashflows"])
            assert math.isfinite(results.price)
            labels = {label for label, _ in results.raw_sensitivities}
            own = {label for label in labels if label.startswith(trade.instrument.identifier + ".")}
            assert labels - own == identifiers
            assert list(results.cashflows.columns) == [
                "payment_date", "type", "amount", "fixing", "accrual_period", "currency", "caplet_strike",
                "floorlet_strike", "leg_index"]
            assert len(results.cashflows) > 0


def test_a_swap_subclass_is_valued_as_a_swap(sofr):
    class HouseSwap(rv.Swap):
        pass

    with sofr.context() as context:
        plain = context.evaluate(sofr.trade(sofr.swap())).price
        derived = context.evaluate(sofr.trade(sofr.swap(cls=HouseSwap))).price
    assert derived == plain


def test_only_trades_are_valued_natively(sofr):
    class Widget(rv.Instrument):
        pass

    with sofr.context() as context:
        with pytest.raises(rv.RavelindTypeError) as caught:
            context.evaluate(sofr.swap())
        assert caught.value.message == ("Invalid type error: native pricing requires Trade(instrument, trade_date, "
                                        "side), not a bare instrument") or "native pricing requires" in str(caught.value)
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(sofr.trade(Widget("W")))
        assert caught.value.message == ("Invalid value error: no native pricer for instrument type 'Widget'; "
                                        "call context.register_pricer(TradeType, pricer)")


def test_bond_policies_without_and_with_an_explicit_policy(sofr):
    bond = sofr.trades()[2]
    with sofr.context() as context:
        base = context.evaluate(bond).price
        context.fixed_income_policy = rv.FixedIncomeDiscountPolicy({"EUR": "ESTR"})
        with pytest.raises(rv.RavelindError) as caught:
            context.evaluate(bond)
        assert "No discount curve configured for currency USD" in caught.value.message
        context.fixed_income_policy = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"})
        assert context.evaluate(bond).price == base
        context.fixed_income_policy = None
        assert context.evaluate(bond).price == base


# ---------------------------------------------------------------- derivatives against bumps

def bumped_values(sofr, trade, identifier, h):
    values = []
    with sofr.context() as context:
        for step in (h, -h):
            with rv.Scenario([rv.Shock(identifier, step, rv.ScenarioType.Absolute)]):
                values.append(context.evaluate(trade).price)
    return (values[0] - values[1]) / (2 * h)


@pytest.mark.parametrize("which", [0, 1, 2], ids=["swap", "deposit", "bond"])
def test_quote_sensitivities_agree_with_central_differences_of_scenario_shocks(sofr, which):
    trade = sofr.trades()[which]
    with sofr.context() as context:
        results = context.evaluate(trade, ["Value", "Sensitivities"])
    ad = {label: value for label, value in results.raw_sensitivities if "." not in label}
    largest = max(abs(v) for v in ad.values())
    for identifier, value in ad.items():
        bumped = bumped_values(sofr, trade, identifier, 1e-6)
        if abs(value) > 1e-3 * largest:
            assert bumped == pytest.approx(value, rel=1e-5), identifier
        else:
            assert abs(bumped - value) < 1e-3 * largest, identifier


def test_fx_rates_assigned_inside_a_block_give_stable_fx_sensitivities():
    rows = [("FixedRateDeposit_EUR_ESTR_3M", 0.035), ("FixedRateDeposit_EUR_ESTR_1Y", 0.033),
            ("FixedRateDeposit_USD_SOFR_3M", 0.05)]
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": i, "mid": m} for i, m in rows]})
    context = rv.PricingContext(quotes, [rv.CurveConfiguration("ESTR", quotes=[rows[0][0], rows[1][0]]),
                                         rv.CurveConfiguration("SOFR", quotes=[rows[2][0]])],
                                fixed_income_policy=rv.FixedIncomeDiscountPolicy({"EUR": "ESTR"}))
    trade = rv.Trade(rv.FixedRateDeposit("DE", "2024-01-04", "2024-07-04", 1e6, 0.04, "EUR"), "2024-01-02")

    def fx(rate):
        store = rv.FxStore()
        store.add("EUR", "USD", rate)
        return store

    def value(rate):
        context.fx = fx(rate)
        return context.evaluate(trade).price

    seen = []
    for _ in range(2):
        with context:
            context.fx = fx(1.1)  # added while the tape records
            for _ in range(2):
                seen.append(dict(context.evaluate(trade, ["Value", "Sensitivities"]).raw_sensitivities)["EUR/USD"])
            h = 1e-6
            bumped = (value(1.1 + h) - value(1.1 - h)) / (2 * h)
    assert seen == [seen[0]] * 4
    assert seen[0] == pytest.approx(bumped, rel=1e-6)


def test_a_foreign_bond_is_valued_in_the_base_currency_and_its_own_measures_are_not():
    # Settling on the evaluation date before its first accrual, the bond is worth its dirty price.
    rows = [("FixedRateDeposit_EUR_ESTR_3M", 0.035), ("FixedRateDeposit_EUR_ESTR_1Y", 0.033),
            ("FixedRateDeposit_EUR_ESTR_3Y", 0.031)]
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": i, "mid": m} for i, m in rows]})
    curves = [rv.CurveConfiguration("ESTR", quotes=[i for i, _ in rows])]
    policy = rv.FixedIncomeDiscountPolicy({"EUR": "ESTR"})
    bond = rv.FixedRateBond("EB", "2024-01-04", "2027-01-04", 100.0, 0.04, "EUR")
    trade = rv.Trade(bond, "2024-01-02", pricing_anchor=rv.BondPricingAnchor.clean_price(98.5))
    fx = rv.FxStore()
    fx.add("EUR", "USD", 1.1)
    requests = ["Value", "Sensitivities", "YieldToMaturity", "ZSpread"]
    with rv.PricingContext(quotes, curves, fixed_income_policy=policy,
                           csa_policy=rv.SingleCurveCSADiscountPolicy("EUR", "ESTR")) as eur:
        local = eur.evaluate(trade, requests)
    with rv.PricingContext(quotes, curves, fx=fx, fixed_income_policy=policy) as usd:
        converted = usd.evaluate(trade, requests)
    assert local.price == pytest.approx(98.5, rel=1e-12)
    assert converted.price == pytest.approx(98.5 * 1.1, rel=1e-12)
    assert dict(converted.raw_sensitivities)["EUR/USD"] == pytest.approx(98.5, rel=1e-12)
    assert "EUR/USD" not in dict(local.raw_sensitivities)
    assert (converted.yield_to_maturity, converted.z_spread) == (local.yield_to_maturity, local.z_spread)


@pytest.mark.parametrize("make, policy_matters", [
    (lambda: rv.FloatingRateNote("N2", "2024-01-04", "2026-01-04", 1e6, 0.001, "USD", "SOFR"), True),
    (lambda: rv.BasisSwap("BS", "2024-01-04", "2026-01-04", 1e6, "USD", "SOFR", "SOFR", pay_spread=0.001), False),
    (lambda: rv.RateFutures("FUT", "2024-03-20", "2024-06-19", 95.0, "SOFR"), False),
], ids=["note", "basis_swap", "futures"])
def test_the_other_builtin_products_and_whether_the_fixed_income_policy_reaches_them(sofr, make, policy_matters):
    trade = sofr.trade(make())
    with sofr.context() as context:
        results = context.evaluate(trade, ["Value", "Sensitivities"])
        assert math.isfinite(results.price)
        assert {label for label, _ in results.raw_sensitivities} <= {i for i, _ in __import__("conftest").SOFR_QUOTES}
        assert native.tape_state()[0] is False
        context.fixed_income_policy = rv.FixedIncomeDiscountPolicy({"EUR": "ESTR"}, prefer_instrument_index=False)
        if policy_matters:
            with pytest.raises(rv.RavelindError, match="No discount curve configured for currency USD"):
                context.evaluate(trade)
        else:
            assert context.evaluate(trade).price == results.price
