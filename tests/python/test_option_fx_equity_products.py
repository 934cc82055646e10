"""The swaption, cap, caplet, FX and equity product classes: what they hold and
write, the strike term, the checks among their conversions and the order of
their errors, the library trades they build, and their valuation end to end.
The frame's shared behaviour (defaults, keys, signatures, round trips,
threads) is in test_products.py, every term's effect in test_product_terms.py."""

import inspect
import math

import pytest

import ravelind as rv
import ravelind_testing as native

SWAPTION = ("SW1", "2025-01-15", "2030-01-15", 0.03, 1e6, "USD", "TermSOFR3m")
CAP = ("CF1", "2025-01-15", "2026-01-15", 0.03, 1e6, "USD", "TermSOFR3m", "Cap")
CAPLET_DATES = ("CL1", "2025-01-13", "2025-01-15", "2025-04-15", "2025-04-17")
CAPLET = CAPLET_DATES + (0.03, "USD", "TermSOFR3m", "Caplet")
FX_FORWARD = ("FX1", "2025-07-15", "EUR", "USD")
FX_OPTION = ("FO1", "2025-07-15", 1.1, "Call", "EUR", "USD")
EQUITY_FORWARD = ("EF1", {"Equity": "ACME"}, "2025-07-15", 100.0, "USD")
EQUITY_OPTION = ("EO1", {"Equity": "ACME"}, "2025-07-15", 100.0, "Call")


def arguments(cls, base, **changes):
    named = dict(zip(inspect.signature(cls).parameters, base))
    named.update(changes)
    return named


def make(cls, base, **changes):
    return cls(**arguments(cls, base, **changes))


# ---------------------------------------------------------------- what the products hold and write

def test_the_swaption_writes_every_term_with_its_defaults():
    swaption = rv.EuropeanSwaption(*SWAPTION)
    assert swaption.to_dict() == {
        "calendar": None, "compounding": "Simple", "currency": "USD", "day_counter": "Actual360",
        "expiry_date": "2025-01-15", "fixed_leg_frequency": "Annual", "floating_leg_frequency": "Quarterly",
        "identifier": "SW1", "market_index": "TermSOFR3m", "maturity_date": "2030-01-15", "notional": 1e6,
        "rate_frequency": "Annual", "strike": 0.03, "swaption_type": "Payer"}
    assert swaption.calendar is None and swaption.swaption_type is rv.SwaptionType.Payer
    with_calendar = rv.EuropeanSwaption(*SWAPTION, calendar=rv.Calendar.TARGET.with_added_holiday("2025-03-03"))
    again = rv.EuropeanSwaption.from_dict(with_calendar.to_dict())
    assert again.to_dict()["calendar"] == "TARGET" and again.calendar.is_business_day("2025-03-03")


def test_an_fx_forward_keeps_its_absent_terms_absent():
    forward = rv.FxForward(*FX_FORWARD)
    for term in ("forward_price", "forward_points", "day_counter", "fixing_date", "settlement_currency"):
        assert getattr(forward, term) is None and forward.to_dict()[term] is None
    assert forward.base_currency is rv.Currency.EUR and forward.delivery_date == rv.Date(2025, 7, 15)


@pytest.mark.parametrize("terms", [
    {"forward_price": 1.1, "fixing_date": "2025-07-11", "settlement_currency": "USD"},
    {"forward_points": 0.012, "fixing_date": "2025-07-11"},
    {"settlement_currency": "GBP"},
], ids=["non-deliverable", "lone fixing date", "lone settlement currency"])
def test_an_fx_forward_round_trips_whatever_its_settlement_terms(terms):
    forward = rv.FxForward(*FX_FORWARD, **terms)
    again = rv.FxForward.from_dict(forward.to_dict())
    assert again.to_dict() == forward.to_dict()
    for term, value in terms.items():
        assert again.to_dict()[term] == value


def test_the_equity_option_has_a_currency_usd_unless_given():
    option = rv.EquityOption(*EQUITY_OPTION)
    assert option.currency is rv.Currency.USD
    assert list(option.to_dict())[0] == "currency" and option.to_dict()["currency"] == "USD"
    # A dict stored before the option had a currency reads as USD.
    stored = {k: v for k, v in option.to_dict().items() if k != "currency"}
    assert rv.EquityOption.from_dict(stored).currency is rv.Currency.USD
    euro = rv.EquityOption(*EQUITY_OPTION, currency="EUR")
    assert euro.currency is rv.Currency.EUR
    assert rv.EquityOption.from_dict(euro.to_dict()).currency is rv.Currency.EUR


def test_the_equity_forward_defaults_its_day_counter():
    assert rv.EquityForward(*EQUITY_FORWARD).day_counter is rv.DayCounter.Actual360
    assert rv.EquityForward(*EQUITY_FORWARD, day_counter=None).to_dict()["day_counter"] == "Actual360"


def test_the_products_check_nothing_the_parts_leave_to_valuation():
    # Dates in any order, any strike, one currency twice: all construct.
    cap = rv.CapFloor("C", "2026-01-15", "2025-01-15", math.nan, -1.0, "USD", rv.MarketIndex.equity("X"), "Floor",
                      frequency="OtherFrequency")
    assert math.isnan(cap.strike) and cap.to_dict()["strike"] is None
    with pytest.raises(rv.RavelindTypeError):
        rv.CapFloor.from_dict(cap.to_dict())
    caplet = rv.CapletFloorlet("C", "2025-06-01", "2025-04-15", "2025-01-15", "2025-01-01", -0.01, "USD", "SOFR",
                               "Floorlet")
    assert caplet.fixing_date > caplet.payment_date
    assert rv.FxOption("O", "2025-07-15", -1.0, "Put", "EUR", "EUR").base_currency is rv.Currency.EUR
    assert rv.FxForward("F", "2025-07-15", "USD", "USD", fixing_date="2026-01-01").fixing_date == rv.Date(2026, 1, 1)
    assert rv.EquityForward("E", "SOFR", "2025-07-15", -5.0, "USD").strike == -5.0


