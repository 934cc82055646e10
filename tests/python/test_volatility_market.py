"""Volatility surfaces and cubes constructed by a PricingContext."""

import pytest


def configuration(cls, index, quotes):
    return cls.from_dict({"market_index": index, "quotes": quotes})


@pytest.mark.parametrize("argument, cls, step, noun", [
    ("volatility_surfaces", "VolatilitySurfaceConfiguration", "initializing volatility surfaces", "surface"),
    ("volatility_cubes", "VolatilityCubeConfiguration", "initializing volatility cubes", "cube"),
])
def test_a_missing_volatility_quote_names_the_step_and_the_object(rv, sofr, argument, cls, step, noun):
    missing = "Swaption_USD_SOFR_9Y_5Y_ATM_Normal"
    context = sofr.context(**{argument: [configuration(getattr(rv, cls), "SOFR", [missing])]})
    with pytest.raises(rv.RavelindError) as caught:
        context.initialize()
    assert caught.value.code == "not_found"
    assert caught.value.contexts == (step, f"building volatility {noun} SOFR")
    assert caught.value.message.endswith("Not found error: Quote not found: " + missing)
