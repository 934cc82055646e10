"""The built-in product classes: construction, properties, dict forms, mapping
access, representation, docstrings, errors and thread binding."""

import inspect
import math
import threading

import pytest

import ravelind as rv

# The required arguments of each class, by position.
REQUIRED = {
    "Swap": ("S1", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "SOFR"),
    "BasisSwap": ("B1", "2025-01-15", "2030-01-15", 1e6, "USD", "SOFR", "TermSOFR3m"),
    "CrossCurrencySwap": ("X1", "2025-01-15", "2030-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR", "ESTR"),
    "FixFloatCrossCurrencySwap": ("XF1", "2025-01-15", "2030-01-15", 1e6, 0.9e6, 0.03, "USD", "EUR", "ESTR"),
    "FloatingRateNote": ("N1", "2025-01-15", "2030-01-15", 1e6, 0.001, "USD", "SOFR"),
    "FixedRateDeposit": ("D1", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD"),
    "FixedRateBond": ("FB1", "2025-01-15", "2030-01-15", 1e6, 0.05, "USD"),
    "RateFutures": ("F1", "2025-03-19", "2025-06-18", 96.5, "SOFR"),
    "EuropeanSwaption": ("SW1", "2025-01-15", "2030-01-15", 0.03, 1e6, "USD", "TermSOFR3m"),
    "CapFloor": ("CF1", "2025-01-15", "2026-01-15", 0.03, 1e6, "USD", "TermSOFR3m", "Cap"),
    "CapletFloorlet": ("CL1", "2025-01-13", "2025-01-15", "2025-04-15", "2025-04-17", 0.03, "USD", "TermSOFR3m",
                       "Caplet"),
    "FxForward": ("FX1", "2025-07-15", "EUR", "USD"),
    "FxOption": ("FO1", "2025-07-15", 1.1, "Call", "EUR", "USD"),
    "EquityForward": ("EF1", {"Equity": "ACME"}, "2025-07-15", 100.0, "USD"),
    "EquityOption": ("EO1", {"Equity": "ACME"}, "2025-07-15", 100.0, "Call"),
}

# Every optional argument of each class with a value that is not its default.
OPTIONAL = {
    "Swap": {"spread": 0.001, "day_counter": "Actual365", "compounding": "Compounded", "rate_frequency": "Annual",
             "fixed_leg_frequency": "Annual", "floating_leg_frequency": "Quarterly"},
    "BasisSwap": {"pay_spread": 0.001, "receive_spread": 0.002, "pay_leg_frequency": "Monthly",
                  "receive_leg_frequency": "Semiannual"},
    "CrossCurrencySwap": {"domestic_spread": 0.001, "foreign_spread": -0.002, "domestic_leg_frequency": "Quarterly",
                          "foreign_leg_frequency": "Annual"},
    "FixFloatCrossCurrencySwap": {"spread": 0.001, "day_counter": "Actual365", "compounding": "Compounded",
                                  "rate_frequency": "Annual", "domestic_leg_frequency": "Annual",
                                  "foreign_leg_frequency": "Quarterly"},
    "FloatingRateNote": {"payment_frequency": "Monthly", "payment_structure": "EqualRedemptions"},
    "FixedRateDeposit": {"discount_index": "SOFR", "day_counter": "Actual365", "compounding": "Continuous",
                         "rate_frequency": "Quarterly"},
    "FixedRateBond": {"discount_index": "SOFR", "day_counter": "Thirty360", "compounding": "Compounded",
                      "rate_frequency": "Annual", "payment_frequency": "Quarterly", "payment_structure": "Zero",
                      "calendar": "TARGET", "business_day_convention": "Following", "date_generation_rule": "Forward",
                      "end_of_month": True, "first_coupon_date": "2025-07-15"},
    "RateFutures": {"contract_size": 1e6},
    "EuropeanSwaption": {"swaption_type": "Receiver", "day_counter": "Actual365", "compounding": "Compounded",
                         "rate_frequency": "Semiannual", "fixed_leg_frequency": "Semiannual",
                         "floating_leg_frequency": "Monthly", "calendar": "TARGET"},
    "CapFloor": {"frequency": "Semiannual"},
    "CapletFloorlet": {},
    "FxForward": {"forward_price": 1.1, "forward_points": 0.01, "day_counter": "Actual365",
                  "fixing_date": "2025-07-11", "settlement_currency": "USD"},
    "FxOption": {},
    "EquityForward": {"day_counter": "Actual365"},
    "EquityOption": {"currency": "EUR"},
}

CLASSES = sorted(REQUIRED)


def make(name, **kwargs):
    return getattr(rv, name)(*REQUIRED[name], **kwargs)


def parameters(name):
    return list(inspect.signature(getattr(rv, name)).parameters)


# ---------------------------------------------------------------- construction and dict form

@pytest.mark.parametrize("name", CLASSES)
def test_arguments_by_position_and_by_keyword_give_the_same_terms(name):
    names = parameters(name)
    values = list(REQUIRED[name]) + [OPTIONAL[name][n] for n in names[len(REQUIRED[name]):]]
    by_position = getattr(rv, name)(*values)
    by_keyword = getattr(rv, name)(**dict(zip(names, values)))
    assert by_position.to_dict() == by_keyword.to_dict()
    if OPTIONAL[name]:
        assert by_position.to_dict() != make(name).to_dict()


@pytest.mark.parametrize("name", CLASSES)
def test_none_counts_as_not_given(name):
    # A number default (a cross-currency spread) takes no None.
    defaults = inspect.signature(getattr(rv, name)).parameters
    given_none = make(name, **{n: None for n in OPTIONAL[name] if defaults[n].default is None})
    omitted = make(name)
    assert given_none.to_dict() == omitted.to_dict()
    for n in parameters(name):
        assert getattr(given_none, n) == getattr(omitted, n)


# Class, term, property when omitted, dict value when omitted.
OMITTED = [
    ("Swap", "spread", None, None),
    ("Swap", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("Swap", "compounding", rv.Compounding.Simple, "Simple"),
    ("Swap", "rate_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("Swap", "fixed_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("Swap", "floating_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("BasisSwap", "pay_spread", None, None),
    ("BasisSwap", "receive_spread", None, None),
    ("BasisSwap", "pay_leg_frequency", rv.Frequency.Quarterly, "Quarterly"),
    ("BasisSwap", "receive_leg_frequency", rv.Frequency.Quarterly, "Quarterly"),
    ("CrossCurrencySwap", "domestic_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("CrossCurrencySwap", "foreign_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FixFloatCrossCurrencySwap", "spread", None, None),
    ("FixFloatCrossCurrencySwap", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("FixFloatCrossCurrencySwap", "compounding", rv.Compounding.Simple, "Simple"),
    ("FixFloatCrossCurrencySwap", "rate_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FixFloatCrossCurrencySwap", "domestic_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FixFloatCrossCurrencySwap", "foreign_leg_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FloatingRateNote", "payment_frequency", rv.Frequency.Quarterly, "Quarterly"),
    ("FloatingRateNote", "payment_structure", rv.PaymentStructure.Bullet, "Bullet"),
    ("FixedRateDeposit", "discount_index", None, None),
    ("FixedRateDeposit", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("FixedRateDeposit", "compounding", rv.Compounding.Simple, "Simple"),
    ("FixedRateDeposit", "rate_frequency", rv.Frequency.Annual, "Annual"),
    ("FixedRateBond", "discount_index", None, None),
    ("FixedRateBond", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("FixedRateBond", "compounding", rv.Compounding.Simple, "Simple"),
    ("FixedRateBond", "rate_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FixedRateBond", "payment_frequency", rv.Frequency.Semiannual, "Semiannual"),
    ("FixedRateBond", "payment_structure", rv.PaymentStructure.Bullet, "Bullet"),
    ("FixedRateBond", "calendar", None, None),
    ("FixedRateBond", "business_day_convention", None, None),
    ("FixedRateBond", "date_generation_rule", None, None),
    ("FixedRateBond", "end_of_month", None, None),
    ("FixedRateBond", "first_coupon_date", None, None),
    ("RateFutures", "contract_size", None, None),
    ("EuropeanSwaption", "swaption_type", rv.SwaptionType.Payer, "Payer"),
    ("EuropeanSwaption", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("EuropeanSwaption", "compounding", rv.Compounding.Simple, "Simple"),
    ("EuropeanSwaption", "rate_frequency", rv.Frequency.Annual, "Annual"),
    ("EuropeanSwaption", "fixed_leg_frequency", rv.Frequency.Annual, "Annual"),
    ("EuropeanSwaption", "floating_leg_frequency", rv.Frequency.Quarterly, "Quarterly"),
    ("EuropeanSwaption", "calendar", None, None),
    ("CapFloor", "frequency", rv.Frequency.Quarterly, "Quarterly"),
    ("FxForward", "forward_price", None, None),
    ("FxForward", "forward_points", None, None),
    ("FxForward", "day_counter", None, None),
    ("FxForward", "fixing_date", None, None),
    ("FxForward", "settlement_currency", None, None),
    ("EquityForward", "day_counter", rv.DayCounter.Actual360, "Actual360"),
    ("EquityOption", "currency", rv.Currency.USD, "USD"),
]


@pytest.mark.parametrize("name, term, shown, written", OMITTED)
def test_omitted_terms_take_their_fixed_default_or_stay_absent(name, term, shown, written):
    product = make(name)
    assert getattr(product, term) is shown
    assert product.to_dict()[term] == written


def test_cross_currency_spreads_are_numbers_defaulting_to_zero():
    swap = make("CrossCurrencySwap")
    assert (swap.domestic_spread, swap.foreign_spread) == (0.0, 0.0)
    assert (swap.to_dict()["domestic_spread"], swap.to_dict()["foreign_spread"]) == (0.0, 0.0)
    for spread in ("domestic_spread", "foreign_spread"):
        with pytest.raises(rv.RavelindTypeError) as caught:
            make("CrossCurrencySwap", **{spread: None})
        assert caught.value.code == "invalid_type" and caught.value.operation == "CrossCurrencySwap"
        assert caught.value.message == f"__new__() argument '{spread}' must be float, not NoneType"
    fixed = make("FixFloatCrossCurrencySwap", spread=0.0)
    assert fixed.spread == 0.0 and fixed.to_dict()["spread"] == 0.0


def test_fixed_defaults_ignore_the_index_conventions_and_match_the_explicit_value():
    # TermSOFR3m fixes quarterly; the swap still pays semiannually on both legs.
    swap = rv.Swap("S", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "TermSOFR3m")
    explicit = rv.Swap("S", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "TermSOFR3m",
                       day_counter=rv.DayCounter.Actual360, compounding="simple", rate_frequency="Semiannual",
                       fixed_leg_frequency=rv.Frequency.Semiannual, floating_leg_frequency="SEMIANNUAL")
    assert swap.to_dict() == explicit.to_dict()
    assert swap.floating_leg_frequency is rv.Frequency.Semiannual
    bond = rv.FixedRateBond(*REQUIRED["FixedRateBond"], payment_frequency="Annual")
    assert bond.rate_frequency is rv.Frequency.Semiannual


def test_zero_and_false_are_values_not_absence():
    swap = make("Swap", spread=0.0)
    assert swap.spread == 0.0 and swap.to_dict()["spread"] == 0.0
    bond = make("FixedRateBond", end_of_month=False)
    assert bond.end_of_month is False and bond.to_dict()["end_of_month"] is False


@pytest.mark.parametrize("name, keys", [
    ("Swap", ["compounding", "currency", "day_counter", "fixed_leg_frequency", "fixed_rate", "floating_leg_frequency",
              "identifier", "market_index", "maturity_date", "notional", "rate_frequency", "spread", "start_date"]),
    ("BasisSwap", ["currency", "identifier", "maturity_date", "notional", "pay_leg_frequency", "pay_market_index",
                   "pay_spread", "receive_leg_frequency", "receive_market_index", "receive_spread", "start_date"]),
    ("CrossCurrencySwap", ["domestic_currency", "domestic_leg_frequency", "domestic_market_index", "domestic_notional",
                           "domestic_spread", "foreign_currency", "foreign_leg_frequency", "foreign_market_index",
                           "foreign_notional", "foreign_spread", "identifier", "maturity_date", "start_date"]),
    ("FixFloatCrossCurrencySwap", ["compounding", "day_counter", "domestic_currency", "domestic_leg_frequency",
                                   "domestic_notional", "fixed_rate", "floating_index", "foreign_currency",
                                   "foreign_leg_frequency", "foreign_notional", "identifier", "maturity_date",
                                   "rate_frequency", "spread", "start_date"]),
    ("FloatingRateNote", ["currency", "forward_index", "identifier", "maturity_date", "notional", "payment_frequency",
                          "payment_structure", "spread", "start_date"]),
    ("FixedRateDeposit", ["compounding", "currency", "day_counter", "discount_index", "identifier", "maturity_date",
                          "notional", "rate", "rate_frequency", "start_date"]),
    ("FixedRateBond", ["business_day_convention", "calendar", "compounding", "currency", "date_generation_rule",
                       "day_counter", "discount_index", "end_of_month", "first_coupon_date", "identifier",
                       "maturity_date", "notional", "payment_frequency", "payment_structure", "rate",
                       "rate_frequency", "start_date"]),
    ("RateFutures", ["contract_size", "end_date", "futures_price", "identifier", "market_index", "start_date"]),
    ("EuropeanSwaption", ["calendar", "compounding", "currency", "day_counter", "expiry_date", "fixed_leg_frequency",
                          "floating_leg_frequency", "identifier", "market_index", "maturity_date", "notional",
                          "rate_frequency", "strike", "swaption_type"]),
    ("CapFloor", ["cap_floor_type", "currency", "frequency", "identifier", "market_index", "maturity_date", "notional",
                  "start_date", "strike"]),
    ("CapletFloorlet", ["currency", "end_accrual_date", "fixing_date", "identifier", "market_index", "payment_date",
                        "payoff_type", "start_accrual_date", "strike"]),
    ("FxForward", ["base_currency", "day_counter", "delivery_date", "fixing_date", "forward_points", "forward_price",
                   "identifier", "quote_currency", "settlement_currency"]),
    ("FxOption", ["base_currency", "expiry_date", "identifier", "option_type", "quote_currency", "strike"]),
    ("EquityForward", ["currency", "day_counter", "delivery_date", "identifier", "market_index", "strike"]),
    ("EquityOption", ["currency", "expiry_date", "identifier", "market_index", "option_type", "strike"]),
])
def test_each_class_writes_exactly_its_parameters_sorted(name, keys):
    product = make(name)
    assert list(product.to_dict()) == keys == product.keys()
    assert sorted(parameters(name)) == keys


def test_value_forms_of_the_dict():
    index = rv.MarketIndex.equity("ACME")
    d = rv.FixedRateBond("B", rv.Date(2025, 1, 15), "2030-01-15", 1e6, 5, rv.Currency.EUR, discount_index="ESTR",
                         calendar=rv.Calendar.TARGET, first_coupon_date=rv.Date(2025, 7, 15)).to_dict()
    assert (d["start_date"], d["first_coupon_date"], d["currency"], d["calendar"], d["rate"]) == \
        ("2025-01-15", "2025-07-15", "EUR", "TARGET", 5.0)
    assert type(d["rate"]) is float
    futures = rv.RateFutures("F", "2025-03-19", "2025-06-18", 96.5, index, contract_size=2)
    assert futures.to_dict()["market_index"] == {"Equity": "ACME"}
    assert futures.to_dict()["contract_size"] == 2.0


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("optional", [False, True])
def test_from_dict_of_to_dict_rebuilds_the_same_terms(name, optional):
    product = make(name, **(OPTIONAL[name] if optional else {}))
    cls = getattr(rv, name)
    again = cls.from_dict(product.to_dict())
    assert type(again) is cls and again is not product
    assert again.to_dict() == product.to_dict()

    class Sub(cls):
        pass

    rebuilt = Sub.from_dict(product.to_dict())
    assert type(rebuilt) is Sub and rebuilt.to_dict() == product.to_dict()


def test_non_finite_numbers_are_written_as_none():
    swap = rv.Swap("S", "2025-01-15", "2030-01-15", math.inf, math.nan, "USD", "SOFR", spread=-math.inf)
    assert math.isnan(swap.fixed_rate) and swap.notional == math.inf
    d = swap.to_dict()
    assert (d["notional"], d["fixed_rate"], d["spread"]) == (None, None, None)
    # A required float does not read back from None; an optional one comes back absent.
    with pytest.raises(rv.RavelindTypeError):
        rv.Swap.from_dict(d)
    d.update(notional=1.0, fixed_rate=0.01)
    assert rv.Swap.from_dict(d).spread is None


def test_the_calendar_is_written_by_name_only():
    calendar = rv.Calendar.TARGET.with_added_holiday("2025-03-03")
    bond = make("FixedRateBond", calendar=calendar)
    assert not bond.calendar.is_business_day("2025-03-03")
    again = rv.FixedRateBond.from_dict(bond.to_dict())
    assert again.to_dict()["calendar"] == "TARGET" and again.calendar.is_business_day("2025-03-03")


def test_the_constructor_checks_nothing_beyond_the_conversions():
    swap = rv.Swap("S", "2030-01-15", "2025-01-15", -1.0, 0.0, "USD", rv.MarketIndex.VIX)
    assert swap.notional == -1.0
    note = rv.FloatingRateNote("N", "2025-01-15", "2030-01-15", 1e6, 0.0, "USD", "SOFR",
                               payment_frequency="OtherFrequency", payment_structure="EqualPayments")
    assert note.payment_structure is rv.PaymentStructure.EqualPayments
    futures = rv.RateFutures("F", "2025-06-18", "2025-03-19", -1, rv.MarketIndex.equity("X"), contract_size=0)
    assert futures.contract_size == 0.0


# ---------------------------------------------------------------- mapping access and representation

@pytest.mark.parametrize("name", CLASSES)
def test_a_product_reads_as_its_dict_form(name):
    product = make(name, **OPTIONAL[name])
    d = product.to_dict()
    assert dict(product) == d
    assert all(product[k] == v for k, v in d.items())
    with pytest.raises(KeyError):
        product["no_such_term"]


def test_the_swap_representation():
    swap = rv.Swap("S1", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "SOFR")
    assert repr(swap) == (
        "Swap(compounding='Simple', currency='USD', day_counter='Actual360', fixed_leg_frequency='Semiannual', "
        "fixed_rate=0.03, floating_leg_frequency='Semiannual', identifier='S1', market_index='SOFR', "
        "maturity_date='2030-01-15', notional=1000000.0, rate_frequency='Semiannual', spread=None, "
        "start_date='2025-01-15')")


@pytest.mark.parametrize("name", CLASSES)
def test_a_subclass_overriding_to_dict_changes_keys_items_and_repr(name):
    class Tagged(getattr(rv, name)):
        def to_dict(self):
            return {"tag": self.identifier}

    product = Tagged(*REQUIRED[name])
    assert product.keys() == ["tag"] and product["tag"] == REQUIRED[name][0]
    assert dict(product) == {"tag": REQUIRED[name][0]}
    assert repr(product) == f"Tagged(tag='{REQUIRED[name][0]}')"
    with pytest.raises(KeyError):
        product["identifier"]


class Label(str):
    pass


class Code:
    def __str__(self):
        return "code"


@pytest.mark.parametrize("name", CLASSES)
def test_keys_lists_the_str_of_each_key_of_a_subclass_to_dict(name):
    class Renamed(getattr(rv, name)):
        def to_dict(self):
            return {2: "two", ("a", 1): "pair", Label("label"): 0, Code(): 1}

    keys = Renamed(*REQUIRED[name]).keys()
    assert keys == ["2", "('a', 1)", "label", "code"]
    assert {type(k) for k in keys} == {str}


def test_a_to_dict_override_that_is_no_dict_fails_with_a_type_error():
    class Broken(rv.Swap):
        def to_dict(self):
            return 3

    broken = Broken(*REQUIRED["Swap"])
    with pytest.raises(TypeError):
        repr(broken)
    with pytest.raises(TypeError):
        broken["identifier"]
    with pytest.raises(TypeError):
        broken.keys()


# ---------------------------------------------------------------- properties

def test_dates_and_indices_come_back_equal_but_new_and_enumerations_as_the_shared_variant():
    swap = make("Swap")
    assert swap.start_date == swap.start_date == rv.Date(2025, 1, 15)
    assert swap.start_date is not swap.start_date
    assert swap.market_index == rv.MarketIndex.SOFR and swap.market_index is not swap.market_index
    assert swap.currency is rv.Currency.USD
    assert swap.day_counter is rv.DayCounter.Actual360
    deposit = make("FixedRateDeposit", discount_index="SOFR")
    assert deposit.discount_index == rv.MarketIndex.SOFR and deposit.discount_index is not deposit.discount_index
    bond = make("FixedRateBond", calendar="TARGET")
    assert bond.calendar is not bond.calendar
    assert (swap.identifier, type(swap.notional)) == ("S1", float)


@pytest.mark.parametrize("name", CLASSES)
def test_terms_are_read_only_and_other_attributes_can_be_set(name):
    product = make(name)
    for term in parameters(name):
        with pytest.raises(AttributeError):
            setattr(product, term, None)
    product.desk = "rates"
    assert product.desk == "rates" and product.__dict__ == {"desk": "rates"}


@pytest.mark.parametrize("name", CLASSES)
def test_products_are_instruments_compared_and_hashed_by_identity(name):
    a, b = make(name), make(name)
    assert isinstance(a, rv.Instrument)
    assert a != b and a == a
    assert hash(a) != hash(b) and hash(a) == hash(a)
    # The base's own copy of the identifier is set too.
    assert rv.Instrument.identifier.__get__(a) == REQUIRED[name][0]


# ---------------------------------------------------------------- docstrings and signatures

@pytest.mark.parametrize("name, signature, summary", [
    ("Swap", "Swap(identifier, start_date, maturity_date, notional, fixed_rate, currency, market_index, spread=None, "
             "day_counter=None, compounding=None, rate_frequency=None, fixed_leg_frequency=None, "
             "floating_leg_frequency=None)", "A vanilla fixed-vs-floating interest rate swap."),
    ("BasisSwap", "BasisSwap(identifier, start_date, maturity_date, notional, currency, pay_market_index, "
                  "receive_market_index, pay_spread=None, receive_spread=None, pay_leg_frequency=None, "
                  "receive_leg_frequency=None)", "A float-vs-float single-currency basis swap."),
    ("CrossCurrencySwap", "CrossCurrencySwap(identifier, start_date, maturity_date, domestic_notional, "
                          "foreign_notional, domestic_currency, foreign_currency, domestic_market_index, "
                          "foreign_market_index, domestic_spread=0.0, foreign_spread=0.0, domestic_leg_frequency=None, "
                          "foreign_leg_frequency=None)", "A float-vs-float cross-currency swap."),
    ("FixFloatCrossCurrencySwap", "FixFloatCrossCurrencySwap(identifier, start_date, maturity_date, "
                                  "domestic_notional, foreign_notional, fixed_rate, domestic_currency, "
                                  "foreign_currency, floating_index, spread=None, day_counter=None, compounding=None, "
                                  "rate_frequency=None, domestic_leg_frequency=None, foreign_leg_frequency=None)",
     "A fixed-vs-float cross-currency swap."),
    ("FloatingRateNote", "FloatingRateNote(identifier, start_date, maturity_date, notional, spread, currency, "
                         "forward_index, payment_frequency=None, payment_structure=None)", "A floating-rate note."),
    ("FixedRateDeposit", "FixedRateDeposit(identifier, start_date, maturity_date, notional, rate, currency, "
                         "discount_index=None, day_counter=None, compounding=None, rate_frequency=None)",
     "A fixed-rate deposit."),
    ("FixedRateBond", "FixedRateBond(identifier, start_date, maturity_date, notional, rate, currency, "
                      "discount_index=None, day_counter=None, compounding=None, rate_frequency=None, "
                      "payment_frequency=None, payment_structure=None, calendar=None, business_day_convention=None, "
                      "date_generation_rule=None, end_of_month=None, first_coupon_date=None)",
     "A fixed-rate bullet (or amortizing) bond."),
    ("RateFutures", "RateFutures(identifier, start_date, end_date, futures_price, market_index, contract_size=None)",
     "An exchange-traded interest-rate futures position."),
    ("EuropeanSwaption", "EuropeanSwaption(identifier, expiry_date, maturity_date, strike, notional, currency, "
                         "market_index, swaption_type=None, day_counter=None, compounding=None, rate_frequency=None, "
                         "fixed_leg_frequency=None, floating_leg_frequency=None, calendar=None)",
     "European option to enter a payer or receiver fixed/floating swap at expiry."),
    ("CapFloor", "CapFloor(identifier, start_date, maturity_date, strike, notional, currency, market_index, "
                 "cap_floor_type, frequency=None)", "An interest-rate cap or floor."),
    ("CapletFloorlet", "CapletFloorlet(identifier, fixing_date, start_accrual_date, end_accrual_date, payment_date, "
                       "strike, currency, market_index, payoff_type)", "A single caplet or floorlet."),
    ("FxForward", "FxForward(identifier, delivery_date, base_currency, quote_currency, forward_price=None, "
                  "forward_points=None, day_counter=None, fixing_date=None, settlement_currency=None)",
     "A deliverable or non-deliverable FX forward."),
    ("FxOption", "FxOption(identifier, expiry_date, strike, option_type, base_currency, quote_currency)",
     "A European FX option."),
    ("EquityForward", "EquityForward(identifier, market_index, delivery_date, strike, currency, day_counter=None)",
     "Equity forward contract; its position size belongs to `Trade`."),
    ("EquityOption", "EquityOption(identifier, market_index, expiry_date, strike, option_type, currency=None)",
     "A European equity option."),
])
def test_the_class_docstring_is_its_signature_and_summary(name, signature, summary):
    cls = getattr(rv, name)
    assert cls.__doc__ == summary
    assert f"{name}{inspect.signature(cls)}" == signature
    assert cls.__text_signature__ == signature[len(name):]


def test_method_and_property_docstrings():
    assert rv.Swap.to_dict.__doc__ == "Returns JSON-compatible constructor fields."
    assert rv.FixedRateBond.to_dict.__doc__ == "Serializes bond contract terms for constructor round trips."
    assert rv.Swap.from_dict.__doc__ == "Builds a product using the same fields and defaults as its constructor."
    assert rv.Swap.keys.__doc__ == "Keys in the serialized dictionary; supports dict(obj)."
    assert str(inspect.signature(rv.Swap.from_dict)) == "(obj)"
    assert str(inspect.signature(rv.Swap.to_dict)) == "(self, /)"
    assert rv.Swap.spread.__doc__ == "Read-only contractual `spread` input. Collections are returned as copies."
    for undocumented in ("identifier", "start_date", "maturity_date", "notional", "fixed_rate", "currency",
                         "market_index"):
        assert getattr(rv.Swap, undocumented).__doc__ is None
    assert rv.BasisSwap.identifier.__doc__ is None
    assert rv.BasisSwap.notional.__doc__ == "Read-only contractual `notional` input. Collections are returned as copies."
    for cls, undocumented in ((rv.EuropeanSwaption, ("notional", "strike", "swaption_type", "expiry_date",
                                                     "maturity_date")),
                              (rv.CrossCurrencySwap, ("start_date", "maturity_date", "domestic_currency",
                                                      "foreign_currency", "domestic_market_index",
                                                      "foreign_market_index")),
                              (rv.FixFloatCrossCurrencySwap, ()),
                              (rv.EquityForward, ("strike", "delivery_date"))):
        for name in ("identifier",) + undocumented:
            assert getattr(cls, name).__doc__ is None, (cls, name)
    for cls, name in ((rv.EuropeanSwaption, "calendar"), (rv.EquityForward, "day_counter"), (rv.CapFloor, "strike"),
                      (rv.EquityOption, "currency"), (rv.FxForward, "fixing_date"),
                      (rv.CrossCurrencySwap, "domestic_notional"), (rv.CrossCurrencySwap, "foreign_spread"),
                      (rv.CrossCurrencySwap, "domestic_leg_frequency"),
                      (rv.FixFloatCrossCurrencySwap, "start_date"), (rv.FixFloatCrossCurrencySwap, "floating_index"),
                      (rv.FixFloatCrossCurrencySwap, "domestic_currency")):
        assert getattr(cls, name).__doc__ == f"Read-only contractual `{name}` input. Collections are returned as copies."


# ---------------------------------------------------------------- errors

SWAP = REQUIRED["Swap"]

# Call, class of the error, code, operation, path, message.
ERRORS = [
    (lambda: rv.Swap(*SWAP[:3], 1e6, 0.03, 3, "SOFR", day_counter=3),
     rv.RavelindTypeError, "invalid_type", "Swap", "currency", "Invalid type error: expected currency enum or string, got int"),
    (lambda: rv.Swap(*SWAP[:3], 1e6, 0.03, "XXX", "SOFR", day_counter="Bad"),
     rv.RavelindValueError, "invalid_value", "Swap", None,
     "Invalid value error: invalid Currency 'XXX' (expected one of: USD, EUR, JPY, ZAR, CLP, CLF, CHF, BRL, COP, MXN, "
     "AUD, CAD, CNY, GBP, NZD, NOK, SEK, PEN, CNH, INR, TWD, HKD, KRW, DKK, IDR)"),
    (lambda: rv.Swap(*SWAP[:6], "SOFR", day_counter=7),
     rv.RavelindTypeError, "invalid_type", "Swap", "day_counter", "Invalid type error: expected day counter enum or string, got int"),
    (lambda: rv.Swap(*SWAP[:6], "SOFR", rate_frequency=2),
     rv.RavelindTypeError, "invalid_type", "Swap", "frequency", "Invalid type error: expected frequency enum or string, got int"),
    (lambda: rv.Swap(*SWAP[:6], 5),
     rv.RavelindTypeError, "invalid_type", "Swap", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.Swap("S", 20250115, *SWAP[2:]),
     rv.RavelindTypeError, "invalid_type", "Swap", None,
     "Invalid type error: expected Date, 'YYYY-MM-DD' string or datetime.date, got int"),
    (lambda: rv.Swap("S", None, *SWAP[2:]),
     rv.RavelindTypeError, "invalid_type", "Swap", None,
     "Invalid type error: expected Date, 'YYYY-MM-DD' string or datetime.date, got NoneType"),
    (lambda: rv.Swap(*SWAP[:6], None),
     rv.RavelindTypeError, "invalid_type", "Swap", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got NoneType"),
    # The notional is converted before any date.
    (lambda: rv.Swap("S", "bad", "bad", "1e6", 0.03, "USD", "SOFR"),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "__new__() argument 'notional' must be float, not str"),
    (lambda: rv.Swap(*SWAP[:6], "SOFR", spread="x"),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "__new__() argument 'spread' must be float, not str"),
    (lambda: rv.Swap(5, *SWAP[1:]),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "__new__() argument 'identifier' must be str, not int"),
    # The note's index is converted before its currency, its currency before its structure.
    (lambda: rv.FloatingRateNote("N", "2025-01-15", "2030-01-15", 1e6, 0.0, 3, 4),
     rv.RavelindTypeError, "invalid_type", "FloatingRateNote", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.FloatingRateNote("N", "2025-01-15", "2030-01-15", 1e6, 0.0, 3, "SOFR", payment_structure=4),
     rv.RavelindTypeError, "invalid_type", "FloatingRateNote", "currency",
     "Invalid type error: expected currency enum or string, got int"),
    (lambda: rv.FloatingRateNote("N", "2025-01-15", "2030-01-15", 1e6, 0.0, "USD", "SOFR", payment_structure=4),
     rv.RavelindTypeError, "invalid_type", "FloatingRateNote", "payment_structure",
     "Invalid type error: expected payment structure enum or string, got int"),
    (lambda: rv.FloatingRateNote("N", "bad", "2030-01-15", 1e6, None, "USD", "SOFR"),
     rv.RavelindTypeError, "invalid_type", "FloatingRateNote", None, "__new__() argument 'spread' must be float, not NoneType"),
    # The deposit's currency before its index, its index before its day counter; the rate frequency at `frequency`.
    (lambda: rv.FixedRateDeposit("D", "2025-01-15", "2025-07-15", 1e6, 0.04, 3, discount_index=4),
     rv.RavelindTypeError, "invalid_type", "FixedRateDeposit", "currency",
     "Invalid type error: expected currency enum or string, got int"),
    (lambda: rv.FixedRateDeposit("D", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD", discount_index=4, day_counter=5),
     rv.RavelindTypeError, "invalid_type", "FixedRateDeposit", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.FixedRateDeposit("D", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD", rate_frequency=1),
     rv.RavelindTypeError, "invalid_type", "FixedRateDeposit", "frequency",
     "Invalid type error: expected frequency enum or string, got int"),
    (lambda: rv.FixedRateDeposit("D", "bad", "2025-07-15", 1e6, "x", "USD"),
     rv.RavelindTypeError, "invalid_type", "FixedRateDeposit", None, "__new__() argument 'rate' must be float, not str"),
    # Futures: contract size, then index, then dates.
    (lambda: rv.RateFutures("F", "bad", "bad", 96.5, 5, contract_size="x"),
     rv.RavelindTypeError, "invalid_type", "RateFutures", None, "__new__() argument 'contract_size' must be float, not str"),
    (lambda: rv.RateFutures("F", "bad", "bad", 96.5, 5),
     rv.RavelindTypeError, "invalid_type", "RateFutures", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.RateFutures("F", "2025-02-30", "bad", 96.5, "SOFR"),
     rv.RavelindValueError, "date_parsing", "RateFutures", None, None),
    (lambda: rv.FixedRateBond(*REQUIRED["FixedRateBond"], end_of_month=1),
     rv.RavelindTypeError, "invalid_type", "FixedRateBond", None, "__new__() argument 'end_of_month' must be bool, not int"),
    (lambda: rv.FixedRateBond(*REQUIRED["FixedRateBond"], day_counter="Act/360"),
     rv.RavelindValueError, "invalid_value", "FixedRateBond", None,
     "Invalid value error: invalid DayCounter 'Act/360' (expected one of: Actual360, Actual365, Thirty360, "
     "Thirty360US, ActualActual, Business252)"),
    (lambda: rv.FixedRateBond(*REQUIRED["FixedRateBond"], calendar="Atlantis"),
     rv.RavelindValueError, "invalid_value", "FixedRateBond", None, "Invalid value error: Invalid calendar: Atlantis"),
    (lambda: rv.Swap(*SWAP[:6], "EURIBOR6M"),
     rv.RavelindValueError, "parsing", "Swap", None, "Parsing error: invalid market index 'EURIBOR6M': unknown variant `EURIBOR6M`"),
    (lambda: rv.BasisSwap("B", "2025-01-15", "2030-01-15", 1e6, "USD", "SOFR", "sofr"),
     rv.RavelindValueError, "parsing", "BasisSwap", None, "Parsing error: invalid market index 'sofr'"),
    # Cross-currency swaps: both notionals before the dates, the maturity before the domestic currency,
    # the domestic currency before the foreign one, the foreign currency before the floating index, the
    # domestic index before the foreign one; every frequency at `frequency`.
    (lambda: rv.CrossCurrencySwap("X", "bad", "bad", 1e6, "x", "USD", "EUR", "SOFR", "ESTR"),
     rv.RavelindTypeError, "invalid_type", "CrossCurrencySwap", None,
     "__new__() argument 'foreign_notional' must be float, not str"),
    (lambda: rv.CrossCurrencySwap("X", "2025-01-15", "bad", 1e6, 0.9e6, 3, "EUR", "SOFR", "ESTR"),
     rv.RavelindValueError, "date_parsing", "CrossCurrencySwap", None, None),
    (lambda: rv.CrossCurrencySwap("X", "2025-01-15", "2030-01-15", 1e6, 0.9e6, "USD", 3, 4, "ESTR"),
     rv.RavelindTypeError, "invalid_type", "CrossCurrencySwap", "currency",
     "Invalid type error: expected currency enum or string, got int"),
    (lambda: rv.CrossCurrencySwap("X", "2025-01-15", "2030-01-15", 1e6, 0.9e6, "USD", "EUR", 4, "sofr"),
     rv.RavelindTypeError, "invalid_type", "CrossCurrencySwap", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.CrossCurrencySwap("X", "2025-01-15", "2030-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR", "estr"),
     rv.RavelindValueError, "parsing", "CrossCurrencySwap", None, "Parsing error: invalid market index 'estr'"),
    (lambda: rv.CrossCurrencySwap(*REQUIRED["CrossCurrencySwap"], foreign_leg_frequency=4),
     rv.RavelindTypeError, "invalid_type", "CrossCurrencySwap", "frequency",
     "Invalid type error: expected frequency enum or string, got int"),
    (lambda: rv.FixFloatCrossCurrencySwap("X", "bad", "bad", "1e6", 0.9e6, 0.03, "USD", "EUR", "ESTR"),
     rv.RavelindTypeError, "invalid_type", "FixFloatCrossCurrencySwap", None,
     "__new__() argument 'domestic_notional' must be float, not str"),
    (lambda: rv.FixFloatCrossCurrencySwap("X", "2025-01-15", "bad", 1e6, 0.9e6, 0.03, 3, "EUR", "ESTR"),
     rv.RavelindValueError, "date_parsing", "FixFloatCrossCurrencySwap", None, None),
    (lambda: rv.FixFloatCrossCurrencySwap("X", "2025-01-15", "2030-01-15", 1e6, 0.9e6, 0.03, "USD", 3, 4),
     rv.RavelindTypeError, "invalid_type", "FixFloatCrossCurrencySwap", "currency",
     "Invalid type error: expected currency enum or string, got int"),
    (lambda: rv.FixFloatCrossCurrencySwap("X", "2025-01-15", "2030-01-15", 1e6, 0.9e6, 0.03, "USD", "EUR", 4,
                                          day_counter=5),
     rv.RavelindTypeError, "invalid_type", "FixFloatCrossCurrencySwap", "market_index",
     "Invalid type error: expected MarketIndex, string, or native tagged dict, got int"),
    (lambda: rv.FixFloatCrossCurrencySwap(*REQUIRED["FixFloatCrossCurrencySwap"], foreign_leg_frequency=4),
     rv.RavelindTypeError, "invalid_type", "FixFloatCrossCurrencySwap", "frequency",
     "Invalid type error: expected frequency enum or string, got int"),
    (lambda: rv.FixFloatCrossCurrencySwap(*REQUIRED["FixFloatCrossCurrencySwap"], spread="x"),
     rv.RavelindTypeError, "invalid_type", "FixFloatCrossCurrencySwap", None,
     "__new__() argument 'spread' must be float, not str"),
    (lambda: rv.Swap.from_dict([]),
     rv.RavelindTypeError, "invalid_type", "Swap.from_dict", None, "Invalid type error: expected dict, got list"),
    (lambda: rv.RateFutures.from_dict({"identifier": "F"}),
     rv.RavelindTypeError, "invalid_type", "RateFutures.from_dict", None, "__new__() missing required argument 'start_date' (pos 2)"),
    (lambda: rv.Swap(*SWAP[:3]),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "__new__() missing required argument 'notional' (pos 4)"),
    (lambda: rv.Swap(*SWAP, spread=None, coupon=1),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "'coupon' is an invalid keyword argument for __new__()"),
    (lambda: rv.Swap(*SWAP, None, None, None, None, None, None, None),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "__new__() takes at most 13 arguments (14 given)"),
    (lambda: rv.Swap(*SWAP, identifier="S"),
     rv.RavelindTypeError, "invalid_type", "Swap", None, "argument for __new__() given by name ('identifier') and position (1)"),
]


@pytest.mark.parametrize("call, cls, code, operation, path, message", ERRORS)
def test_construction_errors(call, cls, code, operation, path, message):
    with pytest.raises(cls) as caught:
        call()
    error = caught.value
    assert (error.code, error.operation, error.path) == (code, operation, path)
    if message is not None:
        assert error.message.startswith(message)


@pytest.mark.parametrize("argument, index", [("identifier", 0), ("notional", 3), ("fixed_rate", 4)])
def test_a_text_or_number_argument_of_the_wrong_type_carries_a_note(argument, index):
    values = list(SWAP)
    values[index] = object()
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Swap(*values)
    assert type(caught.value.__cause__) is TypeError
    assert caught.value.__cause__.__notes__ == [f"while processing '{argument}'"]


def test_a_dict_with_an_unknown_key_fails_as_an_unexpected_keyword():
    d = make("Swap").to_dict()
    d["coupon"] = 1
    with pytest.raises(rv.RavelindTypeError, match="'coupon' is an invalid keyword argument"):
        rv.Swap.from_dict(d)


# ---------------------------------------------------------------- threads

def run_in_thread(function):
    outcome = {}

    def body():
        try:
            outcome["value"] = function()
        except BaseException as error:  # noqa: BLE001 - the outcome is the test's subject
            outcome["error"] = error

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    return outcome


USES = [
    # A date or index property: the second parameter of every class.
    (lambda p: getattr(p, list(inspect.signature(type(p)).parameters)[1]), None),
    (lambda p: p.identifier, None),
    (lambda p: p.to_dict(), None),
    (lambda p: p.keys(), None),
    (lambda p: p["identifier"], None),
    (lambda p: repr(p), None),
    # The base's initialiser checks the base's binding.
    (lambda p: rv.Instrument.__init__(p, "X"), "Instrument"),
]


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("use, owner", USES)
def test_a_product_refuses_use_from_another_thread(name, use, owner):
    product = make(name)
    error = run_in_thread(lambda: use(product))["error"]
    assert isinstance(error, RuntimeError)
    assert str(error).endswith(f"{owner or name} is unsendable, but sent to another thread")
    use(product)


def test_products_made_on_another_thread_belong_to_it():
    outcome = run_in_thread(lambda: make("Swap"))
    with pytest.raises(RuntimeError, match="^Swap is unsendable, but sent to another thread$"):
        outcome["value"].notional
    # Building a new product from its terms is fine on any thread.
    assert "value" in run_in_thread(lambda: rv.Swap.from_dict(make("Swap").to_dict()).notional)


def test_index_names_are_exact_and_enumeration_names_are_not():
    swap = rv.Swap("S", "2025-01-15", "2030-01-15", 1e6, 0.03, "EUR", "EURIBOR6m")
    assert swap.market_index == rv.MarketIndex.EURIBOR6m and swap.to_dict()["market_index"] == "EURIBOR6m"
    note = rv.FloatingRateNote("N", "2025-01-15", "2030-01-15", 1e6, 0.0, "usd", "SOFR",
                               payment_structure="equalredemptions")
    assert note.payment_structure is rv.PaymentStructure.EqualRedemptions and note.currency is rv.Currency.USD
    assert note.to_dict()["payment_structure"] == "EqualRedemptions"


def test_a_tagged_index_dict_is_read_and_written_back():
    futures = rv.RateFutures("F", "2025-03-19", "2025-06-18", 96.5, {"Equity": "ACME"})
    assert futures.market_index == rv.MarketIndex.equity("ACME")
    assert rv.RateFutures.from_dict(futures.to_dict()).market_index == futures.market_index


def test_a_product_in_a_reference_cycle_is_collected():
    import gc
    import weakref

    class Held(rv.Swap):
        pass

    product = Held(*REQUIRED["Swap"])
    product.me = product
    ref = weakref.ref(product)
    del product
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("cls", ["Swap", "BasisSwap", "FloatingRateNote", "FixedRateDeposit", "FixedRateBond",
                                 "CrossCurrencySwap", "FixFloatCrossCurrencySwap"])
@pytest.mark.parametrize("notional", [math.nan, math.inf, -math.inf])
def test_a_non_finite_notional_is_refused_not_priced(sofr, cls, notional):
    terms = list(REQUIRED[cls])
    terms[3] = notional
    trade = sofr.trade(getattr(rv, cls)(*terms))
    with sofr.context() as context:
        for requests in (None, ["Value", "Sensitivities", "FairRate"]):
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(trade, requests)
            assert caught.value.message == "Invalid value error: Notional must be finite"
