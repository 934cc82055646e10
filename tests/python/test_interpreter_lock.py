"""The native simulations of PricingContext.run_xva and evaluate_script run
without the interpreter lock: another Python thread keeps running meanwhile,
and a daemon thread inside one when the interpreter exits ends quietly."""

import concurrent.futures
import threading
import time

import pytest

import ravelind as rv
from conftest import SofrMarket, run_child
import test_evaluate_script as scripts
import test_xva as xva


def longest_pause_of_another_thread(call):
    """(duration of call(), longest time during it in which a second thread,
    waking every millisecond, could not run)."""
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    other = threading.Thread(target=tick)
    other.start()
    time.sleep(0.02)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    done.set()
    other.join()
    inside = [t for t in ticks if start <= t <= end]
    return end - start, max(b - a for a, b in zip([start] + inside, inside + [end]))


def test_another_thread_runs_during_an_xva_run():
    sofr = SofrMarket(rv)
    netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], xva.csa())
    with sofr.context() as context:
        duration, pause = longest_pause_of_another_thread(
            lambda: context.run_xva(xva.xva_config(n_paths=256, frequency="Daily"), [netting]))
    # Holding the lock, the other thread would pause for the whole call.
    assert duration > 0.1
    assert pause < duration / 2


def test_another_thread_runs_during_a_script_valuation():
    sofr = SofrMarket(rv)
    script = rv.ScriptedProduct.from_dict(scripts.script(scripts.CALL, models=[scripts.lgm("SOFR", 0.01)]))
    with sofr.context() as context:
        duration, pause = longest_pause_of_another_thread(lambda: context.evaluate_script(script, 200_000))
    assert duration > 0.1
    assert pause < duration / 2


def test_the_context_still_refuses_other_threads_while_it_waits():
    """While a run of the context is in progress on its thread, the context
    stays that thread's: another thread calling it is refused."""
    sofr = SofrMarket(rv)
    netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], xva.csa())
    refused = []
    with sofr.context() as context:
        def intrude():
            try:
                context.run_xva(xva.xva_config(n_paths=4), [netting])
            except RuntimeError as error:
                refused.append(str(error))

        other = threading.Thread(target=intrude)
        def run_and_intrude():
            other.start()
            context.run_xva(xva.xva_config(n_paths=256, frequency="Daily"), [netting])
        run_and_intrude()
        other.join()
    assert refused and "unsendable" in refused[0]


EXITING = """
import threading, time
import ravelind as rv
from conftest import SofrMarket
import test_evaluate_script as scripts
import test_xva as xva

def loop():
    sofr = SofrMarket(rv)
    netting = rv.NettingSet("A", [sofr.trade(sofr.swap())], xva.csa())
    script = rv.ScriptedProduct.from_dict(scripts.script(scripts.CALL, models=[scripts.lgm("SOFR", 0.01)]))
    calls = {{"run_xva": lambda: context.run_xva(xva.xva_config(n_paths=16), [netting]),
             "evaluate_script": lambda: context.evaluate_script(script, 16)}}
    with sofr.context() as context:
        while True:
            calls["{method}"]()

threading.Thread(target=loop, daemon=True).start()
time.sleep(0.5)
print("main thread ends")
"""


@pytest.mark.parametrize("method", ["run_xva", "evaluate_script"])
def test_a_daemon_thread_inside_a_native_run_ends_with_the_interpreter(method):
    # The interpreter ends such a thread when it takes the lock back after
    # its run, by unwinding it: the process exits with the main thread's status.
    for _ in range(5):
        done = run_child(EXITING.format(method=method), timeout=120)
        assert (done.returncode, done.stdout, done.stderr) == (0, "main thread ends\n", "")



# Calls that run Python code from inside an entry: a Python pricer valuing the
# members of a portfolio, and pandas building a table (the first table also
# imports it). A daemon thread the interpreter ends there unwinds through the
# entry's references, column lists and the attachment around the pricer's call.
ENDED_INSIDE_PYTHON = {
    "a Python pricer of portfolio members": ("""
class Member:
    pass

class Pricing:
    def evaluate(self, trade, requests, context):
        return context.evaluate(trade.trade, requests)

def loop():
    sofr = SofrMarket(rv)
    members = [Member() for _ in range(20)]
    for member in members:
        member.trade = sofr.trade(sofr.swap())
    book = rv.Portfolio("book", members)
    with sofr.context() as context:
        context.register_pricer(Member, Pricing())
        while True:
            context.evaluate(book)

threads = [loop, loop]
""", 0.5),
    "Simulation.paths": ("""
def loop():
    context = scripts.market_context(simulations=[dict(scripts.SIMULATION_SOFR, n_paths=2000, horizon="2Y",
                                                       frequency="Daily")])
    context.initialize()
    simulation = context.simulation("SOFR")
    while True:
        simulation.paths()

threads = [loop]
""", 0.3),
    "tables": ("""
def tables(table):
    def loop():
        sofr = SofrMarket(rv)
        trade = sofr.trade(sofr.swap())
        with sofr.context() as context:
            results = context.evaluate(trade, ["Value", "Sensitivities", "Cashflows"])
            run = context.run_xva(xva.xva_config(n_paths=16), [rv.NettingSet("A", [trade], xva.csa())])
            while True:
                table(results, run)
    return loop

threads = [tables(lambda results, run: results.sensitivities), tables(lambda results, run: results.cashflows),
           tables(lambda results, run: run.xva_values), tables(lambda results, run: run.exposures[0].to_dataframe())]
""", 0.3),
}

ENDING = """
import threading, time
import ravelind as rv
from conftest import SofrMarket
import test_evaluate_script as scripts
import test_xva as xva
{threads}
for thread in threads:
    threading.Thread(target=thread, daemon=True).start()
time.sleep({seconds})
print("main thread ends")
"""


@pytest.mark.parametrize("shape", list(ENDED_INSIDE_PYTHON))
def test_a_daemon_thread_ended_inside_python_code_of_an_entry_ends_quietly(shape):
    threads, seconds = ENDED_INSIDE_PYTHON[shape]
    # Five at once: a child's exit waits long for the lock its busy threads pass around.
    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        runs = list(pool.map(lambda _: run_child(ENDING.format(threads=threads, seconds=seconds), timeout=120),
                             range(5)))
    for done in runs:
        assert (done.returncode, done.stdout, done.stderr) == (0, "main thread ends\n", "")
