"""Schedule."""

import inspect

import pytest

import ravelind as rv

D = rv.Date.parse


def test_semiannual_schedule():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M")
    assert s.dates == [D("2025-01-15"), D("2025-07-15"), D("2026-01-15")] == list(s)
    assert s.is_regular == [True, True]
    assert (len(s), s[-1], s[0], repr(s)) == (3, D("2026-01-15"), D("2025-01-15"), "Schedule()")
    assert (s.tenor, s.rule, s.convention, s.termination_date_convention) == (
        rv.Period(6, "Months"), rv.DateGenerationRule.Backward, rv.BusinessDayConvention.Unadjusted,
        rv.BusinessDayConvention.Unadjusted)
    assert (s.end_of_month, s.first_date, s.next_to_last_date) == (False, None, None)
    assert s.calendar.name() == "NullCalendar"
    assert s.dates is not s.dates


def test_frequency_gives_the_tenor():
    by_frequency = rv.Schedule("2025-01-15", "2026-01-15", frequency=rv.Frequency.Semiannual)
    assert by_frequency.dates == rv.Schedule("2025-01-15", "2026-01-15", tenor="6M").dates
    assert rv.Schedule("2025-01-15", "2026-01-15", frequency=rv.Frequency.Quarterly).tenor == rv.Period(3, "Months")


def test_no_tenor_gives_a_zero_schedule():
    s = rv.Schedule("2025-01-15", "2026-01-15")
    assert s.dates == [D("2025-01-15"), D("2026-01-15")]
    assert (s.tenor, s.rule) == (rv.Period(0, "Years"), rv.DateGenerationRule.Zero)


@pytest.mark.parametrize("rule, dates, regular", [
    ("Backward", ["2025-01-15", "2025-02-15", "2025-05-15", "2025-08-15"], [False, True, True]),
    ("Forward", ["2025-01-15", "2025-04-15", "2025-07-15", "2025-08-15"], [True, True, False]),
])
def test_stubs_under_the_rules(rule, dates, regular):
    s = rv.Schedule("2025-01-15", "2025-08-15", tenor="3M", rule=rv.DateGenerationRule.parse(rule))
    assert s.dates == [D(d) for d in dates] and s.is_regular == regular


def test_calendar_and_conventions():
    s = rv.Schedule("2025-01-31", "2025-07-31", tenor="1M", calendar=rv.Calendar.TARGET,
                    convention=rv.BusinessDayConvention.ModifiedFollowing,
                    termination_date_convention=rv.BusinessDayConvention.HalfMonthModifiedFollowing,
                    end_of_month=True)
    assert s.dates[1:3] == [D("2025-02-28"), D("2025-03-31")]
    assert s.termination_date_convention is rv.BusinessDayConvention.HalfMonthModifiedFollowing
    assert s.end_of_month is True


def test_stub_anchors():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M", first_date="2025-03-15")
    assert s.first_date == D("2025-03-15") and s.dates[:2] == [D("2025-01-15"), D("2025-03-15")]


@pytest.mark.parametrize("kwargs, message", [
    ({"termination_date": "2025-01-15"}, "effective_date must precede termination_date"),
    ({"termination_date": "2199-01-15"}, "calendar dates must be in 1902..2198"),
    ({"effective_date": "1901-01-15"}, "calendar dates must be in 1902..2198"),
    ({"tenor": "6M", "frequency": rv.Frequency.Annual}, "supply tenor or frequency, not both"),
    ({"tenor": "-6M"}, "tenor must be nonnegative"),
    ({"frequency": rv.Frequency.OtherFrequency}, "frequency has no period equivalent"),
    ({"effective_date": "1902-06-01", "tenor": "2Y"}, "tenor trial dates exceed the native calendar range 1901..2199"),
    ({"termination_date": "2198-06-01", "tenor": "400D"},
     "tenor trial dates exceed the native calendar range 1901..2199"),
    ({"end_of_month": True}, "end_of_month requires a nonzero, non-Zero schedule"),
    ({"end_of_month": True, "tenor": "1M", "rule": rv.DateGenerationRule.Zero},
     "end_of_month requires a nonzero, non-Zero schedule"),
    ({"tenor": "6M", "first_date": "2025-01-15"}, "stub dates must be strictly inside the schedule range"),
    ({"tenor": "6M", "next_to_last_date": "2027-01-15"}, "stub dates must be strictly inside the schedule range"),
    ({"tenor": "6M", "first_date": "2025-09-15", "next_to_last_date": "2025-03-15"},
     "first_date must precede next_to_last_date"),
    ({"tenor": "6M", "first_date": "2199-03-15"}, "calendar dates must be in 1902..2198"),
])
def test_refusals(kwargs, message):
    arguments = {"effective_date": "2025-01-15", "termination_date": "2026-01-15", **kwargs}
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Schedule(**arguments)
    assert (caught.value.message, caught.value.operation) == (f"Invalid value error: {message}", "Schedule")