# ---------------------------------------------------------------- the strike term

STRIKE_CLASSES = [(rv.CapletFloorlet, CAPLET), (rv.EquityOption, EQUITY_OPTION)]


@pytest.mark.parametrize("cls, base", STRIKE_CLASSES, ids=["caplet", "equity option"])
@pytest.mark.parametrize("given, shown", [
    (100, {"Absolute": 100.0}),
    (-0.005, {"Absolute": -0.005}),
    ("atm", "Atm"),
    ("ATM", "Atm"),
    ("Atm", "Atm"),
    ({"Relative": 0.01}, {"Relative": 0.01}),
    ({"Absolute": 2.5}, {"Absolute": 2.5}),
    ({"Atm": None}, "Atm"),
])
def test_a_strike_reads_as_a_number_atm_or_its_record_and_shows_its_record(cls, base, given, shown):
    product = make(cls, base, strike=given)
    assert product.strike == shown and product.to_dict()["strike"] == shown
    assert type(product.strike) is type(shown)
    if isinstance(shown, dict):
        assert type(next(iter(product.strike.values()))) is float
        product.strike["Absolute"] = 0.0
        assert product.strike == shown
    assert cls.from_dict(product.to_dict()).to_dict() == product.to_dict()


@pytest.mark.parametrize("cls, base", STRIKE_CLASSES, ids=["caplet", "equity option"])
@pytest.mark.parametrize("given, error, code, path, message", [
    ("ATMF", rv.RavelindTypeError, "invalid_type", "strike",
     "Invalid type error: expected float, 'ATM', or native tagged dict, got str"),
    ("100", rv.RavelindTypeError, "invalid_type", "strike",
     "Invalid type error: expected float, 'ATM', or native tagged dict, got str"),
    ([100.0], rv.RavelindTypeError, "invalid_type", "strike",
     "Invalid type error: expected float, 'ATM', or native tagged dict, got list"),
    ({"Bogus": 1}, rv.RavelindValueError, "deserialization", "Bogus",
     "Deserialization error: invalid strike: Exception: unknown variant `Bogus`, expected one of `Absolute`, `Atm`, "
     "`Relative`"),
    ({"Absolute": None}, rv.RavelindValueError, "deserialization", "Absolute",
     "Deserialization error: invalid strike: TypeError: unexpected type: NoneType"),
])
def test_a_strike_of_another_form_is_refused(cls, base, given, error, code, path, message):
    with pytest.raises(error) as caught:
        make(cls, base, strike=given)
    assert (caught.value.code, caught.value.operation, caught.value.path, caught.value.message) == (
        code, cls.__name__, path, message)


@pytest.mark.parametrize("cls, base", STRIKE_CLASSES, ids=["caplet", "equity option"])
def test_a_strike_that_is_not_finite_is_written_as_none_and_not_read_back(cls, base):
    product = make(cls, base, strike=math.nan)
    assert product.strike == {"Absolute": None} and product.to_dict()["strike"] == {"Absolute": None}
    assert make(cls, base, strike={"Relative": math.inf}).strike == {"Relative": None}
    with pytest.raises(rv.RavelindValueError) as caught:
        cls.from_dict(product.to_dict())
    assert caught.value.code == "deserialization" and caught.value.operation == f"{cls.__name__}.from_dict"


# ---------------------------------------------------------------- checks and conversion order

SWAPTION_CHECK = "swaption requires finite strike, non-negative finite notional, and maturity after expiry"
DATE_TYPE = "Invalid type error: expected Date, 'YYYY-MM-DD' string or datetime.date, got int"
INDEX_TYPE = "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"
CURRENCY_TYPE = "Invalid type error: expected currency enum or string, got int"
FREQUENCY_TYPE = "Invalid type error: expected frequency enum or string, got int"

