"""build_using: tenors counted against a pricing context (reference date 2024-01-02)
for every product kind, over stand-ins of the kinds; then the named makers: their
classes, and each end to end against the market its product needs."""

import pytest

import ravelind as rv
from conftest import SOFR_QUOTES, SofrMarket, stand_in

MI = rv.MakeInstrument
REFERENCE = "2024-01-02"  # a Tuesday


def kind(name, *parameters):
    return stand_in(name, parameters)


Widget = kind("Widget")
Swap = kind("Swap")
Swaption = kind("EuropeanSwaption")
CapFloor = kind("CapFloor")
Caplet = kind("CapletFloorlet")
FxForward = kind("FxForward")
EquityForward = kind("EquityForward")
FxOption = kind("FxOption")
RateFutures = kind("RateFutures")
Bond = kind("FixedRateBond")
Stepped = kind("SteppedCouponBond")
Loan = kind("Loan")
Scripted = kind("ScriptedProduct")
TradeLike = kind("Trade")
WithReference = kind("Widget", "reference_date")


@pytest.fixture(scope="module")
def context():
    return SofrMarket(rv).context()


# (product class, parameters, what the constructor receives: the resolved keys, or the exact
# dict when "exact" is given).
CASES = [
    # Swaps take the index's calendar and ModifiedFollowing.
    ("swap spot", Swap, {"start_tenor": "2D", "tenor": "5Y", "market_index": "SOFR"},
     {"start_date": "2024-01-04", "maturity_date": "2029-01-04", "market_index": "SOFR"}),
    ("swap calendar None", Swap, {"start_tenor": "2D", "tenor": "5Y", "market_index": "SOFR", "calendar": None},
     {"start_date": "2024-01-04", "maturity_date": "2029-01-04"}),
    # 2024-06-30 is a Sunday at a month end: modified following goes back to Friday.
    ("swap month end", Swap, {"start_date": "2024-05-31", "tenor": "1M", "market_index": "SOFR"},
     {"start_date": "2024-05-31", "maturity_date": "2024-06-28"}),
    ("swap own convention", Swap, {"start_date": "2024-05-31", "tenor": "1M", "market_index": "SOFR",
                                   "business_day_convention": "Following"},
     {"maturity_date": "2024-07-01"}),
    # The swap calendar knows 2024-01-15 (Martin Luther King day); the null calendar does not.
    ("swap index holiday", Swap, {"start_date": "2024-01-11", "tenor": "2D", "market_index": "SOFR"},
     {"maturity_date": "2024-01-16"}),
    ("swap given calendar", Swap, {"start_date": "2024-01-11", "tenor": "2D", "calendar": "WeekendsOnly"},
     {"maturity_date": "2024-01-15"}),
    ("swaption", Swaption, {"expiry_tenor": "1Y", "tenor": "5Y", "market_index": "EURIBOR6m"},
     {"expiry_date": "2025-01-02", "maturity_date": "2030-01-02"}),
    # Caps and floors are modified following on the null calendar unless given one.
    ("cap", CapFloor, {"start_date": "2024-05-31", "tenor": "1M"}, {"maturity_date": "2024-06-30"}),
    ("cap on a calendar", CapFloor, {"start_date": "2024-05-31", "tenor": "1M", "calendar": "WeekendsOnly"},
     {"maturity_date": "2024-06-28"}),
    # Every other kind: the null calendar (no weekends), unadjusted.
    ("widget weekend", Widget, {"start_date": "2024-05-31", "tenor": "1M"}, {"maturity_date": "2024-06-30"}),
    ("widget on a calendar", Widget, {"start_date": "2024-05-31", "tenor": "1M", "calendar": "WeekendsOnly"},
     {"maturity_date": "2024-06-30"}),
    ("widget days", Widget, {"start_tenor": "5D", "tenor": "1W"},
     {"start_date": "2024-01-07", "maturity_date": "2024-01-14"}),
    ("fx forward", FxForward, {"delivery_tenor": "1Y"}, {"exact": {"delivery_date": "2025-01-02"}}),
    ("fx forward fixing", FxForward, {"delivery_tenor": "1Y", "fixing_tenor": "11M"},
     {"exact": {"delivery_date": "2025-01-02", "fixing_date": "2024-12-02"}}),
    ("equity forward", EquityForward, {"delivery_date": rv.Date(2024, 6, 30)},
     {"exact": {"delivery_date": "2024-06-30"}}),
    ("fx option", FxOption, {"expiry_tenor": "3M"}, {"exact": {"expiry_date": "2024-04-02"}}),
    ("futures", RateFutures, {"start_tenor": "3M", "tenor": "3M"},
     {"start_date": "2024-04-02", "end_date": "2024-07-02"}),
    ("caplet defaults", Caplet, {"start_tenor": "1M", "tenor": "3M"},
     {"exact": {"start_accrual_date": "2024-02-02", "end_accrual_date": "2024-05-02",
                "fixing_date": "2024-02-02", "payment_date": "2024-05-02"}}),
    ("caplet own tenors", Caplet, {"start_tenor": "1M", "tenor": "3M", "fixing_tenor": "-2D", "payment_tenor": "2D"},
     {"fixing_date": "2024-01-31", "payment_date": "2024-05-04"}),
    ("bond first coupon", Bond, {"start_date": "2024-01-15", "tenor": "3Y", "first_coupon_tenor": "6M"},
     {"exact": {"start_date": "2024-01-15", "maturity_date": "2027-01-15", "first_coupon_date": "2024-07-15"}}),
    ("bond without first coupon", Bond, {"start_date": "2024-01-15", "tenor": "3Y"},
     {"exact": {"start_date": "2024-01-15", "maturity_date": "2027-01-15"}}),
    ("stepped next to last", Stepped, {"start_date": "2024-01-15", "tenor": "3Y", "next_to_last_coupon_tenor": "-6M"},
     {"next_to_last_coupon_date": "2026-07-15"}),
    ("trade", TradeLike, {"trade_tenor": "1M", "side": "PayShort"},
     {"exact": {"trade_date": "2024-02-02", "side": "PayShort"}}),
    # The maker's reference date replaces the context's and reaches only a constructor naming it.
    ("own reference date", Widget, {"reference_date": "2024-03-15", "start_tenor": "0D", "tenor": "1Y"},
     {"exact": {"start_date": "2024-03-15", "maturity_date": "2025-03-15"}}),
    ("reference date named", WithReference, {"reference_date": rv.Date(2024, 3, 15), "start_tenor": "1D",
                                             "maturity_date": "2025-01-01"},
     {"exact": {"reference_date": rv.Date(2024, 3, 15), "start_date": "2024-03-16", "maturity_date": "2025-01-01"}}),
    # Dates given as dates pass unadjusted, as text.
    ("dates as dates", Swap, {"start_date": rv.Date(2024, 6, 30), "maturity_date": rv.Date(2029, 6, 30),
                              "market_index": "SOFR"},
     {"start_date": "2024-06-30", "maturity_date": "2029-06-30"}),
    ("end of month", Widget, {"start_date": "2024-02-29", "tenor": "1M", "end_of_month": True},
     {"exact": {"start_date": "2024-02-29", "maturity_date": "2024-03-31"}}),
    ("not end of month", Widget, {"start_date": "2024-02-29", "tenor": "1M", "end_of_month": False},
     {"maturity_date": "2024-03-29"}),
    ("calls", Bond, {"start_date": "2024-01-02", "tenor": "10Y", "call_schedule_tenors": [("5Y", 100.0),
                                                                                          ("6Y", "7Y", 99.0)]},
     {"call_schedule": [("2029-01-02", "2029-01-02", 100.0), ("2030-01-02", "2031-01-02", 99.0)]}),
    ("prepayment", Loan, {"start_date": "2024-01-15", "tenor": "5Y", "prepayment_tenors": [("1Y", 0.02),
                                                                                           ("2Y", 0.04)]},
     {"prepayment": {"CprCurve": [["2025-01-15", 0.02], ["2026-01-15", 0.04]]}}),
    ("events", Scripted, {"event_tenors": [("1Y", "coupon"), ("6M", "fix")], "reference_date": "2024-01-02",
                          "script": "x"},
     {"exact": {"script": "x", "events": [{"date": "2025-01-02", "code": "coupon"},
                                          {"date": "2024-07-02", "code": "fix"}]}}),
]


