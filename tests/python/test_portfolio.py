"""Portfolio: construction, and valuation as one position through the context, member by member."""

import collections
import inspect
import math
import sys
import threading

import pytest

import ravelind as rv
import ravelind_testing as native

IDENTIFIER_MESSAGE = "Invalid value error: A portfolio requires an identifier"
TRADES_MESSAGE = "Invalid value error: A portfolio requires at least one trade"
FUTURES_MESSAGE = ("Portfolio monetary aggregation requires currency-valued results; rate futures return quotes")
RISK = ["Value", "Sensitivities", "Cashflows"]


def results(identifier="X", price=1.0, date="2024-01-02"):
    return rv.EvaluationResults(date, identifier, price=price)


class Member:
    """A trade object only a registered Python pricer values."""


class Recording:
    """A pricer with a fixed price that records its calls, optionally raising at one call."""

    def __init__(self, price=1.0, fail_at=None, error=None):
        self.price, self.fail_at, self.error = price, fail_at, error
        self.calls = []

    def evaluate(self, trade, requests, context):
        self.calls.append((trade, requests, context))
        if len(self.calls) == self.fail_at:
            raise self.error
        return results(price=self.price)


# ---------------------------------------------------------------- construction

def members():
    for i in range(2):
        yield i


@pytest.mark.parametrize("identifier, trades, cls, code, text", [
    ("", [1], rv.RavelindValueError, "invalid_value", IDENTIFIER_MESSAGE),
    ("  ", [], rv.RavelindValueError, "invalid_value", IDENTIFIER_MESSAGE),  # the identifier is checked first
    ("\t\n\u00a0", [1], rv.RavelindValueError, "invalid_value", IDENTIFIER_MESSAGE),
    ("book", [], rv.RavelindValueError, "invalid_value", TRADES_MESSAGE),
    ("book", (), rv.RavelindValueError, "invalid_value", TRADES_MESSAGE),
    (3, [1], rv.RavelindTypeError, "invalid_type", "'identifier'"),
    (None, [1], rv.RavelindTypeError, "invalid_type", "'identifier'"),
    ("book", "ab", rv.RavelindTypeError, "invalid_type", "argument 'trades': Can't extract `str` to `Vec`"),
    ("book", members(), rv.RavelindTypeError, "invalid_type", "'trades'"),
    ("book", 5, rv.RavelindTypeError, "invalid_type", "'trades'"),
    ("book", {1: 2}, rv.RavelindTypeError, "invalid_type", "'trades'"),
])
def test_construction_refusals(identifier, trades, cls, code, text):
    with pytest.raises(cls) as caught:
        rv.Portfolio(identifier, trades)
    error = caught.value
    assert (error.code, error.operation) == (code, "Portfolio")
    assert error.message == text if code == "invalid_value" else text in error.message
    if cls is rv.RavelindTypeError:
        assert isinstance(error, TypeError)


@pytest.mark.parametrize("trades, length", [([Member()], 1), ((1, 2, 3), 3), (range(4), 4), ([None, None], 2)])
def test_any_sequence_of_any_objects(trades, length):
    assert len(rv.Portfolio("book", trades)) == length


def test_identifier_length_and_repr(sofr):
    trade = sofr.trade(sofr.swap())
    book = rv.Portfolio(identifier=" book ", trades=[trade, trade, sofr.trade(sofr.deposit())])
    assert book.identifier == " book "
    assert len(book) == 3
    assert repr(book) == 'Portfolio(identifier=" book ", trades=3)'
    assert repr(rv.Portfolio('a"b\nc\\d', [trade])) == r'Portfolio(identifier="a\"b\nc\\d", trades=1)'


def test_the_trade_list_is_fixed_but_its_objects_are_shared():
    trades = [Member()]
    book = rv.Portfolio("book", trades)
    trades.append(Member())
    assert len(book) == 1


