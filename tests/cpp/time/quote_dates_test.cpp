/*
 * Checks the two helpers that date market quotes: add_quote_tenor moves a reference date by a
 * tenor, and imm_contract_date resolves a futures code. Both take the quote's identifier solely to
 * name it in errors, and both return problems as values, including cases where IMM::date would
 * stop the program flow with InternalFault.
 */
#include <gtest/gtest.h>

#include <limits>

#include "time/quote_dates.hpp"

namespace ravelind {
namespace {

const Date reference = Date::from_ymd(2025, 1, 10);

TEST(QuoteTenorDates, CalendarFreeStepsAndOutOfRangeTenors) {
    const std::string id = "Swap_USD_SOFR_5Y";
    EXPECT_EQ(add_quote_tenor(reference, Period(5, TimeUnit::Years), id).value(), Date::from_ymd(2030, 1, 10));
    // A month step that lands past the month's end is cut back to its last day, as 31 January plus
    // one month gives 28 February.
    EXPECT_EQ(add_quote_tenor(Date::from_ymd(2025, 1, 31), Period(1, TimeUnit::Months), id).value(),
              Date::from_ymd(2025, 2, 28));
    EXPECT_EQ(add_quote_tenor(reference, Period(-2, TimeUnit::Weeks), id).value(), Date::from_ymd(2024, 12, 27));
    // An empty reference passes through as an empty result without an error, so the caller has to
    // look for it.
    EXPECT_TRUE(add_quote_tenor(Date::empty(), Period(5, TimeUnit::Years), id).value().is_empty());
    struct Case {
        Period tenor;
        const char* shown;
    };
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // The extreme 32-bit lengths must be reported as errors. Weeks multiplied by 7 or years by 12
    // in 32 bits would overflow before any range check could see them.
    const Case cases[] = {{{max, TimeUnit::Years}, "2147483647Y"},
                          {{max, TimeUnit::Months}, "2147483647M"},
                          {{max, TimeUnit::Weeks}, "2147483647W"},
                          {{min, TimeUnit::Days}, "-2147483648D"},
                          {{min, TimeUnit::Years}, "-2147483648Y"}};
    for (const auto& c : cases)
        EXPECT_EQ(add_quote_tenor(reference, c.tenor, id).error(),
                  RVError::invalid_value(fmt::format("Tenor {} of {} is outside the supported date range", c.shown, id)))
            << c.shown;
}

TEST(QuoteImmDates, ContractCodesAreCheckedBeforeUse) {
    const std::string id = "Future_USD_SOFR_H5";
    EXPECT_EQ(imm_contract_date("H5", reference, id).value(), Date::from_ymd(2025, 3, 19));
    EXPECT_EQ(imm_contract_date("f6", reference, id).value(), Date::from_ymd(2026, 1, 21));
    // A month already past in the reference decade moves ten years on.
    EXPECT_EQ(imm_contract_date("F5", reference, id).value(), Date::from_ymd(2025, 1, 15));
    EXPECT_EQ(imm_contract_date("Z4", reference, id).value(), Date::from_ymd(2034, 12, 20));
    for (const char* code : {"Z", "H55", "A5", "", "5H", "HH", "\xC3\xA9"})
        EXPECT_EQ(imm_contract_date(code, reference, id).error(),
                  RVError::invalid_value(fmt::format("Invalid IMM contract code {} in {}", code, id)))
            << code;
    // The code itself is valid here, so the error can come from the missing reference alone.
    EXPECT_EQ(imm_contract_date("H5", Date::empty(), id).error(),
              RVError::invalid_value("No reference date for IMM contract code H5 in " + id));
    EXPECT_EQ(imm_contract_date("H5", Date::from_ymd(Date::max_year, 1, 1), id).error(),
              RVError::invalid_value("IMM date of contract code H5 in " + id + " is outside the supported date range"));
}

}  // namespace
}  // namespace ravelind