# Class, base arguments, changes, code, path, message (None: only the code and path are checked).
ERRORS = [
    # The swaption's combined check, after its dates and before everything else.
    (rv.EuropeanSwaption, SWAPTION, {"maturity_date": "2025-01-15"}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"maturity_date": "2024-12-31"}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"strike": math.nan}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"strike": -math.inf}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"notional": -1.0}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"notional": math.inf}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"notional": math.nan}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"strike": math.nan, "currency": 3}, "invalid_value", None, SWAPTION_CHECK),
    (rv.EuropeanSwaption, SWAPTION, {"expiry_date": 5, "strike": math.nan}, "invalid_type", None, DATE_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"maturity_date": "2030-02-30", "notional": -1.0}, "date_parsing", None, None),
    (rv.EuropeanSwaption, SWAPTION, {"strike": "x", "expiry_date": 5}, "invalid_type", None,
     "__new__() argument 'strike' must be float, not str"),
    (rv.EuropeanSwaption, SWAPTION, {"currency": 3, "swaption_type": 4}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"market_index": 3, "swaption_type": 4}, "invalid_type", "market_index",
     INDEX_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"swaption_type": 4, "calendar": 5}, "invalid_type", "swaption_type",
     "Invalid type error: expected swaption type enum or string, got int"),
    (rv.EuropeanSwaption, SWAPTION, {"swaption_type": "Straddle"}, "invalid_value", None,
     "Invalid value error: invalid SwaptionType 'Straddle' (expected one of: Payer, Receiver)"),
    (rv.EuropeanSwaption, SWAPTION, {"rate_frequency": 1}, "invalid_type", "frequency", FREQUENCY_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"fixed_leg_frequency": 1}, "invalid_type", "frequency", FREQUENCY_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"floating_leg_frequency": 1, "calendar": 5}, "invalid_type", "frequency",
     FREQUENCY_TYPE),
    (rv.EuropeanSwaption, SWAPTION, {"calendar": 5}, "invalid_type", None, "'int' object cannot be converted to 'str'"),
    (rv.EuropeanSwaption, SWAPTION, {"calendar": "Atlantis"}, "invalid_value", None,
     "Invalid value error: Invalid calendar: Atlantis"),
    # The cap's index before its currency, though the signature has them the other way round.
    (rv.CapFloor, CAP, {"market_index": 5, "currency": 3}, "invalid_type", "market_index", INDEX_TYPE),
    (rv.CapFloor, CAP, {"currency": 3, "cap_floor_type": 4}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.CapFloor, CAP, {"cap_floor_type": None}, "invalid_type", "cap/floor_type",
     "Invalid type error: expected cap/floor type enum or string, got NoneType"),
    (rv.CapFloor, CAP, {"cap_floor_type": 4, "frequency": 1}, "invalid_type", "cap/floor_type",
     "Invalid type error: expected cap/floor type enum or string, got int"),
    (rv.CapFloor, CAP, {"frequency": 1}, "invalid_type", "frequency", FREQUENCY_TYPE),
    (rv.CapFloor, CAP, {"start_date": 5, "market_index": 5}, "invalid_type", None, DATE_TYPE),
    # The caplet: index, currency, dates, payoff type, strike.
    (rv.CapletFloorlet, CAPLET, {"fixing_date": 5, "market_index": 5}, "invalid_type", "market_index", INDEX_TYPE),
    (rv.CapletFloorlet, CAPLET, {"fixing_date": 5, "currency": 3}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.CapletFloorlet, CAPLET, {"payment_date": 5, "payoff_type": 4}, "invalid_type", None, DATE_TYPE),
    (rv.CapletFloorlet, CAPLET, {"payoff_type": 4, "strike": "x"}, "invalid_type", "caplet/floorlet_type",
     "Invalid type error: expected caplet/floorlet type enum or string, got int"),
    (rv.CapletFloorlet, CAPLET, {"payoff_type": "Cap"}, "invalid_value", None,
     "Invalid value error: invalid CapletFloorletType 'Cap' (expected one of: Caplet, Floorlet)"),
    # The equity forward judges its strike before converting any object.
    (rv.EquityForward, EQUITY_FORWARD, {"strike": math.nan, "market_index": 5}, "invalid_value", None,
     "strike must be finite"),
    (rv.EquityForward, EQUITY_FORWARD, {"strike": math.inf, "delivery_date": 5}, "invalid_value", None,
     "strike must be finite"),
    (rv.EquityForward, EQUITY_FORWARD, {"strike": -math.inf}, "invalid_value", None, "strike must be finite"),
    (rv.EquityForward, EQUITY_FORWARD, {"strike": "x", "market_index": 5}, "invalid_type", None,
     "__new__() argument 'strike' must be float, not str"),
    (rv.EquityForward, EQUITY_FORWARD, {"market_index": 5, "delivery_date": 5}, "invalid_type", "market_index",
     INDEX_TYPE),
    (rv.EquityForward, EQUITY_FORWARD, {"currency": 3, "day_counter": 4}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.EquityForward, EQUITY_FORWARD, {"day_counter": 4}, "invalid_type", "day_counter",
     "Invalid type error: expected day counter enum or string, got int"),
    # The equity option's currency last.
    (rv.EquityOption, EQUITY_OPTION, {"market_index": 5, "expiry_date": 5}, "invalid_type", "market_index",
     INDEX_TYPE),
    (rv.EquityOption, EQUITY_OPTION, {"option_type": 5, "currency": 3}, "invalid_type", "option_type",
     "Invalid type error: expected option type enum or string, got int"),
    (rv.EquityOption, EQUITY_OPTION, {"currency": 3}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.EquityOption, EQUITY_OPTION, {"currency": "XXX"}, "invalid_value", None, None),
    # The FX option: expiry, option type, then the currencies.
    (rv.FxOption, FX_OPTION, {"expiry_date": 5, "option_type": 5}, "invalid_type", None, DATE_TYPE),
    (rv.FxOption, FX_OPTION, {"option_type": 5, "base_currency": 3}, "invalid_type", "option_type",
     "Invalid type error: expected option type enum or string, got int"),
    (rv.FxOption, FX_OPTION, {"quote_currency": 3}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.FxOption, FX_OPTION, {"strike": None}, "invalid_type", None, "__new__() argument 'strike' must be float, not NoneType"),
    # The FX forward: the numbers, the date and currencies, then the optional terms in order.
    (rv.FxForward, FX_FORWARD, {"forward_points": "x", "delivery_date": 5}, "invalid_type", None,
     "__new__() argument 'forward_points' must be float, not str"),
    (rv.FxForward, FX_FORWARD, {"quote_currency": 3, "day_counter": 4}, "invalid_type", "currency", CURRENCY_TYPE),
    (rv.FxForward, FX_FORWARD, {"day_counter": 4, "fixing_date": 5}, "invalid_type", "day_counter",
     "Invalid type error: expected day counter enum or string, got int"),
    (rv.FxForward, FX_FORWARD, {"fixing_date": 5, "settlement_currency": 3}, "invalid_type", None, DATE_TYPE),
    (rv.FxForward, FX_FORWARD, {"settlement_currency": 3}, "invalid_type", "currency", CURRENCY_TYPE),
]


