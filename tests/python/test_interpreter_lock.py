"""The native simulations of PricingContext.run_xva and evaluate_script run
without the interpreter lock: another Python thread keeps running meanwhile,
and a daemon thread inside one when the interpreter exits ends quietly."""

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