def check(received, expected, context):
    exact = expected.get("exact")
    if exact is not None:
        assert received == exact
        return
    for key, value in expected.items():
        if key == "call_schedule":
            entries = received[key]
            assert all(type(e) is rv.CallScheduleEntry for e in entries)
            assert [(str(e.start_date), str(e.end_date), e.strike) for e in entries] == value
        else:
            assert received[key] == value, key
    for tenor in ("start_tenor", "tenor", "expiry_tenor", "call_schedule_tenors", "prepayment_tenors"):
        assert tenor not in received


@pytest.mark.parametrize("name, product, parameters, expected", CASES, ids=[c[0] for c in CASES])
def test_build_using(context, name, product, parameters, expected):
    maker = MI(product, parameters)
    before = maker.to_dict()
    with context:
        built = maker.build_using(context)
    check(built.received, expected, context)
    assert maker.to_dict() == before


def test_a_loan_receives_the_context():
    maker = MI(Loan, {"start_date": "2024-01-15", "tenor": "5Y", "coupons": [{"Floating": {"index": "SOFR"}}]})
    with rv.PricingContext(quotes=rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": []}),
                           curves=[]) as context:
        received = maker.build_using(context).received
    assert received["context"] is context and received["maturity_date"] == "2029-01-15"


def test_an_initialized_context_resolves_too(sofr):
    context = sofr.context()
    context.initialize()
    assert MI(Widget, {"start_tenor": "1D", "tenor": "1D"}).build_using(context).received == {
        "start_date": "2024-01-03", "maturity_date": "2024-01-04"}


