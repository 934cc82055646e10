"""SteppedCouponBond: its terms, checks, records and build, and its valuation
by the configured callable-bond engine; EuropeanSwaption valued under
Hull-White through the pricing context."""

import functools
import inspect
import math

import pytest

import ravelind as rv
from conftest import SOFR_QUOTES, SofrMarket

START, MATURITY = "2024-01-04", "2027-01-04"
FIXED_HULL_WHITE = {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}


def bond(**kwargs):
    kwargs.setdefault("coupons", [rv.FixedRateCoupon(0.05)])
    kwargs.setdefault("notional_percentages", [1.0])
    return rv.SteppedCouponBond("SC", START, MATURITY, 100.0, "USD", **kwargs)


def configuration(instrument_type, pricer, model=None):
    return rv.PricerConfiguration.from_dict({"instrument_type": instrument_type, "pricer": pricer,
                                             "models": [{"market_index": "SOFR", "model": model or FIXED_HULL_WHITE}]})


TREE = configuration("SteppedCouponBond", {"TreeBased": {"time_grid": {"steps_per_year": 24}}})
FOURIER = configuration("SteppedCouponBond", {"BackwardFourierEvolution": {"time_grid": {"steps_per_year": 24},
                                                                           "fourier_grid": {"points": 128}}})


