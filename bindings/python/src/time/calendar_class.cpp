/*
 * Wraps the library's business-day calendars in a Python class. An instance comes from the
 * constructor with a name, from a static method that takes a market or a list of calendars, or
 * from a class attribute shared by the whole process. Methods follow one path: bind the arguments,
 * convert them, ask the wrapped Calendar, and wrap the answer. Because instances are shared, the
 * methods that change holidays work on a copy and return a new object. type() creates the class
 * together with its attributes, and make depends on it.
 */
#include "time/calendar_class.hpp"

#include <algorithm>

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<Calendar>;

// Refers to the calendar inside the Python object without copying it, so it is valid only while
// self is alive.
const Calendar& self_calendar(PyObject* self) { return Object::of(self); }

// Takes its vector by value so that it can sort it in place. Callers may pass the dates in any
// order; repeated dates would stay.
PyResult<Ref> date_list(std::vector<Date> dates) {
    std::sort(dates.begin(), dates.end());
    return list_of(dates, [](const Date& d) { return DateClass::make(d); });
}

// Only an omitted argument, which arrives as null, takes the fallback. An explicit None is handed
// to bool_arg like any other value, unlike in convention_arg below.
PyResult<bool> optional_flag(PyObject* value, bool fallback, std::string_view function, std::string_view argument) {
    if (!value) return fallback;
    return bool_arg(value, function, argument);
}

// Omitted and None both mean Following, so Python wrappers can pass None through as their own
// default.
PyResult<BusinessDayConvention> convention_arg(PyObject* value) {
    if (!value || value == Py_None) return BusinessDayConvention::Following;
    return conversion::extract_business_day_convention(value);
}

// Looks a calendar up by its name. An unknown name is an error value from try_from, turned into a
// Python exception before any object is allocated.
PyObject* calendar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"name", nullptr};
        const auto [name] = RV_TRY(bind<1>(args, kwargs, "O:Calendar", keywords));
        auto calendar = Calendar::try_from(RV_TRY(text_arg(name, "Calendar", "name")));
        if (!calendar) return PyFail(conversion::rv_err(calendar.error()));
        return Object::make(type, std::move(*calendar));
    });
}

// The constructor of a calendar with markets: the market object or its default.
template <class C, class MarketClass, auto Default, const char* Function>
PyResult<Ref> market_constructor(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"market", nullptr};
    // Built once per instantiation, for example "|O:Canada", and static so that the pointer given
    // to bind stays valid. The bar makes the market optional, and the text after the colon is the
    // function name used in argument errors.
    static const std::string format = fmt::format("|O:{}", Function);
    const auto [market_arg] = RV_TRY(bind<1>(args, kwargs, format.c_str(), keywords));
    // Deducing the type from Default gives a variable of that calendar's own market enum. Canada()
    // and Canada(None) both keep Settlement; only a real argument replaces it, and it must be of
    // the matching enum class.
    auto market = Default;
    if (market_arg && market_arg != Py_None) market = RV_TRY(MarketClass::typed_arg(market_arg, Function, "market"));
    return CalendarClass::make(C(market));
}

// Named arrays are needed because a string literal can't be a template argument. Each has to equal
// the method's name in the table below, since it appears in that method's error messages.
constexpr char australia_name[] = "Australia";
constexpr char canada_name[] = "Canada";
constexpr char new_zealand_name[] = "NewZealand";
constexpr char south_korea_name[] = "SouthKorea";
constexpr char china_name[] = "China";
constexpr char united_states_name[] = "UnitedStates";
constexpr char brazil_name[] = "Brazil";

// Collects the members, then the rule, and leaves the check of the combination to
// JointCalendar::make, whose failure becomes the Python exception. The result is an ordinary
// Calendar object, so it can itself be a member of another joint calendar.
PyResult<Ref> joint_calendar_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"calendars", "rule", nullptr};
    const auto [calendars_arg, rule_arg] = RV_TRY(bind<2>(args, kwargs, "O|O:JointCalendar", keywords));
    std::vector<Calendar> members;
    for (const auto& item : RV_TRY(sequence_arg(calendars_arg, "JointCalendar", "calendars"))) {
        // This check has to come before self_calendar, which reads the item as a calendar object.
        // One item of another type fails the whole call.
        if (!CalendarClass::is_instance(item.get()))
            return PyFail(wrong_type(item.get(), "JointCalendar", "calendars", "a sequence of Calendar"));
        // Copies the calendar out of its Python object, so the joint calendar doesn't depend on
        // the members' Python objects staying alive.
        members.push_back(self_calendar(item.get()));
    }
    JointCalendarRule rule = JointCalendarRule::JoinHolidays;
    if (rule_arg && rule_arg != Py_None)
        rule = RV_TRY(enums::JointCalendarRuleClass::typed_arg(rule_arg, "JointCalendar", "rule"));
    auto joint = JointCalendar::make(std::move(members), rule);
    if (!joint) return PyFail(conversion::rv_err(joint.error()));
    return CalendarClass::make(std::move(*joint));
}