def test_no_subclass_index_iteration_or_dict_form():
    with pytest.raises(TypeError):
        type("Mine", (rv.Portfolio,), {})
    book = rv.Portfolio("book", [Member()])
    with pytest.raises(TypeError):
        book[0]
    with pytest.raises(TypeError):
        iter(book)
    assert not hasattr(book, "to_dict")
    assert rv.Portfolio.__doc__ == ("Ordered trade list evaluated through PricingContext.evaluate.\n\n"
                                    "Repeated trades count as repeated positions.")
    assert str(inspect.signature(rv.Portfolio)) == "(identifier, trades)"


def test_use_from_another_thread_is_refused(sofr):
    book = rv.Portfolio("book", [sofr.trade(sofr.swap())])
    failures = []

    def use():
        for attempt in (len, repr, lambda p: p.identifier):
            try:
                attempt(book)
            except RuntimeError as error:
                failures.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert failures == ["Portfolio is unsendable, but sent to another thread"] * 3

    made = []
    worker = threading.Thread(target=lambda: made.append(rv.Portfolio("theirs", [sofr.trade(sofr.swap())])))
    worker.start()
    worker.join()
    with sofr.context() as context:
        with pytest.raises(RuntimeError, match="Portfolio is unsendable, but sent to another thread"):
            context.evaluate(made[0])


# ---------------------------------------------------------------- valuation

def rows(result):
    """The cashflow rows with their coupon columns, pandas' NaN shown as None."""
    return [{k: (None if isinstance(v, float) and math.isnan(v) else v) for k, v in r.items()}
            for r in result.coupons.to_dict("records")]


def direction(row):
    return math.copysign(1.0, row["notional"] if row["notional"] is not None else row["amount"])


def flows(result):
    """Cashflow amounts summed per payment date, currency and direction."""
    totals = collections.defaultdict(float)
    for row in rows(result):
        totals[(row["payment_date"], row["currency"], direction(row))] += row["amount"]
    return totals


def assert_sum_of_singles(book, singles):
    assert book.price == pytest.approx(sum(s.price for s in singles), rel=1e-12)
    expected = collections.defaultdict(float)
    for s in singles:
        for label, value in s.raw_sensitivities:
            expected[label] += value
    got = dict(book.raw_sensitivities)
    assert list(got) == sorted(expected)  # one entry per label, in label order
    for label, value in expected.items():
        assert got[label] == pytest.approx(value, rel=1e-12, abs=1e-12 * max(1.0, abs(value))), label
    summed = collections.defaultdict(float)
    for s in singles:
        for key, amount in flows(s).items():
            summed[key] += amount
    assert flows(book).keys() == summed.keys()
    for key, amount in summed.items():
        assert flows(book)[key] == pytest.approx(amount, rel=1e-12), key


def test_a_book_values_as_the_sum_of_its_members_alone(sofr):
    trades = sofr.trades()  # a swap, a deposit and a fixed-rate bond
    with sofr.context() as context:
        singles = [context.evaluate(t, RISK) for t in trades]
        book = context.evaluate(rv.Portfolio(" book ", trades), RISK)
    assert book.identifier == " book "
    assert str(book.evaluation_date) == "2024-01-02"
    assert_sum_of_singles(book, singles)
    directions = {key[2] for key in flows(book)}
    assert directions == {1.0, -1.0}  # the swap's receive and pay flows stay apart
    assert (book.yield_to_maturity, book.z_spread, book.fair_rate) == (None, None, None)


def test_a_trade_listed_twice_doubles_its_rows(sofr):
    trade = sofr.trade(sofr.swap())
    with sofr.context() as context:
        alone = rows(context.evaluate(trade, RISK))
        twice = rows(context.evaluate(rv.Portfolio("book", [trade, trade]), RISK))

    def order(row):
        return row["payment_date"], row["type"], row["leg_index"], direction(row)

    alone.sort(key=order)
    twice.sort(key=order)
    assert len(twice) == len(alone)
    assert sum(row["notional"] is not None for row in alone) > 10
    for one, two in zip(alone, twice):
        assert (two["payment_date"], two["type"], two["rate"]) == (one["payment_date"], one["type"], one["rate"])
        assert two["amount"] == pytest.approx(2 * one["amount"], rel=1e-15)
        if one["notional"] is not None:
            assert two["notional"] == 2 * one["notional"]


