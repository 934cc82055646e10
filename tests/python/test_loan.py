"""The Loan class: construction and its checks, the settled amortisation
rate, the dict form and attribute access, the contractual resets, the
library trade, MakeLoan, and end to end a floating French loan with CPR and
credit valued under a loan pricer configuration."""

import threading

import pytest

import ravelind as rv
import ravelind_testing as native

REFERENCE = "2025-01-15"
FIXED = [{"Fixed": {"rate": 0.05}}]
TERM = [{"Floating": {"index": "TermSOFR3m", "spread": 0.015}}]
REQUIRED = ("L1", REFERENCE, "2030-01-15", 1e6, FIXED, "USD")
KEYS = ["amortization_rate", "business_day_convention", "calendar", "coupons", "credit_index", "currency",
        "fixing_frequency", "fixing_lag", "identifier", "index_tenor", "maturity_date", "notional",
        "payment_frequency", "prepayment", "recovery", "repayment", "start_date"]

SOFR = [("FixedRateDeposit_USD_SOFR_6M", 0.043), ("Swap_USD_SOFR_2Y", 0.041), ("Swap_USD_SOFR_5Y", 0.04)]
TERM_QUOTES = [("FixedRateDeposit_USD_TermSOFR3m_3M", 0.0445), ("Swap_USD_TermSOFR3m_2Y", 0.0435),
               ("Swap_USD_TermSOFR3m_5Y", 0.042)]
CDS = [("Cds_ACME_USD_1Y", 0.007), ("Cds_ACME_USD_3Y", 0.01), ("Cds_ACME_USD_5Y", 0.0125)]


def context(pricers=None, **kwargs):
    rows = [{"identifier": i, "mid": m} for i, m in SOFR + TERM_QUOTES + CDS]
    quotes = rv.QuoteStore.from_dict({"reference_date": REFERENCE, "quotes": rows})
    credit = rv.CreditCurveConfiguration.from_dict(
        {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4,
         "quotes": [i for i, _ in CDS]})
    curves = [rv.CurveConfiguration("SOFR", quotes=[i for i, _ in SOFR]),
              rv.CurveConfiguration("TermSOFR3m", quotes=[i for i, _ in TERM_QUOTES])]
    return rv.PricingContext(quotes, curves, credit_curves=[credit], pricer_configurations=pricers, **kwargs)


def loan(*args, **kwargs):
    return rv.Loan(*(args or REQUIRED), **kwargs)


def floating(**kwargs):
    terms = {"identifier": "LF", "start_date": REFERENCE, "maturity_date": "2030-01-15", "notional": 1e6,
             "coupons": TERM, "currency": "USD", **kwargs}
    return rv.Loan(**terms)


# ---------------------------------------------------------------- construction

def test_signature_docstring_and_properties():
    assert rv.Loan.__text_signature__ == (
        "(identifier, start_date, maturity_date, notional, coupons, currency, repayment=None, payment_frequency=None, "
        "fixing_frequency=None, prepayment=None, credit_index=None, recovery=None, fixing_lag=None, index_tenor=None, "
        "calendar=None, business_day_convention=None, amortization_rate=None, context=None)")
    assert rv.Loan.__doc__.split("\n\n")[0] == "A native loan contract; rates and CPRs are fractions, not percentages."
    assert rv.Loan.notional.__doc__ == "Original principal advanced under the contract."
    assert rv.Loan.currency.__doc__ == "Native payment currency."
    made = loan()
    assert isinstance(made, rv.Instrument) and made.identifier == "L1"
    assert made.notional == 1e6 and made.currency is rv.Currency.USD