def test_two_contexts_give_two_sets_of_dates(sofr):
    maker = rv.MakeInstrument(Widget, {"start_tenor": "2D", "tenor": "1Y"})
    first = sofr.context()
    second = sofr.context(quotes=sofr.quotes(reference_date="2024-03-01"))
    with first, second:
        a = maker.build_using(first).received
        b = maker.build_using(second).received
    assert a == {"start_date": "2024-01-04", "maturity_date": "2025-01-04"}
    assert b == {"start_date": "2024-03-03", "maturity_date": "2025-03-03"}


ERRORS = [
    ("no index", Swap, {"start_tenor": "2D", "tenor": "5Y"}, rv.RavelindValueError, "invalid_value",
     "market_index is required"),
    ("index None", Swap, {"start_tenor": "2D", "market_index": None}, rv.RavelindTypeError, "invalid_type",
     "expected MarketIndex, string, or native tagged dict, got NoneType"),
    ("equity index", Swaption, {"expiry_tenor": "1Y", "market_index": rv.MarketIndex.equity("ACME")},
     rv.RavelindValueError, "invalid_value", "Invalid value error: Index is not rate index"),
    ("required date missing", Widget, {"start_tenor": "2D"}, rv.RavelindValueError, "missing_value",
     "Value not set error: maturity_date"),
    ("first date missing", Widget, {}, rv.RavelindValueError, "missing_value", "Value not set error: start_date"),
    ("calendar unreadable", Widget, {"calendar": "Atlantis", "start_tenor": "1D"}, rv.RavelindValueError,
     "invalid_value", "Atlantis"),
    ("calendar of a wrong type", Widget, {"calendar": 5}, rv.RavelindTypeError, "invalid_type",
     "'int' object cannot be converted to 'str'"),
    ("convention unreadable", Widget, {"business_day_convention": "Sideways"}, rv.RavelindValueError,
     "invalid_value", "invalid BusinessDayConvention 'Sideways'"),
    ("end of month not a bool", Widget, {"end_of_month": 1}, rv.RavelindTypeError, "invalid_type",
     "argument 'end_of_month' must be bool, not int"),
    ("reference date unreadable", Widget, {"reference_date": "tomorrow"}, rv.RavelindValueError, "date_parsing",
     "Date parsing error"),
    ("tenor out of range", Widget, {"start_tenor": "2147483647Y", "tenor": "1Y"}, rv.RavelindValueError,
     "invalid_value", "Invalid value error: Date advancement is outside the supported date range"),
    ("call item of one value", Bond, {"start_date": REFERENCE, "tenor": "10Y", "call_schedule_tenors": [("5Y",)]},
     rv.RavelindValueError, "invalid_value", "call entries require (tenor, strike) or (start_tenor, end_tenor, strike)"),
    ("call item of four values", Bond, {"start_date": REFERENCE, "tenor": "10Y",
                                        "call_schedule_tenors": [("5Y", "6Y", "7Y", 100.0)]},
     rv.RavelindValueError, "invalid_value", "call entries require"),
    ("call item as text", Bond, {"start_date": REFERENCE, "tenor": "10Y", "call_schedule_tenors": ["5Y"]},
     rv.RavelindTypeError, "invalid_type", "Can't extract `str` to `Vec`"),
    ("call window backwards", Bond, {"start_date": REFERENCE, "tenor": "10Y",
                                     "call_schedule_tenors": [("7Y", "6Y", 99.0)]},
     rv.RavelindValueError, "invalid_value", "Bond call window end date must not precede its start date"),
    ("call strike zero", Bond, {"start_date": REFERENCE, "tenor": "10Y", "call_schedule_tenors": [["5Y", 0.0]]},
     rv.RavelindValueError, "invalid_value", "Bond call strike must be finite and positive, got 0"),
    ("calls without start", Swaption, {"expiry_tenor": "1Y", "tenor": "5Y", "market_index": "SOFR",
                                       "call_schedule_tenors": [("5Y", 100.0)]},
     rv.RavelindValueError, "invalid_value", "missing date anchor start_date"),
    ("prepayment without start", FxOption, {"expiry_tenor": "1Y", "prepayment_tenors": [("1Y", 0.02)]},
     rv.RavelindValueError, "invalid_value", "missing date anchor start_date"),
    ("prepayment item as list", Loan, {"start_date": REFERENCE, "tenor": "5Y", "prepayment_tenors": [["1Y", 0.02]]},
     rv.RavelindTypeError, "invalid_type", "'list' object cannot be converted to 'tuple'"),
    ("prepayment item of three", Loan, {"start_date": REFERENCE, "tenor": "5Y",
                                        "prepayment_tenors": [("1Y", 0.02, 1)]},
     rv.RavelindValueError, "invalid_value", "expected a tuple of 2 values, got 3"),
    ("event item as list", Scripted, {"event_tenors": [["1Y", "code"]]}, rv.RavelindTypeError, "invalid_type",
     "'list' object cannot be converted to 'tuple'"),
    ("event code not text", Scripted, {"event_tenors": [("1Y", 5)]}, rv.RavelindTypeError, "invalid_type",
     "must be str"),
]