@pytest.mark.parametrize("cls, base, changes, code, path, message", ERRORS,
                         ids=[f"{e[0].__name__}-{'-'.join(e[2])}" for e in ERRORS])
def test_construction_errors_in_conversion_order(cls, base, changes, code, path, message):
    with pytest.raises(rv.RavelindError) as caught:
        make(cls, base, **changes)
    error = caught.value
    assert (error.code, error.operation, error.path) == (code, cls.__name__, path)
    if message is not None:
        assert error.message == message


@pytest.mark.parametrize("changes", [
    {"notional": 0.0}, {"notional": -0.0}, {"strike": -0.01}, {"strike": 0.0}, {"maturity_date": "2025-01-16"},
    {"expiry_date": "2020-01-15", "maturity_date": "2020-01-16"},
])
def test_the_swaption_check_lets_these_through(changes):
    swaption = make(rv.EuropeanSwaption, SWAPTION, **changes)
    for term, value in changes.items():
        assert swaption.to_dict()[term] == value


def test_the_check_messages_carry_no_prefix_and_the_class_as_operation():
    with pytest.raises(rv.RavelindValueError) as caught:
        make(rv.EuropeanSwaption, SWAPTION, strike=math.inf)
    assert str(caught.value) == f"[invalid_value] EuropeanSwaption: {SWAPTION_CHECK}"
    assert type(caught.value.__cause__) is ValueError and str(caught.value.__cause__) == SWAPTION_CHECK
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.EuropeanSwaption.from_dict(rv.EuropeanSwaption(*SWAPTION).to_dict() | {"notional": -1.0})
    assert (caught.value.operation, caught.value.message) == ("EuropeanSwaption.from_dict", SWAPTION_CHECK)
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.EquityForward("E", 5, 5, math.nan, 5)
    assert str(caught.value) == "[invalid_value] EquityForward: strike must be finite"


# ---------------------------------------------------------------- the library trades

def test_the_swaption_is_built_on_a_unit_notional_sized_by_the_trade():
    swaption = rv.EuropeanSwaption(*SWAPTION)
    for position, size in (({"notional": 5e6}, 5e6), ({}, 1e6)):
        built = native.build_trade_dual(swaption, **position)
        assert built["notional"] == size
        assert {c["notional"] for leg in built["legs"] for c in leg["cashflows"] if "notional" in c} == {1.0}
        assert built["underlying"] == "SW1_underlying"
    long, short = (native.build_trade_dual(swaption, side=side) for side in ("LongReceive", "PayShort"))
    # The side rides on the trade alone: the underlying is the same swap.
    assert short["side"] == "PayShort" and short["legs"] == long["legs"]
    assert [leg["side"] for leg in long["legs"]] == ["LongReceive", "PayShort"]
    # The underlying starts on the expiry date.
    assert long["legs"][0]["cashflows"][0] == {"kind": "Disbursement", "payment_date": "2025-01-15", "amount": 1.0}


def test_the_cap_and_caplet_are_sized_by_the_trade():
    cap = rv.CapFloor(*CAP)
    assert native.build_trade(cap, notional=2e6)["notional"] == 2e6
    assert native.build_trade(cap)["notional"] == 1e6
    first = native.build_trade(cap)["caplets"][0]
    assert (first["identifier"], first["fixing_date"], first["payment_date"], first["day_counter"]) == (
        "CF1:2025-01-15-2025-04-15", "2025-01-15", "2025-04-15", None)
    caplet = rv.CapletFloorlet(*CAPLET)
    assert native.build_trade(caplet)["notional"] == 1.0
    assert native.build_trade(caplet, notional=250000, side="PayShort")["notional"] == 250000
    assert native.build_trade(caplet)["caplet"]["day_counter"] is None


def forward(**terms):
    return rv.FxForward(*FX_FORWARD, **terms)


@pytest.mark.parametrize("product, deliverable, fixing", [
    (forward(forward_price=1.1), True, None),
    (forward(forward_price=1.1, fixing_date="2025-07-11", settlement_currency="USD"), False, "2025-07-11"),
    # Fixing on the delivery date is a non-deliverable forward too.
    (forward(forward_points=0.01, fixing_date="2025-07-15", settlement_currency="GBP"), False, "2025-07-15"),
])
def test_an_fx_forward_is_non_deliverable_only_with_both_terms(product, deliverable, fixing):
    built = native.build_trade(product)
    assert (built["deliverable"], built["fixing_date"]) == (deliverable, fixing)
    assert built["notional"] == 1.0 and built["day_counter"] == "Actual360"
    assert native.build_trade(product, notional=3e6)["notional"] == 3e6


LONE = "Invalid value error: fixing_date and settlement_currency must be given together"

# The product, the error's code and message.
BUILD_ERRORS = [
    # A lone non-deliverable term is refused before any of the builder's refusals.
    (forward(forward_price=1.1, fixing_date="2025-07-11"), "invalid_value", LONE),
    (forward(forward_price=1.1, settlement_currency="USD"), "invalid_value", LONE),
    (forward(fixing_date="2025-07-16"), "invalid_value", LONE),
    (forward(settlement_currency="USD"), "invalid_value", LONE),
    (forward(), "missing_value", "Value not set error: Either forward price or forward points"),
    (forward(forward_price=1.1, fixing_date="2025-07-16", settlement_currency="USD"), "invalid_value",
     "Invalid value error: NDF fixing date cannot be after delivery date"),
    (rv.FxOption("O", "2025-07-15", 1.1, "Call", "EUR", "EUR"), "invalid_value",
     "Invalid value error: FxPair: base and quote must differ, got EUR/EUR"),
    (rv.EuropeanSwaption(*SWAPTION[:6], rv.MarketIndex.equity("ACME")), "invalid_value",
     "Invalid value error: Index is not rate index"),
    (rv.CapFloor("C", "2025-01-15", "2025-01-15", 0.03, 1e6, "USD", "TermSOFR3m", "Cap"), "invalid_value",
     "Invalid value error: CapFloor schedule must have at least two dates"),
    (rv.CapFloor(*CAP, frequency="OtherFrequency"), "invalid_value", None),
]


