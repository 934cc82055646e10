"""The error boundary around constructors and methods (on the native test class
`Probe` and on the module's own classes)."""

import inspect

import pytest

import ravelind as rv
import ravelind_testing as native

Probe = native.Probe


def raised(function, *args, **kwargs):
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    return caught.value


def test_constructor_failures_carry_the_bare_class_name():
    error = raised(Probe)
    assert type(error) is rv.RavelindTypeError
    assert (error.code, error.operation, error.details) == ("invalid_type", "Probe", {"python_type": "TypeError"})
    assert type(error.__cause__) is TypeError and "missing required argument 'name'" in str(error.__cause__)


@pytest.mark.parametrize("kwargs, code, cause_type, text", [
    ({"name": 5}, "invalid_type", TypeError, "Probe() argument 'name' must be str, not int"),
    ({"name": "a", "count": -1}, "unexpected", OverflowError, None),
    ({"name": "a", "count": 2 ** 64}, "unexpected", OverflowError, None),
    ({"name": "a", "count": 1.5}, "invalid_type", TypeError, "Probe() argument 'count' must be int, not float"),
    ({"name": "a", "scale": "x"}, "invalid_type", TypeError, "Probe() argument 'scale' must be float, not str"),
    ({"name": "a", "enabled": 1}, "invalid_type", TypeError, "Probe() argument 'enabled' must be bool, not int"),
    ({"name": "a", "tags": "ab"}, "invalid_type", TypeError, "Probe() argument 'tags' must be a sequence, not str"),
    ({"name": "a", "other": 1}, "invalid_type", TypeError, None),
])
def test_argument_binding_errors(kwargs, code, cause_type, text):
    error = raised(Probe, **kwargs)
    assert error.code == code and error.operation == "Probe"
    assert type(error.__cause__) is cause_type
    if text:
        assert error.message == text


def test_arguments_by_position_and_keyword():
    assert Probe("a", 2, scale=3, enabled=True, tags=("x", "y")).values() == ("a", 2, 3.0, True, ["x", "y"])


def test_guarded_new_refuses_a_class_that_is_not_a_subclass():
    error = raised(Probe.__new__, int, "a")
    assert type(error) is rv.RavelindTypeError
    assert error.message == "Invalid type error: expected Probe, got type"
    assert error.operation == "Probe"


def test_python_subclasses_construct_through_the_guard():
    class Sub(Probe):
        pass

    assert type(Sub("a")) is Sub
    assert raised(Sub).operation == "Probe"


def test_method_failures_carry_class_and_method_names():
    probe = Probe("a")
    error = raised(probe.call, lambda: {}["missing"])
    assert type(error) is rv.RavelindError
    assert (error.code, error.operation, error.native_type) == ("not_found", "Probe.call", "NotFoundErr")
    assert type(error.__cause__) is KeyError
    library = raised(probe.fail, "invalid_value", "M")
    assert type(library) is rv.RavelindValueError
    assert (library.operation, library.message, library.contexts) == ("Probe.fail", "Invalid value error: M", ())


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_non_exceptions_pass_unchanged(exception):
    thrown = exception()

    def throw():
        raise thrown

    assert raised(Probe("a").call, throw) is thrown


def test_stop_iteration_is_converted_like_any_exception():
    # Passed through, it would end an iteration around the call without an error.
    thrown = StopIteration("done")

    def throw():
        raise thrown

    error = raised(Probe("a").call, throw)
    assert type(error) is rv.RavelindError
    assert (error.code, error.operation, error.native_type, error.message) == (
        "unexpected", "Probe.call", "UnexpectedErr", "done")
    assert error.details == {"python_type": "StopIteration"}
    assert error.__cause__ is thrown


def test_an_error_already_under_the_operation_is_re_raised_unchanged():
    thrown = rv.RavelindError._make_error("M", "invalid_value", "Probe.call")

    def throw():
        raise thrown

    assert raised(Probe("a").call, throw) is thrown