@pytest.mark.parametrize("name, product, parameters, error, code, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_build_using_errors(context, name, product, parameters, error, code, message):
    maker = MI(product, parameters)
    with context:
        with pytest.raises(error) as caught:
            maker.build_using(context)
    assert caught.value.code == code
    assert message in caught.value.message
    assert caught.value.operation == "MakeInstrument.build_using"


def test_the_context_must_be_a_pricing_context_ready_for_pricing(sofr):
    maker = MI(Widget, {"start_tenor": "1D", "tenor": "1D"})
    with pytest.raises(rv.RavelindTypeError, match="argument 'context' must be PricingContext, not int"):
        maker.build_using(5)
    with pytest.raises(rv.RavelindStateError) as caught:
        maker.build_using(sofr.context())
    assert caught.value.message == ("Evaluation error: PricingContext is not initialized; use it inside a `with` "
                                    "block or call initialize() first")


def test_a_scripted_product_from_dict_refusal_reaches_the_caller(context):
    class Strict:
        @classmethod
        def from_dict(cls, record):
            raise ValueError(f"unknown keys {sorted(record)}")

    Strict.__name__ = "ScriptedProduct"
    with context, pytest.raises(rv.RavelindValueError, match=r"unknown keys \['calendar'\]"):
        MI(Strict, {"calendar": "TARGET", "reference_date": REFERENCE}).build_using(context)


# ---------------------------------------------------------------- the named makers end to end

SWAP = rv.Swap("S5", "2024-01-04", "2029-01-04", 1e6, 0.04, "USD", "SOFR")
CDS_QUOTES = [("Cds_ACME_USD_1Y", 0.007), ("Cds_ACME_USD_3Y", 0.01), ("Cds_ACME_USD_5Y", 0.0125)]


class ExtendedMarket(SofrMarket):
    """The SOFR market with further quotes."""

    def with_quotes(self, extra, kwargs):
        rows = [{"identifier": i, "mid": m} for i, m in SOFR_QUOTES + extra]
        kwargs.setdefault("quotes", self.rv.QuoteStore.from_dict({"reference_date": self.reference_date,
                                                                  "quotes": rows}))
        return kwargs


class CreditMarket(ExtendedMarket):
    """The SOFR market with ACME's credit curve stripped from its CDS spreads."""

    def context(self, **kwargs):
        credit = self.rv.CreditCurveConfiguration.from_dict(
            {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
             "quotes": [i for i, _ in CDS_QUOTES]})
        kwargs.setdefault("credit_curves", [credit])
        return super().context(**self.with_quotes(CDS_QUOTES, kwargs))


# No quote identifier reads as an equity index: ACME's own curve is SOFR's times a quoted spread.
ACME = rv.MarketIndex.equity("ACME")


class CrossAssetMarket(ExtendedMarket):
    """The SOFR market with EUR collateralised in USD, a EUR/USD spot, ACME's curve and spot
    fixing, and flat Black volatilities of EUR/USD, ACME and SOFR caplets."""

    QUOTES = ([("DiscountFactor_EUR_Collateral(EUR/USD)_1Y", 0.985), ("DiscountFactor_EUR_Collateral(EUR/USD)_2Y", 0.97),
               ("DiscountFactor_USD_ACMESPREAD_1Y", 0.995)]
              + [(f"FxCall_EURUSD_{e}_Absolute_{k}", 0.1) for e in ("1M", "2Y") for k in ("1.0", "1.2")]
              + [(f"EquityCall_USD_ACME_{e}_Absolute_{k}", 0.25) for e in ("1M", "2Y") for k in ("80", "120")]
              + [(f"CapletFloorlet_USD_SOFR_3M_{e}_Absolute_{k}_Straddle_Black", 0.3)
                 for e in ("1D", "2Y") for k in ("0.02", "0.08")])

    def context(self, **kwargs):
        rv = self.rv
        ids = [i for i, _ in self.QUOTES]
        fixings = rv.FixingStore.from_dict({"values": {}})
        fixings.add(ACME, self.reference_date, 100.0)
        kwargs.setdefault("curves", [
            self.curve(),
            rv.CurveConfiguration(rv.MarketIndex.collateral("EUR", "USD"), quotes=[i for i in ids if "EUR_" in i]),
            rv.CurveConfiguration(rv.MarketIndex.other("ACMESPREAD"), quotes=[i for i in ids if "SPREAD" in i]),
            rv.CurveConfiguration.from_dict({"market_index": {"Equity": "ACME"}, "base_index": "SOFR",
                                             "spread_index": {"Other": "ACMESPREAD"}})])
        kwargs.setdefault("volatility_surfaces", [
            rv.VolatilitySurfaceConfiguration.from_dict({"market_index": index, "quotes": [i for i in ids if
                                                                                              i.startswith(kind)]})
            for index, kind in (({"FxPair": {"base": "EUR", "quote": "USD"}}, "FxCall"),
                                ({"Equity": "ACME"}, "EquityCall"), ("SOFR", "CapletFloorlet"))])
        kwargs.setdefault("fx", rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}]))
        kwargs.setdefault("fixings", fixings)
        return super().context(**self.with_quotes(self.QUOTES, kwargs))