@pytest.mark.parametrize("product, code, message", BUILD_ERRORS, ids=range(len(BUILD_ERRORS)))
def test_build_errors_leave_the_product_intact(product, code, message):
    before = product.to_dict()
    build = native.build_trade_dual if isinstance(product, rv.EuropeanSwaption) else native.build_trade
    for _ in range(2):
        with pytest.raises(rv.RavelindValueError) as caught:
            build(product)
        assert caught.value.code == code
        if message is not None:
            assert caught.value.message == message
    assert product.to_dict() == before


def test_the_fx_option_is_on_the_pair_of_its_currencies():
    built = native.build_trade(rv.FxOption(*FX_OPTION), notional=2e6, side="PayShort")
    assert built["market_index"] == {"FxPair": {"base": "EUR", "quote": "USD"}}
    assert (built["strike"], built["notional"], built["side"], built["day_counter"]) == (
        {"Absolute": 1.1}, 2e6, "PayShort", "Actual360")
    assert native.build_trade(rv.FxOption(*FX_OPTION))["notional"] == 1.0


def test_the_equity_option_carries_its_currency_into_the_library_option():
    assert native.build_trade(rv.EquityOption(*EQUITY_OPTION, currency="EUR"))["currency"] == "EUR"
    built = native.build_trade(rv.EquityOption(*EQUITY_OPTION))
    assert (built["currency"], built["notional"], built["day_counter"]) == ("USD", 1.0, "Actual360")
    assert native.build_trade(rv.EquityForward(*EQUITY_FORWARD), notional=10)["notional"] == 10


# ---------------------------------------------------------------- valued end to end

REFERENCE = "2025-01-15"
EXPIRY = "2025-07-15"
T = 181 / 360  # Actual360 from the reference date to the expiry
SOFR_FACTORS = {"DiscountFactor_USD_SOFR_2025-07-15": 0.98, "DiscountFactor_USD_SOFR_2026-01-15": 0.96}
EUR_FACTORS = {"DiscountFactor_EUR_Collateral(EUR/USD)_2025-07-15": 0.99,
               "DiscountFactor_EUR_Collateral(EUR/USD)_2026-01-15": 0.985}
TERM_FACTORS = {f"DiscountFactor_USD_TermSOFR3m_{d}": f for d, f in (
    ("2025-04-15", 0.99), ("2025-07-15", 0.978), ("2025-10-15", 0.967), ("2026-01-15", 0.955))}
# No quote identifier reads as an equity index: the equity's own curve is SOFR's times a
# quoted spread curve.
ACME = rv.MarketIndex.equity("ACME")
SPREAD_FACTORS = {"DiscountFactor_USD_ACMESPREAD_2025-07-15": 0.995}
FX_VOLS = {f"FxCall_EURUSD_{e}_Absolute_{k}": 0.1 for e in ("3M", "1Y") for k in ("1.0", "1.2")}
EQUITY_VOLS = {f"EquityCall_USD_ACME_{e}_Absolute_{k}": 0.25 for e in ("3M", "1Y") for k in ("90", "110")}
CAP_VOLS = {f"CapletFloorlet_USD_TermSOFR3m_3M_{e}_Absolute_{k}_Straddle_Black": 0.3
            for e in ("1D", "2Y") for k in ("0.02", "0.04")}
QUOTES = SOFR_FACTORS | EUR_FACTORS | TERM_FACTORS | SPREAD_FACTORS | FX_VOLS | EQUITY_VOLS | CAP_VOLS
SPOT = 1.1
ACME_SPOT = 100.0


def context(shift=None, spot=SPOT, acme_spot=ACME_SPOT, euro=True, fx=True, inverted=False, quotes=QUOTES,
            extrapolation="Reject"):
    shift = shift or {}
    levels = quotes
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": [
        {"identifier": i, "mid": m + shift.get(i, 0.0)} for i, m in levels.items()]})
    curves = [rv.CurveConfiguration("SOFR", quotes=list(SOFR_FACTORS)),
              rv.CurveConfiguration("TermSOFR3m", quotes=list(TERM_FACTORS)),
              rv.CurveConfiguration(rv.MarketIndex.other("ACMESPREAD"), quotes=list(SPREAD_FACTORS)),
              rv.CurveConfiguration.from_dict({"market_index": {"Equity": "ACME"}, "base_index": "SOFR",
                                               "spread_index": {"Other": "ACMESPREAD"}})]
    if euro:
        curves.append(rv.CurveConfiguration(rv.MarketIndex.collateral("EUR", "USD"), quotes=list(EUR_FACTORS)))
    surfaces = [rv.VolatilitySurfaceConfiguration.from_dict({"market_index": index, "quotes": list(vols),
                                                             "extrapolation_policy": extrapolation})
                for index, vols in (({"FxPair": {"base": "EUR", "quote": "USD"}}, FX_VOLS),
                                    ({"Equity": "ACME"}, EQUITY_VOLS), ("TermSOFR3m", CAP_VOLS))]
    fixings = rv.FixingStore.from_dict({"values": {}})
    fixings.add(ACME, REFERENCE, acme_spot)
    stored = {"base": "USD", "quote": "EUR", "rate": 1.0 / spot} if inverted else {"base": "EUR", "quote": "USD",
                                                                                     "rate": spot}
    rates = rv.FxStore.from_dict([stored]) if fx else None
    return rv.PricingContext(quotes, curves, fixings=fixings, fx=rates, volatility_surfaces=surfaces)