def test_nested_guarded_calls_keep_the_inner_operation_in_the_contexts():
    outer, inner = Probe("a"), Probe("b")
    error = raised(outer.call, lambda: inner.fail("parsing", "x"))
    assert error.operation == "Probe.call"
    assert error.contexts == ("Probe.fail",)
    assert error.__cause__.operation == "Probe.fail"


def test_static_and_class_methods_are_guarded():
    error = raised(Probe.twice, "x")
    assert (error.code, error.operation) == ("invalid_type", "Probe.twice")
    assert Probe.twice(2) == 4.0
    nested = raised(Probe.create, 5)
    assert (nested.operation, nested.contexts) == ("Probe.create", ("Probe",))


def test_class_methods_receive_the_subclass_they_are_called_on():
    class Sub(Probe):
        pass

    made = Sub.create("x")
    assert type(made) is Sub and made.name == "x"


def test_properties_and_private_methods_are_not_wrapped():
    probe = Probe("a")
    error = raised(getattr, probe, "broken")
    assert type(error) is rv.RavelindValueError and error.operation is None
    assert type(raised(probe._private)) is KeyError


def test_a_library_stop_is_a_base_exception_that_no_boundary_converts():
    fault = raised(native.fault, "broken invariant")
    assert str(fault) == "broken invariant"
    assert isinstance(fault, BaseException) and not isinstance(fault, Exception)
    passed = raised(Probe("a").call, lambda: native.fault("inside"))
    assert type(passed) is type(fault) and str(passed) == "inside"


# A size too large to allocate is no broken invariant: a container's length
# error ('vector::reserve') and a bad array length say so as running out does.
@pytest.mark.parametrize("failure", ["bad_alloc", "length", "array_length"])
def test_running_out_of_memory_says_so_with_the_operation(sofr, failure):
    error = raised(native.out_of_memory, failure)
    assert type(error) is MemoryError and str(error) == "out of memory"
    wrapped = raised(Probe("a").call, lambda: native.out_of_memory(failure))
    assert str(wrapped) == "[unexpected] Probe.call: out of memory"

    class Starved:
        def evaluate(self, trade, requests, context):
            native.out_of_memory(failure)

    context = sofr.context()
    context.register_pricer(rv.Trade, Starved())
    with context:
        failed = raised(context.evaluate, sofr.trade(sofr.swap()))
    assert type(failed) is rv.RavelindError
    assert str(failed) == "[unexpected] PricingContext.evaluate: out of memory"
    assert failed.details == {"python_type": "MemoryError"}


@pytest.mark.parametrize("thrown", [MemoryError(), ValueError()])
def test_an_exception_without_text_is_named_by_its_type(thrown):
    # The interpreter's own MemoryError has no text: converted as it stood, the error would say nothing.
    def throw():
        raise thrown

    error = raised(Probe("a").call, throw)
    name = type(thrown).__name__
    assert error.message == name and str(error) == f"[{error.code}] Probe.call: {name}"
    assert error.details == {"python_type": name} and error.__cause__ is thrown


def test_signatures_of_guarded_classes_and_methods():
    assert str(inspect.signature(Probe)) == "(name, count=0, scale=1.0, enabled=False, tags=())"
    assert str(inspect.signature(Probe.call)) == "(self, /, function)"
    assert str(inspect.signature(Probe.twice)) == "(value)"
    assert str(inspect.signature(Probe.create)) == "(name)"
    assert Probe.call.__doc__ == "Calls the function and returns its result."
    assert Probe.call.__name__ == "call"


def test_subclass_signatures():
    class Plain(Probe):
        pass

    class Own(Probe):
        def __init__(self, label, *, flag=False):
            super().__init__()

    assert str(inspect.signature(Plain)) == "(name, count=0, scale=1.0, enabled=False, tags=())"
    assert str(inspect.signature(Own)) == "(label, *, flag=False)"


def test_guarded_classes_are_marked():
    assert Probe.__dict__["_ravelind_constructor"] is True
    assert Probe.__dict__["call"]._ravelind_guard is True


def test_classes_without_a_constructor_are_not_guarded():
    assert "_ravelind_constructor" not in rv.Frequency.__dict__
    error = raised(rv.Frequency)
    assert type(error) is TypeError and not isinstance(error, rv.RavelindError)
