#include "time/calendars/calendar.hpp"

#include <array>

#include "utils/text.hpp"

namespace ravelind {

namespace {

struct NamedCalendar {
    std::string_view name;
    Calendar (*make)();
};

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

}  // namespace

Result<Calendar> Calendar::try_from(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    for (const auto& n : names)
        if (n.name == lowered) return n.make();
    if (lowered.starts_with(joint_prefix)) return parse_joint_calendar(lowered);
    return Unexpected(RVError::invalid_value(fmt::format("Invalid calendar: {}", text)));
}

bool Calendar::impl_is_business_day(const Date& d) const {
    return std::visit([&](const auto& c) { return c.impl_is_business_day(d); }, held_);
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

void Calendar::add_holiday(const Date& d) {
    std::visit([&](auto& c) { c.add_holiday(d); }, held_);
}

void Calendar::remove_holiday(const Date& d) {
    std::visit([&](auto& c) { c.remove_holiday(d); }, held_);
}

std::uint32_t Calendar::easter_monday(std::int32_t year) const {
    return std::visit([&](const auto& c) { return c.easter_monday(year); }, held_);
}

const HolidayEdits& Calendar::edits() const {
    return std::visit([](const auto& c) -> const HolidayEdits& { return c.edits(); }, held_);
}

}  // namespace ravelind