def test_requests_other_than_value_risk_and_cashflows_stay_empty(sofr):
    with sofr.context() as context:
        book = context.evaluate(rv.Portfolio("book", sofr.trades()),
                                ["YieldToMaturity", "ZSpread", rv.Request.FairRate(0), "Value"])
        assert book.price is not None
        assert (book.yield_to_maturity, book.z_spread, book.fair_rate, book.raw_sensitivities) == (
            None, None, None, None)
        assert context.evaluate(rv.Portfolio("book", sofr.trades())).raw_sensitivities is None


def test_a_scenario_block_values_the_book_on_the_shocked_market(sofr):
    trades = sofr.trades()
    context = sofr.context()
    with context:
        base = context.evaluate(rv.Portfolio("book", trades), RISK).price
        with rv.Scenario([rv.Shock("Swap_USD_SOFR_5Y", 1e-3, rv.ScenarioType.Absolute)]):
            singles = [context.evaluate(t, RISK) for t in trades]
            shocked = context.evaluate(rv.Portfolio("book", trades), RISK)
        assert context.evaluate(rv.Portfolio("book", trades), RISK).price == base
    assert_sum_of_singles(shocked, singles)
    assert abs(shocked.price - base) > 1.0


# ---------------------------------------------------------------- members

def test_a_python_priced_member_is_handed_the_very_object(sofr):
    member = Member()
    pricer = Recording(price=2.5)
    with sofr.context() as context:
        context.register_pricer(Member, pricer)
        swap = sofr.trade(sofr.swap())
        book = context.evaluate(rv.Portfolio("book", [member, swap]), ["Cashflows", "Value", "FairRate"])
        assert book.price == pytest.approx(2.5 + context.evaluate(swap).price, rel=1e-12)
    (trade, requests, given), = pricer.calls
    assert trade is member and given is context
    assert requests == [rv.Request.Cashflows, rv.Request.Value]
    assert book.coupons is None  # the Python pricer gave no cashflows


def test_a_nested_portfolio_equals_the_flat_one(sofr):
    swap, deposit, bond = sofr.trades()
    with sofr.context() as context:
        flat = context.evaluate(rv.Portfolio("flat", [swap, deposit, bond]), RISK)
        nested = context.evaluate(rv.Portfolio("outer", [rv.Portfolio("inner", [swap, deposit]), bond]), RISK)
    assert nested.identifier == "outer"
    assert nested.price == pytest.approx(flat.price, rel=1e-12)
    assert [label for label, _ in nested.raw_sensitivities] == [label for label, _ in flat.raw_sensitivities]
    for (_, a), (_, b) in zip(nested.raw_sensitivities, flat.raw_sensitivities):
        assert a == pytest.approx(b, rel=1e-12, abs=1e-9)
    assert rows(nested) == rows(flat)


def test_a_pricer_registered_for_portfolio_replaces_the_member_valuation(sofr):
    pricer = Recording(price=5.0)
    book = rv.Portfolio("book", [Member()])
    with sofr.context() as context:
        context.register_pricer(rv.Portfolio, pricer)
        assert context.evaluate(book).price == 5.0
    assert pricer.calls[0][0] is book and len(pricer.calls) == 1


