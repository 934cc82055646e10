"""LoanRepaymentStructure and PrepaymentModelConfiguration: their static
builders, dict forms, readers and representation, the type checks of their
arguments, and the economic checks they leave to the loan."""

import inspect
import threading

import pytest

import ravelind as rv

LRS = rv.LoanRepaymentStructure
PMC = rv.PrepaymentModelConfiguration
FIXED = [{"Fixed": {"rate": 0.05}}]


def loan(**kwargs):
    return rv.Loan("L1", "2025-01-15", "2026-01-15", 1e6, FIXED, "USD", **kwargs)


@pytest.mark.parametrize("made, form", [
    (LRS.bullet(), {"Bullet": None}),
    (LRS.french(), {"French": None}),
    (LRS.balloon(0.25), {"Balloon": {"residual_fraction": 0.25}}),
    (LRS.balloon(1), {"Balloon": {"residual_fraction": 1.0}}),
    (PMC.no_prepayment(), {"None": None}),
    (PMC.constant_annual_cpr(0.05), {"Cpr": 0.05}),
    (PMC.dated_annual_cpr([("2026-01-01", 0.04), (rv.Date(2025, 1, 1), 0.02)]),
     {"CprCurve": [["2026-01-01", 0.04], ["2025-01-01", 0.02]]}),
    (PMC.dated_annual_cpr([]), {"CprCurve": []}),
    (PMC.refinancing_incentive(0.02, 2, 0.1),
     {"Refinancing": {"base_cpr": 0.02, "incentive_multiplier": 2.0, "maximum_cpr": 0.1}}),
])
def test_each_variant_has_a_tagged_dict_form_that_reads_back(made, form):
    assert made.to_dict() == form == dict(made)
    assert made.keys() == list(form)
    again = type(made).from_dict(form)
    assert type(again) is type(made) and again.to_dict() == form
    assert type(made).from_dict(made).to_dict() == form


def test_variant_names_without_data_read_as_text_with_their_case():
    assert LRS.from_dict("French").to_dict() == LRS.from_dict({"French": None}).to_dict() == {"French": None}
    assert LRS.from_dict("Bullet").to_dict() == {"Bullet": None}
    assert PMC.from_dict("None").to_dict() == {"None": None}
    for cls, label, given in [(LRS, "loan repayment", "french"), (LRS, "loan repayment", "Balloon"),
                              (PMC, "prepayment", "Cpr"), (PMC, "prepayment", {"Refinancing": {"base_cpr": 0.1}})]:
        with pytest.raises(rv.RavelindValueError) as caught:
            cls.from_dict(given)
        assert caught.value.code == "deserialization"
        assert caught.value.message.startswith(f"Deserialization error: invalid {label}: ")
        assert caught.value.operation == f"{cls.__name__}.from_dict"


def test_unknown_keys_inside_the_variant_are_ignored():
    assert LRS.from_dict({"Balloon": {"residual_fraction": 0.3, "note": 1}}).to_dict() == {
        "Balloon": {"residual_fraction": 0.3}}


def test_representation_and_item_access():
    assert repr(LRS.french()) == "LoanRepaymentStructure(French=None)"
    assert repr(LRS.balloon(0.25)) == "LoanRepaymentStructure(Balloon={'residual_fraction': 0.25})"
    assert repr(PMC.constant_annual_cpr(0.05)) == "PrepaymentModelConfiguration(Cpr=0.05)"
    refinancing = PMC.refinancing_incentive(0.02, 2.0, 0.1)
    assert refinancing["Refinancing"] == {"base_cpr": 0.02, "incentive_multiplier": 2.0, "maximum_cpr": 0.1}
    with pytest.raises(KeyError):
        refinancing["Cpr"]


