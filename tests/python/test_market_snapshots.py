"""Market snapshots: selection rules, selectors, capture and rebuild of a
context, the dict and file forms of the archive, saves that fail and
archives that are damaged."""

import copy
import errno
import fcntl
import json
import math
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time

import pytest

import ravelind as rv
from conftest import sorted_everywhere
import ravelind_testing as native

DAY = ["2025-01-10T10:00:00Z", "2025-01-10T12:00:00Z"]
FIELDS = ["timestamp", "quotes", "fx", "curves", "credit_curves", "volatility_surfaces", "volatility_cubes",
          "simulations", "pricers", "base_currency", "base_index"]


def snapshot_at(sofr, instant, **kwargs):
    return rv.MarketSnapshot.from_context(instant, sofr.context(**kwargs))


def store_of(sofr, instants):
    store = rv.MarketSnapshotStore()
    for instant in instants:
        store.insert(snapshot_at(sofr, instant))
    return store


def not_found(instant, rule):
    return f"Not found error: No market snapshot for {instant} using {rule}"


# ---------------------------------------------------------------- selection

@pytest.mark.parametrize("stored, at, rule, expected", [
    (DAY, "2025-01-10T11:00:00Z", "Previous", "2025-01-10T10:00:00+00:00"),
    (DAY, "2025-01-10T11:00:00Z", "Closest", "2025-01-10T10:00:00+00:00"),  # a tie: the earlier
    (DAY, "2025-01-10T11:00:00Z", "Exact", not_found("2025-01-10T11:00:00+00:00", "Exact")),
    (DAY, "2025-01-10T11:30:00Z", "Closest", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T11:30:00Z", "Previous", "2025-01-10T10:00:00+00:00"),
    (DAY, "2025-01-10T09:00:00Z", "Previous", not_found("2025-01-10T09:00:00+00:00", "Previous")),
    (DAY, "2025-01-10T09:00:00Z", "Closest", "2025-01-10T10:00:00+00:00"),
    (DAY, "2025-01-10T13:00:00Z", "Closest", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T13:00:00Z", "Previous", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T12:00:00Z", "Exact", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T12:00:00Z", "Closest", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T12:00:00Z", "Previous", "2025-01-10T12:00:00+00:00"),
    (DAY, "2025-01-10T13:00:00+01:00", "Exact", "2025-01-10T12:00:00+00:00"),
    ([], "2025-01-10T12:00:00Z", "Previous", not_found("2025-01-10T12:00:00+00:00", "Previous")),
    ([], "2025-01-10T12:00:00Z", "Closest", not_found("2025-01-10T12:00:00+00:00", "Closest")),
    ([], "2025-01-10T12:00:00Z", "Exact", not_found("2025-01-10T12:00:00+00:00", "Exact")),
    (["1900-01-01T00:00:00Z", "2600-01-01T00:00:00Z"], "2251-01-01T00:00:00Z", "Closest",
     "2600-01-01T00:00:00+00:00"),
])
def test_selection(sofr, stored, at, rule, expected):
    store = store_of(sofr, stored)
    selector = rv.SnapshotSelector(at, rule)
    if expected.startswith("Not found"):
        for call in (lambda: store.select(selector), lambda: store.pricing_context(selector)):
            with pytest.raises(rv.RavelindError) as caught:
                call()
            assert caught.value.code == "not_found"
            assert caught.value.message == expected
    else:
        assert str(store.select(selector).timestamp) == expected
        assert str(store.pricing_context(selector).snapshot_timestamp) == expected


def test_one_instant_at_two_offsets_is_a_duplicate_and_the_first_is_kept(sofr):
    store = store_of(sofr, ["2025-01-10T10:00:00Z"])
    other = snapshot_at(sofr, "2025-01-10T11:00:00+01:00", quotes=sofr.quotes(reference_date="2024-01-03"))
    with pytest.raises(rv.RavelindValueError) as caught:
        store.insert(other)
    assert caught.value.message == "Invalid value error: Market snapshot already exists at 2025-01-10T10:00:00+00:00"
    assert [str(t) for t in store.timestamps] == ["2025-01-10T10:00:00+00:00"]
    assert str(store.select(rv.SnapshotSelector("2025-01-10T10:00:00Z")).reference_date) == "2024-01-02"


def test_an_empty_archive(rv):
    store = rv.MarketSnapshotStore()
    assert store.timestamps == []
    assert store.to_dict() == {"snapshots": []}
    assert list(store.keys()) == ["snapshots"]


# ---------------------------------------------------------------- rules and selectors

def test_rules_equal_their_integers_and_are_neither_ordered_nor_hashable(rv):
    rule = rv.SnapshotSelectionRule
    assert [int(r) for r in (rule.Exact, rule.Closest, rule.Previous)] == [0, 1, 2]
    assert rule.Closest == 1 and 1 == rule.Closest and rule.Closest != 2 and rule.Closest != rule.Exact
    assert rule.Closest == rule.Closest
    assert repr(rule.Previous) == "SnapshotSelectionRule.Previous"
    with pytest.raises(TypeError):
        hash(rule.Exact)
    with pytest.raises(TypeError):
        rule.Exact < rule.Closest
    assert not hasattr(rule, "parse")
    assert rule.__doc__ == "Timestamp matching policy. Previous never selects a later observation."


@pytest.mark.parametrize("given, rule", [
    (None, "Previous"), ("CLOSEST", "Closest"), ("exact", "Exact"), ("PrEvIoUs", "Previous"),
    (rv.SnapshotSelectionRule.Closest, "Closest"),
])
def test_selector_rule_forms(rv, given, rule):
    selector = rv.SnapshotSelector("2025-01-10T10:00:00+02:00", given)
    assert selector.rule is getattr(rv.SnapshotSelectionRule, rule)
    assert selector.level is rv.Level.Mid
    assert selector.to_dict() == {"level": "Mid", "rule": rule, "timestamp": "2025-01-10T08:00:00+00:00"}
    assert list(selector.keys()) == ["level", "rule", "timestamp"]


@pytest.mark.parametrize("given, error", [
    (" closest", rv.RavelindValueError), ("nearest", rv.RavelindValueError), ("", rv.RavelindValueError),
    (1, rv.RavelindTypeError), (b"closest", rv.RavelindTypeError),
])
def test_selector_refuses_other_rules(rv, given, error):
    with pytest.raises(error) as caught:
        rv.SnapshotSelector("2025-01-10T10:00:00Z", given)
    if error is rv.RavelindValueError:
        assert caught.value.message == "Invalid value error: Expected Exact, Closest, or Previous"
    else:
        assert "argument 'rule'" in caught.value.message


def test_selector_converts_the_timestamp_first_and_reads_a_level(rv):
    with pytest.raises(rv.RavelindValueError):
        rv.SnapshotSelector("not a time", "nearest")
    selector = rv.SnapshotSelector(rv.DateTime(2025, 1, 10, 9), level="bid")
    assert selector.level is rv.Level.Bid and selector.rule is rv.SnapshotSelectionRule.Previous
    assert repr(selector) == "SnapshotSelector(level='Bid', rule='Previous', timestamp='2025-01-10T09:00:00+00:00')"


def test_classes_without_a_constructor_and_wrong_arguments(rv, sofr):
    with pytest.raises(TypeError):
        rv.MarketSnapshot()
    store = rv.MarketSnapshotStore()
    for call, argument in [
        (lambda: store.insert({"timestamp": "x"}), "snapshot"),
        (lambda: store.select("2025-01-10T10:00:00Z"), "selector"),
        (lambda: rv.MarketSnapshot.from_context("2025-01-10T10:00:00Z", object()), "context"),
        (lambda: store.to_json(pathlib.Path("archive.json")), "path"),
        (lambda: store.to_json(b"archive.json"), "path"),
    ]:
        with pytest.raises(rv.RavelindTypeError) as caught:
            call()
        assert f"argument '{argument}'" in caught.value.message
    store.insert(snapshot_at(sofr, DAY[0]))
    selector = rv.SnapshotSelector(DAY[0])
    for kwargs, argument in [({"fixings": {}}, "fixings"), ({"fixed_income_policy": "SOFR"}, "fixed_income_policy"),
                             ({"anchor_fixings": 1}, "anchor_fixings")]:
        with pytest.raises(rv.RavelindTypeError) as caught:
            store.pricing_context(selector, **kwargs)
        assert f"argument '{argument}'" in caught.value.message


# ---------------------------------------------------------------- capture and rebuild

def test_capture_inside_a_scenario_takes_the_unshocked_inputs(sofr):
    context = sofr.context()
    with context, rv.Scenario([rv.Shock("Swap_USD_SOFR_5Y", 0.01, rv.ScenarioType.Absolute)]):
        assert context.quotes.value("Swap_USD_SOFR_5Y") == pytest.approx(0.053)
        snapshot = rv.MarketSnapshot.from_context(DAY[0], context)
    assert snapshot.quotes.value("Swap_USD_SOFR_5Y") == 0.043
    assert str(snapshot.reference_date) == "2024-01-02"


def test_a_saved_market_rebuilds_to_the_same_price_and_sensitivities(sofr, tmp_path):
    fixings = rv.FixingStore()
    fixings.add("SOFR", "2023-12-29", 0.0531)
    context = sofr.context(fixings=fixings)
    trade = sofr.trade(sofr.swap())
    with context:
        original = context.evaluate(trade, ["Value", "Sensitivities"])
    store = rv.MarketSnapshotStore()
    store.insert(rv.MarketSnapshot.from_context("2024-01-02T21:00:00Z", context))
    path = tmp_path / "archive.json"
    store.to_json(str(path))
    loaded = rv.MarketSnapshotStore.from_dict(json.loads(path.read_text(encoding="utf-8")))

    rebuilt = loaded.pricing_context(rv.SnapshotSelector("2024-01-03T08:00:00Z", "Closest"), fixings=fixings)
    assert str(rebuilt.snapshot_timestamp) == "2024-01-02T21:00:00+00:00"
    assert str(rebuilt.reference_date) == "2024-01-02"
    assert rebuilt.pricer_for(trade) is None
    assert rebuilt.fixed_income_policy is None and rebuilt.anchor_fixings is True
    with pytest.raises(rv.RavelindStateError, match="not initialized"):
        rebuilt.evaluate(trade)
    with rebuilt:
        again = rebuilt.evaluate(trade, ["Value", "Sensitivities"])
        assert rebuilt.snapshot_timestamp is not None
    assert again.price == original.price
    assert dict(again.raw_sensitivities) == dict(original.raw_sensitivities)
    assert rebuilt.snapshot_timestamp is None  # the last exit


def test_the_rebuilt_context_takes_the_fixings_as_they_are_and_its_own_options(sofr):
    store = store_of(sofr, [DAY[0]])
    fixings = rv.FixingStore()
    fixings.add("SOFR", "2023-12-29", 0.0531)
    policy = rv.FixedIncomeDiscountPolicy({"USD": "SOFR"})
    context = store.pricing_context(rv.SnapshotSelector(DAY[0], level="Bid"), fixings, policy, False)
    fixings.add("SOFR", "2023-12-28", 0.0532)
    assert context.fixings.fixing("SOFR", "2023-12-29") == 0.0531
    with pytest.raises(rv.RavelindError):
        context.fixings.fixing("SOFR", "2023-12-28")
    assert context.quote_level is rv.Level.Bid
    assert context.anchor_fixings is False
    assert context.fixed_income_policy.to_dict() == policy.to_dict()
    assert type(context) is rv.PricingContext


def test_the_timestamp_goes_with_a_changed_input_and_stays_with_the_anchor_flag(sofr):
    store = store_of(sofr, [DAY[0]])
    context = store.pricing_context(rv.SnapshotSelector(DAY[0]))
    context.anchor_fixings = False
    assert str(context.snapshot_timestamp) == "2025-01-10T10:00:00+00:00"
    context.fx = rv.FxStore()
    assert context.snapshot_timestamp is None
    assert sofr.context().snapshot_timestamp is None


def test_an_initialised_context_is_captured_with_its_configurations(sofr):
    context = sofr.context()
    context.initialize()
    snapshot = rv.MarketSnapshot.from_context(DAY[0], context)
    assert snapshot["curves"] == [json.loads(json.dumps(sofr.curve().to_dict()))]
    assert snapshot.quotes.identifiers() == context.quotes.identifiers()


# ---------------------------------------------------------------- every kind of input

VOLATILITY = {"market_index": "SOFR", "volatility_type": "Normal", "smile_type": "Strike",
              "quotes": ["EuropeanSwaption_USD_SOFR_1Y_5Y_Normal_ATM"], "extrapolation_policy": "Flat"}
BASKET = {"source": {"Cube": {"market_index": "SOFR"}},
          "calibration_basket": {"expiries": ["1Y", "2Y"], "tenors": ["5Y"], "strike": "Atm"}}


def simulation(index, model):
    return rv.SimulationConfiguration.from_dict({"market_index": index, "model": model, "n_paths": 64, "seed": 3,
                                                 "horizon": "2Y", "frequency": "Quarterly",
                                                 "day_counter": "Actual365"})


def full_context(sofr):
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": [
        {"identifier": "FixedRateDeposit_USD_SOFR_3M", "mid": 0.053},
        {"identifier": "Swap_USD_SOFR_5Y", "mid": 0.043, "bid": 0.0428, "ask": 0.0432},
        {"identifier": "Swap_USD_SOFR_10Y", "bid": 0.0405, "ask": 0.0415}]})
    fx = rv.FxStore()
    fx.add("USD", "JPY", 150.0)
    fx.add("EUR", "USD", 1.1)
    fx.add("EUR", "GBP", 0.86)
    curves = [rv.CurveConfiguration("SOFR", quotes=["FixedRateDeposit_USD_SOFR_3M", "Swap_USD_SOFR_5Y"]),
              rv.CurveConfiguration.composite("TermSOFR3m", "SOFR", "ESTR")]
    credit = rv.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
         "quotes": ["Cds_USD_ACME_5Y"]})
    models = [
        ("SOFR", {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}),
        ("ESTR", {"HullWhite": {"alpha": 0.03, "parameter_source": {"Calibrated": BASKET}}}),
        ({"Equity": "ACME"}, {"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}},
                                                 "dividend_rate": 0.01}}),
        ({"Equity": "OTHER"}, {"BrownianMotion": {"parameter_source": {"Calibrated": {
            "source": {"Surface": {"market_index": {"Equity": "OTHER"}}}}}, "dividend_rate": 0.0}}),
        ("SONIA", {"Lgm": {"lambda": 0.02, "parameter_source": {"Fixed": {"sigma": 0.008}}}}),
        ("TONAR", {"Lgm": {"lambda": 0.02, "parameter_source": {"Calibrated": BASKET}}}),
    ]
    pricer = rv.PricerConfiguration.from_dict({
        "instrument_type": "SteppedCouponBond",
        "pricer": {"TreeBased": {"time_grid": {"day_counter": "Actual360", "max_steps": 500, "steps_per_year": 12}}},
        "models": [{"market_index": "SOFR", "model": models[1][1]}]})
    return rv.PricingContext(
        quotes, curves, fx=fx, credit_curves=[credit],
        volatility_surfaces=[rv.VolatilitySurfaceConfiguration.from_dict(VOLATILITY)],
        volatility_cubes=[rv.VolatilityCubeConfiguration.from_dict({**VOLATILITY, "smile_type": "LogMoneyness"})],
        simulations=[simulation(index, model) for index, model in models],
        pricer_configurations=[pricer, rv.PricerConfiguration.loan("SOFR")],
        csa_policy=rv.SingleCurveCSADiscountPolicy("EUR", {"Other": "Zürich repo"}))