def swaption_configuration(sigma):
    return configuration("EuropeanSwaption", "HullWhiteClosedForm",
                         {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": sigma}}}})


def context(*configurations, **kwargs):
    return SofrMarket(rv).context(pricer_configurations=list(configurations), **kwargs)


def trade(product, **position):
    # An issuer-call bond is anchored by its OAS, one without calls by its Z-spread.
    position.setdefault("pricing_anchor", rv.BondPricingAnchor.OAS(0.0) if product.call_schedule
                        else rv.BondPricingAnchor.z_spread(0.0))
    return rv.Trade(product, SofrMarket.reference_date, **position)


# ---------------------------------------------------------------- the class

def test_defaults_of_a_bond_with_one_coupon_and_one_percentage():
    b = bond()
    assert (b.units, b.payment_frequency, b.call_schedule) == (100.0, rv.Frequency.Semiannual, [])
    # Unset, the coupons keep their own definitions.
    assert b.coupon_day_counter is None
    for name in ("calendar", "business_day_convention", "date_generation_rule", "end_of_month", "first_coupon_date",
                 "next_to_last_coupon_date", "termination_date_convention"):
        assert getattr(b, name) is None, name
    record = b.to_dict()
    assert list(record) == sorted(record) and len(record) == 18
    assert record["call_schedule"] == [] and record["coupon_day_counter"] is None
    assert record["coupons"] == [rv.FixedRateCoupon(0.05).to_dict()]
    assert record["notional_percentages"] == [1.0]
    assert type(b.coupons[0]) is rv.FixedRateCoupon and b.coupons[0].to_dict() == rv.FixedRateCoupon(0.05).to_dict()
    assert str(inspect.signature(rv.SteppedCouponBond)) == (
        "(identifier, start_date, maturity_date, notional, currency, coupons, notional_percentages, "
        "call_schedule=None, units=100.0, payment_frequency=None, coupon_day_counter=None, calendar=None, "
        "business_day_convention=None, date_generation_rule=None, end_of_month=None, first_coupon_date=None, "
        "next_to_last_coupon_date=None, termination_date_convention=None)")
    assert rv.SteppedCouponBond.__doc__.endswith("A callable bond with positional coupon and outstanding-notional "
                                                 "schedules.")


def test_a_record_round_trips_with_its_nested_coupons_and_calls():
    b = bond(coupons=[rv.FixedRateCoupon(0.04), {"Floating": {"index": "SOFR", "spread": 0.002}}],
             notional_percentages=[1.0, 0.75], coupon_day_counter="Thirty360", calendar="TARGET",
             call_schedule=[rv.CallScheduleEntry("2025-01-06", 101.0),
                            {"start_date": "2025-07-04", "end_date": "2026-01-05", "strike": 100.0}])
    record = b.to_dict()
    assert record["call_schedule"] == [{"end_date": None, "start_date": "2025-01-06", "strike": 101.0},
                                       {"end_date": "2026-01-05", "start_date": "2025-07-04", "strike": 100.0}]
    assert all(list(entry) == ["end_date", "start_date", "strike"] for entry in record["call_schedule"])
    assert list(record["coupons"][1]) == ["FloatingRateCoupon"]
    again = rv.SteppedCouponBond.from_dict(record)
    assert again.to_dict() == record
    assert [type(e) for e in again.call_schedule] == [rv.CallScheduleEntry, rv.CallScheduleEntry]
    # Returned lists are copies.
    b.coupons.append(rv.FixedRateCoupon(0.09))
    b.notional_percentages.append(0.1)
    b.call_schedule.clear()
    assert b.to_dict() == record


@pytest.mark.parametrize("kwargs, error, message", [
    # Coupons first, even when the percentages are empty too.
    ({"coupons": [], "notional_percentages": []}, rv.RavelindValueError, "coupons cannot be empty"),
    # Then the percentages, before any call entry or date is converted.
    ({"notional_percentages": [], "call_schedule": [{"start_date": "bad"}], "first_coupon_date": "bad"},
     rv.RavelindValueError, "notional_percentages cannot be empty"),
    ({"notional_percentages": "1.0"}, rv.RavelindTypeError, "argument 'notional_percentages': Can't extract `str` to `Vec`"),
    ({"call_schedule": "2025-01-06"}, rv.RavelindTypeError, "argument 'call_schedule': Can't extract `str` to `Vec`"),
    ({"call_schedule": rv.CallScheduleEntry("2025-01-06", 100.0)}, rv.RavelindTypeError, None),
    ({"call_schedule": [{"date": "2025-01-06"}]}, rv.RavelindValueError, "missing field `strike`"),
    ({"call_schedule": [{"start_date": "2025-07-04", "end_date": "2025-01-06", "strike": 100.0}]}, rv.RavelindValueError,
     "Invalid value error: Bond call window end date must not precede its start date"),
    ({"units": None}, rv.RavelindTypeError, None),
    ({"coupons": 5}, rv.RavelindTypeError, "a flat sequence of coupon objects or tagged dicts"),
])
def test_construction_errors(kwargs, error, message):
    with pytest.raises(error) as caught:
        bond(**kwargs)
    assert caught.value.operation == "SteppedCouponBond"
    if message:
        assert message in caught.value.message


def test_the_library_checks_come_with_the_build():
    # Accepted at construction, refused when valued, with the library's message.
    cases = [
        ({"notional_percentages": [1.0, 0.5, 0.75]}, "Outstanding-notional percentages must be non-increasing"),
        ({"notional_percentages": [0.9]}, "The first outstanding-notional percentage must be 1.0"),
        ({"coupons": [rv.FixedRateCoupon(0.01)] * 7},
         "Coupon list has 7 entries but the bond has only 6 payment periods"),
        ({"call_schedule": [rv.CallScheduleEntry.window("2025-01-06", "2025-07-04", 100.0),
                            rv.CallScheduleEntry("2025-07-04", 100.0)]},
         "Bond call schedule contains overlapping inclusive windows"),
    ]
    with context(TREE) as c:
        for kwargs, message in cases:
            with pytest.raises(rv.RavelindValueError) as caught:
                c.evaluate(trade(bond(**kwargs)))
            assert caught.value.message == f"Invalid value error: {message}"
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(rv.Trade(bond(), SofrMarket.reference_date))
        assert caught.value.message == "bond Trade requires pricing_anchor"


def test_a_trade_notional_replaces_the_bonds_and_the_percentages_apply_to_it():
    b = bond(notional_percentages=[1.0, 0.5])
    with context(TREE) as c:
        table = c.evaluate(trade(b, notional=1000.0), ["Cashflows"]).cashflows
    redemptions = table[table["type"] == "Redemption"]["amount"].tolist()
    assert redemptions == [500.0, 500.0]


# A coupon keeps its own rate definition unless the bond's coupon day counter
# replaces it: 0.05 on Actual360 accrues 182/360 over the first period.
@pytest.mark.parametrize("given, days_per_year", [(None, 360.0), ("Actual365", 365.0)])
def test_the_coupon_day_counter_replaces_the_coupons_own_only_when_given(given, days_per_year):
    b = bond(coupon_day_counter=given)
    with context(TREE) as c:
        table = c.evaluate(trade(b), ["Cashflows"]).cashflows
    first = table[table["type"] == "FixedRateCoupon"]["amount"].iloc[0]
    assert first == pytest.approx(100.0 * 0.05 * 182 / days_per_year, rel=1e-14)
    # A stored record naming Actual365 reads and prices as before.
    if given:
        record = b.to_dict()
        assert record["coupon_day_counter"] == "Actual365"
        with context(TREE) as c:
            assert c.evaluate(trade(rv.SteppedCouponBond.from_dict(record))).price == c.evaluate(trade(b)).price


# ---------------------------------------------------------------- valuation

CALLS = [rv.CallScheduleEntry("2025-01-06", 100.0), rv.CallScheduleEntry("2026-01-05", 100.0)]


def test_the_configured_engine_values_the_bond():
    callable_bond = bond(coupons=[rv.FixedRateCoupon(0.06)], call_schedule=CALLS)
    results = []
    for config in (TREE, FOURIER):
        with context(config) as c:
            results.append(c.evaluate(trade(callable_bond), ["Value", "OAS", "Cashflows"]))
    tree, fourier = results
    # Two engines of one model: close, not the same numbers.
    assert tree.price != fourier.price
    assert tree.price == pytest.approx(fourier.price, abs=2e-2)
    assert tree.oas == fourier.oas == 0.0
    assert tree.cashflows.equals(fourier.cashflows)
    # The call is worth something: below the same bond without calls.
    with context(TREE) as c:
        straight = c.evaluate(trade(bond(coupons=[rv.FixedRateCoupon(0.06)]),
                                    pricing_anchor=rv.BondPricingAnchor.z_spread(0.0))).price
    assert tree.price < straight - 0.5


def assert_risks_are_central_differences(config, position, h=1e-6):
    """Checks the position's sensitivity to each SOFR quote against central
    differences of its value, and returns its sensitivities."""
    with context(config) as c:
        risks = dict(c.evaluate(position, ["Sensitivities"]).raw_sensitivities)
    market = SofrMarket(rv)
    for identifier, _ in SOFR_QUOTES:
        values = []
        for shift in (h, -h):
            with market.context(quotes=market.quotes({identifier: shift}), pricer_configurations=[config]) as c:
                values.append(c.evaluate(position).price)
        fd = (values[0] - values[1]) / (2 * h)
        assert risks[identifier] == pytest.approx(fd, rel=1e-5, abs=1e-6), identifier
    return risks


def test_risks_of_a_callable_bond_are_curve_quotes_and_its_oas():
    callable_bond = bond(coupons=[rv.FixedRateCoupon(0.06)], call_schedule=CALLS)
    position = trade(callable_bond, pricing_anchor=rv.BondPricingAnchor.OAS(0.001))
    risks = assert_risks_are_central_differences(TREE, position)
    assert risks["SC.OAS"] < 0.0


# Floating coupons after the call: the later event amounts, the last one
# included, move with the curve as well as the discounting does.
FLOATING_AFTER_CALL = bond(coupons=[rv.FixedRateCoupon(0.04), {"Floating": {"index": "SOFR", "spread": 0.002}}],
                           call_schedule=[rv.CallScheduleEntry("2025-01-06", 100.0)])


@pytest.mark.parametrize("config", [TREE, FOURIER], ids=["lattice", "fourier"])
def test_risks_of_a_callable_bond_with_floating_coupons_are_central_differences(config):
    assert_risks_are_central_differences(config, trade(FLOATING_AFTER_CALL))


@pytest.mark.parametrize("configurations, error, message", [
    ((), rv.RavelindError, "Not found error: SteppedCouponBond requires a pricer configuration"),
    ((configuration("SteppedCouponBond", {"TreeBased": {"time_grid": {"steps_per_year": 12}}},
                    {"HullWhite": {"alpha": 0.0, "parameter_source": {"Fixed": {"sigma": -0.01}}}}),),
     rv.RavelindValueError, "Invalid value error: Gaussian short-rate sigma must be finite and non-negative, got -0.01"),
])
def test_valuation_errors(configurations, error, message):
    with context(*configurations) as c:
        with pytest.raises(error) as caught:
            c.evaluate(trade(bond(call_schedule=CALLS)))
    assert type(caught.value) is error or issubclass(type(caught.value), error)
    assert caught.value.message == message
    if not configurations:
        assert caught.value.code == "not_found"


def test_a_value_that_is_not_finite_is_refused_naming_the_trade():
    # A Hull-White sigma of 1e300 on the Fourier grid: the callable bond's value comes out NaN.
    wild = configuration("SteppedCouponBond", {"BackwardFourierEvolution": {"time_grid": {"steps_per_year": 24},
                                                                            "fourier_grid": {"points": 128}}},
                         {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 1e300}}}})
    with context(wild) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(trade(bond(call_schedule=CALLS)))
    assert caught.value.message == "Invalid value error: Nonfinite value of trade 'SC': NaN"
    assert (caught.value.code, caught.value.operation) == ("invalid_value", "PricingContext.evaluate")


