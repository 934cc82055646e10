"""Seeded hostile inputs through the module: nested and long calendar names,
large business-day counts, lags and day tenors, and random orders of context
and scenario blocks checked against fresh contexts. Each part runs a fixed
number of cases; every call either answers or raises a library error."""

import math
import random

import pytest

import ravelind as rv
import ravelind_testing as native
from conftest import SOFR_QUOTES

SEED = 26
NESTING = "Invalid value error: JointCalendar nesting exceeds 32 levels"


def attempt(call, *args, **kwargs):
    """The call's result, or the library error it raised; any other exception fails the test."""
    try:
        return call(*args, **kwargs)
    except rv.RavelindError as error:
        return error


# ---------------------------------------------------------------- calendar names

MEMBERS = ["TARGET", "Japan", "UnitedKingdom(Settlement)", "UnitedStates(Nyse)", "NullCalendar", "WeekendsOnly",
           "China(IB)", "Brazil(Exchange)", "SouthKorea(KRX)"]


def joint_name(rng, depth, width):
    """A canonical joint name nesting `depth` levels, each with `width` plain members beside the nested one."""
    name = rng.choice(MEMBERS)
    for _ in range(depth):
        members = [name] + [rng.choice(MEMBERS) for _ in range(width)]
        rng.shuffle(members)
        name = f"JointCalendar({rng.choice(['JoinHolidays', 'JoinBusinessDays'])},{','.join(members)})"
    return name


def mutated(rng, name):
    for _ in range(rng.randint(1, 3)):
        at = rng.randrange(len(name) + 1)
        name = rng.choice([
            lambda: name[:at],
            lambda: name[:at] + rng.choice("(),_ ") + name[at:],
            lambda: name[:at] + name[at + 1:],
            lambda: name.replace(rng.choice(MEMBERS), "Atlantis", 1),
            lambda: "".join(c.swapcase() if rng.random() < 0.3 else c for c in name),
        ])()
    return name


OIS = "OIS_USD_SOFR_5Y_Annual_Annual___Actual360_"


def ois_with_calendar(name):
    return rv.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
        {"identifier": OIS + name, "mid": 0.04}]})


def nesting_refused(make, name):
    """The refusal of a name nested too deep; the quote store names the identifier first."""
    if make is rv.Calendar:
        return NESTING
    return f"Deserialization error: invalid quotes: Exception: quote identifier `{OIS + name}`: {NESTING}"


def test_nested_and_long_calendar_names():
    rng = random.Random(SEED)
    for case in range(300):
        depth = rng.choice([0, 1, 2, 5, 20, 32, 33, 40, rng.randint(0, 60), rng.randint(100, 3000)])
        width = rng.choice([1, 1, 2, 3, rng.randint(1, 400)]) if depth < 100 else 1
        name = joint_name(rng, depth, width)
        text = mutated(rng, name) if rng.random() < 0.4 else name
        for make in (rv.Calendar, ois_with_calendar):
            made = attempt(make, text)
            if isinstance(made, rv.RavelindError):
                assert isinstance(made, rv.RavelindValueError), (case, made)
                if text == name:
                    assert depth > 32 and made.message == nesting_refused(make, name), (case, made.message[:200])
            elif make is rv.Calendar:
                assert depth <= 32 or text != name, case
                assert rv.Calendar(made.name()).name() == made.name()
                if text == name:
                    assert made.name() == name
                made.is_business_day("2024-12-25")


# ---------------------------------------------------------------- business-day counts, lags and day tenors

CALENDARS = ["TARGET", "Japan", "UnitedStates(Settlement)", "China(IB)", "NullCalendar",
             "JointCalendar(JoinHolidays,TARGET,UnitedKingdom(Settlement))",
             "JointCalendar(JoinBusinessDays,China(IB),SouthKorea(KRX))"]


def large_count(rng, digits):
    return rng.choice([1, -1]) * int(10 ** rng.uniform(0, digits))