def test_every_kind_of_input_survives_both_dict_forms_and_the_file(sofr, tmp_path):
    context = full_context(sofr)
    snapshot = rv.MarketSnapshot.from_context("2024-01-02T17:30:00.123456789+01:00", context)
    record = snapshot.to_dict()
    assert list(record) == FIELDS
    assert record["timestamp"] == "2024-01-02T16:30:00.123456789+00:00"
    assert [(r["base"], r["quote"]) for r in record["fx"]] == [("EUR", "GBP"), ("EUR", "USD"), ("USD", "JPY")]
    assert record["quotes"]["quotes"]["Swap_USD_SOFR_10Y"]["levels"] == {"mid": None, "bid": 0.0405, "ask": 0.0415}
    assert record["base_currency"] == "EUR" and record["base_index"] == {"Other": "Zürich repo"}
    assert [c.to_dict() for c in context.simulation_configurations] == record["simulations"]
    assert [c.to_dict() for c in context.pricer_configurations] == record["pricers"]
    assert dict(snapshot) == record
    assert repr(snapshot).startswith("MarketSnapshot(timestamp='2024-01-02T16:30:00.123456789+00:00', quotes={")
    assert rv.MarketSnapshot.from_dict(record).to_dict() == record

    store = rv.MarketSnapshotStore()
    store.insert(snapshot)
    store.insert(rv.MarketSnapshot.from_context("2024-01-02T09:00:00Z", sofr.context()))
    as_dict = store.to_dict()
    assert sorted_everywhere(as_dict)
    assert as_dict["snapshots"][1] == json.loads(json.dumps(record))
    assert rv.MarketSnapshotStore.from_dict(as_dict).to_dict() == as_dict
    assert rv.MarketSnapshotStore.from_dict(as_dict["snapshots"]).to_dict() == as_dict

    path = tmp_path / "archive.json"
    store.to_json(str(path))
    raw = path.read_bytes()
    text = raw.decode("utf-8")
    assert "Zürich".encode() in raw
    loaded = json.loads(text)
    assert isinstance(loaded, list) and [list(s) for s in loaded] == [FIELDS, FIELDS]
    assert text == json.dumps(loaded, indent=2, ensure_ascii=False)
    assert not text.endswith("\n")
    back = rv.MarketSnapshotStore.from_dict(loaded)
    assert back.to_dict() == as_dict
    assert [str(t) for t in back.timestamps] == ["2024-01-02T09:00:00+00:00", "2024-01-02T16:30:00.123456789+00:00"]
    assert back.select(rv.SnapshotSelector("2024-01-02T16:30:00.123456789Z", "Exact")).to_dict() == record