def test_a_context_refuses_a_stepped_bond_configuration_of_another_pricer():
    with pytest.raises(rv.RavelindValueError) as caught:
        with context(configuration("SteppedCouponBond", "Bond")):
            pass
    assert "SteppedCouponBond" in caught.value.message


# ---------------------------------------------------------------- swaptions

def swaption(kind="Payer", **kwargs):
    return rv.EuropeanSwaption("SW", "2025-01-02", "2030-01-02", 0.045, 1e6, "USD", "SOFR", swaption_type=kind, **kwargs)


def test_a_swaption_without_a_configuration_fails_before_its_build():
    # VIX cannot be the index of a swap: with a configuration the build fails.
    broken = rv.EuropeanSwaption("SW", "2025-01-02", "2030-01-02", 0.045, 1e6, "USD", "VIX")
    with context() as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(rv.Trade(broken, SofrMarket.reference_date))
    assert caught.value.message == "Invalid value error: EuropeanSwaption requires a pricer configuration"
    with context(swaption_configuration(0.01)) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(rv.Trade(broken, SofrMarket.reference_date))
    assert caught.value.message == "Invalid value error: EuropeanSwaption requires a HullWhite model for VIX"
    with context(configuration("EuropeanSwaption", "BlackClosedForm")) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(rv.Trade(swaption(), SofrMarket.reference_date))
    assert caught.value.message == "Invalid value error: EuropeanSwaption requires HullWhiteClosedForm"


