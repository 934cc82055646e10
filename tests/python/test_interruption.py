"""Ctrl-C during a long native run: SIGINT stops run_xva, evaluate_script and
simulations, which raise KeyboardInterrupt from inside the call, and the
context values as before afterwards. Each case runs in a child interpreter,
which another process interrupts while the call runs, as a terminal would (a Python
thread could not run while a simulation holds the interpreter lock)."""

import textwrap

import pytest

from conftest import run_child

SETUP = """
import os, subprocess, sys, time, traceback
import pandas
import ravelind as rv
import ravelind_testing as native
from conftest import SofrMarket
import test_evaluate_script as scripts
import test_xva as xva

sofr = SofrMarket(rv)
swap = sofr.trade(sofr.swap())


KILLER = ("import os, signal, sys, time; print(flush=True); sys.stdin.readline(); time.sleep(float(sys.argv[1])); "
          "os.kill(int(sys.argv[2]), signal.SIGINT)")


def interrupt_in(seconds):
    # The other process is started and ready before its clock starts, so the
    # delay is its sleep alone, however loaded the machine.
    killer = subprocess.Popen([sys.executable, "-c", KILLER, str(seconds), str(os.getpid())], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    killer.stdout.readline()
    killer.stdin.write("\\n")
    killer.stdin.flush()


def interrupted(call):
    try:
        call()
    except KeyboardInterrupt as interrupt:
        # Raised by the method itself: its innermost frame is the method's
        # error boundary, not the caller's next line nor code the method calls.
        innermost = traceback.extract_tb(interrupt.__traceback__)[-1]
        return innermost.name == "wrapper" and innermost.filename == "<string>"
    return False
"""

CASES = {
    # Forty swaps walked daily over 2048 paths, within the bound of answers: a
    # minute or more uninterrupted.
    "run_xva": """
book = rv.NettingSet("A", [sofr.trade(rv.Swap(f"S{i}", "2024-01-04", "2029-01-04", 1e6, 0.04 + 1e-4 * i, "USD",
                                              "SOFR")) for i in range(40)], xva.csa())
small = rv.NettingSet("A", [swap], xva.csa())
with sofr.context() as context:
    def values():
        run = context.run_xva(xva.xva_config(n_paths=64), [small])
        return run.xva_values.to_dict("records"), context.evaluate(swap).price
    before = values()
    interrupt_in(0.5)
    print(interrupted(lambda: context.run_xva(xva.xva_config(n_paths=2048, frequency="Daily"), [book])))
    print(values() == before)
""",
    # The most paths the bound of answers takes for this script: minutes uninterrupted.
    "evaluate_script": """
script = rv.ScriptedProduct.from_dict(scripts.script(scripts.CALL, models=[scripts.lgm("SOFR", 0.01)],
                                                     result_variable="v"))
with sofr.context() as context:
    before = context.evaluate_script(script, 300)
    tape = native.tape_state()[0]
    interrupt_in(0.5)
    print(interrupted(lambda: context.evaluate_script(script, 50_000_000)))
    # The tape as after any failed run: recording as it was, its mark at zero.
    print((native.tape_state()[0], native.tape_mark()) == (tape, 0) and context.evaluate_script(script, 300) == before)
""",
    # The most paths of 360 dates the bound of values takes, generated for about
    # a second; the signal comes a quarter of an uninterrupted generation in.
    "PricingContext.simulation": """
large = dict(scripts.SIMULATION_SOFR, n_paths=8333, horizon="30Y", frequency="Monthly")
with scripts.market_context(simulations=[large]) as timed:
    start = time.monotonic()
    timed.simulation("SOFR")
    took = time.monotonic() - start
context = scripts.market_context(simulations=[large])
with scripts.market_context(simulations=[scripts.SIMULATION_SOFR]) as fresh:
    expected = fresh.simulation("SOFR").paths()
with context:
    price = context.evaluate(swap).price
    interrupt_in(took / 4)
    # Stopped before its end, the simulation is not kept.
    print(interrupted(lambda: context.simulation("SOFR")) and native.cached_simulations(context) == [])
    again = context.evaluate(swap).price == price
    context.simulation_configurations = [rv.SimulationConfiguration.from_dict(scripts.SIMULATION_SOFR)]
    print(again and context.simulation("SOFR").paths().equals(expected))
""",
    # A daily simulation of 4,000 paths (a second uninterrupted), interrupted
    # 0.3 s in: the context stays entered with what it had constructed; once
    # initialised (the flag cleared by an assignment that keeps the market), it
    # keeps that market.
    "PricingContext.initialize": """
daily = dict(scripts.SIMULATION_SOFR, n_paths=4000, horizon="2Y", frequency="Daily")
context = scripts.market_context(simulations=[daily])
with context:
    price = context.evaluate(swap).price
    interrupt_in(0.3)
    stopped = interrupted(context.initialize)
    print(stopped and native.cached_curves(context) == ["SOFR"] and native.cached_simulations(context) == []
          and context.evaluate(swap).price == price)
    context.initialize()
    paths = context.simulation("SOFR").paths()
    context.anchor_fixings = True
    interrupt_in(0.3)
    stopped = interrupted(context.initialize)
    print(stopped and native.cached_simulations(context) == ["SOFR"] and context.simulation("SOFR").paths().equals(paths)
          and context.evaluate(swap).price == price)
""",
    # The same paths converted after pandas reads them (built outside a with
    # block, where no value is recorded, to be quick); the signal comes a tenth
    # of an uninterrupted conversion in, while the native part still runs.
    "Simulation.paths": """
large = dict(scripts.SIMULATION_SOFR, n_paths=8333, horizon="30Y", frequency="Monthly")
context = scripts.market_context(simulations=[large])
context.initialize()
simulation = context.simulation("SOFR")
price = context.evaluate(swap).price
start = time.monotonic()
simulation.paths()
took = time.monotonic() - start
interrupt_in(took / 10)
print(interrupted(simulation.paths))
print(len(simulation.dates()) == 360 and context.evaluate(swap).price == price)
""",
}


@pytest.mark.parametrize("call", list(CASES))
def test_sigint_stops_the_call_and_the_context_values_as_before(call):
    # Generous: a guard against a run that does not stop, not a measure of how soon it does.
    done = run_child(textwrap.dedent(SETUP) + textwrap.dedent(CASES[call]), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True"], done.stdout + done.stderr
