/*
 * Generates a date schedule from Python arguments and exposes it as properties and as a sequence
 * of dates. The constructor converts the arguments, checks their ranges and order, passes them to
 * the `MakeSchedule` builder and checks the generated dates before it creates the object, so the
 * getters never see a rejected schedule. The getters read that one stored value and convert it on
 * each access. Lists and iterators are built from copies, so changing a returned list leaves the
 * schedule as it was.
 */
#include "time/schedule_class.hpp"

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/calendar_class.hpp"
#include "time/date_class.hpp"
#include "time/period_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<Schedule>;

const Schedule& self_schedule(PyObject* self) { return Object::of(self); }

// A null pointer means the argument was left out, and Py_None that it was passed as None; both
// select the default.
bool given(PyObject* value) { return value && value != Py_None; }

Error invalid(std::string_view message) { return errors::invalid_value(std::string(message)); }

// Whole years one tenor step can reach, rounded up.
std::int64_t span_in_years(const Period& tenor) {
    // Held in 64 bits because 7 * n for weeks can exceed the 32-bit range.
    const std::int64_t n = tenor.length;
    // Rounds up for nonnegative a: 13 months give (13 + 11) / 12 = 2 years, and zero gives zero. A
    // negative length would break the rounding, which is why `tenor_of` refuses it first.
    auto ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    switch (tenor.units) {
        case TimeUnit::Days: return ceil_div(n, 365);
        // 53 weeks are 371 days, and (371 + 364) / 365 = 2 years. Leaving out leap days errs
        // towards a longer span.
        case TimeUnit::Weeks: return ceil_div(7 * n, 365);
        case TimeUnit::Months: return ceil_div(n, 12);
        case TimeUnit::Years: return n;
    }
    return n;
}

// Settles the tenor from two alternative arguments. The frequency arrives already converted, so a
// wrong type has been reported before this choice is made.
PyResult<Period> tenor_of(PyObject* tenor_arg, std::optional<Frequency> frequency) {
    // An explicit None does not count as supplied, so tenor=None together with a frequency is
    // accepted.
    if (given(tenor_arg) && frequency) return PyFail(invalid("supply tenor or frequency, not both"));
    if (given(tenor_arg)) {
        const Period tenor = RV_TRY(conversion::extract_period(tenor_arg));
        if (tenor.length < 0) return PyFail(invalid("tenor must be nonnegative"));
        return tenor;
    }
    if (frequency) {
        const auto tenor = period_of(*frequency);
        if (!tenor) return PyFail(invalid("frequency has no period equivalent"));
        return *tenor;
    }
    // With neither argument the tenor has length zero. This makes the span zero years and rules
    // out `end_of_month` in the constructor.
    return Period(0, TimeUnit::Days);
}

// An empty result tells the constructor to keep the default, which differs from a conversion
// error; the outer result carries that.
template <class Class>
PyResult<std::optional<typename Class::Value>> optional_typed(PyObject* value, std::string_view argument) {
    if (!given(value)) return std::nullopt;
    return RV_TRY(Class::typed_arg(value, "Schedule", argument));
}