# On one curve the payer less the receiver is the forward payer swap, whatever
# sigma: the underlying swap with its fixed leg paid.
def test_payer_less_receiver_is_the_underlying_swap_paying_fixed():
    swap = rv.Swap("U", "2025-01-02", "2030-01-02", 1e6, 0.045, "USD", "SOFR", fixed_leg_frequency="Annual",
                   floating_leg_frequency="Quarterly", rate_frequency="Annual")
    with context() as c:
        paying_fixed = c.evaluate(rv.Trade(swap, SofrMarket.reference_date, "PayShort")).price
    differences = []
    for sigma in (0.0, 0.005, 0.02):
        with context(swaption_configuration(sigma)) as c:
            payer = c.evaluate(rv.Trade(swaption("Payer"), SofrMarket.reference_date)).price
            receiver = c.evaluate(rv.Trade(swaption("Receiver"), SofrMarket.reference_date)).price
        assert sigma == 0.0 or (payer > 0.0 and receiver > 0.0)
        differences.append(payer - receiver)
    for difference in differences:
        assert abs(difference - paying_fixed) <= 1e-8 * 1e6
    assert max(differences) - min(differences) <= 1e-8 * 1e6


def test_swaption_risks_and_the_short_side():
    with context(swaption_configuration(0.01)) as c:
        long = c.evaluate(rv.Trade(swaption(), SofrMarket.reference_date), ["Value", "Sensitivities"])
        short = c.evaluate(rv.Trade(swaption(), SofrMarket.reference_date, "PayShort"), ["Value", "Sensitivities"])
    assert short.price == -long.price
    assert dict(short.raw_sensitivities) == {k: -v for k, v in dict(long.raw_sensitivities).items()}
    market = SofrMarket(rv)
    h = 1e-6
    identifier = "Swap_USD_SOFR_5Y"
    values = []
    for shift in (h, -h):
        with market.context(quotes=market.quotes({identifier: shift}),
                            pricer_configurations=[swaption_configuration(0.01)]) as c:
            values.append(c.evaluate(rv.Trade(swaption(), SofrMarket.reference_date)).price)
    fd = (values[0] - values[1]) / (2 * h)
    assert dict(long.raw_sensitivities)[identifier] == pytest.approx(fd, rel=1e-5)
    assert not math.isnan(long.price)


