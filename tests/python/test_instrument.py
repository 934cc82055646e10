"""The subclassable Instrument base."""

import inspect
import threading

import pytest

import ravelind as rv


def test_an_instrument_holds_its_identifier_and_ignores_further_arguments():
    plain = rv.Instrument("X", 1, 2, a=3)
    assert plain.identifier == "X"
    assert repr(plain) == "Instrument(identifier='X')"
    assert rv.Instrument(identifier="it's").identifier == "it's"
    assert repr(rv.Instrument("it's")) == "Instrument(identifier='it's')"


@pytest.mark.parametrize("call, message", [
    (lambda: rv.Instrument(5), "argument 'identifier' must be str, not int"),
    (lambda: rv.Instrument(), "missing required argument 'identifier'"),
    (lambda: rv.Instrument("X", identifier="Y"), "given by name ('identifier') and position (1)"),
])
def test_the_identifier_must_be_given_once_as_text(call, message):
    with pytest.raises(rv.RavelindTypeError, match=message.replace("(", r"\(").replace(")", r"\)")) as caught:
        call()
    assert caught.value.operation == "Instrument"


def test_the_initialiser_sets_the_identifier_again():
    plain = rv.Instrument("X")
    plain.__init__("Y", "ignored")
    assert plain.identifier == "Y"
    with pytest.raises(rv.RavelindTypeError) as caught:
        plain.__init__(7)
    assert caught.value.operation == "Instrument.__init__"
    assert plain.identifier == "Y"


def test_a_python_subclass_takes_its_own_arguments_and_representation():
    class Bespoke(rv.Instrument):
        def __init__(self, identifier, strike):
            super().__init__(identifier)
            self.strike = strike

    class Plain(rv.Instrument):
        pass

    bespoke = Bespoke("B", strike=1.5)
    assert (bespoke.identifier, bespoke.strike) == ("B", 1.5)
    assert repr(Plain("P")) == "Instrument(identifier='P')"


def test_a_subclass_may_override_the_identifier():
    class Renamed(rv.Instrument):
        identifier = "fixed"

    assert Renamed("X").identifier == "fixed"


def test_docstrings_and_signature():
    assert rv.Instrument.__doc__ == "Optional base class for user-defined financial products."
    assert str(inspect.signature(rv.Instrument)) == "(identifier, *_args, **_kwargs)"
    assert rv.Instrument.identifier.__doc__ == "Stable product identifier used in evaluation results and diagnostics."


def test_an_instrument_belongs_to_its_thread():
    plain = rv.Instrument("X")
    errors = []

    def use():
        for call in (lambda: plain.identifier, lambda: repr(plain), lambda: plain.__init__("Z")):
            try:
                call()
            except RuntimeError as error:
                errors.append(str(error))

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert len(errors) == 3
    assert all(e.endswith("Instrument is unsendable, but sent to another thread") for e in errors)
    assert plain.identifier == "X"