// A method of one date argument, read by `Convert`, answering f(calendar, date).
template <PyResult<Date> (*Convert)(PyObject*), PyResult<Ref> (*F)(const Calendar&, const Date&), const char* Format>
PyResult<Ref> date_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The converter is a template argument so that each method can choose its range of dates:
    // extract_date takes what the conversion accepts, calendar_date also limits the year. The
    // conversion runs before F, so F sees only valid dates.
    static const char* const keywords[] = {"date", nullptr};
    const auto [date_arg] = RV_TRY(bind<1>(args, kwargs, Format, keywords));
    const Date date = RV_TRY(Convert(date_arg));
    return F(self_calendar(self), date);
}

// Formats for the instantiations of date_method, named for the same reason as the calendar names
// above. Each has one required argument, followed by the method name for error messages.
constexpr char is_business_day_format[] = "O:is_business_day";
constexpr char is_holiday_format[] = "O:is_holiday";
constexpr char with_added_holiday_format[] = "O:with_added_holiday";
constexpr char with_removed_holiday_format[] = "O:with_removed_holiday";
constexpr char end_of_month_format[] = "O:end_of_month";
constexpr char is_end_of_month_format[] = "O:is_end_of_month";
constexpr char is_weekend_format[] = "O:is_weekend";

PyResult<Ref> is_business_day_of(const Calendar& c, const Date& d) { return boolean(c.is_business_day(d)); }
// The exact opposite of is_business_day_of, so weekends count as holidays here, whether or not a
// holiday falls on them.
PyResult<Ref> is_holiday_of(const Calendar& c, const Date& d) { return boolean(!c.is_business_day(d)); }
// Passes on only the weekday, so the answer depends on the calendar's weekend rule alone. A
// Wednesday added as a holiday is no business day, yet it isn't a weekend either.
PyResult<Ref> is_weekend_of(const Calendar& c, const Date& d) { return boolean(c.is_weekend(d.weekday())); }
PyResult<Ref> is_end_of_month_of(const Calendar& c, const Date& d) { return boolean(c.is_end_of_month(d)); }

// Goes to the last day of the month first and then back to a business day. If the 31st is a
// Saturday and the 30th is a business day, the answer is the 30th; Following would instead leave
// the month.
PyResult<Ref> end_of_month_of(const Calendar& c, const Date& d) {
    return DateClass::make(c.adjust(d.end_of_month(), BusinessDayConvention::Preceding));
}

// The change is made to a copy because the original may be a shared class attribute:
// Calendar.TARGET.with_added_holiday(d) must not alter Calendar.TARGET for the rest of the
// process. Calls can be chained, each one returning a new calendar.
PyResult<Ref> with_added_holiday_of(const Calendar& c, const Date& d) {
    Calendar copy = c;
    copy.add_holiday(d);
    return CalendarClass::make(std::move(copy));
}

// Same pattern as with_added_holiday_of: the receiver keeps its holidays, and the override exists
// only in the returned calendar.
PyResult<Ref> with_removed_holiday_of(const Calendar& c, const Date& d) {
    Calendar copy = c;
    copy.remove_holiday(d);
    return CalendarClass::make(std::move(copy));
}

PyResult<Ref> name_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    // Binds no values but still has to run, as it is what rejects unexpected arguments.
    RV_CHECK(bind<0>(args, kwargs, ":name", keywords));
    return text(self_calendar(self).impl_name());
}

// The convention is read before the date, so with two bad arguments the error is about the
// convention. adjust returns a plain date with no error to check, unlike advance.
PyResult<Ref> adjust_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", "convention", nullptr};
    const auto [date_arg, convention_value] = RV_TRY(bind<2>(args, kwargs, "O|O:adjust", keywords));
    const BusinessDayConvention convention = RV_TRY(convention_arg(convention_value));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    return DateClass::make(self_calendar(self).adjust(date, convention));
}