# ---------------------------------------------------------------- numbers of the previous engines

# A 10Y semiannual 5% bond callable at par every year from year three, Hull-White
# alpha 0.03 and sigma 0.01, on the lattice at its default grid and on a coarse
# Fourier grid. The numbers are those the previous engines gave (the lattice as
# ordered maps of nodes with every step on the tape, the Fourier transforms on
# the tape), captured by running them.
TEN_YEAR = rv.SteppedCouponBond("CB10", "2024-01-04", "2034-01-04", 100.0, "USD", [rv.FixedRateCoupon(0.05)], [1.0],
                                call_schedule=[rv.CallScheduleEntry(f"{2027 + i}-01-04", 100.0) for i in range(7)])
TEN_YEAR_MODEL = {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
LABELS = ["FixedRateDeposit_USD_SOFR_3M", "FixedRateDeposit_USD_SOFR_6M", "Swap_USD_SOFR_1Y", "Swap_USD_SOFR_2Y",
          "Swap_USD_SOFR_3Y", "Swap_USD_SOFR_5Y", "Swap_USD_SOFR_10Y", "CB10.OAS"]


@pytest.mark.parametrize("pricer, clean, price, oas, risks", [
    ({"TreeBased": {}}, None, 99.8034085289135, None,
     [-0.5338033488111765, -1.1977894871236472, 0.4882902707916901, -1.3567720201641134, -161.49186418288267,
      -80.00106135414174, -170.9266585736507, -435.44250012169437]),
    ({"TreeBased": {}}, 98.0, 98.00000000000013, 0.003987032461091644,
     [-0.5239449007018858, -1.1952701934893895, 0.3929098569805314, -1.506355462342114, -128.69577761987046,
      -93.459164237473, -226.1528404722565, -473.392737812277]),
    ({"BackwardFourierEvolution": {"time_grid": {"steps_per_year": 12}, "fourier_grid": {"points": 128}}}, None,
     99.75100182979895, None,
     [-0.5477620641321161, -1.2506334525306, 0.4986138184159743, -0.8869479717182633, -165.12889775076988,
      -73.73340884255595, -172.0352201587002, -433.4120931490202]),
    ({"BackwardFourierEvolution": {"time_grid": {"steps_per_year": 12}, "fourier_grid": {"points": 128}}}, 98.0,
     98.0000000000001, 0.003882702691402073,
     [-0.538162543792173, -1.2480818587470224, 0.409765094321203, -1.029479302554801, -136.9323940191732,
      -82.94937880303944, -222.06980266408812, -466.27205191676563]),
])
def test_the_engines_give_the_previous_engines_numbers(pricer, clean, price, oas, risks):
    anchor = rv.BondPricingAnchor.clean_price(clean) if clean else rv.BondPricingAnchor.OAS(0.0)
    requests = ["Value", "OAS", "Sensitivities"] if clean else ["Value", "Sensitivities"]
    with context(configuration("SteppedCouponBond", pricer, TEN_YEAR_MODEL)) as c:
        r = c.evaluate(trade(TEN_YEAR, pricing_anchor=anchor), requests)
    assert r.price == pytest.approx(price, rel=1e-12, abs=0)
    if oas is None:
        assert r.oas is None
    else:
        assert r.oas == pytest.approx(oas, rel=1e-12, abs=0)
    assert [label for label, _ in r.raw_sensitivities] == LABELS
    assert [value for _, value in r.raw_sensitivities] == pytest.approx(risks, rel=1e-12, abs=0)


# A grid beyond its bound is refused before it is built, naming its size and the bound.
@pytest.mark.parametrize("pricer, message", [
    ({"TreeBased": {"time_grid": {"steps_per_year": 10_000_000, "max_steps": 2548}}},
     "Invalid value error: Bond lattice of 2548 steps and width 5095 exceeds the bound of 13000000 nodes, counted as "
     "steps times (width + 8)"),
    ({"BackwardFourierEvolution": {"time_grid": {"steps_per_year": 10_000_000, "max_steps": 9766},
                                   "fourier_grid": {"points": 1024}}},
     "Invalid value error: Fourier grid of 9766 steps and 1024 points exceeds the bound of 10000000 nodes, counted as "
     "steps times points"),
])
def test_grids_beyond_their_bound_are_refused(pricer, message):
    model = {"HullWhite": {"alpha": 0.0, "parameter_source": {"Fixed": {"sigma": 0.01}}}}
    with context(configuration("SteppedCouponBond", pricer, model)) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(trade(bond(call_schedule=CALLS)))
    assert caught.value.message == message


# The Fourier grid holds the state distribution only from 5 standard deviations on.
@pytest.mark.parametrize("width, shown", [(1e-300, "1e-300"), (4.5, "4.5")])
def test_a_fourier_grid_too_narrow_for_the_state_distribution_is_refused(width, shown):
    narrow = configuration("SteppedCouponBond", {"BackwardFourierEvolution": {"fourier_grid": {"standard_deviations": width}}})
    with pytest.raises(rv.RavelindValueError) as caught:
        with context(narrow):
            pass
    assert caught.value.message == (
        "validating pricer configuration for SteppedCouponBond: Invalid value error: Fourier grid standard_deviations "
        f"must be at least 5 to hold the state distribution, got {shown}")


def test_the_narrowest_fourier_grid_accepted_prices_like_the_default_one_and_the_lattice():
    callable_bond = bond(call_schedule=CALLS)
    prices = []
    for pricer in ({"BackwardFourierEvolution": {"fourier_grid": {"standard_deviations": 5.0}}},
                   {"BackwardFourierEvolution": {}}, {"TreeBased": {}}):
        with context(configuration("SteppedCouponBond", pricer)) as c:
            prices.append(c.evaluate(trade(callable_bond)).price)
    narrowest, default, lattice = prices
    assert narrowest == pytest.approx(default, abs=2e-4) and narrowest == pytest.approx(lattice, abs=1e-3)


# ---------------------------------------------------------------- the Fourier grid's range of node values

# Going back over a long stretch without a call, the value of holding a bond
# grows like exp(B·|x|) towards the grid's deep negative rates; each transform
# rounds every node by about 2.2e-16 of the largest one, and a step's spread
# that the nodes do not resolve couples every node to the largest one as
# well. Where the node values may grow beyond 1e4 the engine bounds the
# half-width: at most two spacings per standard deviation of a step's move,
# node values within 1e10 of the bond's amounts, and refuses the bond when
# that falls below 5 standard deviations of the state. Its prices are pinned
# against the lattice at 96 steps a year.

# The SOFR quotes of docs/products.md.
GUIDE_QUOTES = {"FixedRateDeposit_USD_SOFR_1M": 0.0532, "FixedRateDeposit_USD_SOFR_3M": 0.0530,
                "FixedRateDeposit_USD_SOFR_6M": 0.0521, "Swap_USD_SOFR_1Y": 0.0496, "Swap_USD_SOFR_2Y": 0.0452,
                "Swap_USD_SOFR_3Y": 0.0425, "Swap_USD_SOFR_5Y": 0.0399, "Swap_USD_SOFR_7Y": 0.0389,
                "Swap_USD_SOFR_10Y": 0.0386, "Swap_USD_SOFR_15Y": 0.0387, "Swap_USD_SOFR_30Y": 0.0364}
LATTICE_96 = {"TreeBased": {"time_grid": {"steps_per_year": 96}}}


def market_context(market, *configurations):
    if market == "sofr":
        return context(*configurations)
    quotes = rv.QuoteStore.from_dict({"reference_date": SofrMarket.reference_date,
                                      "quotes": [{"identifier": i, "mid": m} for i, m in GUIDE_QUOTES.items()]})
    return rv.PricingContext(quotes, [rv.CurveConfiguration("SOFR", quotes=list(GUIDE_QUOTES))],
                             pricer_configurations=list(configurations))


def hull_white(alpha, sigma):
    return {"HullWhite": {"alpha": alpha, "parameter_source": {"Fixed": {"sigma": sigma}}}}


def callable_at_par(start, maturity, calls, coupon=0.05):
    return rv.SteppedCouponBond("CB", start, maturity, 100.0, "USD", [rv.FixedRateCoupon(coupon)], [1.0],
                                call_schedule=[rv.CallScheduleEntry(c, 100.0) for c in calls])


def spans_without_a_call(years, half_width, most):
    return ("Invalid value error: Fourier grid of trade 'CB' cannot hold 5 standard deviations of the Hull-White "
            f"state (a half-width of {half_width}) with its node values within 1e10 of the bond's amounts over its "
            f"{years} years without a call (a half-width of at most {most}); use the `TreeBased` engine")


THIRTY_YEARS = callable_at_par("2024-01-04", "2054-01-04", ["2029-01-04"])
ONE_PERCENT = callable_at_par("2024-01-02", "2054-01-02", ["2039-01-03"], coupon=0.01)

# id, market, bond, alpha, sigma, Fourier settings, the refusal or None.
WIDE_GRIDS = [
    ("30y call 5y sigma 3%", "sofr", THIRTY_YEARS, 0.0, 0.03, {}, None),
    ("30y call 5y sigma 5%", "sofr", THIRTY_YEARS, 0.0, 0.05, {}, spans_without_a_call(25.4, 1.38, 0.908)),
    ("30y call 5y sigma 2%", "sofr", THIRTY_YEARS, 0.0, 0.02, {}, None),
    ("10y two calls 150 deviations", "sofr", callable_at_par("2024-01-04", "2034-01-04", ["2026-01-05", "2029-01-04"]),
     0.05, 0.01, {"fourier_grid": {"standard_deviations": 150.0}}, None),
    ("3y one call 1000 deviations", "sofr", callable_at_par("2024-01-04", "2027-01-04", ["2025-01-06"]), 0.05, 0.01,
     {"fourier_grid": {"standard_deviations": 1000.0}}, None),
    ("1% 30y call 15y", "guide", ONE_PERCENT, 0.001, 0.03, {}, None),
    ("1% 30y call 15y on 4096 points", "guide", ONE_PERCENT, 0.001, 0.03, {"fourier_grid": {"points": 4096}}, None),
    ("50y call 10y", "sofr", callable_at_par("2024-01-04", "2074-01-04", ["2034-01-04"]), 0.0, 0.01, {}, None),
    # On the default grid 0.062 above the lattice, each 0.03 to its side of
    # the closed form (91.2914): the linear reading of the decayed state
    # adds a variance of the order of the spacing, the lattice errs in time.
    ("40y call 2y on 2048 points", "sofr", callable_at_par("2024-01-04", "2064-01-04", ["2026-01-05"]), 0.01, 0.02,
     {"fourier_grid": {"points": 2048}}, None),
    ("20y three calls 50 deviations", "sofr",
     callable_at_par("2024-01-04", "2044-01-04", ["2029-01-04", "2034-01-04", "2039-01-04"]), 0.02, 0.03,
     {"fourier_grid": {"standard_deviations": 50.0}}, None),
    ("30y call 5y sigma 3% on 4096 points", "sofr", THIRTY_YEARS, 0.0, 0.03, {"fourier_grid": {"points": 4096}}, None),
    ("30y call 25y sigma 4%", "sofr", callable_at_par("2024-01-04", "2054-01-04", ["2049-01-04"]), 0.0, 0.04, {},
     spans_without_a_call(25.4, 1.1, 0.908)),
    ("40y call 5y on 128 points", "sofr", callable_at_par("2024-01-04", "2064-01-04", ["2029-01-04"]), 0.0, 0.02,
     {"fourier_grid": {"points": 128}},
     "Invalid value error: Fourier grid of trade 'CB' cannot hold 5 standard deviations of the Hull-White state (a "
     "half-width of 0.637) with its 128 points spaced at most half a standard deviation of a step's move (a "
     "half-width of at most 0.0924); raise `points` or use the `TreeBased` engine"),
]


def value_or_refusal(market, product, pricer, model, anchor=rv.BondPricingAnchor.OAS(0.0), requests=("Value",)):
    with market_context(market, configuration("SteppedCouponBond", pricer, model)) as c:
        try:
            return c.evaluate(trade(product, pricing_anchor=anchor), list(requests))
        except rv.RavelindValueError as refused:
            return refused


@functools.cache
def lattice_price(market, product, alpha, sigma):
    return value_or_refusal(market, product, LATTICE_96, hull_white(alpha, sigma)).price


@pytest.mark.parametrize("market, product, alpha, sigma, grid, refusal", [case[1:] for case in WIDE_GRIDS],
                         ids=[case[0] for case in WIDE_GRIDS])
def test_a_fourier_price_agrees_with_the_lattice_or_the_bond_is_refused(market, product, alpha, sigma, grid, refusal):
    fourier = value_or_refusal(market, product, {"BackwardFourierEvolution": grid}, hull_white(alpha, sigma))
    lattice = lattice_price(market, product, alpha, sigma)
    if refusal is None:
        assert not isinstance(fourier, rv.RavelindError), fourier.message
        assert fourier.price == pytest.approx(lattice, abs=0.05)
    else:
        assert isinstance(fourier, rv.RavelindValueError)
        assert (fourier.message, fourier.code, fourier.operation) == (refusal, "invalid_value", "PricingContext.evaluate")
        assert math.isfinite(lattice), "the lattice values the bond refused"


@pytest.mark.parametrize("market, product, alpha, sigma", [("sofr", THIRTY_YEARS, 0.0, 0.03),
                                                           ("guide", ONE_PERCENT, 0.001, 0.03)], ids=["5%", "1%"])
def test_a_wide_fourier_grid_prices_fall_as_the_oas_rises_and_an_oas_solve_finds_the_lattice(market, product, alpha,
                                                                                             sigma):
    model = hull_white(alpha, sigma)
    fourier = {"BackwardFourierEvolution": {}}
    prices = [value_or_refusal(market, product, fourier, model, rv.BondPricingAnchor.OAS(spread / 1e4)).price
              for spread in range(-200, 201, 50)]
    assert all(later < earlier for earlier, later in zip(prices, prices[1:]))
    lattice = lattice_price(market, product, alpha, sigma)
    solved = value_or_refusal(market, product, fourier, model, rv.BondPricingAnchor.clean_price(lattice),
                              ["Value", "OAS"])
    assert solved.price == pytest.approx(lattice, abs=1e-6)
    # Within 0.05 of price the OAS lies within a basis point of the lattice's 0.
    assert abs(solved.oas) < 1e-4


def test_sensitivities_on_a_bounded_fourier_grid_follow_its_value_and_its_refusal():
    fourier = configuration("SteppedCouponBond", {"BackwardFourierEvolution": {}}, hull_white(0.0, 0.03))
    position = trade(THIRTY_YEARS)
    with context(fourier) as c:
        both = c.evaluate(position, ["Value", "Sensitivities"])
        assert both.price == c.evaluate(position).price
    risks = dict(both.raw_sensitivities)
    assert risks["CB.OAS"] < 0.0
    # Node values up to 2e6 times the price round it by some 1e-8: wider
    # differences than the usual 1e-6 see through that.
    market, h = SofrMarket(rv), 1e-4
    for identifier, _ in SOFR_QUOTES:
        values = []
        for shift in (h, -h):
            with market.context(quotes=market.quotes({identifier: shift}), pricer_configurations=[fourier]) as c:
                values.append(c.evaluate(position).price)
        assert risks[identifier] == pytest.approx((values[0] - values[1]) / (2 * h), rel=1e-3, abs=1e-3), identifier
    refused = value_or_refusal("sofr", THIRTY_YEARS, {"BackwardFourierEvolution": {}}, hull_white(0.0, 0.05),
                               requests=("Sensitivities",))
    assert refused.message == spans_without_a_call(25.4, 1.38, 0.908)