def test_rate_futures_members_need_a_registered_pricer_for_money_measures(sofr):
    futures = sofr.trade(rv.RateFutures("FUT", "2024-03-20", "2024-06-19", 95.0, "SOFR"))
    book = rv.Portfolio("book", [sofr.trade(sofr.swap()), futures])
    with sofr.context() as context:
        for requests in (["Value"], ["Sensitivities"], ["Cashflows", "Value"]):
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(book, requests)
            assert caught.value.message == "pricing portfolio member 2: Invalid value error: " + FUTURES_MESSAGE
        # Accepted, though rate futures have no cashflow table to add.
        cashflows = context.evaluate(book, ["Cashflows"])
        assert (cashflows.price, cashflows.coupons) == (None, None)
        context.register_pricer(rv.Trade, Recording(price=3.0))
        assert context.evaluate(book).price == 6.0


# ---------------------------------------------------------------- failures

def test_a_failing_member_is_named_and_stops_the_valuation(sofr):
    pricer = Recording(fail_at=3, error=ValueError("boom"))
    with sofr.context() as context:
        context.register_pricer(Member, pricer)
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(rv.Portfolio("book", [Member() for _ in range(4)]))
    error = caught.value
    assert error.code == "invalid_value"
    assert "pricing portfolio member 3" in error.contexts
    assert error.message == "pricing portfolio member 3: Invalid value error: ValueError: boom"
    assert len(pricer.calls) == 3  # member 4 is not called


def test_a_library_error_of_a_member_arrives_as_invalid_value(sofr):
    pricer = Recording(fail_at=1, error=native.not_found("Curve for index ESTR"))
    with sofr.context() as context:
        context.register_pricer(Member, pricer)
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(rv.Portfolio("book", [Member()]))
    assert caught.value.code == "invalid_value"
    assert caught.value.message.startswith(
        "pricing portfolio member 1: Invalid value error: RavelindError: [not_found] ")
    assert caught.value.message.endswith("Curve for index ESTR")


@pytest.mark.parametrize("interruption", [KeyboardInterrupt, SystemExit])
def test_interruptions_pass_unchanged(sofr, interruption):
    raised = interruption()
    pricer = Recording(fail_at=2, error=raised)
    with sofr.context() as context:
        context.register_pricer(Member, pricer)
        with pytest.raises(interruption) as caught:
            context.evaluate(rv.Portfolio("book", [Member(), Member(), Member()]))
        assert caught.value is raised
        assert len(pricer.calls) == 2
        assert math.isfinite(context.evaluate(sofr.trade(sofr.swap())).price)


def test_a_member_cannot_assign_the_context(sofr):
    class Assigning:
        def evaluate(self, trade, requests, context):
            context.quotes = sofr.quotes(shift={"Swap_USD_SOFR_5Y": 0.01})
            return results()

    context = sofr.context()
    before = context.quotes.to_dataframe().to_dict("records")
    with context:
        price = context.evaluate(sofr.trade(sofr.swap())).price
        context.register_pricer(Member, Assigning())
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(rv.Portfolio("book", [Member()]))
        assert caught.value.message.endswith("RuntimeError: Already borrowed")
        assert context.quotes.to_dataframe().to_dict("records") == before
        assert context.evaluate(sofr.trade(sofr.swap())).price == price


def test_a_member_cannot_leave_the_context(sofr):
    class Leaving:
        def evaluate(self, trade, requests, context):
            context.__exit__(None, None, None)
            return results()

    context = sofr.context()
    with context:
        context.evaluate(sofr.trade(sofr.swap()))
        context.register_pricer(Member, Leaving())
        native.start_tape_recording()
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(rv.Portfolio("book", [Member()]))
        assert caught.value.message.endswith("RavelindStateError: [evaluation] PricingContext.__exit__: Already borrowed")
        assert native.tape_state()[:2] == (True, 0)  # neither stopped nor rewound
        assert native.cached_curves(context) == ["SOFR"]
        assert math.isfinite(context.evaluate(sofr.trade(sofr.swap())).price)
        with rv.Scenario([]):  # still the innermost entered context
            pass
    with pytest.raises(rv.RavelindStateError):
        context.evaluate(sofr.trade(sofr.swap()))


