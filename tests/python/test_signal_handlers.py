"""What a signal handler may do while a long native run polls it: the exception
it raises is what the call raises, the very object, whatever its class; and a
handler that uses the context the run holds either works or is refused with a
RavelindStateError naming the run. Each case runs in a child interpreter, whose
alarm timer fires while the call runs (a timeout guards against a run that does
not stop)."""

import textwrap

import pytest

from conftest import run_child

SETUP = """
import signal, time
import pandas
import ravelind as rv
from conftest import SofrMarket
import test_evaluate_script as scripts
import test_xva as xva

sofr = SofrMarket(rv)
swap = sofr.trade(sofr.swap())
book = rv.NettingSet("A", [sofr.trade(rv.Swap(f"S{i}", "2024-01-04", "2029-01-04", 1e6, 0.04 + 1e-4 * i, "USD",
                                              "SOFR")) for i in range(40)], xva.csa())
script = rv.ScriptedProduct.from_dict(scripts.script(scripts.CALL, models=[scripts.lgm("SOFR", 0.01)],
                                                     result_variable="v"))
LARGE = dict(scripts.SIMULATION_SOFR, n_paths=8333, horizon="30Y", frequency="Monthly")


def timed(call):
    start = time.monotonic()
    call()
    return time.monotonic() - start


def on_alarm(handler, seconds, call):
    \"\"\"call() with `handler` run by an alarm `seconds` in; what it raised, or None.\"\"\"
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        call()
    except BaseException as raised:
        return raised
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
    return None


# Each run, long uninterrupted (a minute or more), and the delay after which the
# alarm comes; `context` is entered, a simulation configured on it.
def runs(context):
    large = rv.SimulationConfiguration.from_dict(LARGE)
    with scripts.market_context(simulations=[LARGE]) as timing:
        took = timed(lambda: timing.simulation("SOFR"))
    initialized = scripts.market_context(simulations=[LARGE])
    initialized.initialize()
    simulation = initialized.simulation("SOFR")
    paths_took = timed(simulation.paths)
    return {
        "run_xva": (lambda: context.run_xva(xva.xva_config(n_paths=2048, frequency="Daily"), [book]), 0.3),
        "evaluate_script": (lambda: context.evaluate_script(script, 50_000_000), 0.3),
        "simulation": (lambda: context.simulation("SOFR"), took / 4),
        "initialize": (context.initialize, took / 4),
        "Simulation.paths": (simulation.paths, paths_took / 10),
    }
"""

# A handler's exception of each kind, raised during each run that polls: the
# caller catches that object, also through a portfolio whose member's pricer
# made the call.
RAISED = """
class Mine(Exception):
    pass

class Member:
    pass

kinds = [TimeoutError("took too long"), ValueError("no"), Mine("mine"), rv.RavelindValueError("ours"),
         KeyboardInterrupt()]
context = scripts.market_context(simulations=[LARGE])
with context:
    price = context.evaluate(swap).price
    calls = runs(context)
    class Scripting:
        def evaluate(self, trade, requests, context):
            context.evaluate_script(script, 50_000_000)
    context.register_pricer(Member, Scripting())
    calls["a portfolio member's evaluate_script"] = (lambda: context.evaluate(rv.Portfolio("book", [Member()])), 0.3)
    for name, (call, seconds) in calls.items():
        for exception in kinds:
            def handler(signum, frame):
                raise exception
            raised = on_alarm(handler, seconds, call)
            print(name, type(exception).__name__, raised is exception, context.evaluate(swap).price == price)
"""


