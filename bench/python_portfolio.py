"""Portfolio benchmark: 10,000 Trade(Swap) on the 15-quote SOFR curve, valued
for [Value, Sensitivities] in one `PricingContext.evaluate(Portfolio(...))`.

(a) the time of one portfolio valuation (after one untimed warm-up run) over
10,000 times the best single `evaluate` of one of its swaps on the same cached
curve (goal <= 1.25); (b) the thread's tape length and block count after the
portfolio over those after one swap (goal 1: the tape does not grow per
member); (c) the peak-memory growth of a fresh
`with` block valuing 10,000 members over that of one valuing 1,000, each
measured in a process of its own (goal <= 1.1).
"""

import subprocess
import sys
import time

import ravelind as rv
import ravelind_testing as native

SOFR = {
    "FixedRateDeposit_USD_SOFR_1M": 0.0532, "FixedRateDeposit_USD_SOFR_3M": 0.0530,
    "FixedRateDeposit_USD_SOFR_6M": 0.0521, "Swap_USD_SOFR_1Y": 0.0496, "Swap_USD_SOFR_2Y": 0.0452,
    "Swap_USD_SOFR_3Y": 0.0425, "Swap_USD_SOFR_4Y": 0.0409, "Swap_USD_SOFR_5Y": 0.0399,
    "Swap_USD_SOFR_7Y": 0.0389, "Swap_USD_SOFR_10Y": 0.0386, "Swap_USD_SOFR_12Y": 0.0386,
    "Swap_USD_SOFR_15Y": 0.0387, "Swap_USD_SOFR_20Y": 0.0385, "Swap_USD_SOFR_25Y": 0.0375,
    "Swap_USD_SOFR_30Y": 0.0364,
}
MEMBERS = 10_000
SINGLE_REPETITIONS = 300
RISK = ["Value", "Sensitivities"]


def market():
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": i, "mid": m} for i, m in SOFR.items()]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(SOFR))])


def trades(count):
    return [rv.Trade(rv.Swap(f"SOFR-10Y-{i}", "2024-01-04", "2034-01-04", 10_000_000, 0.0386 + 1e-7 * i, "USD", "SOFR",
                             fixed_leg_frequency="Annual", floating_leg_frequency="Annual"), "2024-01-02")
            for i in range(count)]


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def memory_growth(count):
    """Peak resident memory added by a fresh `with` block valuing `count` members, in kB."""
    context = market()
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


def main():
    context = market()
    members = trades(MEMBERS)
    book = rv.Portfolio("book", members)
    with context:
        context.evaluate(members[0], RISK)  # the curve is bootstrapped and cached here
        _, one_nodes, one_blocks = native.tape_state()
        context.evaluate(book, RISK)  # warm-up: first touches of the members and the allocator
        best = float("inf")
        for _ in range(SINGLE_REPETITIONS):
            start = time.perf_counter()
            context.evaluate(members[0], RISK)
            best = min(best, time.perf_counter() - start)
        start = time.perf_counter()
        results = context.evaluate(book, RISK)
        portfolio = time.perf_counter() - start
        _, book_nodes, book_blocks = native.tape_state()
    assert len(results.raw_sensitivities) == len(SOFR)

    small, large = growth_in_own_process(MEMBERS // 10), growth_in_own_process(MEMBERS)
    time_ratio = portfolio / (MEMBERS * best)
    print(f"python portfolio, {MEMBERS} Trade(Swap) on the 15-quote SOFR curve, [Value, Sensitivities]:")
    print(f"  best single evaluate: {best * 1e3:.3f} ms; portfolio, one run: {portfolio * 1e3:.1f} ms")
    print(f"  (a) portfolio / ({MEMBERS} x best single) = {time_ratio:.3f} (goal <= 1.25)")
    print(f"  (b) tape after the portfolio / after one swap: nodes {book_nodes}/{one_nodes} = "
          f"{book_nodes / one_nodes:.3f}, blocks {book_blocks}/{one_blocks} = {book_blocks / one_blocks:.3f} (goal 1)")
    print(f"  (c) peak-memory growth, {MEMBERS} members / {MEMBERS // 10}: {large} kB / {small} kB = "
          f"{large / small:.3f} (goal <= 1.1)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--memory":
        print(memory_growth(int(sys.argv[2])))
    else:
        main()
