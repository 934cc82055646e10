"""Trade, Pricer, MarketDataProvider, the pricer registry and Evaluator."""

import abc
import math
import sys
import threading

import pytest

import ravelind as rv

DATE_MESSAGE = ("Trade requires an execution date. Supply trade_date or call "
                "MakeTrade(instrument=..., trade_tenor=...).build_using(context)")
AMOUNT_MESSAGE = "position amounts must be finite and non-negative; use side for direction"


def results(identifier="X", price=1.0):
    return rv.EvaluationResults("2024-01-02", identifier, price=price)


class Fixed:
    """A plain pricer object: any object with a callable evaluate."""

    def __init__(self, price=1.0):
        self.price = price
        self.calls = []

    def evaluate(self, trade, requests, context):
        self.calls.append((trade, requests, context))
        return results(price=self.price)


# ---------------------------------------------------------------- Trade

def test_a_trade_keeps_its_position(sofr):
    swap = sofr.swap()
    trade = rv.Trade(swap, "2024-01-02", "SHORT", 5e5, None, 2.0, 3.0, rv.BondPricingAnchor.clean_price(99.5),
                     "2024-01-04", "Actual365")
    assert trade.instrument is swap
    assert str(trade.trade_date) == "2024-01-02"
    assert trade.side is rv.Side.PayShort
    assert (trade.notional, trade.domestic_notional, trade.foreign_notional, trade.num_contracts) == (5e5, None, 2.0, 3.0)
    assert trade.pricing_anchor.to_dict() == {"CleanPrice": 99.5}
    assert str(trade.settlement_date) == "2024-01-04"
    assert trade.spread_day_counter is rv.DayCounter.Actual365
    plain = rv.Trade(swap, trade_date="2024-01-02")
    assert plain.side is rv.Side.LongReceive and plain.num_contracts == 1.0
    assert plain.pricing_anchor is None and plain.settlement_date is None and plain.spread_day_counter is None


@pytest.mark.parametrize("arguments, cls, code, message", [
    ({}, rv.UnresolvedProductErr, "unresolved_product", DATE_MESSAGE),
    ({"trade_tenor": "1M"}, rv.UnresolvedProductErr, "unresolved_product", DATE_MESSAGE),
    ({"trade_date": "2024-01-02", "trade_tenor": "1M"}, rv.RavelindValueError, "invalid_value",
     "supply trade_date or trade_tenor, not both"),
    ({"trade_date": "2024-01-02", "trade_tenor": "1Q"}, rv.RavelindValueError, "parsing", None),
    ({"trade_date": "bad", "notional": -1.0}, rv.RavelindValueError, "invalid_value", AMOUNT_MESSAGE),
    ({"trade_date": "2024-01-02", "notional": math.inf}, rv.RavelindValueError, "invalid_value", AMOUNT_MESSAGE),
    ({"trade_date": "2024-01-02", "num_contracts": math.nan}, rv.RavelindValueError, "invalid_value", AMOUNT_MESSAGE),
    ({"trade_date": "2024-01-02", "foreign_notional": -2.0}, rv.RavelindValueError, "invalid_value", AMOUNT_MESSAGE),
    ({"trade_date": "2024-01-02", "num_contracts": None}, rv.RavelindTypeError, "invalid_type", None),
    ({"trade_date": "2024-01-02", "notional": "1"}, rv.RavelindTypeError, "invalid_type", None),
    ({"trade_date": "2024-01-02", "side": 1}, rv.RavelindTypeError, "invalid_type",
     "Invalid type error: expected side enum or string, got int"),
    ({"trade_date": "2024-01-02", "side": "sideways"}, rv.RavelindValueError, "invalid_value", None),
    ({"trade_date": "2024-01-02", "pricing_anchor": {"Cleanprice": 99.0}}, rv.RavelindValueError, "deserialization",
     None),
    ({"trade_date": "2024-01-02", "spread_day_counter": "Act"}, rv.RavelindValueError, "invalid_value", None),
])
def test_trade_refusals(sofr, arguments, cls, code, message):
    with pytest.raises(cls) as caught:
        rv.Trade(sofr.swap(), **arguments)
    assert caught.value.code == code
    assert caught.value.operation == "Trade"
    if message:
        assert caught.value.message.endswith(message)
    if code == "invalid_type" and "side" in arguments:
        assert caught.value.path == "side"


def test_negative_zero_amounts_are_zero(sofr):
    trade = rv.Trade(sofr.swap(), "2024-01-02", notional=-0.0)
    assert math.copysign(1.0, trade.notional) == 1.0


