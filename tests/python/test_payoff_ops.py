"""PayoffOps: builders, operators, evaluation, the payoff record and its errors."""

import math

import pytest

import ravelind as rv

P = rv.PayoffOps
INF = float("inf")
NAN = float("nan")
FINITE = "Invalid value error: Coupon rates, spreads, fixings, and payoff constants must be finite"


# ---------------------------------------------------------------- evaluation

@pytest.mark.parametrize("payoff, fixing, expected", [
    (P.Index, 0.03, 0.03),
    (P.Const(0.01), 0.5, 0.01),
    ((P.Index + 0.01).max(0.0), -0.02, 0.0),
    ((P.Index + 0.01).max(0.0), 0.01, 0.02),
    (P.Index.min(0.05), 0.07, 0.05),
    (P.Max(P.Min(P.Index, 0.04), -0.01), 0.06, 0.04),  # a collar
    (P.Max(P.Min(P.Index, 0.04), -0.01), -0.03, -0.01),
    (P.Index * 2.5, 0.02, 0.05),  # leverage
    (1 - P.Index, 0.25, 0.75),  # the number is the left operand
    (P.Index - 1, 0.25, -0.75),
    (P.Minus(P.Index, P.Const(0.01)), 0.03, 0.02),
    (P.Times(3, P.Index), 0.5, 1.5),
], ids=repr)
def test_eval(payoff, fixing, expected):
    assert payoff.eval(fixing) == pytest.approx(expected, abs=1e-15)


def test_max_and_min_pass_over_a_nan_operand():
    nan_constant = P.from_dict({"Const": NAN})
    assert P.Max(nan_constant, P.Index).eval(0.02) == 0.02
    assert P.Min(P.Index, nan_constant).eval(0.02) == 0.02


@pytest.mark.parametrize("fixing", [NAN, INF, -INF])
def test_eval_refuses_a_fixing_that_is_not_finite(fixing):
    with pytest.raises(rv.RavelindValueError) as caught:
        P.Index.eval(fixing)
    assert caught.value.message == FINITE
    assert caught.value.operation == "PayoffOps.eval"


@pytest.mark.parametrize("call", [lambda: P.Index.eval("0.01"), lambda: P.Const("x"), lambda: P.Const(None)],
                         ids=["eval", "Const text", "Const None"])
def test_non_numbers_are_type_errors_naming_the_argument(call):
    with pytest.raises(rv.RavelindTypeError, match="index_fixing|value"):
        call()


# ---------------------------------------------------------------- builders and operators

def test_index_is_one_object_made_with_the_class():
    assert P.Index is P.Index
    assert type(P.Index) is P


@pytest.mark.parametrize("build, record", [
    (lambda: 2 * P.Index, {"Times": ["Index", {"Const": 2.0}]}),
    (lambda: P.Index * 2, {"Times": ["Index", {"Const": 2.0}]}),
    (lambda: 1 - P.Index, {"Minus": [{"Const": 1.0}, "Index"]}),
    (lambda: P.Index - 1, {"Minus": ["Index", {"Const": 1.0}]}),
    (lambda: 0.5 + P.Index, {"Plus": [{"Const": 0.5}, "Index"]}),
    (lambda: P.Index + 0.5, {"Plus": ["Index", {"Const": 0.5}]}),
    (lambda: P.Index + P.Const(1.0), {"Plus": ["Index", {"Const": 1.0}]}),
    (lambda: P.Index.max(0.0), {"Max": ["Index", {"Const": 0.0}]}),
    (lambda: P.Index.min({"Const": 0.05}), {"Min": ["Index", {"Const": 0.05}]}),
    (lambda: P.Plus("Index", {"Index": None}), {"Plus": ["Index", "Index"]}),
])
def test_builders_and_operators_give_the_expression(build, record):
    payoff = build()
    assert type(payoff) is P
    assert payoff.to_dict() == record


def test_operands_are_copied_not_shared():
    inner = P.Index + 0.01
    outer = inner.max(0.0)
    again = P.Max(outer, outer)
    assert inner.to_dict() == {"Plus": ["Index", {"Const": 0.01}]}
    assert outer.to_dict() == {"Max": [{"Plus": ["Index", {"Const": 0.01}]}, {"Const": 0.0}]}
    assert again is not outer and outer.to_dict()["Max"][0] == inner.to_dict()


