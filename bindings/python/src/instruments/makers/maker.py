# Named maker factories installed in the native module during initialization
# (a comment: a docstring would become the module's).


def _instrument_maker(name, product, make_instrument):
    def __new__(cls, **parameters):
        return make_instrument.__new__(cls, product, parameters)

    def __init__(self, **parameters):
        pass

    def from_dict(cls, parameters):
        return cls(**parameters)

    return type(name, (make_instrument,), {
        "__new__": __new__,
        "__init__": __init__,
        "from_dict": classmethod(from_dict),
        "__module__": "ravelind",
        "_ravelind_constructor": True,
        "__doc__": f"Reusable maker for {product.__name__}; check is_resolved(), then call build() or "
                   "build_using(context).",
    })


def _initialize_makers(namespace):
    """Create named makers from the registered native product types."""
    # Maker name and product class name, in registration order. A product
    # class joins here with its makers once the module has it: a missing one
    # aborts the import.
    table = (
        ("MakeSwap", "Swap"),
        ("MakeFloatFloatCrossCurrencySwap", "CrossCurrencySwap"),
        ("MakeCrossCurrencySwap", "CrossCurrencySwap"),
        ("MakeBasisSwap", "BasisSwap"),
        ("MakeFixFloatCrossCurrencySwap", "FixFloatCrossCurrencySwap"),
        ("MakeFixedRateBond", "FixedRateBond"),
        ("MakeSteppedCouponBond", "SteppedCouponBond"),
        ("MakeFloatingRateNote", "FloatingRateNote"),
        ("MakeFixedRateDeposit", "FixedRateDeposit"),
        ("MakeLoan", "Loan"),
        ("MakeFxForward", "FxForward"),
        ("MakeFxEuropeanOption", "FxOption"),
        ("MakeFxOption", "FxOption"),
        ("MakeEquityEuropeanOption", "EquityOption"),
        ("MakeEquityOption", "EquityOption"),
        ("MakeCreditDefaultSwap", "CreditDefaultSwap"),
        ("MakeCapFloor", "CapFloor"),
        ("MakeCapletFloorlet", "CapletFloorlet"),
        ("MakeRateFutures", "RateFutures"),
        ("MakeSwaption", "EuropeanSwaption"),
        ("MakeEuropeanSwaption", "EuropeanSwaption"),
        ("MakeEquityForward", "EquityForward"),
        ("MakeScriptedProduct", "ScriptedProduct"),
        ("MakeTrade", "Trade"),
    )
    makers = {}
    for name, product in table:
        makers[name] = _instrument_maker(name, namespace[product], namespace["MakeInstrument"])
    return makers