def test_a_handlers_exception_is_what_the_call_raises():
    done = run_child(textwrap.dedent(SETUP) + textwrap.dedent(RAISED), timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 6 * 5, done.stdout
    assert [line for line in lines if not line.endswith("True True")] == [], done.stdout


# What a handler asks of the context while a run holds it: each attempt's
# outcome; then the handler stops the run.
USED = """
class Stop(Exception):
    pass

def attempts(context):
    quotes = sofr.quotes()
    return {
        "evaluate": lambda: context.evaluate(swap).price,
        "quotes": lambda: setattr(context, "quotes", quotes),
        "anchor_fixings": lambda: setattr(context, "anchor_fixings", True),
        "__enter__": context.__enter__,
        "__exit__": lambda: context.__exit__(None, None, None),
        "initialize": context.initialize,
        "evaluate_script": lambda: context.evaluate_script(script, 16),
        "curve": lambda: context.curve("SOFR"),
    }

def outcome(attempt):
    try:
        attempt()
        return "done"
    except BaseException as error:
        return f"{type(error).__name__}: {getattr(error, 'message', error)}"

context = scripts.market_context(simulations=[LARGE])
with context:
    price = context.evaluate(swap).price
    quotes = context.quotes.to_dataframe().to_dict("records")
    for name, (call, seconds) in runs(context).items():
        if name == "Simulation.paths":
            continue
        seen = {}
        def handler(signum, frame):
            seen.update({attempt: outcome(make) for attempt, make in attempts(context).items()})
            raise Stop()
        stopped = isinstance(on_alarm(handler, seconds, call), Stop)
        for attempt, result in seen.items():
            print(f"{name} | {attempt} | {result}")
        print(name, "stopped", stopped, context.evaluate(swap).price == price,
              context.quotes.to_dataframe().to_dict("records") == quotes)
"""


def busy(run, verb):
    return f"RavelindStateError: Evaluation error: PricingContext is busy with {run} and cannot be {verb} until it ends"


CHANGES = {"quotes": "changed", "anchor_fixings": "changed", "__enter__": "entered", "__exit__": "left",
           "initialize": "initialized"}
RUNS = {"run_xva": "an XVA run (run_xva)", "evaluate_script": "a script run (evaluate_script)",
        "simulation": "a construction of market objects (simulation)", "initialize": "an initialization (initialize)"}
# Beside the refused changes: what else each run lets a handler do.
USES = {
    "run_xva": {"evaluate": "done", "evaluate_script": "done", "curve": "done"},
    "evaluate_script": {use: busy(RUNS["evaluate_script"], "used") for use in ("evaluate", "evaluate_script", "curve")},
    "simulation": {"evaluate": "done", "evaluate_script": "done", "curve": "done"},
    "initialize": {use: busy(RUNS["initialize"], "used") for use in ("evaluate", "evaluate_script", "curve")},
}


def test_a_handler_using_the_context_of_a_run_works_or_is_refused_naming_the_run():
    done = run_child(textwrap.dedent(SETUP) + textwrap.dedent(USED), timeout=300)
    assert done.returncode == 0, done.stderr
    seen = {}
    for line in done.stdout.splitlines():
        if " | " in line:
            run, attempt, result = line.split(" | ")
            seen[run, attempt] = result
        else:
            assert line.endswith("stopped True True True"), done.stdout
    expected = {}
    for run, uses in USES.items():
        expected.update({(run, use): result for use, result in uses.items()})
        expected.update({(run, change): busy(RUNS[run], verb) for change, verb in CHANGES.items()})
    assert seen == expected


# A handler's exception raised while Python code runs inside a call: a Python
# pricer the context calls, pandas building a table or being imported for it
# (each made to wait in Python code, so that the alarm comes there).
INSIDE_PYTHON = """
import sys

class Member:
    pass

class Waiting:
    def evaluate(self, trade, requests, context):
        time.sleep(30)

def waiting_dataframe(*args, **kwargs):
    time.sleep(30)

class WaitingImport:
    def find_spec(self, name, path=None, target=None):
        if name == "pandas":
            time.sleep(30)
        return None

def with_pandas_waiting(call, waiting):
    def run():
        saved = pandas.DataFrame, sys.modules["pandas"]
        if waiting == "build":
            pandas.DataFrame = waiting_dataframe
        else:
            del sys.modules["pandas"]
            sys.meta_path.insert(0, WaitingImport())
        try:
            call()
        finally:
            pandas.DataFrame, sys.modules["pandas"] = saved
            sys.meta_path[:] = [finder for finder in sys.meta_path if not isinstance(finder, WaitingImport)]
    return run

context = sofr.context()
with context:
    context.register_pricer(Member, Waiting())
    calls = {
        "a Python pricer": lambda: context.evaluate(Member()),
        "a Python pricer of a portfolio member": lambda: context.evaluate(rv.Portfolio("book", [Member()])),
        "a table built": with_pandas_waiting(context.quotes.to_dataframe, "build"),
        "pandas imported": with_pandas_waiting(context.quotes.to_dataframe, "import"),
    }
    for name, call in calls.items():
        exception = TimeoutError("took too long")
        def handler(signum, frame):
            raise exception
        raised = on_alarm(handler, 0.2, call)
        print(name, "|", raised is exception)
"""


def test_a_handlers_exception_raised_in_python_code_a_call_runs_is_what_the_call_raises():
    done = run_child(textwrap.dedent(SETUP) + textwrap.dedent(INSIDE_PYTHON), timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"{name} | True" for name in (
        "a Python pricer", "a Python pricer of a portfolio member", "a table built", "pandas imported")], done.stdout