def value(trade, **market):
    with context(**market) as c:
        return c.evaluate(trade).price


def central(trade, label):
    """The central difference of the trade's value in one input: a quote shocked in a scenario,
    the stored FX rate or the equity's spot fixing bumped in its store."""
    if label == "EUR/USD":
        step = 1e-6
        up, down = (value(trade, spot=SPOT + s) for s in (step, -step))
    elif label == "EQ:ACME":
        step = 1e-4
        up, down = (value(trade, acme_spot=ACME_SPOT + s) for s in (step, -step))
    else:
        step = 1e-6
        with context() as c:
            prices = []
            for s in (step, -step):
                with rv.Scenario([rv.Shock(label, s, rv.ScenarioType.Absolute)]):
                    prices.append(c.evaluate(trade).price)
            up, down = prices
    return (up - down) / (2 * step)


def valued(product, side="LongReceive", **position):
    with context() as c:
        return c.evaluate(rv.Trade(product, REFERENCE, side, **position), ["Value", "Sensitivities"])


def check_the_short_side_and_the_risks(product, **position):
    """The short side negates the value and every risk; each risk is the central difference of
    the value in its input. Returns the long results."""
    long, short = valued(product, **position), valued(product, "PayShort", **position)
    assert short.price == -long.price
    risks = dict(long.raw_sensitivities)
    assert dict(short.raw_sensitivities) == {k: -v for k, v in risks.items()}
    largest = max(abs(v) for v in risks.values())
    trade = rv.Trade(product, REFERENCE, **position)
    for label, risk in risks.items():
        assert abs(risk - central(trade, label)) <= 1e-6 * largest, label
    return long