def test_the_left_operand_is_extracted_first():
    with pytest.raises(rv.RavelindValueError, match="Const") as caught:
        P.Max({"Const": "a"}, "nonsense")
    assert "payoff operations" in caught.value.message


@pytest.mark.parametrize("operation", [
    lambda: P.Index + "abc", lambda: "abc" + P.Index, lambda: P.Index * "abc", lambda: P.Index - [1, 2],
], ids=["add", "radd", "mul", "sub list"])
def test_a_value_that_is_no_payoff_fails_with_the_payoff_record_error(operation):
    with pytest.raises(rv.RavelindValueError) as caught:
        operation()
    assert caught.value.code == "deserialization"
    assert caught.value.message.startswith("Deserialization error: invalid payoff operations: ")


@pytest.mark.parametrize("operation", [
    lambda: P.Index / 2, lambda: 2 / P.Index, lambda: -P.Index, lambda: P.Index ** 2, lambda: P.Index < P.Index,
], ids=["div", "rdiv", "neg", "pow", "lt"])
def test_no_other_operator_is_defined(operation):
    with pytest.raises(TypeError):
        operation()


def test_equality_is_identity():
    assert P.Const(1.0) != P.Const(1.0)
    expression = P.Index + 1
    assert expression == expression


def test_payoff_ops_has_no_constructor():
    with pytest.raises(TypeError):
        P()


# ---------------------------------------------------------------- dict form and mapping access

@pytest.mark.parametrize("given", ["Index", {"Index": None}, {"Index": 5}, P.Index])
def test_from_dict_reads_every_form_of_the_index_leaf(given):
    payoff = P.from_dict(given)
    assert payoff.to_dict() == {"Index": None}
    assert payoff is not P.Index


def test_to_dict_keys_repr_and_subscript():
    payoff = P.Max(P.Index, 0.0)
    assert payoff.keys() == ["Max"]
    assert dict(payoff) == payoff.to_dict()
    assert payoff["Max"] == ["Index", {"Const": 0.0}]
    assert repr(payoff) == "PayoffOps(Max=['Index', {'Const': 0.0}])"
    assert repr(P.Index) == "PayoffOps(Index=None)"
    with pytest.raises(KeyError):
        payoff["Min"]


def test_a_nested_index_stays_text():
    assert (P.Index + P.Index).to_dict() == {"Plus": ["Index", "Index"]}


def test_from_dict_of_a_number_is_a_constant():
    assert P.from_dict(0.02).to_dict() == {"Const": 0.02}


def test_constants_must_be_finite_except_when_read_from_a_record():
    for value in (INF, NAN):
        with pytest.raises(rv.RavelindValueError) as caught:
            P.Const(value)
        assert caught.value.message == FINITE
        with pytest.raises(rv.RavelindValueError, match="must be finite"):
            P.from_dict(value)
    read = P.from_dict({"Const": INF})
    assert math.isinf(read.eval(0.0))
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.OptionEmbeddedCoupon("SOFR", read)
    assert caught.value.message == "Invalid value error: Coupon payoff bounds must be finite"


@pytest.mark.parametrize("record, reason", [
    ({"max": ["Index", "Index"]}, "unknown variant `max`"),
    ({"Max": ["Index"]}, "invalid length 1"),
    ({"Max": "Index"}, "unexpected type: str"),
    ({"Max": ["Index", "Index", "Index"]}, "invalid length 3"),
    ("Const", "expected newtype variant"),
])
def test_from_dict_errors_name_the_reader_reason(record, reason):
    with pytest.raises(rv.RavelindValueError) as caught:
        P.from_dict(record)
    assert caught.value.operation == "PayoffOps.from_dict"
    assert reason in caught.value.message


def test_payoffs_are_usable_from_any_thread():
    import threading
    payoff = P.Index + 0.01
    seen = []
    thread = threading.Thread(target=lambda: seen.append(payoff.max(0.0).eval(0.02)))
    thread.start()
    thread.join()
    assert seen == [pytest.approx(0.03)]
