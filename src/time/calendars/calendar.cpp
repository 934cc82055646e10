/*
 * Turns names into calendars and answers business-day questions for whichever calendar a Calendar
 * holds. A query is dispatched on the held type, the market's rule is looked up in a bit table
 * kept per class, market and year, and the calendar's holiday edits are applied over that answer.
 * The bit tables are shared by calendars of the same class and market, so they hold rule answers
 * and no edits. Null, weekends-only and joint calendars bypass them.
 */
#include "time/calendars/calendar.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "utils/text.hpp"

namespace ravelind {

namespace {

// Holds a function and not a calendar, so each lookup builds a fresh one.
struct NamedCalendar {
    std::string_view name;
    Calendar (*make)();
};

// With no market given the pack is empty and the calendar is default-constructed, as for Japan.
template <class C, auto... market>
Calendar make_calendar() {
    return Calendar(C(market...));
}

// The accepted names, lower case; the five calendars with a bare name take
// their default market from it.
const std::array<NamedCalendar, 35> names{{
    {"australia", make_calendar<Australia, AustraliaMarket::Settlement>},
    {"australia(settlement)", make_calendar<Australia, AustraliaMarket::Settlement>},
    {"australia(asx)", make_calendar<Australia, AustraliaMarket::ASX>},
    {"canada", make_calendar<Canada, CanadaMarket::Settlement>},
    {"canada(settlement)", make_calendar<Canada, CanadaMarket::Settlement>},
    {"canada(tsx)", make_calendar<Canada, CanadaMarket::TSX>},
    {"switzerland", make_calendar<Switzerland>},
    {"newzealand", make_calendar<NewZealand, NewZealandMarket::Wellington>},
    {"newzealand(wellington)", make_calendar<NewZealand, NewZealandMarket::Wellington>},
    {"newzealand(auckland)", make_calendar<NewZealand, NewZealandMarket::Auckland>},
    {"norway", make_calendar<Norway>},
    {"sweden", make_calendar<Sweden>},
    {"denmark", make_calendar<Denmark>},
    {"southkorea", make_calendar<SouthKorea, SouthKoreaMarket::Settlement>},
    {"southkorea(settlement)", make_calendar<SouthKorea, SouthKoreaMarket::Settlement>},
    {"southkorea(krx)", make_calendar<SouthKorea, SouthKoreaMarket::KRX>},
    {"southafrica", make_calendar<SouthAfrica>},
    {"china", make_calendar<China, ChinaMarket::SSE>},
    {"china(sse)", make_calendar<China, ChinaMarket::SSE>},
    {"china(ib)", make_calendar<China, ChinaMarket::IB>},
    {"nullcalendar", make_calendar<NullCalendar>},
    {"weekendsonly", make_calendar<WeekendsOnly>},
    {"target", make_calendar<TARGET>},
    {"unitedstates(settlement)", make_calendar<UnitedStates, UnitedStatesMarket::Settlement>},
    {"unitedstates(liborimpact)", make_calendar<UnitedStates, UnitedStatesMarket::LiborImpact>},
    {"unitedstates(nyse)", make_calendar<UnitedStates, UnitedStatesMarket::Nyse>},
    {"unitedstates(governmentbond)", make_calendar<UnitedStates, UnitedStatesMarket::GovernmentBond>},
    {"unitedstates(nerc)", make_calendar<UnitedStates, UnitedStatesMarket::Nerc>},
    {"unitedstates(federalreserve)", make_calendar<UnitedStates, UnitedStatesMarket::FederalReserve>},
    {"unitedstates(sofr)", make_calendar<UnitedStates, UnitedStatesMarket::Sofr>},
    {"brazil(settlement)", make_calendar<Brazil, BrazilMarket::Settlement>},
    {"brazil(exchange)", make_calendar<Brazil, BrazilMarket::Exchange>},
    {"chile(sse)", make_calendar<Chile>},
    {"unitedkingdom(settlement)", make_calendar<UnitedKingdom>},
    {"japan", make_calendar<Japan>},
}};

constexpr std::string_view joint_prefix = "jointcalendar(";

// A market calendar's own rule, remembered: the rule tables are read for a
// whole year on first use, then every copy of the calendar on every thread
// reads one bit per day, or a year's bits at once. Years are published once
// and never freed, like the tables they come from; a year whose rules stop is
// left to the rule itself.
class RuleYears {
public:
    // The two rules must agree, since a year outside 1800 to 2399, or one whose year rule throws,
    // is answered by by_rule instead of the table.
    template <class Rule, class YearRule>
    bool is_open(const Date& d, const Rule& by_rule, const YearRule& by_year) {
        const std::int32_t year = d.year();
        if (year < first_year || year >= first_year + year_count) return by_rule(d);
        Year& known = year_of(years_[static_cast<std::size_t>(year - first_year)]);
        // The acquire load pairs with the release store in fill: a thread that sees filled set
        // also sees the runs stored before it, so the relaxed read below is enough.
        if (!known.filled.load(std::memory_order_acquire) && !fill(known, year, by_year)) return by_rule(d);
        // 2 February is day 33, so i is 32 and the answer is bit 0 of run 1.
        const std::uint32_t i = d.day_of_year() - 1;
        return (known.open[i / 32].load(std::memory_order_relaxed) >> (i % 32) & 1u) != 0;
    }