def test_the_dict_form_of_the_required_arguments_has_every_key():
    d = loan().to_dict()
    assert list(d) == KEYS == loan().keys()
    assert d == {"amortization_rate": 0.05, "business_day_convention": None, "calendar": None,
                 "coupons": [{"FixedRateCoupon": {"notional": 1.0, "rate": {
                     "rate": 0.05, "rate_definition": {"compounding": "Simple", "day_counter": "Actual360",
                                                       "frequency": "Annual"}}}}],
                 "credit_index": None, "currency": "USD", "fixing_frequency": None, "fixing_lag": None,
                 "identifier": "L1", "index_tenor": None, "maturity_date": "2030-01-15", "notional": 1e6,
                 "payment_frequency": None, "prepayment": None, "recovery": None, "repayment": None,
                 "start_date": REFERENCE}
    assert dict(loan()) == d and loan()["maturity_date"] == "2030-01-15"
    assert repr(loan()).startswith("Loan(amortization_rate=0.05, business_day_convention=None, ")


def test_given_terms_are_written_in_their_record_forms():
    made = loan(repayment=rv.LoanRepaymentStructure.french(), payment_frequency="quarterly", fixing_frequency="Monthly",
                prepayment={"Cpr": 0.05}, credit_index=rv.MarketIndex.credit("ACME"), recovery=0.3, fixing_lag=2,
                index_tenor="3M", calendar="TARGET", business_day_convention=rv.BusinessDayConvention.Following)
    d = made.to_dict()
    assert (d["repayment"], d["payment_frequency"], d["fixing_frequency"], d["prepayment"]) == (
        "French", "Quarterly", "Monthly", {"Cpr": 0.05})
    assert (d["credit_index"], d["recovery"], d["fixing_lag"], d["index_tenor"], d["calendar"]) == (
        {"Credit": "ACME"}, 0.3, 2, "3M", "TARGET")
    assert d["business_day_convention"] == "Following"
    # A French structure's own dict form is tagged; both forms read back.
    assert rv.LoanRepaymentStructure.french().to_dict() == {"French": None}
    assert loan(repayment="French").to_dict() == loan(repayment={"French": None}).to_dict() == loan(
        repayment=rv.LoanRepaymentStructure.french()).to_dict()


def test_attributes_fall_back_to_the_construction_parameters():
    made = loan(repayment="Bullet")
    assert made.start_date == REFERENCE and made.repayment == "Bullet" and made.coupons == made.to_dict()["coupons"]
    assert made.notional == 1e6 and made.currency is rv.Currency.USD
    with pytest.raises(AttributeError) as caught:
        made.principal
    assert str(caught.value) == "Loan has no attribute 'principal'"


def test_from_dict_calls_the_class_and_keeps_subclasses():
    class Mortgage(rv.Loan):
        kind = "mortgage"

    made = Mortgage(*REQUIRED, repayment="Bullet")
    again = Mortgage.from_dict(made.to_dict())
    assert type(again) is Mortgage and again.kind == "mortgage" and again.to_dict() == made.to_dict()
    assert again.repayment == "Bullet"
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Loan.from_dict(["L1"])
    assert caught.value.expected == "dict" and caught.value.operation == "Loan.from_dict"
    with pytest.raises(rv.RavelindTypeError, match="'principal' is an invalid keyword argument"):
        rv.Loan.from_dict({**made.to_dict(), "principal": 1.0})


def test_a_floating_french_loan_needs_its_first_rate():
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        floating()
    assert caught.value.message.startswith(
        "Unresolved product: Loan needs an initial floating coupon observation for amortization.")
    assert caught.value.operation == "Loan"
    given = floating(amortization_rate=0.05)
    assert given.to_dict()["amortization_rate"] == 0.05
    # The first fixing gives it too; a bullet loan needs none.
    fixed_first = rv.Loan("LF", REFERENCE, "2030-01-15", 1e6,
                          [{"Floating": {"index": "TermSOFR3m", "spread": 0.015, "fixing": 0.04}}] + TERM, "USD")
    assert fixed_first.amortization_rate == pytest.approx(0.055, abs=1e-15)
    assert floating(repayment="Bullet").amortization_rate == 0.0