# ---------------------------------------------------------------- saves that fail

@pytest.fixture
def archive(sofr, tmp_path):
    """A saved archive and the store to save over it."""
    path = tmp_path / "archive.json"
    store_of(sofr, [DAY[0]]).to_json(str(path))
    yield path, path.read_bytes(), store_of(sofr, DAY)
    native.restore_writes()


def assert_io_failure(caught, code):
    assert caught.value.code == "io"
    assert caught.value.message == f"I/O error: {os.strerror(code)}"
    assert isinstance(caught.value.__cause__, OSError)
    assert isinstance(caught.value, OSError)


@pytest.mark.parametrize("step, code", [
    ("create", errno.EROFS), ("write", errno.ENOSPC), ("sync", errno.EIO), ("close", errno.ENOSPC),
    ("rename", errno.EACCES), ("rename", errno.EROFS),
])
def test_a_failed_save_leaves_the_old_archive(archive, step, code):
    path, old, store = archive
    native.fail_writes(step, code)
    with pytest.raises(rv.RavelindIOError) as caught:
        store.to_json(str(path))
    assert_io_failure(caught, code)
    assert caught.value.operation == "MarketSnapshotStore.to_json"
    assert path.read_bytes() == old
    assert os.listdir(path.parent) == ["archive.json"]
    native.restore_writes()
    store.to_json(str(path))
    assert len(json.loads(path.read_text())) == 2


