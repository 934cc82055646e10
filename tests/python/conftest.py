"""Shared fixtures. The modules come from the build tree (scripts/run-tests
puts its python folder on sys.path; a plain pytest run falls back to build/)."""

import importlib
import os
import pathlib
import subprocess
import sys

import pytest

try:
    import ravelind  # noqa: F401
except ImportError:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "build" / "python"))


def run_child(code, timeout):
    """Runs `code` in a child interpreter that imports this build of the module
    and these tests' helpers; the timeout guards against a hang, it measures nothing.
    The child handles SIGINT as an interactive interpreter does, whatever it
    inherits: started under nohup or in the background of a script, it would
    inherit the signal ignored, and Python installs no handler then."""
    here = pathlib.Path(__file__).resolve().parent
    modules = str(pathlib.Path(importlib.import_module("ravelind").__file__).parent)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([modules, str(here)]))
    code = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n" + code
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=timeout,
                          cwd=here)


@pytest.fixture
def rv():
    return importlib.import_module("ravelind")


@pytest.fixture
def native():
    """Test access to the binding layer's conversions (test-only module)."""
    return importlib.import_module("ravelind_testing")


@pytest.fixture
def reimport():
    """Imports ravelind again as a fresh module object; restores the first one after."""
    first = sys.modules["ravelind"]

    def again():
        del sys.modules["ravelind"]
        return importlib.import_module("ravelind")

    yield again
    sys.modules["ravelind"] = first


# A small bootstrapped SOFR market on 2024-01-02 and trades on it.
SOFR_QUOTES = [
    ("FixedRateDeposit_USD_SOFR_3M", 0.053), ("FixedRateDeposit_USD_SOFR_6M", 0.052), ("Swap_USD_SOFR_1Y", 0.05),
    ("Swap_USD_SOFR_2Y", 0.047), ("Swap_USD_SOFR_3Y", 0.045), ("Swap_USD_SOFR_5Y", 0.043),
    ("Swap_USD_SOFR_10Y", 0.041),
]


class SofrMarket:
    reference_date = "2024-01-02"

    def __init__(self, rv):
        self.rv = rv

    def quotes(self, shift=None, reference_date=None):
        shift = shift or {}
        rows = [{"identifier": i, "mid": m + shift.get(i, 0.0)} for i, m in SOFR_QUOTES]
        return self.rv.QuoteStore.from_dict({"reference_date": reference_date or self.reference_date, "quotes": rows})

    def curve(self, quotes=None):
        return self.rv.CurveConfiguration("SOFR", quotes=quotes or [i for i, _ in SOFR_QUOTES])

    def context(self, **kwargs):
        kwargs.setdefault("quotes", self.quotes())
        kwargs.setdefault("curves", [self.curve()])
        return self.rv.PricingContext(**kwargs)

    def swap(self, cls=None, **kwargs):
        return (cls or self.rv.Swap)("S5", "2024-01-04", "2029-01-04", 1e6, 0.04, "USD", "SOFR", **kwargs)

    def deposit(self, **kwargs):
        return self.rv.FixedRateDeposit("D6", "2024-01-04", "2024-07-04", 1e6, 0.05, "USD", **kwargs)

    def bond(self, **kwargs):
        return self.rv.FixedRateBond("B3", "2024-01-04", "2027-01-04", 100.0, 0.05, "USD", **kwargs)

    def trade(self, instrument, **kwargs):
        kwargs.setdefault("trade_date", self.reference_date)
        return self.rv.Trade(instrument, **kwargs)

    def trades(self):
        """The swap, the deposit and the bond under a Z-spread anchor."""
        return [self.trade(self.swap()), self.trade(self.deposit()),
                self.trade(self.bond(), pricing_anchor=self.rv.BondPricingAnchor.z_spread(0.001))]


def sorted_everywhere(value):
    """Whether every dict inside the value lists its keys in sorted order."""
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(sorted_everywhere(v) for v in value.values())
    if isinstance(value, list):
        return all(sorted_everywhere(v) for v in value)
    return True


@pytest.fixture
def sofr(rv):
    return SofrMarket(rv)


def stand_in(name, parameters=(), bases=(object,)):
    """A product class named `name` whose constructor takes keyword arguments
    only, names `parameters` in its signature and keeps what it received (in
    `received`). A scripted-product stand-in is read by `from_dict` instead."""
    import inspect

    def __init__(self, **kwargs):
        self.received = kwargs

    def from_dict(cls, record):
        made = cls()
        made.received = record
        return made

    cls = type(name, bases, {"__init__": __init__, "from_dict": classmethod(from_dict)})
    cls.__signature__ = inspect.Signature(
        [inspect.Parameter(p, inspect.Parameter.KEYWORD_ONLY, default=None) for p in parameters])
    return cls
