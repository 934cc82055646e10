"""class_repr: the class name and the fields of the object's own to_dict()."""

import pytest

import ravelind_testing as native


class Holder:
    def __init__(self, fields):
        self.fields = fields

    def to_dict(self):
        return self.fields


class Config(Holder):
    pass


@pytest.mark.parametrize("fields, text", [
    ({"pricer": "Analytic", "models": ["a"], "instrument_type": "Swap"},
     "Config(pricer='Analytic', models=['a'], instrument_type='Swap')"),
    ({"Config": {"a": 1, "b": None}}, "Config(a=1, b=None)"),
    ({"Config": 5}, "Config(Config=5)"),
    ({"Other": {"a": 1}}, "Config(Other={'a': 1})"),
    ({}, "Config()"),
    ({1: "x"}, "Config(1='x')"),
])
def test_class_repr(fields, text):
    assert native.class_repr(Config(fields)) == text


def test_a_subclass_prints_under_its_own_name_with_its_own_fields():
    class Special(Config):
        def to_dict(self):
            return {"special": True}

    assert native.class_repr(Special({})) == "Special(special=True)"


def test_a_to_dict_that_is_not_a_dict_fails_with_a_plain_type_error():
    with pytest.raises(TypeError) as caught:
        native.class_repr(Holder([1]))
    assert type(caught.value) is TypeError


def test_failures_of_to_dict_and_of_repr_pass_unchanged():
    class Failing:
        def to_dict(self):
            raise KeyError("k")

    class BadRepr:
        def __repr__(self):
            raise ZeroDivisionError

    with pytest.raises(KeyError):
        native.class_repr(Failing())
    with pytest.raises(ZeroDivisionError):
        native.class_repr(Holder({"a": BadRepr()}))