def normal(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def black(forward, strike, volatility, time, call=True):
    d1 = (math.log(forward / strike) + 0.5 * volatility ** 2 * time) / (volatility * math.sqrt(time))
    d2 = d1 - volatility * math.sqrt(time)
    if call:
        return forward * normal(d1) - strike * normal(d2)
    return strike * normal(-d2) - forward * normal(-d1)


def test_an_fx_forward_values_on_both_curves_and_the_spot():
    # Value in USD: N (S Db / Dq - K) Dq, Db the EUR collateral curve, Dq SOFR, both at delivery.
    n, k, db, dq = 1e6, 1.12, 0.99, 0.98
    results = check_the_short_side_and_the_risks(rv.FxForward("FX", EXPIRY, "EUR", "USD", forward_price=k),
                                                 notional=n)
    assert results.price == pytest.approx(n * (SPOT * db - k * dq), rel=1e-12)
    risks = {k_: v for k_, v in results.raw_sensitivities if v != 0.0}
    assert risks == pytest.approx({"DiscountFactor_EUR_Collateral(EUR/USD)_2025-07-15": n * SPOT,
                                   "DiscountFactor_USD_SOFR_2025-07-15": -n * k, "EUR/USD": n * db}, rel=1e-12)


@pytest.mark.parametrize("side", ["LongReceive", "PayShort"])
def test_a_forward_given_only_by_its_points_is_refused_for_want_of_a_contract_rate(side):
    points_only = rv.FxForward("FXP", EXPIRY, "EUR", "USD", forward_points=0.01)
    for requests in (["Value"], ["Sensitivities"]):
        with pytest.raises(rv.RavelindValueError) as caught:
            with context() as c:
                c.evaluate(rv.Trade(points_only, REFERENCE, side, notional=1e6), requests)
        assert caught.value.message == ("Invalid value error: FX forward FXP has forward points but no forward price; "
                                        "its value needs the contract rate")
        assert caught.value.operation == "PricingContext.evaluate"
    # With a price the points change nothing: N (S Db - K Dq).
    both = rv.FxForward("FXP", EXPIRY, "EUR", "USD", forward_price=1.12, forward_points=0.01)
    assert valued(both, side, notional=1e6).price == pytest.approx(
        (1 if side == "LongReceive" else -1) * 1e6 * (SPOT * 0.99 - 1.12 * 0.98), rel=1e-12)


def test_a_non_deliverable_fx_forward_values_and_a_lone_term_is_named():
    ndf = rv.FxForward("NDF", EXPIRY, "EUR", "USD", forward_price=1.12, fixing_date="2025-07-11",
                       settlement_currency="USD")
    assert valued(ndf, notional=1e6).price == pytest.approx(1e6 * (SPOT * 0.99 - 1.12 * 0.98), rel=1e-12)
    lone = rv.FxForward("LONE", EXPIRY, "EUR", "USD", forward_price=1.12, fixing_date="2025-07-11")
    with pytest.raises(rv.RavelindValueError) as caught:
        valued(lone)
    assert (caught.value.operation, caught.value.message) == ("PricingContext.evaluate", LONE)


@pytest.mark.parametrize("product", [rv.FxForward("FX", EXPIRY, "EUR", "USD", forward_price=1.12),
                                     rv.FxOption("FO", EXPIRY, 1.12, "Put", "EUR", "USD")], ids=["forward", "option"])
def test_the_fx_risk_is_reported_under_the_pair_as_stored(product):
    trade = rv.Trade(product, REFERENCE, notional=1e6)
    with context() as c:
        direct = c.evaluate(trade, ["Value", "Sensitivities"])
    with context(inverted=True) as c:
        inverted = c.evaluate(trade, ["Value", "Sensitivities"])
    assert inverted.price == pytest.approx(direct.price, rel=1e-12)
    risk, inverted_risk = dict(direct.raw_sensitivities), dict(inverted.raw_sensitivities)
    assert "USD/EUR" not in risk and "EUR/USD" not in inverted_risk
    # d/d(1/S) = -S^2 d/dS
    assert inverted_risk["USD/EUR"] == pytest.approx(-SPOT ** 2 * risk["EUR/USD"], rel=1e-9)


def test_an_fx_option_values_by_black_on_the_forward():
    # N Dq Black(S Db / Dq, K, 10%, T) in USD.
    n, k, db, dq = 1e6, 1.12, 0.99, 0.98
    for option_type in ("Call", "Put"):
        results = check_the_short_side_and_the_risks(rv.FxOption("FO", EXPIRY, k, option_type, "EUR", "USD"),
                                                     notional=n)
        expected = n * dq * black(SPOT * db / dq, k, 0.1, T, option_type == "Call")
        assert results.price == pytest.approx(expected, rel=1e-12)
        assert dict(results.raw_sensitivities)["EUR/USD"] != 0.0


def test_an_equity_forward_values_on_its_spot_fixing():
    # N (S / Do - K) Dd: Do the equity's own curve (SOFR times the spread), Dd SOFR.
    n, k, ds, da = 10.0, 95.0, 0.98, 0.995
    results = check_the_short_side_and_the_risks(rv.EquityForward("EF", ACME, EXPIRY, k, "USD"), notional=n)
    assert results.price == pytest.approx(n * (ACME_SPOT / da - k * ds), rel=1e-12)
    assert dict(results.raw_sensitivities) == pytest.approx(
        {"EQ:ACME": n / da, "DiscountFactor_USD_ACMESPREAD_2025-07-15": -n * ACME_SPOT / da ** 2,
         "DiscountFactor_USD_SOFR_2025-07-15": -n * k, "DiscountFactor_USD_SOFR_2026-01-15": 0.0}, rel=1e-12)


def test_an_equity_option_in_usd_needs_neither_a_collateral_curve_nor_an_fx_rate():
    # N Dd Black(S / Dd, K, 25%, T), Dd SOFR.
    n, k, dd = 100.0, 105.0, 0.98
    option = rv.EquityOption("EO", ACME, EXPIRY, k, "Call")
    results = check_the_short_side_and_the_risks(option, notional=n)
    assert results.price == pytest.approx(n * dd * black(ACME_SPOT / dd, k, 0.25, T), rel=1e-12)
    with context(euro=False, fx=False) as bare:
        assert bare.evaluate(rv.Trade(option, REFERENCE, notional=n)).price == results.price


def test_an_equity_option_in_euro_is_discounted_on_its_collateral_curve_and_converted():
    # N Dd Black(S / Dd, K, 25%, T) in EUR, Dd the EUR collateral curve, times EUR/USD.
    n, k, dd = 100.0, 105.0, 0.99
    option = rv.EquityOption("EO", ACME, EXPIRY, k, "Put", currency="EUR")
    results = check_the_short_side_and_the_risks(option, notional=n)
    assert results.price == pytest.approx(SPOT * n * dd * black(ACME_SPOT / dd, k, 0.25, T, call=False), rel=1e-12)
    risks = dict(results.raw_sensitivities)
    assert risks["EUR/USD"] == pytest.approx(results.price / SPOT, rel=1e-12)
    assert risks["DiscountFactor_EUR_Collateral(EUR/USD)_2025-07-15"] != 0.0
    with pytest.raises(rv.RavelindError) as caught:
        with context(euro=False) as bare:
            bare.evaluate(rv.Trade(option, REFERENCE, notional=n))
    assert "COLL:EUR/USD" in caught.value.message


CAP_DATES = ["2025-01-17", "2025-04-17", "2025-07-17", "2025-10-17", "2026-01-17"]


@pytest.mark.parametrize("kind, strike", [("Cap", 0.03), ("Floor", 0.035)])
def test_a_cap_is_worth_its_caplets(kind, strike):
    cap = rv.CapFloor("CAP", CAP_DATES[0], CAP_DATES[-1], strike, 1e6, "USD", "TermSOFR3m", kind)
    results = check_the_short_side_and_the_risks(cap)
    payoff = "Caplet" if kind == "Cap" else "Floorlet"
    caplets = [rv.CapletFloorlet(f"CL{i}", start, start, end, end, strike, "USD", "TermSOFR3m", payoff)
               for i, (start, end) in enumerate(zip(CAP_DATES, CAP_DATES[1:]))]
    with context() as c:
        parts = [c.evaluate(rv.Trade(caplet, REFERENCE, notional=1e6)).price for caplet in caplets]
        twice = c.evaluate(rv.Trade(cap, REFERENCE, notional=2e6)).price
    assert all(part > 0.0 for part in parts)
    assert results.price == pytest.approx(math.fsum(parts), rel=1e-12)
    assert twice == pytest.approx(2 * results.price, rel=1e-12)


def test_a_caplet_values_with_its_own_risks():
    caplet = rv.CapletFloorlet("CL", CAP_DATES[1], CAP_DATES[1], CAP_DATES[2], CAP_DATES[2], 0.03, "USD",
                               "TermSOFR3m", "Caplet")
    results = check_the_short_side_and_the_risks(caplet, notional=250000)
    assert results.price > 0.0


EXPIRED_DATES = ["2024-01-17", "2024-04-17", "2024-07-17", "2024-10-17", "2025-01-13"]


def test_an_expired_cap_or_caplet_is_worth_nothing_and_has_no_risk():
    cap = rv.CapFloor("OLD", EXPIRED_DATES[0], EXPIRED_DATES[-1], 0.03, 1e6, "USD", "TermSOFR3m", "Cap")
    caplet = rv.CapletFloorlet("OLDCL", EXPIRED_DATES[2], EXPIRED_DATES[2], EXPIRED_DATES[3], EXPIRED_DATES[3], 0.03,
                               "USD", "TermSOFR3m", "Caplet")
    for product in (cap, caplet):
        results = valued(product)
        assert results.price == 0.0
        assert results.raw_sensitivities and all(risk == 0.0 for _, risk in results.raw_sensitivities)
    # Nor does one fail the risk of the book it is in.
    live = rv.CapletFloorlet("CL", CAP_DATES[1], CAP_DATES[1], CAP_DATES[2], CAP_DATES[2], 0.03, "USD",
                             "TermSOFR3m", "Caplet")
    with context() as c:
        alone = c.evaluate(rv.Trade(live, REFERENCE), ["Value", "Sensitivities"])
        book = c.evaluate(rv.Portfolio("BOOK", [rv.Trade(cap, REFERENCE), rv.Trade(live, REFERENCE)]),
                          ["Value", "Sensitivities"])
    assert book.price == alone.price
    risks = dict(book.raw_sensitivities)
    assert {label: risks[label] for label, _ in alone.raw_sensitivities} == dict(alone.raw_sensitivities)
    assert all(risk == 0.0 for label, risk in risks.items() if label not in dict(alone.raw_sensitivities))


# ---------------------------------------------------------------- results that are not finite

def risks_of(product, notional=100.0, **market):
    with context(**market) as c:
        return c.evaluate(rv.Trade(product, REFERENCE, notional=notional), ["Value", "Sensitivities"])


def test_a_subnormal_strike_prices_as_a_strike_of_zero():
    # A call struck at 5e-324 is the forward: N Dd (S / Dd - K) = N S, its only risk N to the spot.
    option = rv.EquityOption("EO", ACME, EXPIRY, 5e-324, "Call")
    results = risks_of(option, extrapolation="Flat")
    assert results.price == pytest.approx(100.0 * ACME_SPOT, rel=1e-14)
    risks = dict(results.raw_sensitivities)
    assert risks.pop("EQ:ACME") == pytest.approx(100.0, rel=1e-14)
    assert all(abs(risk) < 1e-9 for risk in risks.values())
    # A caplet struck there agrees with one struck at 1e-300, whose 1/K is still finite.
    struck = [rv.CapletFloorlet("CL", CAP_DATES[1], CAP_DATES[1], CAP_DATES[2], CAP_DATES[2], k, "USD", "TermSOFR3m",
                                "Caplet") for k in (5e-324, 1e-300)]
    tiny, small = (risks_of(caplet, 1e6, extrapolation="Flat") for caplet in struck)
    assert tiny.price == pytest.approx(small.price, rel=1e-14)
    assert [label for label, _ in tiny.raw_sensitivities] == [label for label, _ in small.raw_sensitivities]
    for (_, a), (_, b) in zip(tiny.raw_sensitivities, small.raw_sensitivities):
        assert a == pytest.approx(b, rel=1e-12, abs=1e-9)


def refused(product, notional=100.0, **market):
    with pytest.raises(rv.RavelindValueError) as caught:
        risks_of(product, notional, **market)
    assert (caught.value.code, caught.value.operation) == ("invalid_value", "PricingContext.evaluate")
    return caught.value.message


def test_risk_that_is_not_finite_is_refused_naming_the_result_and_the_trade():
    # A volatility of 1e-300: the value is the discounted intrinsic, but d1 moves by 1e300 per unit of
    # volatility against a density of 0 at d1, so the volatility risks come out NaN.
    tiny_vols = QUOTES | {label: 1e-300 for label in EQUITY_VOLS}
    option = rv.EquityOption("EO", ACME, EXPIRY, 95.0, "Call")
    with context(quotes=tiny_vols) as c:
        intrinsic = c.evaluate(rv.Trade(option, REFERENCE, notional=100.0)).price
    assert intrinsic == pytest.approx(100.0 * 0.98 * (ACME_SPOT / 0.98 - 95.0), rel=1e-12)
    assert refused(option, quotes=tiny_vols) == (
        "Invalid value error: Nonfinite sensitivity to 'EquityCall_USD_ACME_1Y_Absolute_90' of trade 'EO': NaN")
    # An FX put struck at the largest double.
    put = rv.FxOption("FXP", EXPIRY, 1.797e308, "Put", "EUR", "USD")
    assert refused(put, 1.0, extrapolation="Flat").startswith("Invalid value error: Nonfinite ")
    # In a book, the member is named.
    with context(quotes=tiny_vols) as c:
        with pytest.raises(rv.RavelindValueError) as caught:
            c.evaluate(rv.Portfolio("BOOK", [rv.Trade(option, REFERENCE), rv.Trade(option, REFERENCE)]),
                       ["Value", "Sensitivities"])
    assert caught.value.message.startswith("pricing portfolio member 1: ")
    assert "Nonfinite sensitivity to 'EquityCall_USD_ACME_1Y_Absolute_90' of trade 'EO'" in caught.value.message


def test_a_cap_on_an_equity_is_refused_when_valued():
    cap = rv.CapFloor("CAP", CAP_DATES[0], CAP_DATES[-1], 0.03, 1e6, "USD", ACME, "Cap")
    assert native.build_trade(cap)["market_index"] == {"Equity": "ACME"}
    with pytest.raises(rv.RavelindValueError) as caught:
        valued(cap)
    assert caught.value.message == "Invalid value error: Index is not rate index"


def test_a_swaption_needs_its_pricer_configuration():
    swaption = rv.EuropeanSwaption("SW", REFERENCE, "2030-01-15", 0.03, 1e6, "USD", "SOFR")
    with pytest.raises(rv.RavelindValueError) as caught:
        valued(swaption)
    assert caught.value.message == "Invalid value error: EuropeanSwaption requires a pricer configuration"