class CrossCurrencyMarket(ExtendedMarket):
    """The SOFR market with ESTR, EUR collateralised in USD and a EUR/USD spot."""

    COLLATERAL = [("DiscountFactor_EUR_Collateral(EUR/USD)_1Y", 0.985), ("DiscountFactor_EUR_Collateral(EUR/USD)_2Y", 0.97)]
    ESTR = [("DiscountFactor_EUR_ESTR_1Y", 0.98), ("DiscountFactor_EUR_ESTR_2Y", 0.962)]

    def context(self, **kwargs):
        rv = self.rv
        kwargs.setdefault("curves", [
            self.curve(),
            rv.CurveConfiguration(rv.MarketIndex.collateral("EUR", "USD"), quotes=[i for i, _ in self.COLLATERAL]),
            rv.CurveConfiguration("ESTR", quotes=[i for i, _ in self.ESTR])])
        kwargs.setdefault("fx", rv.FxStore.from_dict([{"base": "EUR", "quote": "USD", "rate": 1.1}]))
        return super().context(**self.with_quotes(self.COLLATERAL + self.ESTR, kwargs))


XCCY = {"identifier": "X1", "domestic_notional": 0.9e6, "foreign_notional": 1e6, "domestic_currency": "EUR",
        "foreign_currency": "USD", "domestic_market_index": "ESTR", "foreign_market_index": "SOFR",
        "domestic_spread": 0.001}


