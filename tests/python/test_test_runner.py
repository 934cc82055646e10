"""`make test JOBS=n` hands n to scripts/run-tests, which then runs at most n
tests at once. Run here on a copy of the scripts over a small project of its
own: C++ tests that each hold a place for a moment, and one Python test."""

import os
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Takes a place, waits, counts the places taken (its own and those of the
# tests running beside it), and leaves.
HOLDER = """
import os, sys, time
places, name = sys.argv[1], sys.argv[2]
os.mkdir(os.path.join(places, name))
time.sleep(0.5)
with open(os.path.join(places, os.pardir, "counts"), "a") as counts:
    counts.write(f"{len(os.listdir(places))}\\n")
os.rmdir(os.path.join(places, name))
"""


def project(root, tests):
    (root / "scripts").mkdir()
    for name in ("run-tests", "check-layers"):
        shutil.copy2(ROOT / "scripts" / name, root / "scripts" / name)
    (root / "tests" / "python").mkdir(parents=True)
    (root / "tests" / "python" / "test_one.py").write_text("def test_one():\n    pass\n")
    (root / "holder.py").write_text(HOLDER)
    (root / "places").mkdir()
    build = root / "build"
    (build / "python").mkdir(parents=True)
    (build / "CTestTestfile.cmake").write_text("".join(
        f'add_test([=[hold{k}]=] "{sys.executable}" "{root / "holder.py"}" "{root / "places"}" "hold{k}")\n'
        for k in range(tests)))
    return build


def plain_environment():
    """This environment without what make and a sanitized run of the suite
    add: the tools run here load no module of ours, and make reads its own
    command line only."""
    added = ("RAVELIND_CTEST_EXCLUDE", "RAVELIND_PYTHON_ENV", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS",
             "MAKEFLAGS", "MFLAGS", "MAKELEVEL")
    return {k: v for k, v in os.environ.items() if k not in added}


def run_tests(root, build, *jobs):
    return subprocess.run([str(root / "scripts" / "run-tests"), str(build), *jobs], capture_output=True, text=True,
                          env=plain_environment(), cwd=root, timeout=120)


def test_at_most_jobs_tests_run_at_once(tmp_path):
    build = project(tmp_path, 6)
    run = run_tests(tmp_path, build, "2")
    assert run.returncode == 0, run.stdout + run.stderr
    assert "100% tests passed, 0 tests failed out of 6" in run.stdout
    assert "1 passed" in run.stdout
    counts = [int(n) for n in (tmp_path / "counts").read_text().split()]
    assert len(counts) == 6 and max(counts) <= 2


def test_make_hands_its_jobs_to_the_test_runs():
    # What make would run (-n runs nothing).
    plan = subprocess.run(["make", "-n", "--no-print-directory", "-C", str(ROOT), "test", "sanitize", "JOBS=3",
                           "BUILD_DIR=build"], capture_output=True, text=True, check=True, timeout=60,
                          env=plain_environment()).stdout.splitlines()
    assert "scripts/run-tests build 3" in plan
    assert any(line.endswith("scripts/run-sanitized build-sanitize 3") for line in plan)


def test_a_number_of_jobs_that_is_no_positive_whole_number_is_refused(tmp_path):
    build = project(tmp_path, 1)
    for jobs in ("0", "two", "-1"):
        run = run_tests(tmp_path, build, jobs)
        assert run.returncode == 2
        assert run.stderr == f"run-tests: JOBS must be a positive whole number of tests at once, got '{jobs}'\n"
    assert not (tmp_path / "counts").exists()