// Converts the flag, the convention, the date and the period in that order, and the first failure
// is the one reported.
PyResult<Ref> advance_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", "period", "convention", "end_of_month", nullptr};
    const auto [date_arg, period_arg, convention_value, eom_arg] =
        RV_TRY(bind<4>(args, kwargs, "OO|OO:advance", keywords));
    const bool end_of_month = RV_TRY(optional_flag(eom_arg, false, "advance", "end_of_month"));
    const BusinessDayConvention convention = RV_TRY(convention_arg(convention_value));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    const Period period = RV_TRY(conversion::extract_period(period_arg));
    // The period is handed over as length and unit. Moving a date can fail, so the result is
    // checked before it is read.
    auto moved = self_calendar(self).advance(date, period.length, period.units, convention, end_of_month);
    if (!moved) return PyFail(conversion::rv_err(moved.error()));
    return DateClass::make(*moved);
}

PyResult<Ref> business_days_between_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The trailing underscore is there because from is a reserved word in Python and couldn't be
    // written as a keyword argument.
    static const char* const keywords[] = {"from_", "to", "include_first", "include_last", nullptr};
    const auto [from_arg, to_arg, first_arg, last_arg] =
        RV_TRY(bind<4>(args, kwargs, "OO|OO:business_days_between", keywords));
    // By default the first day counts and the last doesn't, so the counts of two adjoining ranges
    // can be added without counting the shared day twice.
    const bool include_first = RV_TRY(optional_flag(first_arg, true, "business_days_between", "include_first"));
    const bool include_last = RV_TRY(optional_flag(last_arg, false, "business_days_between", "include_last"));
    const Date from = RV_TRY(conversion::extract_date(from_arg));
    const Date to = RV_TRY(conversion::extract_date(to_arg));
    return checked(
        PyLong_FromLongLong(self_calendar(self).business_days_between(from, to, include_first, include_last)));
}

PyResult<Ref> holiday_list_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"from_", "to", "include_weekends", nullptr};
    const auto [from_arg, to_arg, weekends_arg] = RV_TRY(bind<3>(args, kwargs, "OO|O:holiday_list", keywords));
    // Weekend days are left out unless asked for. This differs from is_holiday, which answers True
    // for them.
    const bool include_weekends = RV_TRY(optional_flag(weekends_arg, false, "holiday_list", "include_weekends"));
    const Date from = RV_TRY(conversion::extract_date(from_arg));
    const Date to = RV_TRY(conversion::extract_date(to_arg));
    return date_list(self_calendar(self).holiday_list(from, to, include_weekends));
}

// Unlike holiday_list, this has no options. The dates go through date_list, so they come out in
// ascending order.
PyResult<Ref> business_day_list_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"from_", "to", nullptr};
    const auto [from_arg, to_arg] = RV_TRY(bind<2>(args, kwargs, "OO:business_day_list", keywords));
    const Date from = RV_TRY(conversion::extract_date(from_arg));
    const Date to = RV_TRY(conversion::extract_date(to_arg));
    return date_list(self_calendar(self).business_day_list(from, to));
}

PyResult<Ref> added_holidays_getter(PyObject* self) {
    // Held in a local variable so that begin and end below belong to the same container. Calling
    // added_holidays() twice could give iterators into two different copies.
    const auto set = self_calendar(self).added_holidays();
    return date_list({set.begin(), set.end()});
}

// Lists the overrides made by with_removed_holiday, not the calendar's remaining holidays. Without
// overrides the list is empty. Changing the returned list has no effect on the calendar.
PyResult<Ref> removed_holidays_getter(PyObject* self) {
    const auto set = self_calendar(self).removed_holidays();
    return date_list({set.begin(), set.end()});
}

PyObject* calendar_repr(PyObject* self) {
    return entry([&] { return text(fmt::format("Calendar('{}')", self_calendar(self).impl_name())); });
}

// Joins adjacent string literals, so both arguments must be literals and not variables. The part
// before "--" is the signature Python shows for the method.
#define RAVELIND_MARKET_DOC(name, market)                                                                   \
    name "(market=None)\n--\n\nCreates the " name " calendar with an optional typed market variant.\n\n"  \
         "Parameters\n----------\nmarket : " market " or None, optional\n"                                 \
         "    Typed market or regional selector; None selects the native default."