def test_trial_range_edges():
    assert len(rv.Schedule("1902-06-01", "1903-06-01", tenor="12M")) == 2
    assert rv.Schedule("2025-01-15", "2025-02-15", tenor="1M", end_of_month=True, rule=rv.DateGenerationRule.Backward)


def test_builder_errors_keep_their_code():
    with pytest.raises(rv.RavelindError) as caught:
        rv.Schedule("2025-01-15", "2026-01-15", tenor="6M", rule=rv.DateGenerationRule.Zero, first_date="2025-03-15")
    assert caught.value.code == "schedule"
    assert caught.value.message.startswith("MakeSchedule error: ")


@pytest.mark.parametrize("kwargs, argument", [
    ({"calendar": "TARGET"}, "calendar"), ({"frequency": "Annual"}, "frequency"),
    ({"convention": "Following"}, "convention"), ({"rule": "Backward"}, "rule"),
    ({"termination_date_convention": "Following"}, "termination_date_convention"),
    ({"end_of_month": 1}, "end_of_month"),
])
def test_typed_arguments(kwargs, argument):
    with pytest.raises(rv.RavelindTypeError) as caught:
        rv.Schedule("2025-01-15", "2026-01-15", **kwargs)
    assert f"'{argument}'" in caught.value.message


def test_indexing():
    s = rv.Schedule("2025-01-15", "2026-01-15", tenor="6M")
    with pytest.raises(IndexError) as caught:
        s[3]
    assert str(caught.value) == "schedule index out of range" and not isinstance(caught.value, rv.RavelindError)
    with pytest.raises(IndexError):
        s[-4]
    with pytest.raises(TypeError):
        s[0:2]
    assert str(inspect.signature(rv.Schedule)).startswith("(effective_date, termination_date, tenor=None")


# ---------------------------------------------------------------- the period bound

BOUND = "exceeds the bound of 40000 periods"


def test_a_schedule_beyond_the_period_bound_is_refused_before_it_is_built():
    start = D("2025-01-15")
    assert len(rv.Schedule(start, start + 40_000, tenor="1D")) == 40_001
    with pytest.raises(rv.RavelindValueError) as caught:
        rv.Schedule(start, "2198-01-15", tenor="1D")
    assert caught.value.message == (
        f"Invalid value error: Schedule of 63187 periods from 2025-01-15 to 2198-01-15 every 1D {BOUND}")


def test_trades_with_daily_schedules_to_9999_are_refused_at_once(sofr):
    """Each took seconds to minutes and gigabytes before it valued, if at all. A loan builds
    its schedule when it is made, the others when they are valued."""
    import time
    credit = rv.MarketIndex.credit("ACME")
    makers = {
        "swap": lambda: rv.Swap("S", "2024-01-04", "9999-12-31", 1e6, 0.04, "USD", "SOFR",
                                fixed_leg_frequency="Daily", floating_leg_frequency="Daily"),
        "CDS": lambda: rv.CreditDefaultSwap("C", "2024-01-04", "9999-12-31", 0.01, "USD", credit, "SOFR",
                                            premium_frequency="Daily"),
        "loan": lambda: rv.Loan("L", "2024-01-04", "9999-12-31", 1e6, [{"Fixed": {"rate": 0.05}}], "USD",
                                payment_frequency="Daily"),
    }
    cds_quotes = [("Cds_ACME_USD_1Y", 0.007), ("Cds_ACME_USD_5Y", 0.0125)]
    from conftest import SOFR_QUOTES
    quotes = rv.QuoteStore.from_dict({"reference_date": sofr.reference_date,
                                      "quotes": [{"identifier": i, "mid": m} for i, m in SOFR_QUOTES + cds_quotes]})
    curve = rv.CreditCurveConfiguration.from_dict({"market_index": {"Credit": "ACME"}, "currency": "USD",
                                                   "discount_index": "SOFR", "recovery": 0.4,
                                                   "quotes": [i for i, _ in cds_quotes]})
    with sofr.context(quotes=quotes, credit_curves=[curve]) as context:
        for name, make in makers.items():
            start = time.perf_counter()
            with pytest.raises(rv.RavelindValueError) as caught:
                context.evaluate(sofr.trade(make()), ["Value", "Sensitivities", "Cashflows"])
            assert time.perf_counter() - start < 5.0, name
            assert caught.value.message == ("Invalid value error: Schedule of 2913170 periods from 2024-01-04 to "
                                            f"9999-12-31 every 1D {BOUND}"), name