PyObject* schedule_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"effective_date",
                                               "termination_date",
                                               "tenor",
                                               "frequency",
                                               "calendar",
                                               "convention",
                                               "termination_date_convention",
                                               "rule",
                                               "end_of_month",
                                               "first_date",
                                               "next_to_last_date",
                                               nullptr};
        // The names here, the keywords and the format string have to agree in order and number:
        // two required arguments before the bar and nine optional ones after it.
        const auto [effective_arg, termination_arg, tenor_arg, frequency_arg, calendar_arg, convention_arg,
                    termination_convention_arg, rule_arg, eom_arg, first_arg, next_to_last_arg] =
            RV_TRY(bind<11>(args, kwargs, "OO|OOOOOOOOO:Schedule", keywords));

        const auto frequency = RV_TRY(optional_typed<enums::FrequencyClass>(frequency_arg, "frequency"));
        std::optional<Calendar> calendar;
        if (given(calendar_arg)) {
            if (!CalendarClass::is_instance(calendar_arg))
                return PyFail(wrong_type(calendar_arg, "Schedule", "calendar", "Calendar"));
            calendar = CalendarClass::value_of(calendar_arg);
        }
        const auto convention = RV_TRY(optional_typed<enums::BusinessDayConventionClass>(convention_arg, "convention"));
        const auto termination_convention = RV_TRY(
            optional_typed<enums::BusinessDayConventionClass>(termination_convention_arg, "termination_date_convention"));
        const auto rule = RV_TRY(optional_typed<enums::DateGenerationRuleClass>(rule_arg, "rule"));
        const bool end_of_month = given(eom_arg) ? RV_TRY(bool_arg(eom_arg, "Schedule", "end_of_month")) : false;

        const Date effective = RV_TRY(calendar_date(effective_arg));
        const Date termination = RV_TRY(calendar_date(termination_arg));
        // The negated comparison also refuses equal dates.
        if (!(effective < termination)) return PyFail(invalid("effective_date must precede termination_date"));
        const Period tenor = RV_TRY(tenor_of(tenor_arg, frequency));
        // Generation tries dates up to one tenor beyond either end; the
        // calendars hold no rules outside these years.
        const std::int64_t span = span_in_years(tenor);
        // An effective date in 1902 with a 13-month tenor has a span of 2, and 1902 - 2 = 1900 is
        // refused; with 12 months the span is 1 and 1901 passes. The 64-bit span also keeps a huge
        // tenor from overflowing the sum.
        if (effective.year() - span < 1901 || termination.year() + span > 2199)
            return PyFail(invalid("tenor trial dates exceed the native calendar range 1901..2199"));
        // The rule is still optional here. An omitted rule does not compare equal to Zero, so it
        // passes this half of the test.
        if (end_of_month && (rule == DateGenerationRule::Zero || tenor.length == 0))
            return PyFail(invalid("end_of_month requires a nonzero, non-Zero schedule"));
        std::optional<Date> first_date;
        std::optional<Date> next_to_last_date;
        if (given(first_arg)) first_date = RV_TRY(calendar_date(first_arg));
        if (given(next_to_last_arg)) next_to_last_date = RV_TRY(calendar_date(next_to_last_arg));
        // Missing stubs are skipped. Both comparisons are strict, so a stub equal to either end of
        // the schedule is refused.
        for (const auto& stub : {first_date, next_to_last_date})
            if (stub && !(effective < *stub && *stub < termination))
                return PyFail(invalid("stub dates must be strictly inside the schedule range"));
        if (first_date && next_to_last_date && !(*first_date < *next_to_last_date))
            return PyFail(invalid("first_date must precede next_to_last_date"));

        MakeSchedule builder(effective, termination);
        builder.tenor = tenor;
        builder.rule = rule.value_or(DateGenerationRule::Backward);
        builder.end_of_month = end_of_month;
        // `with_calendar` consumes the builder and returns it, hence the assignment back. The move
        // takes the local calendar, which is not used again.
        if (calendar) builder = std::move(builder).with_calendar(std::move(*calendar));
        // The remaining fields are assigned only when given, so the builder's own defaults stay in
        // force for the rest.
        if (convention) builder.convention = *convention;
        if (termination_convention) builder.termination_date_convention = *termination_convention;
        if (first_date) builder.first_date = *first_date;
        if (next_to_last_date) builder.next_to_last_date = *next_to_last_date;

        // A stop inside generation (an adjustment reaching the empty date) is
        // reported as an ordinary error, unlike everywhere else.
        auto generate = [&]() -> std::optional<Result<Schedule>> {
            // Only InternalFault is caught; other exceptions pass through to `entry`. The result
            // has two layers: an empty optional for a stop inside generation, and within it a
            // Result that may hold an ordinary library error.
            try {
                // Building consumes the builder, so `generate` can be called only once.
                return std::move(builder).build();
            } catch (const InternalFault&) {
                return std::nullopt;
            }
        };
        auto built = generate();
        if (!built) return PyFail(invalid("native schedule generation failed; dates may collapse under adjustment"));
        if (!*built) return PyFail(conversion::rv_err(built->error()));
        const auto& dates = (*built)->dates;
        // Fewer than two dates start as false, and the loop below then does not run.
        bool increasing = dates.size() >= 2;
        // The comparison is strict because adjustment can move two neighbours to one business day:
        // Saturday the 1st and Monday the 3rd both become the 3rd under a roll forward, and such a
        // pair is refused.
        for (std::size_t i = 1; increasing && i < dates.size(); ++i) increasing = dates[i - 1] < dates[i];
        if (!increasing) return PyFail(invalid("schedule must contain at least two increasing dates after adjustment"));
        // `dates` refers into the schedule that is moved away here, so it must not be read
        // afterwards.
        return Object::make(type, std::move(**built));
    });
}

PyResult<Ref> dates_of(const Schedule& schedule) {
    return list_of(schedule.dates, [](const Date& d) { return DateClass::make(d); });
}

// The library marks an unspecified stub with an empty date, which Python sees as None.
PyResult<Ref> optional_date(const Date& date) {
    if (date.is_empty()) return Ref::borrow(Py_None);
    return DateClass::make(date);
}

PyResult<Ref> dates_getter(PyObject* self) { return dates_of(self_schedule(self)); }

PyResult<Ref> is_regular_getter(PyObject* self) {
    return list_of(self_schedule(self).is_regular, [](bool flag) { return boolean(flag); });
}