    // The year's business days by the rule, or nothing outside the years kept.
    template <class YearRule>
    std::optional<YearDays> open_days(std::int32_t year, const YearRule& by_year) {
        if (year < first_year || year >= first_year + year_count) return std::nullopt;
        Year& known = year_of(years_[static_cast<std::size_t>(year - first_year)]);
        if (!known.filled.load(std::memory_order_acquire) && !fill(known, year, by_year)) return std::nullopt;
        YearDays out;
        for (std::uint32_t r = 0; r < YearDays::runs; ++r) out.set_run(r, known.open[r].load(std::memory_order_relaxed));
        return out;
    }

private:
    static constexpr std::int32_t first_year = 1800;
    static constexpr std::int32_t year_count = 600;
    // The runs are atomic because threads may store and read the same year at once without a lock.
    struct Year {
        // Bit b of run r: day 32 r + b + 1 of the year is open.
        std::array<std::atomic<std::uint32_t>, YearDays::runs> open{};
        std::atomic<bool> filled{false};
    };

    static Year& year_of(std::atomic<Year*>& slot) {
        Year* known = slot.load(std::memory_order_acquire);
        if (known) return *known;
        auto made = std::make_unique<Year>();
        // If threads race for a slot, one table wins. The winner gives up ownership for good; for
        // a loser, the failed exchange loads the winner's pointer into known, and its own table is
        // freed on return.
        if (slot.compare_exchange_strong(known, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return *made.release();
        return *known;
    }

    // Threads filling the same year store the same bits.
    template <class YearRule>
    static bool fill(Year& known, std::int32_t year, const YearRule& by_year) {
        YearDays open;
        // A throwing rule leaves filled unset, so the caller falls back and the next query for the
        // year tries again.
        try {
            open = by_year(year);
        } catch (...) {
            return false;
        }
        for (std::uint32_t r = 0; r < YearDays::runs; ++r) known.open[r].store(open.run(r), std::memory_order_relaxed);
        // Has to come after the runs: set earlier, it would let a reader take bits not yet stored
        // for closed days.
        known.filled.store(true, std::memory_order_release);
        return true;
    }

    // Null until a year is first asked for, so an unused year costs one pointer.
    std::array<std::atomic<Year*>, year_count> years_{};
};

// One set of years per calendar class and market.
template <class C>
RuleYears* rule_years_of(const C& calendar) {
    constexpr std::size_t markets = 8;
    // A static in a template, so each calendar class has its own array. Within it the market alone
    // is the key, so a class's year rule must depend on nothing else the object holds.
    static RuleYears years[markets];
    std::size_t market = 0;
    if constexpr (requires { calendar.market(); }) market = static_cast<std::size_t>(calendar.market());
    // A market value of 8 or more has no table, and the callers then ask the rule directly.
    return market < markets ? &years[market] : nullptr;
}

// The trivial and the joint calendars answer directly; members of a joint
// calendar are calendars of their own.
template <class C>
constexpr bool answers_directly =
    std::is_same_v<C, NullCalendar> || std::is_same_v<C, WeekendsOnly> || std::is_same_v<C, JointCalendar>;

template <class C>
bool open_by_rule(const C& calendar, const Date& d) {
    if constexpr (answers_directly<C>) {
        return calendar.impl_is_business_day(d);
    } else {
        RuleYears* years = rule_years_of(calendar);
        const auto by_rule = [&](const Date& day) { return calendar.impl_is_business_day(day); };
        const auto by_year = [&](std::int32_t year) { return calendar.impl_open_days(year); };
        return years ? years->is_open(d, by_rule, by_year) : by_rule(d);
    }
}

template <class C>
YearDays open_days_by_rule(const C& calendar, std::int32_t year) {
    if constexpr (!answers_directly<C>) {
        const auto by_year = [&](std::int32_t y) { return calendar.impl_open_days(y); };
        if (RuleYears* years = rule_years_of(calendar))
            if (auto kept = years->open_days(year, by_year)) return *kept;
    }
    // Reached by the calendars that answer directly and by years that are not kept, so each held
    // type needs impl_open_days.
    return calendar.impl_open_days(year);
}

}  // namespace

std::optional<Calendar> detail::named_calendar(std::string_view lowered) {
    // The comparison is exact, so the text must already be in lower case.
    for (const auto& n : names)
        if (n.name == lowered) return n.make();
    return std::nullopt;
}

Result<Calendar> Calendar::try_from(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    if (auto named = detail::named_calendar(lowered)) return std::move(*named);
    // The whole lowered text is passed on, prefix included.
    if (lowered.starts_with(joint_prefix)) return parse_joint_calendar(lowered);
    // The message quotes the text as the caller gave it, not the lowered copy.
    return Unexpected(RVError::invalid_value(fmt::format("Invalid calendar: {}", text)));
}

bool Calendar::is_business_day(const Date& d) const {
    return std::visit(
        [&](const auto& c) { return edited_business_day(c.edits(), d, [&] { return open_by_rule(c, d); }); }, held_);
}

YearDays Calendar::open_days(std::int32_t year) const {
    return std::visit(
        [&](const auto& c) {
            YearDays open = open_days_by_rule(c, year);
            // The edits go onto this call's own copy of the year, after the rule, so the shared
            // table stays as the rule made it.
            edited_days(c.edits(), year, open);
            return open;
        },
        held_);
}

// The rule's answer alone, without the edits that is_business_day applies.
bool Calendar::impl_is_business_day(const Date& d) const {
    return std::visit([&](const auto& c) { return open_by_rule(c, d); }, held_);
}

std::string Calendar::impl_name() const {
    return std::visit([](const auto& c) { return c.impl_name(); }, held_);
}

bool Calendar::is_weekend(Weekday w) const {
    return std::visit([&](const auto& c) { return c.is_weekend(w); }, held_);
}

std::vector<Date> Calendar::holiday_list(const Date& from, const Date& to, bool include_weekends) const {
    return std::visit([&](const auto& c) { return c.holiday_list(from, to, include_weekends); }, held_);
}

std::vector<Date> Calendar::business_day_list(const Date& from, const Date& to) const {
    return std::visit([&](const auto& c) { return c.business_day_list(from, to); }, held_);
}

// Changes the edits of the held calendar. The remembered years need no refresh, because edits are
// applied at each query.
void Calendar::add_holiday(const Date& d) {
    std::visit([&](auto& c) { c.add_holiday(d); }, held_);
}

void Calendar::remove_holiday(const Date& d) {
    std::visit([&](auto& c) { c.remove_holiday(d); }, held_);
}

std::uint32_t Calendar::easter_monday(std::int32_t year) const {
    return std::visit([&](const auto& c) { return c.easter_monday(year); }, held_);
}

// The lambda's explicit return type matters: a deduced one would return a copy, and the reference
// handed out would dangle. The reference is into the held calendar, so it must not outlive it.
const HolidayEdits& Calendar::edits() const {
    return std::visit([](const auto& c) -> const HolidayEdits& { return c.edits(); }, held_);
}

}  // namespace ravelind
