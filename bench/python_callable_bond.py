"""Python benchmark: a callable bond on the 15-quote SOFR curve.

A 10Y semiannual 5% SteppedCouponBond callable at par every year from year 3,
Hull-White alpha 0.03 and sigma 0.01. On the TreeBased engine at its default
grid (48 steps a year): (a) [Value], (b) [Value, Sensitivities], (c) OAS from
a clean price of 98; and (d) [Value] on the BackwardFourierEvolution engine at
its default grid. Each timed after one evaluation that builds the curve, in
rounds of all four: best, median and worst of the rounds. The peak memory of
(a), (b) and (c) is read in a separate process (getrusage maxrss) that runs
only them.
"""

import resource
import statistics
import subprocess
import sys
import time

import ravelind as rv
from sofr_market import SOFR

REPETITIONS = 9
MODEL = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
VALUE = ["Value"]
RISK = ["Value", "Sensitivities"]
OAS = ["Value", "OAS"]


def configuration(pricer):
    return rv.PricerConfiguration.from_dict({"instrument_type": "SteppedCouponBond", "pricer": pricer,
                                             "models": [{"market_index": "SOFR", "model": MODEL}]})


def context(pricer):
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02",
                                      "quotes": [{"identifier": i, "mid": m} for i, m in SOFR.items()]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(SOFR))],
                             pricer_configurations=[configuration(pricer)])


BOND = rv.SteppedCouponBond("CB-10Y", "2024-01-02", "2034-01-02", 100.0, "USD", [rv.FixedRateCoupon(0.05)], [1.0],
                            call_schedule=[rv.CallScheduleEntry(f"{2027 + i}-01-02", 100.0) for i in range(7)])
AT_ZERO = rv.Trade(BOND, "2024-01-02", pricing_anchor=rv.BondPricingAnchor.OAS(0.0))
AT_98 = rv.Trade(BOND, "2024-01-02", pricing_anchor=rv.BondPricingAnchor.clean_price(98.0))
CASES = [("(a) [Value]", AT_ZERO, VALUE), ("(b) [Value, Sensitivities]", AT_ZERO, RISK),
         ("(c) OAS from clean 98", AT_98, OAS)]


def peak():
    c = context({"TreeBased": {}})
    with c:
        for _, trade, requests in CASES:
            c.evaluate(trade, requests)
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--peak":
        peak()
        return
    # First, while this process is small: a child reports the larger of its
    # own peak and this process's size when it was started.
    run = subprocess.run([sys.executable, __file__, "--peak"], capture_output=True, text=True, check=True)
    peak_mb = float(run.stdout.split()[-1])
    lattice = context({"TreeBased": {}})
    fourier = context({"BackwardFourierEvolution": {}})
    runs = [(name, lattice, trade, requests) for name, trade, requests in CASES]
    runs.append(("(d) Fourier [Value]", fourier, AT_ZERO, VALUE))
    results = {name: [] for name, _, _, _ in runs}
    with lattice, fourier:
        for _, c, trade, requests in runs:
            c.evaluate(trade, requests)
        # Round after round, so that a burst of load on a shared machine
        # falls on every case alike.
        for _ in range(REPETITIONS):
            for name, c, trade, requests in runs:
                start = time.perf_counter()
                c.evaluate(trade, requests)
                results[name].append(time.perf_counter() - start)

    print(f"python callable bond, 10Y 5% semiannual, 7 annual calls, HW alpha 0.03 sigma 0.01, "
          f"default grids, {REPETITIONS} rounds (best, median, worst):")
    for name, times in results.items():
        print(f"  {name:32s} {min(times) * 1e3:9.3f} {statistics.median(times) * 1e3:9.3f} "
              f"{max(times) * 1e3:9.3f} ms")
    a = min(results["(a) [Value]"])
    b = min(results["(b) [Value, Sensitivities]"])
    c = min(results["(c) OAS from clean 98"])
    d = min(results["(d) Fourier [Value]"])
    goals = [(f"(a) = {a * 1e3:.3f} ms", "<= 20 ms", a <= 0.020), (f"(b)/(a) = {b / a:.2f}", "<= 3", b <= 3 * a),
             (f"(c)/(a) = {c / a:.2f}", "<= 10", c <= 10 * a),
             (f"peak memory of (a), (b), (c) in one process = {peak_mb:.1f} MB", "<= 150 MB", peak_mb <= 150),
             (f"(d) = {d * 1e3:.3f} ms", "<= 50 ms", d <= 0.050)]
    for text, goal, met in goals:
        print(f"  {text} (goal {goal}: {'met' if met else 'MISSED'})")


main()
