"""Importing the module: registration order, error support, re-import."""

import os
import subprocess
import sys
import types

import pytest

# The classes built so far, in registration order; later classes join in their places.
REGISTERED = [
    "Level", "Interpolator", "UnitedStatesMarket", "BrazilMarket", "AustraliaMarket", "CanadaMarket",
    "NewZealandMarket", "SouthKoreaMarket", "ChinaMarket", "JointCalendarRule", "Currency", "MarketIndex", "Side",
    "Compounding", "Frequency", "DayCounter", "TimeUnit", "BusinessDayConvention", "DateGenerationRule", "Request",
    "VolatilityType", "SmileType", "ScenarioType", "OptionType", "CapFloorType", "CapletFloorletType",
    "PaymentStructure", "Date", "DateTime", "Period", "Calendar", "Schedule", "IMM", "QuoteStore", "FixingStore",
    "FxStore", "SnapshotSelectionRule", "SnapshotSelector", "MarketSnapshot", "MarketSnapshotStore",
    "CurveConfiguration", "CreditCurveConfiguration", "VolatilitySurfaceConfiguration",
    "VolatilityCubeConfiguration", "PricerConfiguration", "SimulationConfiguration", "Shock", "Scenario",
    "ZeroRateTermStructure", "TenorBasedZeroRateTermStructure", "DiscountCurve", "VolatilitySurface", "VolatilityCube", "Simulation",
    "SingleCurveCSADiscountPolicy", "FixedIncomeDiscountPolicy", "BondPricingAnchor", "PricingContext", "Instrument",
    "Trade", "Pricer", "MarketDataProvider", "Evaluator", "SwaptionType", "EquityForward", "EuropeanSwaption", "Swap",
    "Loan", "LoanRepaymentStructure", "PrepaymentModelConfiguration", "CrossCurrencySwap", "BasisSwap",
    "FixFloatCrossCurrencySwap", "FixedRateBond", "InterestRate", "PayoffOps", "FixedRateCoupon", "FloatingRateCoupon",
    "OptionEmbeddedCoupon", "CallScheduleEntry", "SteppedCouponBond", "FloatingRateNote", "FixedRateDeposit", "FxForward", "FxOption",
    "EquityOption", "CreditDefaultSwap", "CapFloor", "CapletFloorlet", "RateFutures", "ScriptedProduct",
    "EvaluationResults", "Portfolio", "XvaConfig", "CsaTerms", "NettingSet", "XvaResult", "ExposureProfile",
]
SUBCLASSES = ["UnresolvedProductErr", "RavelindTypeError", "RavelindValueError", "RavelindStateError",
              "RavelindIOError", "RavelindNotImplementedError"]
SUPPORT = ["_make_error", "_with_context", "_constructor_signature", "_constructor", "_install_error_boundaries",
           "_initialize", "_functools", "_inspect", "_types"]


def test_all_lists_registered_classes_in_order_then_the_error_base(rv):
    assert rv.__all__ == REGISTERED + ["MakeInstrument", "RavelindError"]
    for name in rv.__all__:
        assert getattr(rv, name).__module__ == "ravelind"


@pytest.mark.parametrize("name", SUBCLASSES + SUPPORT)
def test_error_support_names_are_attributes_but_not_exported(rv, name):
    assert hasattr(rv, name)
    assert name not in rv.__all__


DESCRIPTION = "A quantitative-finance library for the valuation and risk of rate, bond, FX, equity and credit trades."


# The embedded scripts run in the module's namespace; none of their texts may
# become the module's docstring.
@pytest.mark.parametrize("flags", [[], ["-OO"]], ids=["docstrings kept", "docstrings stripped"])
def test_the_module_docstring_is_a_one_line_description_of_the_library(rv, flags):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(rv.__file__))
    out = subprocess.run([sys.executable, *flags, "-c", "import ravelind; print(repr(ravelind.__doc__))"],
                         capture_output=True, text=True, check=True, env=env)
    assert out.stdout.strip() == repr(DESCRIPTION)


def test_a_reimported_module_keeps_the_description(rv, reimport):
    assert rv.__doc__ == DESCRIPTION
    assert reimport().__doc__ == DESCRIPTION


def test_reimport_gives_a_new_module_with_the_same_type_objects(rv, reimport):
    second = reimport()
    assert second is not rv
    for name in REGISTERED + ["MakeInstrument", "RavelindError"] + SUBCLASSES:
        assert getattr(second, name) is getattr(rv, name)
    assert second.__all__ == REGISTERED + ["MakeInstrument", "RavelindError"] + SUBCLASSES


def test_reimport_does_not_wrap_methods_twice(rv, reimport):
    reimport()
    for name in REGISTERED:
        for member in vars(getattr(rv, name)).values():
            function = getattr(member, "__func__", member)
            if getattr(function, "_ravelind_guard", False):
                assert not getattr(function.__wrapped__, "_ravelind_guard", False)
    assert rv.Calendar.__dict__["advance"]._ravelind_guard
    assert rv.Date.__dict__["parse"].__func__._ravelind_guard


def test_errors_after_reimport_still_carry_their_operation(reimport):
    second = reimport()
    with pytest.raises(second.RavelindValueError) as caught:
        second.Frequency.parse("x")
    assert caught.value.operation == "Frequency.parse"
    assert caught.value.contexts == ()


def test_execution_step_refuses_an_object_that_is_not_a_module(native):
    target = types.SimpleNamespace()
    with pytest.raises(TypeError):
        native.run_exec_step(target)
    assert vars(target) == {}
