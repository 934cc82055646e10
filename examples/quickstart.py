"""Dates, calendars and schedules with ravelind."""

import datetime

import ravelind as rv

trade = rv.Date(2025, 1, 31)
print("trade date:", trade, trade.weekday())
print("one month later:", trade + "1M", "| in 10 days:", trade + 10)
print("days to year end:", rv.Date(2025, 12, 31) - trade)

target = rv.Calendar.TARGET
nyse = rv.Calendar.UnitedStates(rv.UnitedStatesMarket.Nyse)
both = rv.Calendar.JointCalendar([target, nyse])
print("calendar:", both.name())
christmas = datetime.date(2025, 12, 25)
print("2025-12-25 business day on TARGET?", target.is_business_day(christmas))
print("spot (T+2) from 2025-12-23 on the joint calendar:", both.advance("2025-12-23", "2D"))
print("business days in January 2025 (TARGET):", target.business_days_between("2025-01-01", "2025-02-01"))

schedule = rv.Schedule(trade, rv.Date(2027, 1, 31), tenor="6M", calendar=target,
                       convention=rv.BusinessDayConvention.ModifiedFollowing, end_of_month=True)
print("semiannual schedule:", ", ".join(str(d) for d in schedule))
for start, end in zip(schedule, schedule.dates[1:]):
    print(f"  {start} -> {end}: {rv.DayCounter.Actual360.year_fraction(start, end):.6f} years (Act/360)")

print("next IMM date after", trade, "is", rv.IMM.next_date(trade), rv.IMM.next_code(trade))