def test_with_pricing_anchor_gives_a_plain_trade_on_the_same_instrument(sofr):
    class Booked(rv.Trade):
        pass

    original = Booked(sofr.bond(), "2024-01-02")
    original.book = "rates"
    anchored = original.with_pricing_anchor(rv.BondPricingAnchor.clean_price(99.5))
    assert type(anchored) is rv.Trade
    assert anchored.instrument is original.instrument
    assert anchored.pricing_anchor.to_dict() == {"CleanPrice": 99.5}
    assert original.pricing_anchor is None
    with pytest.raises(rv.RavelindError):
        original.with_pricing_anchor(None)


def test_trade_representation():
    instrument = rv.Instrument("X")
    assert repr(rv.Trade(instrument, "2024-01-02")) == (
        "Trade(instrument=Instrument(identifier='X'), trade_date='2024-01-02', side=LongReceive)")


# ---------------------------------------------------------------- Pricer and MarketDataProvider

def test_pricer_base():
    pricer = rv.Pricer()
    with pytest.raises(rv.RavelindNotImplementedError) as caught:
        pricer.evaluate(1, 2, 3)
    assert caught.value.code == "not_implemented"
    assert caught.value.message == "Not implemented: Pricer.evaluate(trade, requests, context) must be implemented"
    assert pricer.market_data_request(None) is None
    assert pricer.discount_policy is None
    policy = object()
    assert pricer.set_discount_policy(policy) is None
    assert pricer.discount_policy is policy
    with pytest.raises(rv.RavelindTypeError):
        rv.Pricer(1)


def test_market_data_provider_base():
    class Desk(rv.MarketDataProvider):
        pass

    assert repr(rv.MarketDataProvider()) == "MarketDataProvider()"
    assert repr(Desk()) == "Desk()"
    for provider in (rv.MarketDataProvider(), Desk()):
        with pytest.raises(rv.RavelindNotImplementedError) as caught:
            provider.evaluation_date
        assert caught.value.code == "not_implemented"
        assert caught.value.message == "Not implemented: MarketDataProvider.evaluation_date must be implemented"

    class Dated(rv.MarketDataProvider):
        def __init__(self):
            self.evaluation_date = rv.Date(2024, 1, 2)

    class Stated(rv.MarketDataProvider):
        evaluation_date = property(lambda self: "2024-01-03")

    assert str(Dated().evaluation_date) == "2024-01-02"
    assert Stated().evaluation_date == "2024-01-03"


# ---------------------------------------------------------------- the registry

