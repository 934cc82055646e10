"""The exception hierarchy: classes, codes, fields, text and dict forms, re-wrapping."""

import pytest

import ravelind as rv

SUBCLASSES = [
    ("RavelindTypeError", ("RavelindError", "TypeError"),
     "An input has an incompatible type; also catchable as TypeError."),
    ("RavelindValueError", ("RavelindError", "ValueError"),
     "An input has an invalid value; also catchable as ValueError."),
    ("RavelindStateError", ("RavelindError", "RuntimeError"),
     "An operation cannot run in the current state; also a RuntimeError."),
    ("UnresolvedProductErr", ("RavelindStateError",),
     "Construction requires an explicit reference date or market observation."),
    ("RavelindIOError", ("RavelindError", "OSError"), "An I/O operation failed; also catchable as OSError."),
    ("RavelindNotImplementedError", ("RavelindError", "NotImplementedError"),
     "The requested operation is not implemented; also a NotImplementedError."),
]

CODE_CLASSES = [
    ("invalid_type", "RavelindTypeError"),
    ("io", "RavelindIOError"),
    ("not_found", "RavelindError"),
    ("date_parsing", "RavelindValueError"),
    ("period_parsing", "RavelindValueError"),
    ("parsing", "RavelindValueError"),
    ("period_operation", "RavelindError"),
    ("schedule", "RavelindValueError"),
    ("evaluation", "RavelindStateError"),
    ("serialization", "RavelindError"),
    ("deserialization", "RavelindValueError"),
    ("missing_value", "RavelindValueError"),
    ("invalid_value", "RavelindValueError"),
    ("solver", "RavelindError"),
    ("not_implemented", "RavelindNotImplementedError"),
    ("interpolation", "RavelindError"),
    ("node", "RavelindStateError"),
    ("tape", "RavelindStateError"),
    ("dual_forward", "RavelindStateError"),
    ("node_not_indexed", "RavelindStateError"),
    ("unexpected", "RavelindError"),
    ("quote_parsing", "RavelindValueError"),
    ("unresolved_product", "UnresolvedProductErr"),
    ("instrument_resolution", "RavelindError"),
    ("no_such_code", "RavelindError"),
]


def test_base_class():
    base = rv.RavelindError
    assert base.__module__ == "ravelind"
    assert base.__name__ == "RavelindError"
    assert base.__bases__ == (Exception,)
    assert base.__doc__ == "Raised when a ravelind operation fails."
    assert base._support_namespace is vars(rv)


@pytest.mark.parametrize("name, bases, doc", SUBCLASSES)
def test_subclasses(name, bases, doc):
    cls = getattr(rv, name)
    assert tuple(b.__name__ for b in cls.__bases__) == bases
    assert cls.__module__ == "ravelind"
    assert cls.__qualname__ == name
    assert cls.__doc__ == doc


@pytest.mark.parametrize("code, class_name", CODE_CLASSES)
def test_make_error_chooses_the_class_by_code(code, class_name):
    error = rv.RavelindError._make_error("M", code)
    assert type(error) is getattr(rv, class_name)
    assert error.code == code


def test_unresolved_product_is_caught_as_state_error_and_runtime_error():
    for caught in (rv.RavelindStateError, RuntimeError):
        with pytest.raises(caught):
            raise rv.RavelindError._make_error("M", "unresolved_product")


def test_defaults_of_an_error_made_from_a_message():
    error = rv.RavelindError("M")
    assert (error.message, error.code, error.native_type, error.operation, error.path, error.expected,
            error.actual, error.contexts, error.details) == ("M", "unexpected", None, None, None, None, None, (), {})
    assert error.args == ("M",)
    assert str(error) == "[unexpected] M"


def test_fields_are_kept_and_details_copied():
    details = {"k": 1}
    error = rv.RavelindError._make_error(42, "invalid_value", "Op", "a.b", "E", "A", ["c1"], details, "InvalidValueErr")
    assert error.message == "42" and error.args == ("42",)
    assert (error.operation, error.path, error.expected, error.actual, error.contexts, error.native_type) == (
        "Op", "a.b", "E", "A", ("c1",), "InvalidValueErr")
    assert error.details == details and error.details is not details