def test_the_context_settles_the_first_rate_for_later_rebuilds():
    with context() as c:
        made = floating(context=c)
    rate = made.amortization_rate
    assert 0.05 < rate < 0.07
    again = rv.Loan.from_dict(made.to_dict())
    assert again.amortization_rate == rate and again.to_dict() == made.to_dict()


def test_a_context_must_be_ready_even_when_no_rate_is_needed():
    with pytest.raises(rv.RavelindStateError) as caught:
        loan(context=context())
    assert caught.value.message.endswith(
        "PricingContext is not initialized; use it inside a `with` block or call initialize() first")
    with pytest.raises(rv.RavelindTypeError, match="'context'"):
        loan(context="ctx")


@pytest.mark.parametrize("kwargs, cls, text", [
    ({"repayment": "french"}, rv.RavelindValueError, "invalid loan repayment: "),
    ({"prepayment": "Cpr"}, rv.RavelindValueError, "invalid prepayment: "),
    ({"payment_frequency": "Fortnightly"}, rv.RavelindValueError, "Fortnightly"),
    ({"recovery": "high"}, rv.RavelindTypeError, "'recovery'"),
    ({"amortization_rate": "low"}, rv.RavelindTypeError, "'amortization_rate'"),
    ({"fixing_lag": 1.5}, rv.RavelindTypeError, "'fixing_lag'"),
    ({"index_tenor": "3Q"}, rv.RavelindValueError, "3Q"),
    ({"payment_frequency": "Once"}, rv.RavelindValueError, "Unsupported loan frequency"),
    ({"fixing_lag": -1}, rv.RavelindValueError, "Loan fixing lag must be nonnegative"),
    ({"index_tenor": "0M"}, rv.RavelindValueError, "Loan index tenor must be positive"),
    ({"recovery": 1.5}, rv.RavelindValueError, "Invalid loan principal or credit terms"),
    ({"credit_index": "SOFR"}, rv.RavelindValueError, "Invalid loan principal or credit terms"),
])
def test_conversion_and_builder_failures(kwargs, cls, text):
    with pytest.raises(cls) as caught:
        loan(**kwargs)
    assert text in caught.value.message
    assert caught.value.operation == "Loan"


def test_plain_arguments_are_checked_first_and_named():
    with pytest.raises(rv.RavelindTypeError, match="'identifier'"):
        rv.Loan(5, "bad date", REFERENCE, 1e6, FIXED, "USD")
    with pytest.raises(rv.RavelindTypeError, match="'notional'"):
        rv.Loan("L1", "bad date", REFERENCE, "big", FIXED, "USD")
    with pytest.raises(rv.RavelindError, match="'fixing_lag' is out of range for a signed 32-bit integer"):
        loan(fixing_lag=2 ** 40)
    for args, text in [(("L1", REFERENCE, REFERENCE, 1e6, FIXED, "USD"), "Invalid loan dates or principal"),
                       ((" ", REFERENCE, "2030-01-15", 1e6, FIXED, "USD"), "Invalid loan dates or principal"),
                       (("L1", REFERENCE, "2030-01-15", -1.0, FIXED, "USD"), "Invalid loan dates or principal"),
                       (("L1", REFERENCE, "2030-01-15", 1e6, [], "USD"), "Loan requires at least one coupon")]:
        with pytest.raises(rv.RavelindValueError, match=text):
            rv.Loan(*args)
    with pytest.raises(rv.RavelindError) as caught:
        rv.Loan("L1", REFERENCE, "2030-01-15", 1e6, [{"Fixd": {}}], "USD")
    assert caught.value.path == "Loan.coupons[0]" or "Loan.coupons[0]" in str(caught.value)


def test_a_loan_belongs_to_its_thread():
    made = loan()
    failures = []

    def use():
        try:
            made.to_dict()
        except rv.RavelindError as error:
            failures.append(error)
    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert len(failures) == 1


