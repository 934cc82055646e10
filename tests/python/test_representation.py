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


# ---------------------------------------------------------------- the mapping protocol

def test_a_mapped_object_is_a_read_only_view_of_its_dict_form():
    m = native.Mapped()
    assert m.keys() == ["b", "a"]
    assert m["a"] == "x" and m["b"] == 2
    assert dict(m) == m.to_dict() == {"b": 2, "a": "x"}
    assert repr(m) == "Mapped(b=2, a='x')"


@pytest.mark.parametrize("key", ["c", 0, ("a",)])
def test_a_key_outside_the_dict_form_is_a_key_error(key):
    with pytest.raises(KeyError) as caught:
        native.Mapped()[key]
    assert caught.value.args == (key,)


def test_a_subclass_overriding_to_dict_changes_keys_items_and_repr():
    class Renamed(native.Mapped):
        def to_dict(self):
            return {"z": [1]}

    r = Renamed()
    assert r.keys() == ["z"] and r["z"] == [1] and dict(r) == {"z": [1]}
    assert repr(r) == "Renamed(z=[1])"
    with pytest.raises(KeyError):
        r["a"]


def test_a_to_dict_that_is_no_dict_fails_keys_items_and_repr_with_a_type_error():
    class Broken(native.Mapped):
        def to_dict(self):
            return [("a", 1)]

    b = Broken()
    for call in (b.keys, lambda: b["a"], lambda: repr(b)):
        with pytest.raises(TypeError, match="'list' object cannot be converted to 'dict'"):
            call()