// METH_STATIC entries are called without an instance, which is why their functions leave the first
// parameter unnamed. The date methods differ in their converter: those that add or remove a
// holiday or look for a month's end use calendar_date with its year limit, the simple day tests
// use extract_date. The method descriptors keep pointing into this table, so it needs static
// storage, and the empty entry ends it.
PyMethodDef methods[] = {
    method<&market_constructor<Australia, enums::AustraliaMarketClass, AustraliaMarket::Settlement, australia_name>>(
        "Australia", RAVELIND_MARKET_DOC("Australia", "AustraliaMarket"), METH_STATIC),
    method<&market_constructor<Canada, enums::CanadaMarketClass, CanadaMarket::Settlement, canada_name>>(
        "Canada", RAVELIND_MARKET_DOC("Canada", "CanadaMarket"), METH_STATIC),
    method<&market_constructor<NewZealand, enums::NewZealandMarketClass, NewZealandMarket::Wellington,
                               new_zealand_name>>("NewZealand", RAVELIND_MARKET_DOC("NewZealand", "NewZealandMarket"),
                                                  METH_STATIC),
    method<&market_constructor<SouthKorea, enums::SouthKoreaMarketClass, SouthKoreaMarket::Settlement,
                               south_korea_name>>("SouthKorea", RAVELIND_MARKET_DOC("SouthKorea", "SouthKoreaMarket"),
                                                  METH_STATIC),
    method<&market_constructor<China, enums::ChinaMarketClass, ChinaMarket::SSE, china_name>>(
        "China", RAVELIND_MARKET_DOC("China", "ChinaMarket"), METH_STATIC),
    method<&market_constructor<UnitedStates, enums::UnitedStatesMarketClass, UnitedStatesMarket::Sofr,
                               united_states_name>>("UnitedStates",
                                                    "UnitedStates(market=None)\n--\n\n"
                                                    "United States calendar for the selected market.\n\n"
                                                    "Parameters\n----------\nmarket : UnitedStatesMarket, optional\n"
                                                    "    Defaults to Sofr.",
                                                    METH_STATIC),
    method<&market_constructor<Brazil, enums::BrazilMarketClass, BrazilMarket::Settlement, brazil_name>>(
        "Brazil",
        "Brazil(market=None)\n--\n\nBrazil calendar for the selected market.\n\n"
        "Parameters\n----------\nmarket : BrazilMarket, optional\n    Defaults to Settlement.",
        METH_STATIC),
    method<&joint_calendar_method>("JointCalendar",
                                   "JointCalendar(calendars, rule=None)\n--\n\nCombine native calendars.\n\n"
                                   "Parameters\n----------\ncalendars : sequence of Calendar\n"
                                   "    At least two constituent calendars.\n"
                                   "rule : JointCalendarRule, optional\n"
                                   "    Defaults to JoinHolidays: every constituent must be open.",
                                   METH_STATIC),
    method<&name_method>("name", "name($self)\n--\n\nCalendar name."),
    method<&date_method<&conversion::extract_date, &is_business_day_of, is_business_day_format>>(
        "is_business_day", "is_business_day($self, date)\n--\n\nWhether the date is a business day."),
    method<&date_method<&conversion::extract_date, &is_holiday_of, is_holiday_format>>(
        "is_holiday", "is_holiday($self, date)\n--\n\nWhether the date is a holiday (including weekends)."),
    method<&date_method<&calendar_date, &with_added_holiday_of, with_added_holiday_format>>(
        "with_added_holiday",
        "with_added_holiday($self, date)\n--\n\nReturns a separate calendar with `date` marked as a holiday."),
    method<&date_method<&calendar_date, &with_removed_holiday_of, with_removed_holiday_format>>(
        "with_removed_holiday",
        "with_removed_holiday($self, date)\n--\n\nReturns a separate calendar with a native removed-holiday override.\n"
        "Added holidays take precedence if both override sets contain the date."),
    method<&date_method<&calendar_date, &end_of_month_of, end_of_month_format>>(
        "end_of_month",
        "end_of_month($self, date)\n--\n\nLast business day in the month containing `date`, using Preceding."),
    method<&date_method<&calendar_date, &is_end_of_month_of, is_end_of_month_format>>(
        "is_end_of_month",
        "is_end_of_month($self, date)\n--\n\nWhether following adjustment of the next day crosses a month boundary."),
    method<&date_method<&conversion::extract_date, &is_weekend_of, is_weekend_format>>(
        "is_weekend",
        "is_weekend($self, date)\n--\n\nWhether the weekday of `date` is a weekend under this calendar's rule."),
    method<&adjust_method>("adjust",
                           "adjust($self, date, convention=None)\n--\n\n"
                           "Adjusts a date to a business day under the given convention\n(default `Following`)."),
    method<&advance_method>("advance",
                            "advance($self, date, period, convention=None, end_of_month=False)\n--\n\n"
                            "Advances a date by a period, adjusting for business days."),
    method<&business_days_between_method>(
        "business_days_between",
        "business_days_between($self, from_, to, include_first=True, include_last=False)\n--\n\n"
        "Number of business days between two dates."),
    method<&holiday_list_method>("holiday_list",
                                 "holiday_list($self, from_, to, include_weekends=False)\n--\n\nHolidays between two dates."),
    method<&business_day_list_method>("business_day_list",
                                      "business_day_list($self, from_, to)\n--\n\nBusiness days between two dates."),
    {},
};