# ---------------------------------------------------------------- contractual resets

def test_fixing_requests_list_each_reset_once():
    made = floating(amortization_rate=0.05, maturity_date="2026-01-15", fixing_lag=1, calendar="UnitedStates(Sofr)")
    frame = made.coupon_fixing_requests()
    assert list(frame.columns) == ["market_index", "fixing_date", "start_date", "end_date"]
    # Monthly payments on quarterly resets: four rows for twelve coupons.
    assert frame["fixing_date"].tolist() == ["2025-01-14", "2025-04-14", "2025-07-14", "2025-10-14"]
    assert frame["start_date"].tolist() == ["2025-01-15", "2025-04-15", "2025-07-15", "2025-10-15"]
    assert frame["end_date"].tolist() == ["2025-04-15", "2025-07-15", "2025-10-15", "2026-01-15"]
    assert frame["market_index"].tolist() == ["TermSOFR3m"] * 4
    empty = loan().coupon_fixing_requests()
    assert list(empty.columns) == ["market_index", "fixing_date", "start_date", "end_date"] and len(empty) == 0


# ---------------------------------------------------------------- the library trade

def test_the_library_trade_reuses_the_loan_or_rebuilds_it_at_the_trade_notional():
    made = floating(amortization_rate=0.05, maturity_date="2026-01-15")
    same = native.valued_trade(made, notional=1e6, side="PayShort")
    assert same["kind"] == "LoanTrade" and same["notional"] == 1e6 and same["side"] == "PayShort"
    assert same["initial_amortization_rate"] == 0.05
    rebuilt = native.valued_trade(made, notional=2e6)
    assert rebuilt["notional"] == 2e6 and rebuilt["initial_amortization_rate"] == 0.05
    assert rebuilt["legs"][0]["coupon_notionals"] == [2 * n for n in same["legs"][0]["coupon_notionals"]]


# ---------------------------------------------------------------- end to end

ACME = rv.MarketIndex.credit("ACME")


def french_with_cpr_and_credit(c, spread=0.015):
    return rv.Loan("LF", REFERENCE, "2030-01-15", 1e6, [{"Floating": {"index": "TermSOFR3m", "spread": spread}}],
                   "USD", prepayment=rv.PrepaymentModelConfiguration.constant_annual_cpr(0.05), credit_index=ACME,
                   context=c)


def test_a_floating_french_loan_with_cpr_and_credit_end_to_end():
    configuration = rv.PricerConfiguration.loan(rebuild_amortization_for_fair_rate=True)
    with context([configuration]) as c:
        made = french_with_cpr_and_credit(c)
        r = c.evaluate(rv.Trade(made, REFERENCE), ["Value", "Sensitivities", "Cashflows", rv.Request.FairRate(0)])
        assert set(r.cashflows["leg_index"]) == {0, 1, 2}
        assert r.cashflows[r.cashflows["leg_index"] == 1]["type"].unique().tolist() == ["Redemption"]
        assert r.cashflows[r.cashflows["leg_index"] == 2]["type"].unique().tolist() == ["ConstantAmount"]
        risk = dict(r.raw_sensitivities)
        assert set(risk) == {i for i, _ in SOFR + TERM_QUOTES + CDS}
        assert all(risk[i] < 0 for i, _ in CDS)
        # At its fair spread the loan is worth its principal.
        at_fair = c.evaluate(rv.Trade(french_with_cpr_and_credit(c, r.fair_rate), REFERENCE))
        assert at_fair.price == pytest.approx(1e6, rel=1e-9)
        assert r.price > at_fair.price
        short = c.evaluate(rv.Trade(made, REFERENCE, "PayShort"))
        assert short.price == pytest.approx(-r.price, rel=1e-14)


