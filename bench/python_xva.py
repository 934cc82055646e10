"""Python XVA benchmark: peak memory and time of one run_xva call.

(a) one 10Y SOFR swap on a Daily exposure grid, 100 paths (goal: peak <= 300 MB);
(b) one 30Y SOFR swap on a Quarterly grid, 1,000 paths (goal: peak <= 150 MB).
Each case runs in a fresh interpreter, so its peak resident size (getrusage of
that process) is its own; the import and the curve take part of it, shown on
its own line. Times are the best of a few calls in that process.
"""

import subprocess
import sys

CASES = {
    "import + curve only": ("2034-01-04", None, 0, 300),
    "(a) 10Y swap, Daily grid, 100 paths": ("2034-01-04", "Daily", 100, 300),
    "(b) 30Y swap, Quarterly grid, 1,000 paths": ("2054-01-04", "Quarterly", 1000, 150),
}

CHILD = r"""
import resource, sys, time
sys.path.insert(0, sys.argv[4])
import ravelind as rv
from sofr_market import sofr_context
maturity, frequency, n_paths = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = sofr_context()
swap = rv.Trade(rv.Swap("SWAP", "2024-01-04", maturity, 10_000_000, 0.0386, "USD", "SOFR"), "2024-01-02")
netting = rv.NettingSet("A", [swap], rv.CsaTerms("SOFR", "USD", 0.01, 0.4, funding_spread=0.004))
best = 0.0
with context:
    context.evaluate(swap)
    if frequency != "None":
        config = rv.XvaConfig.from_dict({"model_configs": [{"market_index": "SOFR", "lambda": 0.03,
            "parameter_source": {"Fixed": {"sigma": 0.01}}}], "n_paths": n_paths, "seed": 7, "frequency": frequency})
        times = []
        for _ in range(3):
            start = time.perf_counter()
            context.run_xva(config, [netting])
            times.append(time.perf_counter() - start)
        best = min(times)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print(f"{peak:.1f} {best:.4f}")
"""

print("python XVA, one SOFR swap, 15-quote curve (peak resident size of a fresh process, best of 3 calls):")
for name, (maturity, frequency, n_paths, goal) in CASES.items():
    out = subprocess.run([sys.executable, "-c", CHILD, maturity, str(frequency), str(n_paths), sys.path[0]],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{name}: {out.stderr}")
    peak, seconds = (float(x) for x in out.stdout.split())
    if frequency is None:
        print(f"  {name:45s} peak {peak:8.1f} MB")
    else:
        print(f"  {name:45s} peak {peak:8.1f} MB (goal <= {goal} MB, ratio {peak / goal:.2f}), "
              f"{seconds * 1e3:9.1f} ms")