def hull_white_configuration(instrument_type, pricer):
    return rv.PricerConfiguration.from_dict({
        "instrument_type": instrument_type, "pricer": pricer,
        "models": [{"market_index": "SOFR",
                    "model": {"HullWhite": {"alpha": 0.05, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}]})


class HullWhiteMarket(SofrMarket):
    """The SOFR market with a Hull-White model of SOFR for swaptions and stepped-coupon bonds."""

    def context(self, **kwargs):
        kwargs.setdefault("pricer_configurations", [
            hull_white_configuration("EuropeanSwaption", "HullWhiteClosedForm"),
            hull_white_configuration("SteppedCouponBond", {"TreeBased": {"time_grid": {"steps_per_year": 12}}})])
        return super().context(**kwargs)


# One row per named maker: the maker, its parameters other than tenors, its tenors as (date
# field, tenor field, tenor, expected date at 2024-01-02), its product class and the market
# its product is valued in. A maker joins the module with its row here.
END_TO_END = [
    ("MakeSwap", {"identifier": "S5", "notional": 1e6, "fixed_rate": 0.04, "currency": "USD", "market_index": "SOFR"},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "5Y", "2029-01-04")], rv.Swap,
     SofrMarket),
    # The null calendar: 2025-01-04 is a Saturday and stays.
    ("MakeFloatFloatCrossCurrencySwap", XCCY,
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "1Y", "2025-01-04")],
     rv.CrossCurrencySwap, CrossCurrencyMarket),
    ("MakeCrossCurrencySwap", {**XCCY, "domestic_leg_frequency": "Quarterly", "start_date": "2024-01-04"},
     [("maturity_date", "tenor", "18M", "2025-07-04")], rv.CrossCurrencySwap, CrossCurrencyMarket),
    # The null calendar: 2026-01-04 is a Sunday and stays.
    ("MakeBasisSwap", {"identifier": "BS", "notional": 1e6, "currency": "USD", "pay_market_index": "SOFR",
                       "receive_market_index": "SOFR", "pay_spread": 0.001},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "2Y", "2026-01-04")],
     rv.BasisSwap, SofrMarket),
    ("MakeFixFloatCrossCurrencySwap", {"identifier": "X2", "domestic_notional": 0.9e6, "foreign_notional": 1e6,
                                       "fixed_rate": 0.02, "domestic_currency": "EUR", "foreign_currency": "USD",
                                       "floating_index": "SOFR"},
     [("start_date", "start_tenor", "1W", "2024-01-09"), ("maturity_date", "tenor", "2Y", "2026-01-09")],
     rv.FixFloatCrossCurrencySwap, CrossCurrencyMarket),
    ("MakeFixedRateBond", {"identifier": "B3", "notional": 100.0, "rate": 0.05, "currency": "USD"},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "3Y", "2027-01-04"),
      ("first_coupon_date", "first_coupon_tenor", "6M", "2024-07-04")], rv.FixedRateBond, SofrMarket),
    ("MakeSteppedCouponBond", {"identifier": "SC", "notional": 100.0, "currency": "USD",
                               "coupons": [rv.FixedRateCoupon(0.05)], "notional_percentages": [1.0, 0.5],
                               "call_schedule": [rv.CallScheduleEntry("2026-01-04", 100.0)]},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "3Y", "2027-01-04"),
      ("next_to_last_coupon_date", "next_to_last_coupon_tenor", "-6M", "2026-07-04")],
     rv.SteppedCouponBond, HullWhiteMarket),
    ("MakeFloatingRateNote", {"identifier": "N2", "notional": 1e6, "spread": 0.001, "currency": "USD",
                              "forward_index": "SOFR", "start_date": "2024-01-04"},
     [("maturity_date", "tenor", "2Y", "2026-01-04")], rv.FloatingRateNote, SofrMarket),
    ("MakeFixedRateDeposit", {"identifier": "D6", "notional": 1e6, "rate": 0.05, "currency": "USD"},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "6M", "2024-07-04")],
     rv.FixedRateDeposit, SofrMarket),
    ("MakeLoan", {"identifier": "L5", "notional": 1e6, "currency": "USD",
                  "coupons": [rv.FixedRateCoupon(0.05)], "repayment": "French"},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "5Y", "2029-01-04")],
     rv.Loan, SofrMarket),
    # A non-deliverable forward: its fixing tenor counts from the reference date too.
    ("MakeFxForward", {"identifier": "FX1", "base_currency": "EUR", "quote_currency": "USD", "forward_price": 1.1,
                       "settlement_currency": "USD"},
     [("delivery_date", "delivery_tenor", "1Y", "2025-01-02"), ("fixing_date", "fixing_tenor", "11M", "2024-12-02")],
     rv.FxForward, CrossAssetMarket),
    ("MakeFxEuropeanOption", {"identifier": "FO1", "strike": 1.1, "option_type": "Call", "base_currency": "EUR",
                              "quote_currency": "USD"},
     [("expiry_date", "expiry_tenor", "6M", "2024-07-02")], rv.FxOption, CrossAssetMarket),
    ("MakeFxOption", {"identifier": "FO2", "strike": 1.05, "option_type": "Put", "base_currency": "EUR",
                      "quote_currency": "USD"},
     [("expiry_date", "expiry_tenor", "1Y", "2025-01-02")], rv.FxOption, CrossAssetMarket),
    ("MakeEquityEuropeanOption", {"identifier": "EO1", "market_index": ACME, "strike": 100.0, "option_type": "Call"},
     [("expiry_date", "expiry_tenor", "6M", "2024-07-02")], rv.EquityOption, CrossAssetMarket),
    ("MakeEquityOption", {"identifier": "EO2", "market_index": ACME, "strike": 95.0, "option_type": "Put",
                          "currency": "EUR"},
     [("expiry_date", "expiry_tenor", "3M", "2024-04-02")], rv.EquityOption, CrossAssetMarket),
    # The null calendar, though the discount index is SOFR's: 2024-01-06 and 2029-01-06 are
    # Saturdays and stay.
    ("MakeCreditDefaultSwap", {"identifier": "C5", "spread": 0.01, "currency": "USD",
                               "credit_index": {"Credit": "ACME"}, "discount_index": "SOFR"},
     [("start_date", "start_tenor", "4D", "2024-01-06"), ("maturity_date", "tenor", "5Y", "2029-01-06")],
     rv.CreditDefaultSwap, CreditMarket),
    # Modified following on the null calendar: 2025-01-04 is a Saturday and stays.
    ("MakeCapFloor", {"identifier": "CAP", "strike": 0.05, "notional": 1e6, "currency": "USD",
                      "market_index": "SOFR", "cap_floor_type": "Cap"},
     [("start_date", "start_tenor", "2D", "2024-01-04"), ("maturity_date", "tenor", "1Y", "2025-01-04")],
     rv.CapFloor, CrossAssetMarket),
    ("MakeCapletFloorlet", {"identifier": "CL", "strike": 0.05, "currency": "USD", "market_index": "SOFR",
                            "payoff_type": "Floorlet"},
     [("start_accrual_date", "start_tenor", "1M", "2024-02-02"), ("end_accrual_date", "tenor", "3M", "2024-05-02"),
      ("fixing_date", "fixing_tenor", "-2D", "2024-01-31"), ("payment_date", "payment_tenor", "2D", "2024-05-04")],
     rv.CapletFloorlet, CrossAssetMarket),
    ("MakeRateFutures", {"identifier": "FUT", "futures_price": 95.0, "market_index": "SOFR"},
     [("start_date", "start_tenor", "3M", "2024-04-02"), ("end_date", "tenor", "3M", "2024-07-02")], rv.RateFutures,
     SofrMarket),
    # The index's calendar, modified following.
    ("MakeSwaption", {"identifier": "SW1", "strike": 0.04, "notional": 1e6, "currency": "USD", "market_index": "SOFR"},
     [("expiry_date", "expiry_tenor", "1Y", "2025-01-02"), ("maturity_date", "tenor", "5Y", "2030-01-02")],
     rv.EuropeanSwaption, HullWhiteMarket),
    ("MakeEuropeanSwaption", {"identifier": "SW2", "strike": 0.04, "notional": 1e6, "currency": "USD",
                              "market_index": "SOFR", "swaption_type": "Receiver"},
     [("expiry_date", "expiry_tenor", "6M", "2024-07-02"), ("maturity_date", "tenor", "2Y", "2026-07-02")],
     rv.EuropeanSwaption, HullWhiteMarket),
    ("MakeEquityForward", {"identifier": "EF", "market_index": ACME, "strike": 95.0, "currency": "USD"},
     [("delivery_date", "delivery_tenor", "6M", "2024-07-02")], rv.EquityForward, CrossAssetMarket),
    ("MakeTrade", {"instrument": SWAP, "side": "PayShort"}, [("trade_date", "trade_tenor", "1M", "2024-02-02")],
     rv.Trade, SofrMarket),
]
IDS = [row[0] for row in END_TO_END]
# Every named maker in table order: the scripted product's has no date fields (its event
# tenors are tested with the class, in test_scripted_product.py).
MAKERS = IDS[:-1] + ["MakeScriptedProduct"] + IDS[-1:]