@pytest.mark.parametrize("operation, path, text", [
    ("Swap", "notional", "[invalid_value] Swap.notional: M"),
    (None, "notional", "[invalid_value] notional: M"),
    ("Swap", None, "[invalid_value] Swap: M"),
    (None, None, "[invalid_value] M"),
    ("", "", "[invalid_value] M"),
])
def test_text_form(operation, path, text):
    assert str(rv.RavelindError("M", "invalid_value", operation, path)) == text


def test_repr_form():
    error = rv.RavelindError._make_error("M", "invalid_value", "Swap", "notional")
    assert repr(error) == "RavelindValueError(message='M', code='invalid_value', operation='Swap', path='notional')"


def test_to_dict_follows_the_cause_chain():
    try:
        try:
            raise OSError("disk full")
        except OSError as cause:
            raise rv.RavelindError._make_error("M", "io", "Op", None, None, None, ("c",), {"x": 1}) from cause
    except rv.RavelindError as error:
        got = error.to_dict()
    assert got == {
        "code": "io", "native_type": None, "message": "M", "operation": "Op", "path": None, "expected": None,
        "actual": None, "contexts": ["c"], "details": {"x": 1},
        "cause": {"type": "OSError", "message": "disk full"},
    }
    assert list(got) == ["code", "native_type", "message", "operation", "path", "expected", "actual", "contexts",
                         "details", "cause"]


def test_to_dict_stops_at_a_cyclic_cause():
    first = rv.RavelindError("first")
    second = rv.RavelindError("second")
    first.__cause__ = second
    second.__cause__ = first
    assert first.to_dict()["cause"]["cause"] == {"type": "RavelindError", "message": "cyclic exception cause"}


def test_with_context_moves_a_different_operation_to_the_contexts():
    error = rv.RavelindError._make_error("M", "invalid_value", "X", None, None, None, ("old",))
    moved = rv._with_context(error, "Y")
    assert type(moved) is rv.RavelindValueError and moved is not error
    assert moved.operation == "Y" and moved.contexts == ("X", "old")
    assert error.operation == "X" and error.contexts == ("old",)
    same = rv._with_context(error, "X")
    assert same.operation == "X" and same.contexts == ("old",)


def test_with_context_given_only_a_path_keeps_the_operation_and_records_it():
    error = rv.RavelindError._make_error("M", "invalid_value", "X", "inner")
    moved = rv._with_context(error, None, "outer")
    assert (moved.operation, moved.path, moved.contexts) == ("X", "outer", ("X",))


def test_with_context_does_not_keep_a_callers_subclass():
    class Custom(rv.RavelindValueError):
        pass

    moved = rv._with_context(Custom("M", "invalid_value"), "Op")
    assert type(moved) is rv.RavelindValueError


@pytest.mark.parametrize("error, code, native_type, class_name", [
    (KeyError("k"), "not_found", "NotFoundErr", "RavelindError"),
    (AttributeError("a"), "not_found", "NotFoundErr", "RavelindError"),
    (NotImplementedError("n"), "not_implemented", "NotImplementedErr", "RavelindNotImplementedError"),
    (TypeError("t"), "invalid_type", "InvalidTypeErr", "RavelindTypeError"),
    (ValueError("v"), "invalid_value", "InvalidValueErr", "RavelindValueError"),
    (FileNotFoundError("f"), "io", "IoErr", "RavelindIOError"),
    (RuntimeError("r"), "evaluation", "EvaluationErr", "RavelindStateError"),
    (OverflowError("o"), "unexpected", "UnexpectedErr", "RavelindError"),
])
def test_with_context_maps_foreign_exceptions_by_class(error, code, native_type, class_name):
    converted = rv._with_context(error, "Op", "p")
    assert type(converted) is getattr(rv, class_name)
    assert (converted.code, converted.native_type, converted.operation, converted.path) == (code, native_type, "Op", "p")
    assert converted.message == str(error)
    assert converted.details == {"python_type": type(error).__name__}
    assert converted.contexts == ()
