/*
 * Turns the collected cap or floor terms into a CapFloor. The settings are checked, a schedule is
 * generated, and each pair of neighbouring dates becomes one caplet or floorlet sharing the
 * strike, index and currency. A failed check or schedule returns its error before any caplet is
 * made.
 */
#include "instruments/rates/make_cap_floor.hpp"

#include <fmt/format.h>

#include "instruments/cashflows/make_leg.hpp"
#include "time/schedule.hpp"

namespace ravelind {

Result<CapFloor> MakeCapFloor::build() const {
    // Must come first: the required optionals are dereferenced below without a further test.
    RV_CHECK(maker::check_settings(*this));
    const Frequency schedule_frequency = frequency.value_or(Frequency::Quarterly);
    RV_CHECK(check_schedule_frequency(schedule_frequency));
    const BusinessDayConvention convention = business_day_convention.value_or(BusinessDayConvention::ModifiedFollowing);
    MakeSchedule maker = MakeSchedule(*start_date, *maturity_date)
                             .with_frequency(schedule_frequency)
                             .with_calendar(calendar ? *calendar : Calendar(NullCalendar{}));
    maker.convention = convention;
    maker.termination_date_convention = convention;
    maker.rule = date_generation_rule.value_or(DateGenerationRule::Backward);
    maker.end_of_month = end_of_month.value_or(false);
    const Schedule schedule = RV_TRY(std::move(maker).build());
    // With no dates, size() - 1 would wrap around in the reserve below and front() would have
    // nothing to return.
    if (schedule.dates.size() < 2)
        return Unexpected(RVError::invalid_value("CapFloor schedule must have at least two dates"));

    const Strike level = Strike::absolute(*strike);
    const CapletFloorletType payoff =
        *cap_floor_type == CapFloorType::Cap ? CapletFloorletType::Caplet : CapletFloorletType::Floorlet;
    const std::optional<DayCounter> day_counter =
        rate_definition ? std::optional<DayCounter>(rate_definition->day_counter) : std::nullopt;
    std::vector<CapletFloorlet> caplets;
    caplets.reserve(schedule.dates.size() - 1);
    // Starts at 1 because each period needs its predecessor date: five quarterly dates spanning a
    // year give four caplets.
    for (std::size_t i = 1; i < schedule.dates.size(); ++i) {
        const Date& d0 = schedule.dates[i - 1];
        const Date& d1 = schedule.dates[i];
        // No fixing lag: each period fixes on its own start.
        caplets.emplace_back(fmt::format("{}:{}-{}", *identifier, d0.to_string(), d1.to_string()), level,
                             *market_index, d0, d0, d1, d1, payoff, day_counter, *currency);
    }
    return CapFloor(*identifier, level, std::move(caplets), *market_index, schedule.dates.front(),
                    schedule.dates.back(), *cap_floor_type, *currency);
}

}  // namespace ravelind
