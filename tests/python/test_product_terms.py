"""Every term of every product class reaches the trade the product builds:
each term taken at its default (or a base value) and at a second value, and
the field of the built trade it shows in read back under both.

A product class joins by giving its base arguments in BASE and one row per
term in TERMS; `test_every_term_of_every_product_class_has_a_row` fails
until it does."""

import inspect
from dataclasses import dataclass, field
from typing import Any, Callable

import pytest

import ravelind as rv
import ravelind_testing as native

OMITTED = object()


@dataclass(frozen=True)
class Base:
    arguments: tuple
    position: dict = field(default_factory=dict)


# Each class's required arguments, by position, and the position its trades need.
BASE = {
    "Swap": Base(("S1", "2025-01-15", "2030-01-15", 1e6, 0.03, "USD", "TermSOFR3m")),
    "BasisSwap": Base(("B1", "2025-01-15", "2027-01-15", 1e6, "USD", "SOFR", "TermSOFR3m")),
    "CrossCurrencySwap": Base(("X1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR", "ESTR")),
    "FixFloatCrossCurrencySwap": Base(("F1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, 0.03, "USD", "EUR", "ESTR")),
    "FloatingRateNote": Base(("N1", "2025-01-15", "2027-01-15", 1e6, 0.001, "USD", "SOFR")),
    "FixedRateDeposit": Base(("D1", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD")),
    "FixedRateBond": Base(("FB1", "2025-01-15", "2027-01-15", 1e6, 0.05, "USD"),
                          {"pricing_anchor": {"CleanPrice": 99.5}}),
    "SteppedCouponBond": Base(("SC1", "2025-01-15", "2027-01-15", 1e6, "USD", [{"Fixed": {"rate": 0.05}}], [1.0]),
                              {"pricing_anchor": {"CleanPrice": 99.5}}),
    "RateFutures": Base(("F1", "2025-03-19", "2025-06-18", 96.5, "SOFR")),
    "CreditDefaultSwap": Base(("C1", "2025-01-15", "2030-01-15", 0.01, "USD", {"Credit": "ACME"}, "SOFR")),
    "Loan": Base(("L1", "2025-01-15", "2026-01-15", 1e6, [{"Fixed": {"rate": 0.05}}], "USD")),
    "EuropeanSwaption": Base(("SW1", "2025-01-15", "2030-01-15", 0.03, 1e6, "USD", "TermSOFR3m")),
    "CapFloor": Base(("CF1", "2025-01-15", "2026-01-15", 0.03, 1e6, "USD", "TermSOFR3m", "Cap")),
    "CapletFloorlet": Base(("CL1", "2025-01-13", "2025-01-15", "2025-04-15", "2025-04-17", 0.03, "USD", "TermSOFR3m",
                            "Caplet")),
    # The forward price is a base argument: without a price or points no trade builds.
    "FxForward": Base(("FX1", "2025-07-15", "EUR", "USD", 1.1)),
    "FxOption": Base(("FO1", "2025-07-15", 1.1, "Call", "EUR", "USD")),
    "EquityForward": Base(("EF1", {"Equity": "ACME"}, "2025-07-15", 100.0, "USD")),
    "EquityOption": Base(("EO1", {"Equity": "ACME"}, "2025-07-15", 100.0, "Call")),
}


# ---------------------------------------------------------------- fields of a built trade

def cashflows(trade, leg=0, kind=None):
    return [c for c in trade["legs"][leg]["cashflows"] if kind is None or c["kind"] == kind]


def coupons(trade, leg=0):
    return [c for c in cashflows(trade, leg) if c["kind"].endswith("Coupon")]


def first_coupon(key, leg=0):
    return lambda trade: coupons(trade, leg)[0][key]


def last_coupon(key, leg=0):
    return lambda trade: coupons(trade, leg)[-1][key]


def coupon_count(leg=0):
    return lambda trade: len(coupons(trade, leg))


def coupon_set(key, leg=0):
    return lambda trade: {c[key] for c in coupons(trade, leg)}


def every_coupon_set(key):
    return lambda trade: {c[key] for i in range(len(trade["legs"])) for c in coupons(trade, i)}


def rate_definition(key, leg=0):
    return lambda trade: {c["rate_definition"][key] for c in coupons(trade, leg)}


def leg_value(key, leg=0):
    return lambda trade: trade["legs"][leg][key]


def leg_currencies(trade):
    return {leg["currency"] for leg in trade["legs"]} | {trade["currency"]}


def discount_indices(trade):
    return trade["discount_index"], trade["legs"][0]["discount_index"]


def trade_value(key):
    return lambda trade: trade[key]


def first_observation(key):
    return lambda trade: next(o for o in trade["observations"] if o)[key]


def resets(trade):
    return len({o["fixing_date"] for o in trade["observations"] if o})


def redemption_count(trade):
    return len(cashflows(trade, kind="Redemption"))


def context_with_fixing(value):
    """A ready context on 2025-01-15 whose store holds one past TermSOFR3m fixing."""
    fixings = rv.FixingStore()
    fixings.add("TermSOFR3m", "2024-12-16", value)
    context = rv.PricingContext(rv.QuoteStore.from_dict({"reference_date": "2025-01-15", "quotes": []}), [],
                                fixings=fixings)
    context.initialize()
    return context


# Floating loans on TermSOFR3m settle their amortisation rate up front.
TERM_SOFR = {"coupons": [{"Floating": {"index": "TermSOFR3m", "spread": 0.01}}], "amortization_rate": 0.05}


def caplets(key):
    return lambda trade: [c[key] for c in trade["caplets"]]


def caplet_value(key):
    return lambda trade: trade["caplet"][key]


@dataclass(frozen=True)
class Row:
    """`term` at `values` (OMITTED: not given; for a required term the first
    value is its base argument), with `others` given too; `shows` reads the
    field of the built trade, which must come out as `expected`."""
    product: str
    term: str
    values: tuple
    shows: Callable[[dict], Any]
    expected: tuple
    others: dict = field(default_factory=dict)

    @property
    def id(self):
        return f"{self.product}.{self.term}"


def amortised(notional, periods):
    return [notional * (periods - k) / periods for k in range(periods)]


# The coupons of a bond starting on 2024-09-15 fall on the 15th; 2025-03-15 is a Saturday.
WEEKEND_COUPON = {"start_date": "2024-09-15", "maturity_date": "2026-09-15"}

TERMS = [
    # A 5Y swap on TermSOFR3m: leg 0 fixed, leg 1 floating, semiannual both by default.
    Row("Swap", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("Swap", "maturity_date", ("2030-01-15", "2029-07-16"), last_coupon("accrual_end"),
        ("2030-01-15", "2029-07-16")),
    Row("Swap", "notional", (1e6, 2e6), every_coupon_set("notional"), ({1e6}, {2e6})),
    Row("Swap", "fixed_rate", (0.03, 0.045), coupon_set("rate"), ({0.03}, {0.045})),
    Row("Swap", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("Swap", "market_index", ("TermSOFR3m", "SOFR"), coupon_set("index", leg=1), ({"TermSOFR3m"}, {"SOFR"})),
    Row("Swap", "spread", (OMITTED, 0.002), coupon_set("spread", leg=1), ({0.0}, {0.002})),
    Row("Swap", "day_counter", (OMITTED, "Actual365"), rate_definition("day_counter"), ({"Actual360"}, {"Actual365"})),
    Row("Swap", "compounding", (OMITTED, "Compounded"), rate_definition("compounding"), ({"Simple"}, {"Compounded"})),
    Row("Swap", "rate_frequency", (OMITTED, "Annual"), rate_definition("frequency"), ({"Semiannual"}, {"Annual"})),
    Row("Swap", "fixed_leg_frequency", (OMITTED, "Annual"), coupon_count(0), (10, 5)),
    Row("Swap", "floating_leg_frequency", (OMITTED, "Quarterly"), coupon_count(1), (10, 20)),

    # A 2Y SOFR against TermSOFR3m basis swap: leg 0 the pay leg, leg 1 the receive leg.
    Row("BasisSwap", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("BasisSwap", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end", leg=1),
        ("2027-01-15", "2026-07-15")),
    Row("BasisSwap", "notional", (1e6, 2e6), every_coupon_set("notional"), ({1e6}, {2e6})),
    Row("BasisSwap", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("BasisSwap", "pay_market_index", ("SOFR", "TermSOFR6m"), coupon_set("index", leg=0),
        ({"SOFR"}, {"TermSOFR6m"})),
    Row("BasisSwap", "receive_market_index", ("TermSOFR3m", "SOFR"), coupon_set("index", leg=1),
        ({"TermSOFR3m"}, {"SOFR"})),
    Row("BasisSwap", "pay_spread", (OMITTED, 0.001), coupon_set("spread", leg=0), ({0.0}, {0.001})),
    Row("BasisSwap", "receive_spread", (OMITTED, 0.002), coupon_set("spread", leg=1), ({0.0}, {0.002})),
    Row("BasisSwap", "pay_leg_frequency", (OMITTED, "Semiannual"), coupon_count(0), (8, 4)),
    Row("BasisSwap", "receive_leg_frequency", (OMITTED, "Monthly"), coupon_count(1), (8, 24)),

    # A 2Y USD/SOFR against EUR/ESTR swap: leg 0 the domestic leg, leg 1 the foreign one,
    # semiannual both by default.
    Row("CrossCurrencySwap", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("CrossCurrencySwap", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end", leg=1),
        ("2027-01-15", "2026-07-15")),
    Row("CrossCurrencySwap", "domestic_notional", (1e6, 2e6), coupon_set("notional", leg=0), ({1e6}, {2e6})),
    Row("CrossCurrencySwap", "foreign_notional", (0.9e6, 0.5e6), coupon_set("notional", leg=1), ({0.9e6}, {0.5e6})),
    Row("CrossCurrencySwap", "domestic_currency", ("USD", "GBP"), leg_value("currency", leg=0), ("USD", "GBP")),
    Row("CrossCurrencySwap", "foreign_currency", ("EUR", "JPY"), leg_value("currency", leg=1), ("EUR", "JPY")),
    Row("CrossCurrencySwap", "domestic_market_index", ("SOFR", "TermSOFR3m"), coupon_set("index", leg=0),
        ({"SOFR"}, {"TermSOFR3m"})),
    Row("CrossCurrencySwap", "foreign_market_index", ("ESTR", "EURIBOR6m"), coupon_set("index", leg=1),
        ({"ESTR"}, {"EURIBOR6m"})),
    Row("CrossCurrencySwap", "domestic_spread", (OMITTED, 0.001), coupon_set("spread", leg=0), ({0.0}, {0.001})),
    Row("CrossCurrencySwap", "foreign_spread", (OMITTED, 0.002), coupon_set("spread", leg=1), ({0.0}, {0.002})),
    Row("CrossCurrencySwap", "domestic_leg_frequency", (OMITTED, "Quarterly"), coupon_count(0), (4, 8)),
    Row("CrossCurrencySwap", "foreign_leg_frequency", (OMITTED, "Annual"), coupon_count(1), (4, 2)),

    # A 2Y fixed USD leg against EUR/ESTR.
    Row("FixFloatCrossCurrencySwap", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("FixFloatCrossCurrencySwap", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end", leg=1),
        ("2027-01-15", "2026-07-15")),
    Row("FixFloatCrossCurrencySwap", "domestic_notional", (1e6, 2e6), coupon_set("notional", leg=0),
        ({1e6}, {2e6})),
    Row("FixFloatCrossCurrencySwap", "foreign_notional", (0.9e6, 0.5e6), coupon_set("notional", leg=1),
        ({0.9e6}, {0.5e6})),
    Row("FixFloatCrossCurrencySwap", "fixed_rate", (0.03, 0.045), coupon_set("rate"), ({0.03}, {0.045})),
    Row("FixFloatCrossCurrencySwap", "domestic_currency", ("USD", "GBP"), leg_value("currency", leg=0),
        ("USD", "GBP")),
    Row("FixFloatCrossCurrencySwap", "foreign_currency", ("EUR", "JPY"), leg_value("currency", leg=1),
        ("EUR", "JPY")),
    Row("FixFloatCrossCurrencySwap", "floating_index", ("ESTR", "EURIBOR6m"), coupon_set("index", leg=1),
        ({"ESTR"}, {"EURIBOR6m"})),
    Row("FixFloatCrossCurrencySwap", "spread", (OMITTED, 0.002), coupon_set("spread", leg=1), ({0.0}, {0.002})),
    Row("FixFloatCrossCurrencySwap", "day_counter", (OMITTED, "Actual365"), rate_definition("day_counter"),
        ({"Actual360"}, {"Actual365"})),
    Row("FixFloatCrossCurrencySwap", "compounding", (OMITTED, "Compounded"), rate_definition("compounding"),
        ({"Simple"}, {"Compounded"})),
    Row("FixFloatCrossCurrencySwap", "rate_frequency", (OMITTED, "Annual"), rate_definition("frequency"),
        ({"Semiannual"}, {"Annual"})),
    Row("FixFloatCrossCurrencySwap", "domestic_leg_frequency", (OMITTED, "Annual"), coupon_count(0), (4, 2)),
    Row("FixFloatCrossCurrencySwap", "foreign_leg_frequency", (OMITTED, "Quarterly"), coupon_count(1), (4, 8)),

    # A 2Y note on SOFR, quarterly by default.
    Row("FloatingRateNote", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("FloatingRateNote", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end"),
        ("2027-01-15", "2026-07-15")),
    Row("FloatingRateNote", "notional", (1e6, 2e6), coupon_set("notional"), ({1e6}, {2e6})),
    Row("FloatingRateNote", "spread", (0.001, 0.0025), coupon_set("spread"), ({0.001}, {0.0025})),
    Row("FloatingRateNote", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("FloatingRateNote", "forward_index", ("SOFR", "TermSOFR3m"), coupon_set("index"), ({"SOFR"}, {"TermSOFR3m"})),
    Row("FloatingRateNote", "payment_frequency", (OMITTED, "Semiannual"), coupon_count(), (8, 4)),
    Row("FloatingRateNote", "payment_structure", (OMITTED, "EqualRedemptions"), leg_value("coupon_notionals"),
        ([1e6] * 8, amortised(1e6, 8))),

    # A 6M deposit.
    Row("FixedRateDeposit", "start_date", ("2025-01-15", "2025-02-14"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-02-14")),
    Row("FixedRateDeposit", "maturity_date", ("2025-07-15", "2025-10-15"), last_coupon("accrual_end"),
        ("2025-07-15", "2025-10-15")),
    Row("FixedRateDeposit", "notional", (1e6, 2e6), coupon_set("notional"), ({1e6}, {2e6})),
    Row("FixedRateDeposit", "rate", (0.04, 0.05), coupon_set("rate"), ({0.04}, {0.05})),
    Row("FixedRateDeposit", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("FixedRateDeposit", "discount_index", (OMITTED, "SOFR"), discount_indices, ((None, None), ("SOFR", "SOFR"))),
    Row("FixedRateDeposit", "day_counter", (OMITTED, "Actual365"), rate_definition("day_counter"),
        ({"Actual360"}, {"Actual365"})),
    Row("FixedRateDeposit", "compounding", (OMITTED, "Continuous"), rate_definition("compounding"),
        ({"Simple"}, {"Continuous"})),
    Row("FixedRateDeposit", "rate_frequency", (OMITTED, "Quarterly"), rate_definition("frequency"),
        ({"Annual"}, {"Quarterly"})),

    # A 2Y bond, semiannual and bullet by default, on the null calendar, unadjusted.
    Row("FixedRateBond", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("FixedRateBond", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end"),
        ("2027-01-15", "2026-07-15")),
    Row("FixedRateBond", "notional", (1e6, 2e6), coupon_set("notional"), ({1e6}, {2e6})),
    Row("FixedRateBond", "rate", (0.05, 0.0625), coupon_set("rate"), ({0.05}, {0.0625})),
    Row("FixedRateBond", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("FixedRateBond", "discount_index", (OMITTED, "ESTR"), discount_indices, ((None, None), ("ESTR", "ESTR"))),
    Row("FixedRateBond", "day_counter", (OMITTED, "Thirty360"), rate_definition("day_counter"),
        ({"Actual360"}, {"Thirty360"})),
    Row("FixedRateBond", "compounding", (OMITTED, "Compounded"), rate_definition("compounding"),
        ({"Simple"}, {"Compounded"})),
    Row("FixedRateBond", "rate_frequency", (OMITTED, "Annual"), rate_definition("frequency"),
        ({"Semiannual"}, {"Annual"})),
    Row("FixedRateBond", "payment_frequency", (OMITTED, "Annual"), coupon_count(), (4, 2)),
    Row("FixedRateBond", "payment_structure", (OMITTED, "EqualRedemptions"), leg_value("coupon_notionals"),
        ([1e6] * 4, amortised(1e6, 4))),
    Row("FixedRateBond", "calendar", (OMITTED, "TARGET"), first_coupon("payment_date"), ("2025-03-15", "2025-03-17"),
        {**WEEKEND_COUPON, "business_day_convention": "Following"}),
    Row("FixedRateBond", "business_day_convention", (OMITTED, "Following"), first_coupon("payment_date"),
        ("2025-03-15", "2025-03-17"), {**WEEKEND_COUPON, "calendar": "TARGET"}),
    # 26 months: generated forward the odd period is the last, backward the first.
    Row("FixedRateBond", "date_generation_rule", (OMITTED, "Backward"), first_coupon("payment_date"),
        ("2025-07-15", "2025-03-15"), {"maturity_date": "2027-03-15"}),
    Row("FixedRateBond", "end_of_month", (OMITTED, True), first_coupon("payment_date"), ("2025-08-28", "2025-08-31"),
        {"start_date": "2025-02-28", "maturity_date": "2027-02-28"}),
    Row("FixedRateBond", "first_coupon_date", (OMITTED, "2025-05-15"), first_coupon("payment_date"),
        ("2025-07-15", "2025-05-15")),

    # A 2Y stepped bond, semiannual, from one Actual360 fixed coupon definition and 100% outstanding.
    Row("SteppedCouponBond", "start_date", ("2025-01-15", "2025-04-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-04-15")),
    Row("SteppedCouponBond", "maturity_date", ("2027-01-15", "2026-07-15"), last_coupon("accrual_end"),
        ("2027-01-15", "2026-07-15")),
    Row("SteppedCouponBond", "notional", (1e6, 2e6), coupon_set("notional"), ({1e6}, {2e6})),
    Row("SteppedCouponBond", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("SteppedCouponBond", "coupons", ([{"Fixed": {"rate": 0.05}}], [rv.FixedRateCoupon(0.05), rv.FixedRateCoupon(0.06)]),
        lambda trade: [c["rate"] for c in coupons(trade)], ([0.05] * 4, [0.05, 0.06, 0.06, 0.06])),
    Row("SteppedCouponBond", "notional_percentages", ([1.0], [1.0, 0.5]), leg_value("coupon_notionals"),
        ([1e6] * 4, [1e6, 5e5, 5e5, 5e5])),
    Row("SteppedCouponBond", "call_schedule", (OMITTED, [{"date": "2026-01-15", "strike": 101.0}]),
        trade_value("call_schedule"), ([], [{"start_date": "2026-01-15", "end_date": None, "strike": 101.0}])),
    Row("SteppedCouponBond", "units", (OMITTED, 1.0), trade_value("units"), (100.0, 1.0)),
    Row("SteppedCouponBond", "payment_frequency", (OMITTED, "Annual"), coupon_count(), (4, 2)),
    # Unset, each coupon keeps its own definition; set, it is (day counter, Simple, Annual).
    Row("SteppedCouponBond", "coupon_day_counter", (OMITTED, "Actual365"), rate_definition("day_counter"),
        ({"Actual360"}, {"Actual365"}), {"coupons": [rv.FixedRateCoupon(rv.InterestRate(0.05, compounding="Compounded"))]}),
    Row("SteppedCouponBond", "calendar", (OMITTED, "TARGET"), first_coupon("payment_date"), ("2025-03-15", "2025-03-17"),
        {**WEEKEND_COUPON, "business_day_convention": "Following"}),
    Row("SteppedCouponBond", "business_day_convention", (OMITTED, "Following"), first_coupon("payment_date"),
        ("2025-03-15", "2025-03-17"), {**WEEKEND_COUPON, "calendar": "TARGET"}),
    # 26 months: generated backward (the default) the odd period is the first, forward the last.
    Row("SteppedCouponBond", "date_generation_rule", (OMITTED, "Forward"), first_coupon("payment_date"),
        ("2025-03-15", "2025-07-15"), {"maturity_date": "2027-03-15"}),
    Row("SteppedCouponBond", "end_of_month", (OMITTED, True), first_coupon("payment_date"), ("2025-08-28", "2025-08-31"),
        {"start_date": "2025-02-28", "maturity_date": "2027-02-28"}),
    Row("SteppedCouponBond", "first_coupon_date", (OMITTED, "2025-05-15"), first_coupon("payment_date"),
        ("2025-07-15", "2025-05-15")),
    Row("SteppedCouponBond", "next_to_last_coupon_date", (OMITTED, "2026-10-15"),
        lambda trade: coupons(trade)[-2]["payment_date"], ("2026-07-15", "2026-10-15")),
    # The termination date follows the business-day convention unless given its own: 2027-03-13 is a Saturday.
    Row("SteppedCouponBond", "termination_date_convention", (OMITTED, "Unadjusted"), last_coupon("payment_date"),
        ("2027-03-15", "2027-03-13"),
        {"maturity_date": "2027-03-13", "calendar": "TARGET", "business_day_convention": "Following"}),

    # A 5Y CDS on ACME, quarterly Actual360 premiums by default, built in plain numbers.
    Row("CreditDefaultSwap", "start_date", ("2025-01-15", "2025-03-20"), trade_value("start_date"),
        ("2025-01-15", "2025-03-20")),
    Row("CreditDefaultSwap", "maturity_date", ("2030-01-15", "2030-06-20"), trade_value("maturity_date"),
        ("2030-01-15", "2030-06-20")),
    Row("CreditDefaultSwap", "spread", (0.01, 0.0125), trade_value("spread"), (0.01, 0.0125)),
    Row("CreditDefaultSwap", "currency", ("USD", "EUR"), trade_value("currency"), ("USD", "EUR")),
    Row("CreditDefaultSwap", "credit_index", ({"Credit": "ACME"}, {"Credit": "BETA"}), trade_value("credit_index"),
        ({"Credit": "ACME"}, {"Credit": "BETA"})),
    Row("CreditDefaultSwap", "discount_index", ("SOFR", "ESTR"), trade_value("discount_index"), ("SOFR", "ESTR")),
    Row("CreditDefaultSwap", "recovery", (OMITTED, 0.25), trade_value("recovery"), (0.4, 0.25)),
    Row("CreditDefaultSwap", "premium_frequency", (OMITTED, "Annual"), trade_value("premium_frequency"),
        ("Quarterly", "Annual")),
    Row("CreditDefaultSwap", "day_counter", (OMITTED, "Actual365"), trade_value("day_counter"),
        ("Actual360", "Actual365")),

    # A 1Y monthly French loan at 5% fixed; the weekend coupon of 2025-02-15 moves under TARGET.
    Row("Loan", "start_date", ("2025-01-15", "2025-02-15"), first_coupon("accrual_start"),
        ("2025-01-15", "2025-02-15")),
    Row("Loan", "maturity_date", ("2026-01-15", "2025-07-15"), last_coupon("accrual_end"),
        ("2026-01-15", "2025-07-15")),
    Row("Loan", "notional", (1e6, 2e6), first_coupon("notional"), (1e6, 2e6)),
    Row("Loan", "coupons", ([{"Fixed": {"rate": 0.05}}], [rv.FixedRateCoupon(0.04), rv.FixedRateCoupon(0.06)]),
        coupon_set("rate"), ({0.05}, {0.04, 0.06})),
    Row("Loan", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("Loan", "repayment", (OMITTED, "Bullet"), redemption_count, (12, 1)),
    Row("Loan", "payment_frequency", (OMITTED, "Quarterly"), coupon_count(), (12, 4)),
    Row("Loan", "fixing_frequency", (OMITTED, "Monthly"), resets, (4, 12), TERM_SOFR),
    Row("Loan", "prepayment", (OMITTED, {"Cpr": 0.05}), trade_value("prepayment"), ("None", {"Cpr": 0.05})),
    Row("Loan", "credit_index", (OMITTED, {"Credit": "ACME"}), trade_value("credit_index"), (None, {"Credit": "ACME"})),
    Row("Loan", "recovery", (OMITTED, 0.25), trade_value("recovery"), (0.4, 0.25)),
    Row("Loan", "fixing_lag", (OMITTED, 2), first_observation("fixing_date"), ("2025-01-15", "2025-01-13"), TERM_SOFR),
    Row("Loan", "index_tenor", (OMITTED, "1M"), first_observation("end_date"), ("2025-04-15", "2025-02-15"), TERM_SOFR),
    Row("Loan", "calendar", (OMITTED, "TARGET"), first_coupon("payment_date"), ("2025-02-15", "2025-02-17"),
        {"business_day_convention": "Following"}),
    Row("Loan", "business_day_convention", (OMITTED, "Following"), first_coupon("payment_date"),
        ("2025-02-15", "2025-02-17"), {"calendar": "TARGET"}),
    Row("Loan", "amortization_rate", (OMITTED, 0.08), trade_value("initial_amortization_rate"), (0.05, 0.08)),
    # Started before the reference date: the first rate is the stored fixing plus the spread.
    Row("Loan", "context", (context_with_fixing(0.04), context_with_fixing(0.05)),
        trade_value("initial_amortization_rate"), (0.04 + 0.01, 0.05 + 0.01),
        {"coupons": [{"Floating": {"index": "TermSOFR3m", "spread": 0.01}}], "start_date": "2024-12-16"}),
    # A 5Y swaption into a TermSOFR3m swap, annual fixed and quarterly floating by default, built on a
    # unit notional: the product's notional rides on the trade.
    Row("EuropeanSwaption", "expiry_date", ("2025-01-15", "2025-04-15"),
        lambda t: (t["expiry_date"], first_coupon("accrual_start")(t)),
        (("2025-01-15", "2025-01-15"), ("2025-04-15", "2025-04-15"))),
    Row("EuropeanSwaption", "maturity_date", ("2030-01-15", "2029-07-16"), last_coupon("accrual_end"),
        ("2030-01-15", "2029-07-16")),
    Row("EuropeanSwaption", "strike", (0.03, 0.045), lambda t: (t["strike"], coupon_set("rate")(t)),
        ((0.03, {0.03}), (0.045, {0.045}))),
    Row("EuropeanSwaption", "notional", (1e6, 2e6), lambda t: (t["notional"], every_coupon_set("notional")(t)),
        ((1e6, {1.0}), (2e6, {1.0}))),
    Row("EuropeanSwaption", "currency", ("USD", "EUR"), leg_currencies, ({"USD"}, {"EUR"})),
    Row("EuropeanSwaption", "market_index", ("TermSOFR3m", "SOFR"), coupon_set("index", leg=1),
        ({"TermSOFR3m"}, {"SOFR"})),
    Row("EuropeanSwaption", "swaption_type", (OMITTED, "Receiver"), trade_value("swaption_type"),
        ("Payer", "Receiver")),
    Row("EuropeanSwaption", "day_counter", (OMITTED, "Actual365"), rate_definition("day_counter"),
        ({"Actual360"}, {"Actual365"})),
    Row("EuropeanSwaption", "compounding", (OMITTED, "Compounded"), rate_definition("compounding"),
        ({"Simple"}, {"Compounded"})),
    Row("EuropeanSwaption", "rate_frequency", (OMITTED, "Semiannual"), rate_definition("frequency"),
        ({"Annual"}, {"Semiannual"})),
    Row("EuropeanSwaption", "fixed_leg_frequency", (OMITTED, "Semiannual"), coupon_count(0), (5, 10)),
    Row("EuropeanSwaption", "floating_leg_frequency", (OMITTED, "Semiannual"), coupon_count(1), (20, 10)),
    # 2025-07-04 is a US holiday (the index's calendar), not a TARGET one.
    Row("EuropeanSwaption", "calendar", (OMITTED, "TARGET"), first_coupon("payment_date", leg=1),
        ("2025-07-07", "2025-07-04"), {"expiry_date": "2025-04-04"}),

    # A 1Y quarterly cap on TermSOFR3m, scheduled on the null calendar.
    Row("CapFloor", "start_date", ("2025-01-15", "2025-04-15"), lambda t: caplets("start_accrual_date")(t)[0],
        ("2025-01-15", "2025-04-15")),
    Row("CapFloor", "maturity_date", ("2026-01-15", "2026-04-15"), lambda t: caplets("end_accrual_date")(t)[-1],
        ("2026-01-15", "2026-04-15")),
    Row("CapFloor", "strike", (0.03, 0.04), caplets("strike"), ([{"Absolute": 0.03}] * 4, [{"Absolute": 0.04}] * 4)),
    Row("CapFloor", "notional", (1e6, 2e6), trade_value("notional"), (1e6, 2e6)),
    Row("CapFloor", "currency", ("USD", "EUR"), lambda t: {t["currency"], *caplets("currency")(t)}, ({"USD"}, {"EUR"})),
    Row("CapFloor", "market_index", ("TermSOFR3m", "SOFR"), lambda t: {t["market_index"], *caplets("market_index")(t)},
        ({"TermSOFR3m"}, {"SOFR"})),
    Row("CapFloor", "cap_floor_type", ("Cap", "Floor"), lambda t: (t["cap_floor_type"], set(caplets("payoff_type")(t))),
        (("Cap", {"Caplet"}), ("Floor", {"Floorlet"}))),
    Row("CapFloor", "frequency", (OMITTED, "Semiannual"), lambda t: len(t["caplets"]), (4, 2)),

    # One caplet, filled field by field.
    Row("CapletFloorlet", "fixing_date", ("2025-01-13", "2025-01-14"), caplet_value("fixing_date"),
        ("2025-01-13", "2025-01-14")),
    Row("CapletFloorlet", "start_accrual_date", ("2025-01-15", "2025-01-16"), caplet_value("start_accrual_date"),
        ("2025-01-15", "2025-01-16")),
    Row("CapletFloorlet", "end_accrual_date", ("2025-04-15", "2025-04-16"), caplet_value("end_accrual_date"),
        ("2025-04-15", "2025-04-16")),
    Row("CapletFloorlet", "payment_date", ("2025-04-17", "2025-04-18"), caplet_value("payment_date"),
        ("2025-04-17", "2025-04-18")),
    Row("CapletFloorlet", "strike", (0.03, "ATM"), caplet_value("strike"), ({"Absolute": 0.03}, "Atm")),
    Row("CapletFloorlet", "currency", ("USD", "EUR"), lambda t: (t["currency"], t["caplet"]["currency"]),
        (("USD", "USD"), ("EUR", "EUR"))),
    Row("CapletFloorlet", "market_index", ("TermSOFR3m", "SOFR"), caplet_value("market_index"), ("TermSOFR3m", "SOFR")),
    Row("CapletFloorlet", "payoff_type", ("Caplet", "Floorlet"), caplet_value("payoff_type"), ("Caplet", "Floorlet")),

    # A EUR/USD forward; the non-deliverable terms only together.
    Row("FxForward", "delivery_date", ("2025-07-15", "2025-08-15"), trade_value("delivery_date"),
        ("2025-07-15", "2025-08-15")),
    Row("FxForward", "base_currency", ("EUR", "GBP"), trade_value("base_currency"), ("EUR", "GBP")),
    Row("FxForward", "quote_currency", ("USD", "JPY"), trade_value("quote_currency"), ("USD", "JPY")),
    Row("FxForward", "forward_price", (1.1, 1.2), trade_value("forward_price"), (1.1, 1.2)),
    Row("FxForward", "forward_points", (OMITTED, 0.01), trade_value("forward_points"), (None, 0.01)),
    Row("FxForward", "day_counter", (OMITTED, "Actual365"), trade_value("day_counter"), ("Actual360", "Actual365")),
    Row("FxForward", "fixing_date", ("2025-07-11", "2025-07-15"), trade_value("fixing_date"),
        ("2025-07-11", "2025-07-15"), {"settlement_currency": "USD"}),
    Row("FxForward", "settlement_currency", ("USD", "EUR"),
        lambda t: (t["deliverable"], t["settlement_currency"]), ((False, "USD"), (False, "EUR")),
        {"fixing_date": "2025-07-11"}),

    # A EUR/USD call: its index is the pair of its two currencies.
    Row("FxOption", "expiry_date", ("2025-07-15", "2025-08-15"), trade_value("expiry_date"),
        ("2025-07-15", "2025-08-15")),
    Row("FxOption", "strike", (1.1, 1.2), trade_value("strike"), ({"Absolute": 1.1}, {"Absolute": 1.2})),
    Row("FxOption", "option_type", ("Call", "Put"), trade_value("option_type"), ("Call", "Put")),
    Row("FxOption", "base_currency", ("EUR", "GBP"), lambda t: (t["base_currency"], t["market_index"]),
        (("EUR", {"FxPair": {"base": "EUR", "quote": "USD"}}), ("GBP", {"FxPair": {"base": "GBP", "quote": "USD"}}))),
    Row("FxOption", "quote_currency", ("USD", "JPY"), lambda t: (t["quote_currency"], t["market_index"]),
        (("USD", {"FxPair": {"base": "EUR", "quote": "USD"}}), ("JPY", {"FxPair": {"base": "EUR", "quote": "JPY"}}))),

    # Forwards and options on ACME.
    Row("EquityForward", "market_index", ({"Equity": "ACME"}, {"Equity": "BETA"}), trade_value("market_index"),
        ({"Equity": "ACME"}, {"Equity": "BETA"})),
    Row("EquityForward", "delivery_date", ("2025-07-15", "2025-08-15"), trade_value("delivery_date"),
        ("2025-07-15", "2025-08-15")),
    Row("EquityForward", "strike", (100.0, 105.0), trade_value("strike"), (100.0, 105.0)),
    Row("EquityForward", "currency", ("USD", "EUR"), trade_value("currency"), ("USD", "EUR")),
    Row("EquityForward", "day_counter", (OMITTED, "Actual365"), trade_value("day_counter"), ("Actual360", "Actual365")),
    Row("EquityOption", "market_index", ({"Equity": "ACME"}, {"Equity": "BETA"}), trade_value("market_index"),
        ({"Equity": "ACME"}, {"Equity": "BETA"})),
    Row("EquityOption", "expiry_date", ("2025-07-15", "2025-08-15"), trade_value("expiry_date"),
        ("2025-07-15", "2025-08-15")),
    Row("EquityOption", "strike", (100.0, {"Relative": 0.01}), trade_value("strike"),
        ({"Absolute": 100.0}, {"Relative": 0.01})),
    Row("EquityOption", "option_type", ("Call", "Put"), trade_value("option_type"), ("Call", "Put")),
    Row("EquityOption", "currency", (OMITTED, "EUR"), trade_value("currency"), ("USD", "EUR")),

    # A SOFR futures contract, built in plain numbers.
    Row("RateFutures", "start_date", ("2025-03-19", "2025-03-20"), trade_value("start_date"),
        ("2025-03-19", "2025-03-20")),
    Row("RateFutures", "end_date", ("2025-06-18", "2025-06-19"), trade_value("end_date"), ("2025-06-18", "2025-06-19")),
    Row("RateFutures", "futures_price", (96.5, 97.25), trade_value("futures_price"), (96.5, 97.25)),
    Row("RateFutures", "market_index", ("SOFR", "TermSOFR3m"), trade_value("market_index"), ("SOFR", "TermSOFR3m")),
    Row("RateFutures", "contract_size", (OMITTED, 1e6), trade_value("contract_size"), (2500.0, 1e6)),
]


def product_classes():
    """The built-in product classes the module registers."""
    return sorted((c for c in vars(rv).values()
                   if isinstance(c, type) and issubclass(c, rv.Instrument) and c is not rv.Instrument),
                  key=lambda c: c.__name__)


def parameters(cls):
    return list(inspect.signature(cls).parameters)


def built(row, value):
    cls = getattr(rv, row.product)
    base = BASE[row.product]
    names = parameters(cls)
    arguments = dict(zip(names, base.arguments))
    arguments.update(row.others)
    if value is OMITTED:
        arguments.pop(row.term, None)
    else:
        arguments[row.term] = value
    return native.valued_trade(cls(**arguments), **base.position)


def test_every_term_of_every_product_class_has_a_row():
    rows = {}
    for row in TERMS:
        rows.setdefault(row.product, []).append(row.term)
    for cls in product_classes():
        name = cls.__name__
        assert name in BASE, f"{name} has no base arguments"
        terms = [n for n in parameters(cls) if n != "identifier"]
        assert sorted(rows.get(name, [])) == sorted(terms), name


@pytest.mark.parametrize("row", TERMS, ids=[row.id for row in TERMS])
def test_each_term_shows_in_the_built_trade(row):
    assert row.expected[0] != row.expected[1]
    assert tuple(row.shows(built(row, value)) for value in row.values) == row.expected