def test_large_business_day_counts_walk_there_and_back():
    rng = random.Random(SEED)
    calendars = [rv.Calendar(name) for name in CALENDARS]
    for case in range(300):
        calendar = rng.choice(calendars)
        start = calendar.adjust(rv.Date(rng.randint(1902, 2198), rng.randint(1, 12), rng.randint(1, 28)))
        n = large_count(rng, 6.5)
        moved = attempt(calendar.advance, start, f"{n}D")
        assert not isinstance(moved, rv.RavelindError), (case, calendar, start, n, moved)
        assert calendar.is_business_day(moved) and (moved > start) == (n > 0), (case, calendar, start, n)
        assert calendar.advance(moved, f"{-n}D") == start, (case, calendar, start, n)


def quote_context(identifier):
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": identifier, "mid": 0.04}]})
    context = rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=[identifier])])
    context.initialize()
    return context


def test_large_lags_and_day_tenors_in_quotes_and_schedules():
    rng = random.Random(SEED)
    for case in range(80):
        lag = abs(large_count(rng, 6.5))
        identifier = rng.choice([
            f"Swap_USD_SOFR_5Y_Annual_Quarterly_{lag}",
            f"OIS_USD_SOFR_1Y_Annual_{rng.choice(['Weekly', 'Monthly', 'Daily'])}__{lag}",
            f"OIS_USD_SOFR_{rng.randint(1, 40)}Y_Annual_Annual_{lag}",
            f"FixedRateDeposit_USD_SOFR_{lag}D",
            # A swap's coupons grow with its tenor: a century at most.
            f"Swap_USD_SOFR_{rng.randint(1, 36525)}D",
        ])
        attempt(quote_context, identifier)
    for case in range(200):
        n = rng.choice([1, 2, 3, 7, rng.randint(1, 400)])
        start = rv.Date(rng.randint(1902, 2100), rng.randint(1, 12), rng.randint(1, 28))
        end = start + rng.randint(1, 80 * 366)
        schedule = rv.Schedule(start, end, tenor=f"{n}D")
        assert len(schedule) == -(-(end - start) // n) + 1, (case, start, end, n)


# ---------------------------------------------------------------- random orders of context and scenario blocks

SHOCKS = [("Swap_USD_SOFR_5Y", 0.001, rv.ScenarioType.Absolute), ("SOFR", 0.05, rv.ScenarioType.Relative),
          ("Swap_USD_SOFR_2Y", -0.002, rv.ScenarioType.Absolute), ("SOFR", -0.1, rv.ScenarioType.Relative)]


class Model:
    """The stacks as the library should keep them: entered contexts with the
    scenario count at entry, and scenario entries with their composed shocks."""

    def __init__(self):
        self.contexts = []   # (context name, scenario count when entered)
        self.entries = []    # (scenario key, context name, composed shocks)
        self.ended = set()   # scenarios whose entry ended with their context's block

    def active(self, key):
        return any(entry[0] == key for entry in self.entries)

    def shocks_of(self, name):
        for key, context, shocks in reversed(self.entries):
            if context == name:
                return shocks
        return ()


def shocked_mids(shocks):
    mids = dict(SOFR_QUOTES)
    for target, value, kind in shocks:
        for identifier in mids:
            if identifier == target or (target == "SOFR" and "_SOFR_" in identifier):
                mids[identifier] = mids[identifier] + value if kind == rv.ScenarioType.Absolute \
                    else mids[identifier] * (1.0 + value)
    return mids


def test_random_orders_of_contexts_and_scenarios_price_like_fresh_contexts(sofr):
    rng = random.Random(SEED)
    trade = sofr.trade(sofr.swap())
    fresh_prices = {}

    def fresh_price(shocks):
        if shocks not in fresh_prices:
            mids = shocked_mids(shocks)
            quotes = rv.QuoteStore.from_dict({"reference_date": sofr.reference_date, "quotes": [
                {"identifier": i, "mid": m} for i, m in mids.items()]})
            with sofr.context(quotes=quotes) as fresh:
                fresh_prices[shocks] = fresh.evaluate(trade).price
        return fresh_prices[shocks]

    class Probe(rv.Instrument):
        pass

    class Shocking:
        """A pricer that enters a scenario and fails."""

        def evaluate(self, trade, requests, ctx):
            rv.Scenario([rv.Shock(*SHOCKS[0])]).__enter__()
            raise RuntimeError("pricer failed")

    contexts = {"A": sofr.context(), "B": sofr.context()}
    for context in contexts.values():
        context.register_pricer(Probe, Shocking())
    scenarios = {k: rv.Scenario([rv.Shock(*SHOCKS[k])]) for k in range(len(SHOCKS))}
    model = Model()
    anonymous = 0

    for step in range(3000):
        op = rng.choice(["enter", "enter", "exit", "exit", "exit_raising", "scenario", "scenario", "unscenario",
                         "unscenario", "evaluate", "evaluate", "evaluate", "failing_pricer", "unwind"])
        name = rng.choice("AB")
        context = contexts[name]
        where = (step, op, name, model.contexts, [(k, c) for k, c, _ in model.entries])
        if op == "enter":
            context.__enter__()
            model.contexts.append((name, len(model.entries)))
        elif op in ("exit", "exit_raising"):
            args = (ZeroDivisionError, ZeroDivisionError(), None) if op == "exit_raising" else (None, None, None)
            result = attempt(context.__exit__, *args)
            if model.contexts and model.contexts[-1][0] != name:
                assert isinstance(result, rv.RavelindStateError), where
                assert result.message == "Pricing contexts must exit in reverse entry order", where
            else:
                assert result is False, where
                if model.contexts:
                    _, mark = model.contexts.pop()
                    model.ended |= {key for key, _, _ in model.entries[mark:]}
                    del model.entries[mark:]
        elif op == "scenario":
            key = rng.randrange(len(SHOCKS))
            result = attempt(scenarios[key].__enter__)
            if model.active(key):
                assert result.message == "This Scenario object is already active", where
            elif not model.contexts:
                assert isinstance(result, rv.RavelindStateError), where
            else:
                assert result is scenarios[key], where
                owner = model.contexts[-1][0]
                model.entries.append((key, owner, model.shocks_of(owner) + (SHOCKS[key],)))
                model.ended.discard(key)
        elif op == "unscenario":
            key = rng.randrange(len(SHOCKS))
            result = attempt(scenarios[key].__exit__, None, None, None)
            if key in model.ended or (model.active(key) and model.entries[-1][0] != key):
                assert result.message == "Scenario scopes must exit in reverse entry order", where
            elif not model.active(key):
                assert result.message == "Scenario is not active", where
            else:
                assert result is False, where
                model.entries.pop()
        elif op == "evaluate":
            result = attempt(context.evaluate, trade)
            if any(c == name for c, _ in model.contexts):
                assert not isinstance(result, rv.RavelindError), (where, result)
                expected = fresh_price(model.shocks_of(name))
                assert math.isclose(result.price, expected, rel_tol=1e-9, abs_tol=1e-6), (where, result.price, expected)
            else:
                assert isinstance(result, rv.RavelindStateError), where
        elif op == "unwind":
            while model.contexts:
                name, mark = model.contexts.pop()
                assert contexts[name].__exit__(None, None, None) is False, where
                model.ended |= {key for key, _, _ in model.entries[mark:]}
                del model.entries[mark:]
        elif op == "failing_pricer":
            result = attempt(context.evaluate, Probe("P"))
            assert isinstance(result, rv.RavelindStateError), where
            # The pricer runs on a ready context; its scenario joins the innermost one.
            if any(c == name for c, _ in model.contexts):
                anonymous += 1
                owner = model.contexts[-1][0]
                model.entries.append((f"pricer {anonymous}", owner, model.shocks_of(owner) + (SHOCKS[0],)))
        assert native.stack_depths() == (len(model.contexts), len(model.entries)), where

    while model.contexts:
        name, _ = model.contexts.pop()
        assert contexts[name].__exit__(None, None, None) is False
    assert native.stack_depths() == (0, 0)