@pytest.mark.parametrize("name, parameters, tenors, product, market", END_TO_END, ids=IDS)
def test_named_maker_classes(name, parameters, tenors, product, market):
    cls = getattr(rv, name)
    assert issubclass(cls, MI) and cls is not MI
    assert cls.__module__ == "ravelind" and cls.__name__ == name
    assert cls._ravelind_constructor is True
    assert cls.__doc__ == (f"Reusable maker for {product.__name__}; check is_resolved(), then call build() or "
                           "build_using(context).")
    assert name not in rv.__all__
    maker = cls(note=1)
    assert type(maker) is cls and maker.to_dict() == {"note": 1}
    assert repr(maker).startswith(f"{name}(")


def test_the_maker_script_makes_the_named_makers_in_order():
    assert callable(rv._instrument_maker) and callable(rv._initialize_makers)
    made = rv._initialize_makers(vars(rv))
    assert list(made) == MAKERS
    assert made["MakeSwap"] is not rv.MakeSwap and issubclass(made["MakeSwap"], MI)


def priced(market, product):
    """The position valued: a trade as it is, a product in a trade on the reference date."""
    if isinstance(product, rv.Trade):
        return product
    anchor = (rv.BondPricingAnchor.z_spread(0.001) if isinstance(product, rv.FixedRateBond)
              else rv.BondPricingAnchor.OAS(0.001) if isinstance(product, rv.SteppedCouponBond) else None)
    return market.trade(product, pricing_anchor=anchor)


@pytest.mark.parametrize("name, parameters, tenors, product_class, market", END_TO_END, ids=IDS)
def test_named_makers_end_to_end(name, parameters, tenors, product_class, market):
    market = market(rv)
    maker = getattr(rv, name)(**parameters, **{tenor: value for _, tenor, value, _ in tenors})
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        maker.build()
    items = [f"an explicit {date} instead of {tenor}" for date, tenor, _, _ in tenors]
    assert caught.value.message == (f"Unresolved product: {product_class.__name__} requires {' and '.join(items)}. "
                                    "Supply these inputs explicitly or call maker.build_using(context) with an "
                                    "active PricingContext")
    direct = product_class(**parameters, **{date: expected for date, _, _, expected in tenors})
    with market.context() as context:
        product = maker.build_using(context)
        assert type(product) is product_class
        for date, _, _, expected in tenors:
            assert str(getattr(product, date)) == expected, date
        if hasattr(product, "to_dict"):
            assert product.to_dict() == direct.to_dict()
        assert context.evaluate(priced(market, product)).price == context.evaluate(priced(market, direct)).price
