"""Library errors and the layer's own failures as exceptions."""

import pytest

import ravelind as rv

KINDS = [
    # code, detail given, native type, class, message
    ("invalid_type", "Date|int", "InvalidTypeErr", "RavelindTypeError", "Invalid type error: expected Date, got int"),
    ("io", "disk full", "IoErr", "RavelindIOError", "I/O error: disk full"),
    ("not_found", "x", "NotFoundErr", "RavelindError", "Not found error: x"),
    ("date_parsing", "", "DateParsingErr", "RavelindValueError",
     "Date parsing error: input contains invalid characters"),
    ("period_parsing", "x", "PeriodParsingErr", "RavelindValueError", "Period parsing error: x"),
    ("parsing", "x", "ParsingErr", "RavelindValueError", "Parsing error: x"),
    ("period_operation", "x", "PeriodOperationErr", "RavelindError", "Period operation error: x"),
    ("schedule", "x", "MakeScheduleErr", "RavelindValueError", "MakeSchedule error: x"),
    ("evaluation", "x", "EvaluationErr", "RavelindStateError", "Evaluation error: x"),
    ("serialization", "x", "SerializationErr", "RavelindError", "Serialization error: x"),
    ("deserialization", "x", "DeserializationErr", "RavelindValueError", "Deserialization error: x"),
    ("missing_value", "x", "ValueNotSetErr", "RavelindValueError", "Value not set error: x"),
    ("invalid_value", "x", "InvalidValueErr", "RavelindValueError", "Invalid value error: x"),
    ("solver", "x", "SolverErr", "RavelindError", "Solver error: x"),
    ("not_implemented", "x", "NotImplementedErr", "RavelindNotImplementedError", "Not implemented: x"),
    ("interpolation", "x", "InterpolationErr", "RavelindError", "Interpolation error: x"),
    ("node", "x", "NodeError", "RavelindStateError", "Node error: x"),
    ("tape", "x", "TapeError", "RavelindStateError", "Tape error: x"),
    ("dual_forward", "x", "DualFwdError", "RavelindStateError", "AD Real error: x"),
    ("node_not_indexed", "", "NodeNotIndexedInTapeErr", "RavelindStateError", "Node not indexed in tape"),
    ("unexpected", "x", "UnexpectedErr", "RavelindError", "Unexpected error: x"),
    ("quote_parsing", "x", "QuoteParsingErr", "RavelindValueError", "Quote parsing error: x"),
    ("unresolved_product", "x", "UnresolvedProductErr", "UnresolvedProductErr", "Unresolved product: x"),
    ("instrument_resolution", "x", "InstrumentResolutionErr", "RavelindError", "Instrument resolution error: x"),
]


def raised(function, *args, **kwargs):
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    return caught.value


@pytest.mark.parametrize("code, detail, native_type, class_name, message", KINDS)
def test_each_library_error_kind_maps_to_its_class(native, code, detail, native_type, class_name, message):
    error = raised(native.raise_library_error, code, detail)
    assert type(error) is getattr(rv, class_name)
    assert (error.code, error.native_type, error.message) == (code, native_type, message)
    assert (error.operation, error.path, error.contexts) == (None, None, ())


def test_io_and_date_parsing_errors_are_caused_by_the_python_error(native):
    io = raised(native.raise_library_error, "io", "disk full")
    assert type(io.__cause__) is OSError and str(io.__cause__) == "disk full"
    dates = raised(native.raise_library_error, "date_parsing")
    assert type(dates.__cause__) is ValueError and str(dates.__cause__) == "input contains invalid characters"
    assert raised(native.raise_library_error, "parsing", "x").__cause__ is None


def test_a_context_chain_reports_the_wrapped_kind_with_every_message(native):
    error = raised(native.raise_library_error, "io", "disk full", ["loading", "reading"])
    assert type(error) is rv.RavelindIOError and error.code == "io" and error.native_type == "IoErr"
    assert error.message == "loading: reading: I/O error: disk full"
    assert error.contexts == ("loading", "reading")
    inner = error.__cause__
    assert type(inner) is rv.RavelindIOError
    assert inner.message == "reading: I/O error: disk full" and inner.contexts == ("reading",)
    innermost = inner.__cause__
    assert innermost.message == "I/O error: disk full" and innermost.contexts == ()
    assert type(innermost.__cause__) is OSError


def test_a_context_around_invalid_type_carries_expected_and_actual(native):
    error = raised(native.raise_library_error, "invalid_type", "Date|int", ["reading dates"])
    assert (error.expected, error.actual) == ("Date", "int")
    assert error.message == "reading dates: Invalid type error: expected Date, got int"


def test_builders(native):
    state = native.state_error("M")
    assert type(state) is rv.RavelindStateError
    assert (state.code, state.native_type, state.message, state.operation, state.path, state.contexts) == (
        "evaluation", "EvaluationErr", "Evaluation error: M", None, None, ())
    value = native.invalid_value("M")
    assert type(value) is rv.RavelindValueError and value.message == "Invalid value error: M"
    missing = native.not_found("M")
    assert type(missing) is rv.RavelindError and missing.code == "not_found"
    reader = native.reader_error("missing field `x`")
    assert type(reader) is rv.RavelindError and reader.code == "serialization"
    assert reader.message == "Serialization error: missing field `x`"


def test_invalid_type_with_a_path_is_caused_by_the_same_error_without_it(native):
    error = native.invalid_type(5, "E", "P")
    assert type(error) is rv.RavelindTypeError
    assert (error.message, error.expected, error.actual, error.path) == (
        "Invalid type error: expected E, got int", "E", "int", "P")
    cause = error.__cause__
    assert type(cause) is rv.RavelindTypeError and cause.path is None and cause.message == error.message
    plain = native.invalid_type(5, "E")
    assert plain.path is None and plain.__cause__ is None


def test_invalid_type_of_a_class_names_its_metaclass(native):
    assert native.invalid_type(int, "E").actual == "type"


def test_context_leaves_an_error_that_already_carries_the_operation(native):
    error = rv.RavelindError._make_error("M", "invalid_value", "X")
    assert native.context(error, "X") is error
    assert native.context(error) is error
    moved = native.context(error, "Y")
    assert moved is not error and moved.operation == "Y" and moved.contexts == ("X",)
    assert moved.__cause__ is error


def test_context_converts_a_foreign_exception_even_without_operation_or_path(native):
    cause = ValueError("bad")
    error = native.context(cause)
    assert type(error) is rv.RavelindValueError
    assert (error.code, error.operation, error.message, error.details) == (
        "invalid_value", None, "bad", {"python_type": "ValueError"})
    assert error.__cause__ is cause


def test_context_with_a_path_only_matches_the_same_path(native):
    error = rv.RavelindError._make_error("M", "invalid_value", None, "a")
    assert native.context(error, None, "a") is error
    assert native.context(error, None, "b").path == "b"
