"""Shared fixtures. The modules come from the build tree (scripts/run-tests
puts its python folder on sys.path; a plain pytest run falls back to build/)."""

import importlib
import pathlib
import sys

import pytest

try:
    import ravelind  # noqa: F401
except ImportError:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "build" / "python"))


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