def owners():
    context = rv.PricingContext(rv.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": []}), [])
    evaluator = rv.Evaluator()
    return [(context.register_pricer, context.unregister_pricer, context.pricer_for, lambda: None),
            (evaluator.register, evaluator.unregister, evaluator.pricer_for, lambda: len(evaluator))]


@pytest.mark.parametrize("owner", [0, 1], ids=["context", "evaluator"])
def test_resolution_walks_the_mro_then_instance_checks(owner):
    register, unregister, pricer_for, length = owners()[owner]

    class S(rv.Trade):
        pass

    class SS(S):
        pass

    class Abstract(abc.ABC):
        pass

    class Other(abc.ABC):
        pass

    class Virtual:
        pass

    Abstract.register(Virtual)
    Other.register(Virtual)
    a, b, c, d = Fixed(), Fixed(), Fixed(), Fixed()
    register(rv.Trade, a)
    register(S, b)
    plain = rv.Trade(rv.Instrument("X"), "2024-01-02")
    assert pricer_for(plain) is a
    assert pricer_for(S(rv.Instrument("X"), "2024-01-02")) is b
    assert pricer_for(SS(rv.Instrument("X"), "2024-01-02")) is b
    assert pricer_for(rv.Instrument("X")) is None
    register(Abstract, c)
    register(Other, d)
    assert pricer_for(Virtual()) is d  # the later of two fallback matches
    register(S, c)
    assert pricer_for(SS(rv.Instrument("X"), "2024-01-02")) is c
    assert unregister(Virtual) is False
    assert unregister(rv.Trade) is True
    assert pricer_for(plain) is None
    assert pricer_for(S(rv.Instrument("X"), "2024-01-02")) is c
    if length() is not None:
        assert length() == 3


@pytest.mark.parametrize("owner", [0, 1], ids=["context", "evaluator"])
def test_registration_refusals(owner):
    register = owners()[owner][0]

    class NoEvaluate:
        pass

    class Broken:
        evaluate = 1

    for pricer, message in [(NoEvaluate(), "pricer of type 'NoEvaluate' must define evaluate(trade, requests, context)"),
                            (Broken(), "pricer.evaluate must be callable")]:
        with pytest.raises(rv.RavelindValueError) as caught:
            register(rv.Trade, pricer)
        assert caught.value.message == "Invalid value error: " + message
    with pytest.raises(rv.RavelindTypeError):
        register(rv.Trade(rv.Instrument("X"), "2024-01-02"), Fixed())


def test_an_interruption_in_the_evaluate_lookup_passes_unchanged():
    class Interrupting:
        @property
        def evaluate(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        rv.Evaluator().register(rv.Trade, Interrupting())


def test_registrations_precede_builtin_dispatch_and_may_use_the_context(sofr):
    trade = sofr.trade(sofr.swap())
    context = sofr.context()

    class Reassigning:
        def evaluate(self, trade, requests, ctx):
            ctx.anchor_fixings = False  # the context is not held while it runs
            return results(price=7.0)

    assert context.pricer_for(trade) is None
    context.register_pricer(rv.Swap, Fixed())
    with context:
        assert context.evaluate(trade).price != 1.0  # keyed on the trade's class, not the instrument's
        context.register_pricer(rv.Trade, Reassigning())
        assert context.evaluate(trade, ["Value", "Cashflows"]).price == 7.0
    assert context.anchor_fixings is False


@pytest.mark.parametrize("thrown, message", [
    # A StopIteration has no text of its own: the error says who raised it.
    (StopIteration(), "Exhausted.evaluate raised StopIteration"),
    (StopIteration("done"), "Exhausted.evaluate raised StopIteration with value 'done'"),
    (StopIteration(None), "Exhausted.evaluate raised StopIteration with value None"),
])
def test_a_pricer_raising_stop_iteration_fails_the_evaluation(sofr, thrown, message):
    class Exhausted:
        def evaluate(self, trade, requests, context):
            raise thrown

    trades = [sofr.trade(sofr.swap()), sofr.trade(sofr.swap())]
    context = sofr.context()
    context.register_pricer(rv.Trade, Exhausted())
    with context:
        with pytest.raises(rv.RavelindError) as caught:
            list(map(context.evaluate, trades))
    assert (caught.value.code, caught.value.operation) == ("unexpected", "PricingContext.evaluate")
    assert caught.value.message == message
    assert caught.value.__cause__ is thrown
    evaluator = rv.Evaluator()
    evaluator.register(rv.Trade, Exhausted())
    with pytest.raises(rv.RavelindError) as caught:
        list(map(evaluator.evaluate, trades, [None, None]))
    assert (caught.value.code, caught.value.operation) == ("unexpected", "Evaluator.evaluate")
    assert caught.value.message == message


class Again:
    """A pricer valuing its own trade again, through the context or an Evaluator."""

    def __init__(self, evaluator=None):
        self.evaluator = evaluator
        self.calls = 0

    def evaluate(self, trade, requests, context):
        self.calls += 1
        if self.evaluator is not None:
            return self.evaluator.evaluate(trade, context, requests)
        return context.evaluate(trade, requests)


@pytest.mark.parametrize("through", ["PricingContext", "Evaluator"])
@pytest.mark.parametrize("on", ["the main thread", "a thread of its own"])
def test_a_pricer_valuing_its_trade_again_is_refused_at_a_fixed_depth(sofr, through, on):
    # Each level takes native stack that the recursion limit does not bound:
    # whatever the limit, the 66th nested valuation is refused, as deep as the
    # innermost trades of the deepest portfolio (64 levels) are valued.
    outcome = {}

    def run():
        trade = sofr.trade(sofr.swap())
        context = sofr.context()
        evaluator = rv.Evaluator() if through == "Evaluator" else None
        pricer = Again(evaluator)
        if evaluator is None:
            context.register_pricer(rv.Trade, pricer)
        else:
            evaluator.register(rv.Trade, pricer)
        with context:
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(trade) if evaluator is None else evaluator.evaluate(trade, context)
            outcome["error"], outcome["calls"] = caught.value, pricer.calls
            # Nothing stays counted: the context values again.
            context.unregister_pricer(rv.Trade)
            outcome["price"] = context.evaluate(trade).price

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    try:
        if on == "the main thread":
            run()
        else:
            # Python's default stack for a new thread.
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
    finally:
        sys.setrecursionlimit(limit)
    error = outcome["error"]
    assert error.message == "Invalid value error: Valuation nesting depth 65 exceeds 64 levels"
    assert (error.code, error.operation) == ("invalid_value", f"{through}.evaluate")
    assert outcome["calls"] == 65
    assert math.isfinite(outcome["price"])


def test_a_valuation_unwound_by_a_native_fault_leaves_no_level_counted(sofr, native):
    # With the thread's tape held, a valuation stops inside the library: a C++
    # exception unwinds it, and the portfolio levels around it. Every level
    # is let go on the way: the deepest portfolio then values on the same thread.
    swap = sofr.trade(sofr.swap())
    book = rv.Portfolio("level 1", [swap])
    for level in range(2, 65):
        book = rv.Portfolio(f"level {level}", [swap, book])
    with sofr.context() as context:
        alone = context.evaluate(swap).price
        for trade in (swap, rv.Portfolio("outer", [rv.Portfolio("inner", [swap])])):
            with pytest.raises(BaseException) as caught:
                native.with_tape_held(lambda: context.evaluate(trade))
            assert type(caught.value).__name__ == "InternalFault"
            assert str(caught.value) == "the tape of this thread is already in use"
        assert context.evaluate(book).price == pytest.approx(64 * alone, rel=1e-12)


def test_call_pricer_passes_requests_and_checks_the_result(sofr):
    class Results(rv.EvaluationResults):
        pass

    made = Results("2024-01-02", "X", price=2.0)

    class Returning:
        def __init__(self, value):
            self.value = value

        def evaluate(self, trade, requests, context):
            self.requests = requests
            return self.value

    evaluator = rv.Evaluator()
    pricer = Returning(made)
    evaluator.register(rv.Trade, pricer)
    trade = sofr.trade(sofr.swap())
    assert evaluator.evaluate(trade, object()) is made
    assert pricer.requests == [rv.Request.Value]
    evaluator.evaluate(trade, None, ["Value", rv.Request.Sensitivities])
    assert pricer.requests == [rv.Request.Value, rv.Request.Sensitivities]
    for value, name in [({}, "dict"), (None, "NoneType")]:
        evaluator.register(rv.Trade, Returning(value))
        with pytest.raises(rv.RavelindValueError) as caught:
            evaluator.evaluate(trade, None)
        assert caught.value.message == f"Invalid value error: Returning.evaluate must return EvaluationResults, got {name}"


def test_evaluator_checks(sofr):
    evaluator = rv.Evaluator()
    assert repr(evaluator) == "Evaluator(registrations=0)"
    with pytest.raises(rv.RavelindValueError) as caught:
        evaluator.evaluate(rv.Instrument("X"), None)
    assert caught.value.message == "Invalid value error: no pricer registered for trade type 'Instrument'"
    evaluator.register(rv.Trade, Fixed())
    trade = sofr.trade(sofr.swap())
    with pytest.raises(rv.RavelindStateError, match="not initialized"):
        evaluator.evaluate(trade, sofr.context())
    with pytest.raises(rv.RavelindTypeError, match="Can't extract `str` to `Vec`"):
        evaluator.evaluate(trade, None, "Value")
    with sofr.context() as context:
        assert evaluator.evaluate(trade, context).price == 1.0
    with pytest.raises(TypeError):
        type("MyEvaluator", (rv.Evaluator,), {})


def test_a_pricer_cannot_change_the_registry_of_the_evaluator_running_it(sofr):
    evaluator = rv.Evaluator()

    class Registering:
        def evaluate(self, trade, requests, context):
            evaluator.register(rv.Instrument, Fixed())
            return results()

    evaluator.register(rv.Trade, Registering())
    with pytest.raises(rv.RavelindStateError) as caught:
        evaluator.evaluate(sofr.trade(sofr.swap()), None)
    assert caught.value.message == "Already borrowed"
    assert len(evaluator) == 1


@pytest.mark.parametrize("make", [
    lambda: rv.Evaluator(), lambda: rv.Pricer(), lambda: rv.MarketDataProvider(),
    lambda: rv.Trade(rv.Instrument("X"), "2024-01-02"),
])
def test_objects_belong_to_their_thread(make):
    target = make()
    failures = []

    def use():
        try:
            repr(target) if not isinstance(target, rv.Pricer) else target.discount_policy
        except RuntimeError as error:
            failures.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert len(failures) == 1 and failures[0].endswith("is unsendable, but sent to another thread")


@pytest.mark.parametrize("cls, text", [
    (rv.Trade, "(instrument, trade_date=None, side=None, notional=None, domestic_notional=None, foreign_notional=None, "
               "num_contracts=1.0, pricing_anchor=None, settlement_date=None, spread_day_counter=None, "
               "trade_tenor=None)"),
    (rv.Pricer, "()"), (rv.MarketDataProvider, "()"), (rv.Evaluator, "()"),
    (rv.Shock, "(target, value, shock_type)"), (rv.Scenario, "(shocks)"),
])
def test_text_signatures(cls, text):
    import inspect
    assert str(inspect.signature(cls)) == text
