"""Python pricing benchmark: a 10Y SOFR swap on a 15-quote SOFR curve.

(a) value and (b) value with every quote sensitivity, each in a fresh `with`
block (so the curve is bootstrapped each time); (c) the base value plus one
absolute-shock scenario block per quote (bump risk). Best of repetitions.
"""

import time

import ravelind as rv
from sofr_market import SOFR, sofr_context, ten_year_swap

REPETITIONS = 15

context = sofr_context()
trade = ten_year_swap()
VALUE = ["Value"]
RISK = ["Value", "Sensitivities"]


def best(run):
    times = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def fresh(requests):
    def run():
        with context:
            context.evaluate(trade, requests)
    return run


def bump_risk():
    with context:
        context.evaluate(trade, VALUE)
        for identifier in SOFR:
            with rv.Scenario([rv.Shock(identifier, 1e-4, rv.ScenarioType.Absolute)]):
                context.evaluate(trade, VALUE)


a = best(fresh(VALUE))
b = best(fresh(RISK))
c = best(bump_risk)
with context:
    context.evaluate(trade, VALUE)  # the curve stays cached in this block
    cached_a = best(lambda: context.evaluate(trade, VALUE))
    cached_b = best(lambda: context.evaluate(trade, RISK))

print(f"python pricing, 10Y SOFR swap, 15-quote curve, best of {REPETITIONS}:")
print(f"  (a) value, fresh block:                  {a * 1e3:9.3f} ms")
print(f"  (b) value + 15 sensitivities, fresh:     {b * 1e3:9.3f} ms")
print(f"  (c) base + 15 scenario blocks (bumps):   {c * 1e3:9.3f} ms")
print(f"  cached curve: value {cached_a * 1e3:.3f} ms, value + sensitivities {cached_b * 1e3:.3f} ms")
print(f"  (b)/(a) = {b / a:.2f} (goal <= 3)")
print(f"  (c)/(b) = {c / b:.2f} (goal >= 10)")
print(f"  (b)/(a) on a cached curve = {cached_b / cached_a:.2f}")