// Reads what the builder stored, which can differ from the argument after normalization.
PyResult<Ref> tenor_getter(PyObject* self) { return PeriodClass::make(self_schedule(self).tenor); }
PyResult<Ref> calendar_getter(PyObject* self) { return CalendarClass::make(self_schedule(self).calendar); }

PyResult<Ref> convention_getter(PyObject* self) {
    return enums::BusinessDayConventionClass::from_value(self_schedule(self).convention);
}

PyResult<Ref> termination_convention_getter(PyObject* self) {
    return enums::BusinessDayConventionClass::from_value(self_schedule(self).termination_date_convention);
}

PyResult<Ref> rule_getter(PyObject* self) { return enums::DateGenerationRuleClass::from_value(self_schedule(self).rule); }
PyResult<Ref> end_of_month_getter(PyObject* self) { return boolean(self_schedule(self).end_of_month); }
PyResult<Ref> first_date_getter(PyObject* self) { return optional_date(self_schedule(self).first_date); }
PyResult<Ref> next_to_last_date_getter(PyObject* self) { return optional_date(self_schedule(self).next_to_last_date); }

// Counts dates and not periods: a one-year quarterly schedule has four intervals and length 5.
Py_ssize_t schedule_length(PyObject* self) { return static_cast<Py_ssize_t>(self_schedule(self).dates.size()); }

PyObject* schedule_item(PyObject* self, PyObject* key) {
    return entry([&]() -> PyResult<Ref> {
        const auto& dates = self_schedule(self).dates;
        // Only integer keys work; a slice has no integer value and fails here.
        std::int64_t index = RV_TRY(int64_arg(key, "__getitem__", "index"));
        const auto size = static_cast<std::int64_t>(dates.size());
        // The mapping slot receives negative keys unchanged, so they are shifted by hand. With 5
        // dates, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and fails the range test.
        if (index < 0) index += size;
        if (index < 0 || index >= size) return PyFail(Error::make(PyExc_IndexError, "schedule index out of range"));
        return DateClass::make(dates[static_cast<std::size_t>(index)]);
    });
}

// The list iterator keeps its own reference to the list, so iteration goes on after the local
// reference is dropped and does not depend on the schedule staying alive.
PyObject* schedule_iter(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        auto list = RV_TRY(dates_of(self_schedule(self)));
        return checked(PyObject_GetIter(list.get()));
    });
}

PyObject* schedule_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("{}()", type_name(self))); });
}

PyGetSetDef properties[] = {
    getter<&dates_getter>("dates", "A fresh list of generated, business-day-adjusted dates."),
    getter<&is_regular_getter>("is_regular", "A fresh list of native regular-period flags, one per date interval."),
    getter<&tenor_getter>("tenor", "Effective tenor; zero schedules normalize to zero years."),
    getter<&calendar_getter>("calendar", "An independent copy of the adjustment calendar, including overrides."),
    getter<&convention_getter>("convention", "Convention used for the effective and intermediate dates."),
    getter<&termination_convention_getter>("termination_date_convention",
                                           "Separately configured convention for the termination date."),
    getter<&rule_getter>("rule", "Effective generation rule; a zero tenor forces Zero."),
    getter<&end_of_month_getter>("end_of_month", "Whether end-of-month generation was requested."),
    getter<&first_date_getter>("first_date", "Explicit first stub anchor, or None when unspecified."),
    getter<&next_to_last_date_getter>("next_to_last_date", "Explicit final stub anchor, or None when unspecified."),
    {},
};

}  // namespace

PyResult<PyObject*> ScheduleClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Schedule";
        spec.doc = "Schedule(effective_date, termination_date, tenor=None, frequency=None, calendar=None, "
                   "convention=None, termination_date_convention=None, rule=None, end_of_month=False, "
                   "first_date=None, next_to_last_date=None)\n--\n\n"
                   "A native date schedule with immutable parameters and copied sequence views.";
        spec.basicsize = sizeof(Object);
        spec.new_function = &schedule_new;
        spec.getset = properties;
        // Length fills both the sequence and the mapping slot, since Python's C API asks each
        // protocol separately. With no comparison slot, equality stays that of object identity.
        spec.slots = {
            {Py_sq_length, reinterpret_cast<void*>(&schedule_length)},
            {Py_mp_length, reinterpret_cast<void*>(&schedule_length)},
            {Py_mp_subscript, reinterpret_cast<void*>(&schedule_item)},
            {Py_tp_iter, reinterpret_cast<void*>(&schedule_iter)},
            {Py_tp_repr, reinterpret_cast<void*>(&schedule_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        return build_type(spec);
    });
}

}  // namespace ravelind::py
