"""Portfolio benchmark: 10,000 Trade(Swap) on the 15-quote SOFR curve, valued
for [Value, Sensitivities] in one `PricingContext.evaluate(Portfolio(...))`.

(a) the time of one portfolio valuation (after one untimed warm-up run) over
10,000 times the best single `evaluate` of one of its swaps on the same cached
curve (goal <= 1.25); (b) the thread's tape length and block count after the
portfolio over those after one swap (goal 1: the tape does not grow per
member); (c) the peak-memory growth of a fresh `with` block valuing 10,000
members over that of one valuing 1,000, each measured in a process of its own
(goal <= 1.1).
"""

import subprocess
import sys
import time

import ravelind as rv
import ravelind_testing as native
from sofr_market import SOFR, sofr_context, ten_year_swap

MEMBERS = 10_000
SINGLE_REPETITIONS = 300
RISK = ["Value", "Sensitivities"]


def trades(count):
    return [ten_year_swap(f"SOFR-10Y-{i}", 0.0386 + 1e-7 * i) for i in range(count)]


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def memory_growth(count):
    """Peak resident memory added by a fresh `with` block valuing `count` members, in kB."""
    context = sofr_context()
    book = rv.Portfolio("book", trades(count))
    # Restarts the peak at the current resident size (Linux), so the trades
    # built above are not counted.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status_kb("VmRSS")
    with context:
        context.evaluate(book, RISK)
    return status_kb("VmHWM") - before


def growth_in_own_process(count):
    out = subprocess.run([sys.executable, __file__, "--memory", str(count)], check=True, capture_output=True, text=True)
    return int(out.stdout.split()[-1])


def best_single(context, trade, clock):
    best = float("inf")
    for _ in range(SINGLE_REPETITIONS):
        start = clock()
        context.evaluate(trade, RISK)
        best = min(best, clock() - start)
    return best


def main():
    context = sofr_context()
    members = trades(MEMBERS)
    book = rv.Portfolio("book", members)
    with context:
        context.evaluate(members[0], RISK)  # the curve is bootstrapped and cached here
        _, one_nodes, one_blocks = native.tape_state()
        context.evaluate(book, RISK)  # warm-up: first touches of the members and the allocator
        best = best_single(context, members[0], time.perf_counter)
        best_cpu = best_single(context, members[0], time.process_time)
        start, start_cpu = time.perf_counter(), time.process_time()
        results = context.evaluate(book, RISK)
        portfolio, portfolio_cpu = time.perf_counter() - start, time.process_time() - start_cpu
        _, book_nodes, book_blocks = native.tape_state()
    assert len(results.raw_sensitivities) == len(SOFR)

    small, large = growth_in_own_process(MEMBERS // 10), growth_in_own_process(MEMBERS)
    time_ratio = portfolio / (MEMBERS * best)
    print(f"python portfolio, {MEMBERS} Trade(Swap) on the 15-quote SOFR curve, [Value, Sensitivities]:")
    print(f"  best single evaluate: {best * 1e3:.3f} ms; portfolio, one run: {portfolio * 1e3:.1f} ms")
    print(f"  (a) portfolio / ({MEMBERS} x best single) = {time_ratio:.3f} (goal <= 1.25); "
          f"in process CPU time {portfolio_cpu / (MEMBERS * best_cpu):.3f}")
    print(f"  (b) tape after the portfolio / after one swap: nodes {book_nodes}/{one_nodes} = "
          f"{book_nodes / one_nodes:.3f}, blocks {book_blocks}/{one_blocks} = {book_blocks / one_blocks:.3f} (goal 1)")
    print(f"  (c) peak-memory growth, {MEMBERS} members / {MEMBERS // 10}: {large} kB / {small} kB = "
          f"{large / small:.3f} (goal <= 1.1)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--memory":
        print(memory_growth(int(sys.argv[2])))
    else:
        main()