def test_the_classes_have_no_constructor():
    for cls in (LRS, PMC):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("call, operation, argument", [
    (lambda: LRS.balloon("x"), "LoanRepaymentStructure.balloon", "residual_fraction"),
    (lambda: PMC.constant_annual_cpr(None), "PrepaymentModelConfiguration.constant_annual_cpr", "cpr"),
    (lambda: PMC.refinancing_incentive(0.02, "two", None), "PrepaymentModelConfiguration.refinancing_incentive",
     "incentive_multiplier"),
    (lambda: PMC.refinancing_incentive(0.02, 2.0, "max"), "PrepaymentModelConfiguration.refinancing_incentive",
     "maximum_cpr"),
    (lambda: PMC.dated_annual_cpr([["2025-01-01", 0.02]]), "PrepaymentModelConfiguration.dated_annual_cpr", "points"),
    (lambda: PMC.dated_annual_cpr([("2025-01-01", 0.02, 3)]), "PrepaymentModelConfiguration.dated_annual_cpr",
     "points"),
    (lambda: PMC.dated_annual_cpr([("2025-01-01", "high")]), "PrepaymentModelConfiguration.dated_annual_cpr",
     "points"),
    (lambda: PMC.dated_annual_cpr("2025-01-01"), "PrepaymentModelConfiguration.dated_annual_cpr", "points"),
])
def test_arguments_of_the_wrong_type_are_named(call, operation, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        call()
    assert f"'{argument}'" in caught.value.message
    assert caught.value.operation == operation


def test_shapes_are_checked_before_any_date_is_converted():
    with pytest.raises(rv.RavelindTypeError, match="'points'"):
        PMC.dated_annual_cpr([(5, 0.02), ("2025-01-01", "x")])
    with pytest.raises(rv.RavelindTypeError) as caught:
        PMC.dated_annual_cpr([("2025-01-01", 0.02), (5, 0.02)])
    assert caught.value.expected == "Date, 'YYYY-MM-DD' string or datetime.date"


def test_economic_ranges_are_left_to_the_loan():
    assert LRS.balloon(1.5).to_dict() == {"Balloon": {"residual_fraction": 1.5}}
    with pytest.raises(rv.RavelindValueError, match=r"Loan balloon fraction must be in \[0, 1\]"):
        loan(repayment=LRS.balloon(1.5))
    unordered = PMC.dated_annual_cpr([("2026-01-01", 0.04), ("2025-01-01", 0.02)])
    with pytest.raises(rv.RavelindValueError) as caught:
        loan(prepayment=unordered)
    assert caught.value.message == "Invalid value error: Invalid CPR parameters or curve dates"
    for model in (PMC.constant_annual_cpr(1.2), PMC.refinancing_incentive(0.2, 1.0, 0.1),
                  PMC.refinancing_incentive(0.02, -1.0, 0.1)):
        with pytest.raises(rv.RavelindValueError, match="Invalid CPR parameters or curve dates"):
            loan(prepayment=model)


def test_objects_stand_for_their_records_inside_dicts():
    maker = rv.MakeInstrument(rv.Loan, {"repayment": LRS.bullet(), "coupons": [{"Floating": {"index": "SOFR"}}]})
    assert maker.is_resolved()
    made = loan(prepayment=PMC.constant_annual_cpr(0.03), repayment=LRS.bullet())
    assert (made.prepayment, made.repayment) == ({"Cpr": 0.03}, "Bullet")


def test_values_are_not_bound_to_a_thread():
    made = PMC.constant_annual_cpr(0.05)
    seen = []
    worker = threading.Thread(target=lambda: seen.append(made.to_dict()))
    worker.start()
    worker.join()
    assert seen == [{"Cpr": 0.05}]


def test_docstrings():
    assert LRS.__doc__ == "French amortization, bullet repayment, or a residual balloon."
    assert PMC.__doc__ == "Conditional prepayment model; annual CPR values are decimal fractions."
    assert LRS.to_dict.__doc__.startswith("Returns the native JSON-compatible representation.")
    assert PMC.from_dict.__doc__.startswith("Loads the native JSON-compatible representation.")
    assert list(inspect.signature(LRS.balloon).parameters) == ["residual_fraction"]
    assert list(inspect.signature(PMC.refinancing_incentive).parameters) == [
        "base_cpr", "incentive_multiplier", "maximum_cpr"]
    assert list(inspect.signature(PMC.dated_annual_cpr).parameters) == ["points"]