#undef RAVELIND_MARKET_DOC

PyGetSetDef properties[] = {
    getter<&added_holidays_getter>("added_holidays", "A sorted copy of explicitly added holidays."),
    getter<&removed_holidays_getter>("removed_holidays", "A sorted copy of explicitly removed holidays."),
    {},
};

// A class attribute to create: its name and a function that makes the calendar. With a function
// instead of a ready value, no calendar is built until type() runs.
struct FixedCalendar {
    const char* name;
    Calendar (*make)();
};

// The calendars without a market choice, one shared object each.
const FixedCalendar fixed_calendars[] = {
    {"Switzerland", [] { return Calendar(Switzerland()); }},
    {"Norway", [] { return Calendar(Norway()); }},
    {"Sweden", [] { return Calendar(Sweden()); }},
    {"Denmark", [] { return Calendar(Denmark()); }},
    {"SouthAfrica", [] { return Calendar(SouthAfrica()); }},
    {"NullCalendar", [] { return Calendar(NullCalendar()); }},
    {"WeekendsOnly", [] { return Calendar(WeekendsOnly()); }},
    {"TARGET", [] { return Calendar(TARGET()); }},
    {"UnitedKingdom", [] { return Calendar(UnitedKingdom()); }},
    {"Japan", [] { return Calendar(Japan()); }},
    {"Chile", [] { return Calendar(Chile()); }},
};

// The first line is the constructor's signature in the form Python parses, so it has to match the
// keywords in calendar_new.
constexpr const char* class_doc =
    "Calendar(name)\n--\n\nA business-day calendar.\n\n"
    "Native calendar variants are available as class attributes, e.g. `Calendar.TARGET`.\n\n"
    "Fixed calendars are typed class attributes; calendars with market or regional variants\n"
    "accept typed market enums; `JointCalendar` combines calendars and a rule; the string\n"
    "constructor remains available for loading serialized names.";

}  // namespace

// Stricter form of extract_date for operations that need a bounded year. It lies outside the
// unnamed namespace and is usable by other code as well as by the method table above.
PyResult<Date> calendar_date(PyObject* value) {
    const Date date = RV_TRY(conversion::extract_date(value));
    // Both limits are inclusive: 1902 and 2198 pass, 1901 and 2199 are refused. Only the year is
    // compared, so every day of the two limiting years is valid.
    if (date.year() < 1902 || date.year() > 2198)
        return PyFail(errors::invalid_value("calendar dates must be in 1902..2198"));
    return date;
}

// Builds the class on the first call and returns the same object from then on. The class is handed
// out only after its fixed calendars are attached, so no caller sees it without them; if one can't
// be created or set, the whole call fails.
PyResult<PyObject*> CalendarClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Calendar";
        spec.doc = class_doc;
        spec.basicsize = sizeof(Object);
        spec.new_function = &calendar_new;
        spec.methods = methods;
        spec.getset = properties;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&calendar_repr)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
        };
        auto cls = RV_TRY(build_type(spec));
        auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
        for (const auto& fixed : fixed_calendars) {
            // Uses the new type directly and not CalendarClass::make, because make calls type(),
            // which is still running its one-time step here and would be entered again.
            auto object = RV_TRY(Object::make(type, fixed.make()));
            // The class takes its own reference to the object, so the attribute outlives the local
            // one. Later reads of, say, Calendar.Japan return this same object.
            RV_CHECK(checked_status(PyObject_SetAttrString(cls.get(), fixed.name, object.get())));
        }
        return cls;
    });
}

// The way from a library calendar to Python for the functions above and for other code. It creates
// the class if this is the first use, and it takes the calendar by value so that it can be moved
// into the object.
PyResult<Ref> CalendarClass::make(Calendar calendar) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), std::move(calendar));
}

bool CalendarClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// Unchecked access for callers that have already tested is_instance. The reference lasts only as
// long as the Python object.
const Calendar& CalendarClass::value_of(PyObject* object) { return Object::of(object); }

}  // namespace ravelind::py