def depth():
    frame, n = sys._getframe(), 0
    while frame:
        frame, n = frame.f_back, n + 1
    return n


def test_a_member_valuing_its_own_portfolio_fails_that_member(sofr):
    class Recursive:
        def evaluate(self, trade, requests, context):
            return context.evaluate(self.book, requests)

    pricer = Recursive()
    pricer.book = rv.Portfolio("loop", [Member()])
    limit = sys.getrecursionlimit()
    with sofr.context() as context:
        context.register_pricer(Member, pricer)
        sys.setrecursionlimit(depth() + 100)
        try:
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(pricer.book)
        finally:
            sys.setrecursionlimit(limit)
        assert caught.value.message.startswith("pricing portfolio member 1: ")
        assert "RecursionError: maximum recursion depth exceeded" in caught.value.message
        assert math.isfinite(context.evaluate(rv.Portfolio("book", [sofr.trade(sofr.swap())])).price)


def test_portfolios_nested_past_the_recursion_limit_fail_on_the_member_guard(sofr):
    # Nested portfolios recurse in native code alone: besides the cap on
    # their depth, the guard each member valuation enters stops them at the
    # interpreter's recursion limit.
    book = rv.Portfolio("level 0", [sofr.trade(sofr.swap())])
    for level in range(1, 64):
        book = rv.Portfolio(f"level {level}", [book])
    limit = sys.getrecursionlimit()
    with sofr.context() as context:
        assert math.isfinite(context.evaluate(book).price)  # within the default limit
        sys.setrecursionlimit(depth() + 20)
        try:
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(book)
        finally:
            sys.setrecursionlimit(limit)
        # The innermost member fails with RecursionError; the levels above
        # report it as their member's failure.
        assert caught.value.message.startswith("pricing portfolio member 1: ")
        assert "Invalid value error: RecursionError: " in caught.value.message
        assert math.isfinite(context.evaluate(book).price)


def test_nesting_is_capped_at_64_levels_whatever_the_recursion_limit(sofr):
    swap = sofr.trade(sofr.swap())
    book = rv.Portfolio("level 1", [swap])
    for level in range(2, 65):
        book = rv.Portfolio(f"level {level}", [swap, book])
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    try:
        with sofr.context() as context:
            alone = context.evaluate(swap).price
            # Level k holds the swap k times.
            assert context.evaluate(book).price == pytest.approx(64 * alone, rel=1e-12)
        deeper = book
        with pytest.raises(rv.RavelindValueError) as caught:
            for level in range(65, 5001):
                deeper = rv.Portfolio(f"level {level}", [deeper])
    finally:
        sys.setrecursionlimit(limit)
    assert caught.value.message == "Invalid value error: Portfolio nesting depth 65 exceeds 64 levels"
    assert (caught.value.code, caught.value.operation) == ("invalid_value", "Portfolio")
    assert deeper is book
    # What counts is the deepest member, wherever it stands in the list.
    with pytest.raises(rv.RavelindValueError, match="Portfolio nesting depth 65 exceeds 64 levels"):
        rv.Portfolio("wide", [swap, rv.Portfolio("shallow", [swap]), book, swap])


def test_members_dated_otherwise_are_refused(sofr):
    class Dated:
        def evaluate(self, trade, requests, context):
            return results("LATE", date="2024-01-03")

    with sofr.context() as context:
        context.register_pricer(Member, Dated())
        with pytest.raises(rv.RavelindValueError) as caught:
            context.evaluate(rv.Portfolio("book", [sofr.trade(sofr.swap()), Member()]))
    assert caught.value.message == ("aggregating portfolio member 2 (LATE): Invalid value error: "
                                    "Portfolio members have different evaluation dates")


def test_a_book_outside_a_with_block_is_refused(sofr):
    with pytest.raises(rv.RavelindStateError, match="PricingContext is not initialized"):
        sofr.context().evaluate(rv.Portfolio("book", [sofr.trade(sofr.swap())]))