def test_a_floating_loan_risks_both_of_its_curves():
    # Discounted on SOFR, projected on TermSOFR3m: the risk of each curve's pillars, read one curve after the
    # other, is the central difference of its quote.
    with context() as c:
        made = rv.Loan("L1", REFERENCE, "2030-01-15", 1e6, TERM, "USD", context=c)
        trade = rv.Trade(made, REFERENCE)
        risks = dict(c.evaluate(trade, ["Value", "Sensitivities"]).raw_sensitivities)
        assert set(risks) == {i for i, _ in SOFR + TERM_QUOTES}
        for label, risk in risks.items():
            prices = []
            for step in (1e-6, -1e-6):
                with rv.Scenario([rv.Shock(label, step, rv.ScenarioType.Absolute)]):
                    prices.append(c.evaluate(trade).price)
            assert risk == pytest.approx((prices[0] - prices[1]) / 2e-6, rel=1e-6, abs=1e-2), label


def test_without_a_configuration_no_benchmark_is_observed():
    with context() as c:
        made = loan(prepayment=rv.PrepaymentModelConfiguration.refinancing_incentive(0.02, 2.0, 0.2))
        with pytest.raises(rv.RavelindError) as caught:
            c.evaluate(rv.Trade(made, REFERENCE))
        assert caught.value.message == "Value not set error: Loan refinancing benchmark or discount policy"
        assert c.evaluate(rv.Trade(loan(), REFERENCE)).price > 0
    benchmark = rv.PricerConfiguration.loan("TermSOFR3m")
    with context([benchmark]) as c:
        assert c.evaluate(rv.Trade(made, REFERENCE)).price > 0
        with pytest.raises(rv.RavelindValueError, match="Unsupported loan result request"):
            c.evaluate(rv.Trade(made, REFERENCE), ["Value", "YieldToMaturity"])


def test_a_subclass_is_valued_as_a_loan_on_the_fixed_income_policy():
    class Mortgage(rv.Loan):
        pass

    with context() as c:
        plain = c.evaluate(rv.Trade(loan(), REFERENCE)).price
        assert c.evaluate(rv.Trade(Mortgage(*REQUIRED), REFERENCE)).price == plain
    policy = rv.FixedIncomeDiscountPolicy({"EUR": "ESTR"}, False)
    with context(fixed_income_policy=policy) as c:
        with pytest.raises(rv.RavelindValueError, match="No discount curve configured for currency USD"):
            c.evaluate(rv.Trade(loan(), REFERENCE))


def test_make_loan_resolves_tenors_prepayment_tenors_and_the_first_rate():
    maker = rv.MakeLoan(identifier="LM", start_tenor="2D", tenor="5Y", notional=1e6, currency="USD", coupons=TERM,
                        prepayment_tenors=[("1Y", 0.02), ("2Y", 0.04)])
    assert not maker.is_resolved()
    with pytest.raises(rv.UnresolvedProductErr) as caught:
        maker.build()
    assert caught.value.message == (
        "Unresolved product: Loan requires an explicit start_date instead of start_tenor and an explicit "
        "maturity_date instead of tenor and explicit prepayment instead of prepayment_tenors and an initial floating "
        "coupon observation (or an explicit amortization_rate or first coupon fixing). Supply these inputs explicitly "
        "or call maker.build_using(context) with an active PricingContext")
    with context() as c:
        made = maker.build_using(c)
        direct = floating(identifier="LM", start_date="2025-01-17", maturity_date="2030-01-17", context=c,
                          prepayment={"CprCurve": [["2026-01-17", 0.02], ["2027-01-17", 0.04]]})
    assert type(made) is rv.Loan
    assert (made.start_date, made.maturity_date) == ("2025-01-17", "2030-01-17")
    assert made.prepayment == {"CprCurve": [["2026-01-17", 0.02], ["2027-01-17", 0.04]]}
    assert made.amortization_rate == direct.amortization_rate and 0.05 < made.amortization_rate < 0.07
    assert made.to_dict() == direct.to_dict()
    assert "context" not in made.to_dict()