def test_no_space_is_reported_in_the_systems_words(archive):
    path, old, store = archive
    native.fail_writes("write", errno.ENOSPC)
    with pytest.raises(rv.RavelindIOError) as caught:
        store.to_json(str(path))
    assert caught.value.message == "I/O error: No space left on device"


def test_real_failures(archive, tmp_path):
    path, old, store = archive
    (tmp_path / "folder").mkdir()
    for target, code in [(tmp_path / "missing" / "a.json", errno.ENOENT), (tmp_path / "folder", errno.EISDIR),
                         (path / "a.json", errno.ENOTDIR), (str(path) + "\0.json", errno.EINVAL)]:
        with pytest.raises(rv.RavelindIOError) as caught:
            store.to_json(str(target))
        assert_io_failure(caught, code)
    assert path.read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == ["archive.json", "folder"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write anything")
def test_permissions_that_refuse_the_save(archive):
    path, old, store = archive
    path.chmod(0o444)
    with pytest.raises(rv.RavelindIOError) as caught:
        store.to_json(str(path))
    assert_io_failure(caught, errno.EACCES)
    path.chmod(0o644)
    path.parent.chmod(0o555)
    try:
        with pytest.raises(rv.RavelindIOError) as caught:
            store.to_json(str(path))
        assert_io_failure(caught, errno.EACCES)
    finally:
        path.parent.chmod(0o755)
    assert path.read_bytes() == old


def test_a_save_refuses_what_is_not_a_regular_file(archive, tmp_path):
    # A FIFO of our own stands for a device: the save must not replace it.
    path, old, store = archive
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    link = tmp_path / "link.json"
    link.symlink_to("fifo")
    for target in (fifo, link):
        with pytest.raises(rv.RavelindIOError) as caught:
            store.to_json(str(target))
        assert caught.value.code == "io"
        assert caught.value.message == f"I/O error: Not a regular file: {fifo}"
        assert caught.value.operation == "MarketSnapshotStore.to_json"
        assert isinstance(caught.value.__cause__, OSError)
        assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
        assert link.is_symlink() and os.readlink(link) == "fifo"
        assert sorted(os.listdir(tmp_path)) == ["archive.json", "fifo", "link.json"]
    assert path.read_bytes() == old


def test_a_save_keeps_permissions_and_links(archive, tmp_path):
    path, old, store = archive
    path.chmod(0o640)
    link = tmp_path / "latest.json"
    link.symlink_to("archive.json")
    store.to_json(str(link))
    assert link.is_symlink() and os.readlink(link) == "archive.json"
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert len(json.loads(path.read_text())) == 2


def test_numbers_json_cannot_hold_are_refused_before_the_file_is_touched(sofr, archive):
    path, old, _ = archive
    credit = rv.CreditCurveConfiguration.from_dict({"market_index": {"Credit": "ACME"}, "currency": "USD",
                                                    "discount_index": "SOFR", "recovery": math.nan})
    store = rv.MarketSnapshotStore()
    store.insert(snapshot_at(sofr, DAY[0], credit_curves=[credit]))
    for call in (lambda: store.to_json(str(path)), store.to_dict):
        with pytest.raises(rv.RavelindError) as caught:
            call()
        assert caught.value.code == "serialization"
        assert caught.value.message == ("Serialization error: the number NaN at [0].credit_curves[0].recovery "
                                        "cannot be written as JSON")
    assert path.read_bytes() == old
    assert math.isnan(store.select(rv.SnapshotSelector(DAY[0])).to_dict()["credit_curves"][0]["recovery"])


# ---------------------------------------------------------------- temporaries of other saves

# Above the kernel's largest process id (2**22) no process runs: a temporary
# named with it stands for a save whose process this one cannot see (another
# PID namespace or host), or a killed one.
NO_PROCESS = 4194305
# Unmodified for longer than this, a temporary nobody holds a lock on counts as
# a killed save's.
STALE_AGE = 3600


def age(path, seconds=STALE_AGE + 300):
    when = time.time() - seconds
    os.utime(path, (when, when), follow_symlinks=False)


class LockHolder:
    """Another process holding an exclusive lock on a file, as a save in
    progress holds one on its temporary, until it is killed."""

    def __init__(self, path):
        code = ("import fcntl, sys, time\n"
                "f = open(sys.argv[1], 'a')\n"
                "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                "print('held', flush=True)\n"
                "time.sleep(600)\n")
        self.process = subprocess.Popen([sys.executable, "-c", code, str(path)], stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "held"

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def test_a_save_removes_only_the_temporary_files_killed_saves_of_its_file_left(archive, tmp_path):
    path, old, store = archive
    left = [f".archive.json.{NO_PROCESS}.{n}.tmp" for n in (0, 7)] + [f".archive.json.{os.getpid()}.2.tmp"]
    # Saves still running: one of this process, one of a process this one cannot see.
    running = [f".archive.json.{os.getpid()}.3.tmp", f".archive.json.{NO_PROCESS}.4.tmp"]
    young = f".archive.json.{NO_PROCESS}.5.tmp"
    others = [".other.json.4194305.0.tmp", ".archive.jsom.4194305.0.tmp", ".archive.json.4194305.tmp",
              ".archive.json.4194305.0.tmp.old"]
    for name in left + running + others + [young]:
        (tmp_path / name).write_text("left")
        if name != young:
            age(tmp_path / name)
    own = open(tmp_path / running[0], "a")
    fcntl.flock(own, fcntl.LOCK_EX | fcntl.LOCK_NB)
    other = LockHolder(tmp_path / running[1])
    try:
        store.to_json(str(path))
        assert len(json.loads(path.read_text())) == 2
        assert sorted(os.listdir(tmp_path)) == sorted(["archive.json", young] + running + others)
    finally:
        other.kill()
        own.close()
    # Their saves ended without a rename (killed): the next save takes them.
    store.to_json(str(path))
    assert sorted(os.listdir(tmp_path)) == sorted(["archive.json", young] + others)


def pid_namespace_command():
    """The command that starts a program in a PID namespace of its own (as
    root, or in a user namespace of its own otherwise), or None."""
    for command in (["unshare", "-p", "-f"], ["unshare", "-r", "-p", "-f"]):
        try:
            if subprocess.run(command + ["true"], capture_output=True, timeout=30).returncode == 0:
                return command
        except (OSError, subprocess.TimeoutExpired):
            return None
    return None


IN_OTHER_NAMESPACE = pid_namespace_command()


TWO_SAVER = """
import json, sys, ravelind as rv
store = rv.MarketSnapshotStore.from_dict(json.loads(sys.argv[1]))
target, saves = sys.argv[2], int(sys.argv[3])
print("ready", flush=True)
sys.stdin.readline()
failures = []
for _ in range(saves):
    try:
        store.to_json(target)
    except rv.RavelindError as error:
        failures.append(error.message)
print(json.dumps(failures), flush=True)
"""


def module_environment():
    modules = str(pathlib.Path(rv.__file__).parent)
    return dict(os.environ, PYTHONPATH=modules)


@pytest.mark.skipif(IN_OTHER_NAMESPACE is None, reason="no PID namespace can be made here")
def test_two_savers_of_one_archive_one_in_another_pid_namespace_never_fail(archive):
    # Each sees no process of the other's id; a clean-up that went by process
    # ids removed the other's temporary while it wrote (some 3 saves in 100 failed).
    path, _, store = archive
    saves = 500
    records = json.dumps(store.to_dict()["snapshots"])
    inside = subprocess.Popen(IN_OTHER_NAMESPACE + [sys.executable, "-c", TWO_SAVER, records, str(path), str(saves)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=module_environment())
    try:
        assert inside.stdout.readline().strip() == "ready"
        inside.stdin.write("go\n")
        inside.stdin.flush()
        failures = []
        for _ in range(saves):
            try:
                store.to_json(str(path))
            except rv.RavelindError as error:
                failures.append(error.message)
        # The timeout guards against a hang; it measures nothing.
        theirs = json.loads(inside.communicate(timeout=300)[0])
    finally:
        inside.kill()
        inside.communicate()
    assert (failures, theirs) == ([], [])
    assert os.listdir(path.parent) == ["archive.json"]
    assert len(json.loads(path.read_text())) == 2


# Root opens every file: a temporary it cannot open, and so cannot ask about
# its lock, is met only by another user.
CLEAN_UP = """
import json, os, sys, time, ravelind as rv
folder, records = sys.argv[1], sys.argv[2]
store = rv.MarketSnapshotStore.from_dict(json.loads(records))
when = time.time() - 7200
for name, mode in [(".archive.json.4194305.0.tmp", 0o644), (".archive.json.4194305.1.tmp", 0)]:
    with open(os.path.join(folder, name), "w") as f:
        f.write("left")
    os.chmod(os.path.join(folder, name), mode)
    os.utime(os.path.join(folder, name), (when, when))
store.to_json(os.path.join(folder, "archive.json"))
print(json.dumps(sorted(os.listdir(folder))))
"""


def test_a_temporary_whose_lock_cannot_be_asked_about_stays_for_another_user_than_root(archive):
    path, _, store = archive
    records = json.dumps(store.to_dict()["snapshots"])
    root = os.geteuid() == 0
    # A folder of the saver's own, outside the test folder (which only its owner may enter).
    folder = pathlib.Path(tempfile.mkdtemp())

    def left_after_a_save(**user):
        for name in os.listdir(folder):
            os.unlink(folder / name)
        run = subprocess.run([sys.executable, "-c", CLEAN_UP, str(folder), records], capture_output=True, text=True,
                             env=module_environment(), timeout=120, **user)
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout)

    try:
        # Run as nobody where the machine allows (run as root).
        if root:
            os.chown(folder, 65534, 65534)
        other_user = dict(user=65534, group=65534, extra_groups=[]) if root else {}
        assert left_after_a_save(**other_user) == [".archive.json.4194305.1.tmp", "archive.json"]
        # Root can see that the same file is a killed save's.
        if root:
            assert left_after_a_save() == ["archive.json"]
    finally:
        shutil.rmtree(folder)


# ---------------------------------------------------------------- damaged archives

def test_an_archive_cut_anywhere_never_loads_shorter(archive):
    path, _, store = archive
    store.to_json(str(path))
    text = path.read_text(encoding="utf-8")
    for cut in range(len(text)):
        with pytest.raises(json.JSONDecodeError) as caught:
            json.loads(text[:cut])
        assert caught.value.lineno >= 1 and caught.value.colno >= 1
    assert len(rv.MarketSnapshotStore.from_dict(json.loads(text)).timestamps) == 2


def damaged(archive, change):
    path, _, store = archive
    store.to_json(str(path))
    records = json.loads(path.read_text())
    change(records)
    return records


def set_item(records, where, key, value):
    records[where][key] = value


def repeated(records):
    records.append(copy.deepcopy(records[0]))
    records[2]["timestamp"] = "2025-01-10T11:00:00+01:00"


def twin_quote(records):
    quotes = records[0]["quotes"]["quotes"]
    twin = copy.deepcopy(quotes["Swap_USD_SOFR_5Y"])
    twin["details"]["identifier"] = "SWAP_USD_SOFR_5Y"
    quotes["SWAP_USD_SOFR_5Y"] = twin


@pytest.mark.parametrize("change, path, reason", [
    (lambda r: set_item(r, 1, "timestamp", "2025-01-10 12:00"), "[1].timestamp", "Date parsing error"),
    (lambda r: r[0].pop("base_index"), "[0]", "missing field `base_index`"),
    (lambda r: set_item(r, 0, "base_index", "SOFRX"), "[0].base_index", "unknown variant `SOFRX`"),
    (twin_quote, "[0].quotes.quotes",
     "duplicate quote identifier (case insensitive): swap_usd_sofr_5y"),
    (lambda r: set_item(r, 0, "fx", [{"base": "EUR", "quote": "USD", "rate": 0}]), "[0].fx[0]",
     "FX rate EUR/USD must be finite and positive, got 0"),
    (lambda r: r[1]["curves"][0].update(interpolator="Cubic"), "[1].curves[0].interpolator",
     "unknown variant `Cubic`"),
    (repeated, "[2]", "Market snapshot already exists at 2025-01-10T10:00:00+00:00"),
    (lambda r: r.__setitem__(0, "snapshot"), "[0]", "unexpected type: str"),
])
def test_damaged_content_is_refused_with_its_path(archive, change, path, reason):
    records = damaged(archive, change)
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.MarketSnapshotStore.from_dict(records)
    assert caught.value.code == "deserialization"
    assert caught.value.message.startswith("Deserialization error: invalid market snapshot archive: ")
    assert reason in caught.value.message
    assert caught.value.path == path
    assert caught.value.operation == "MarketSnapshotStore.from_dict"


def test_a_single_snapshot_reads_under_its_own_label(archive):
    records = damaged(archive, lambda r: r[0].pop("base_index"))
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.MarketSnapshot.from_dict(records[0])
    assert caught.value.message.startswith("Deserialization error: invalid market snapshot: ")
    assert caught.value.message.endswith("missing field `base_index`")
    minimal = {k: records[1][k] for k in ("timestamp", "quotes", "base_currency", "base_index")}
    assert rv.MarketSnapshot.from_dict(minimal)["curves"] == []


def test_what_from_dict_takes_for_the_list(sofr):
    record = snapshot_at(sofr, DAY[0]).to_dict()
    for value in ({"snapshots": [record]}, [record], ([record])):
        assert len(rv.MarketSnapshotStore.from_dict(value).timestamps) == 1
    for value in ({"other": [record]}, "snapshots"):
        with pytest.raises(rv.RavelindValueError) as caught:
            rv.MarketSnapshotStore.from_dict(value)
        assert caught.value.message.startswith("Deserialization error: invalid market snapshot archive: ")
        assert "unexpected type" in caught.value.message

    class Interrupting(list):
        def __getitem__(self, key):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        rv.MarketSnapshotStore.from_dict(Interrupting([record]))
