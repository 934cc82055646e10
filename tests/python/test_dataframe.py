"""DataFrame results, with and without pandas importable."""

import sys

import pandas as pd
import pytest

import ravelind as rv
import ravelind_testing as native


def test_columns_appear_in_the_given_order():
    frame = native.dataframe([("b", [1, 2]), ("a", [3.0, 4.0])])
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["b", "a"]
    assert frame["a"].tolist() == [3.0, 4.0]


def test_no_columns_give_an_empty_frame():
    frame = native.dataframe([])
    assert frame.empty and list(frame.columns) == []


def test_a_repeated_name_keeps_the_later_values_at_the_first_position():
    frame = native.dataframe([("x", [1]), ("y", [2]), ("x", [3])])
    assert list(frame.columns) == ["x", "y"]
    assert frame["x"].tolist() == [3]


def test_columns_of_different_lengths_fail_with_the_pandas_error():
    with pytest.raises(ValueError) as caught:
        native.dataframe([("x", [1]), ("y", [1, 2])])
    assert not isinstance(caught.value, rv.RavelindError)


def test_without_pandas_the_call_fails_and_a_later_call_succeeds(monkeypatch):
    with monkeypatch.context() as patch:
        patch.setitem(sys.modules, "pandas", None)
        with pytest.raises(rv.RavelindError) as caught:
            native.dataframe([("x", [1])])
    error = caught.value
    assert type(error) is rv.RavelindError
    assert error.code == "not_found"
    assert error.message == "Not found error: pandas is required for DataFrame results (pip install pandas)"
    assert error.__cause__ is None
    assert native.dataframe([("x", [1])])["x"].tolist() == [1]


def test_an_interruption_while_pandas_is_imported_passes_unchanged(monkeypatch):
    class Interrupting:
        def find_spec(self, name, path=None, target=None):
            if name == "pandas":
                raise KeyboardInterrupt
            return None

    with monkeypatch.context() as patch:
        patch.delitem(sys.modules, "pandas")
        patch.setattr(sys, "meta_path", [Interrupting()] + sys.meta_path)
        with pytest.raises(KeyboardInterrupt):
            native.dataframe([("x", [1])])
    assert native.dataframe([("x", [1])])["x"].tolist() == [1]
