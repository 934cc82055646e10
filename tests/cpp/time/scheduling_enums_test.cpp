/*
 * Checks how the scheduling enums turn into text, numbers and JSON and back. Most tests run a
 * table or list of inputs through a parser and compare the result with a known value, error text
 * or number. The text parsers ignore letter case, while reading a Frequency from JSON needs the
 * exact spelling. Several underlying numbers are pinned as well, so a change to the enums that
 * shifts them shows up here.
 */
#include <gtest/gtest.h>

#include "time/business_day_convention.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/weekday.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

TEST(Frequency, ValuesAreperiodsPerYear) {
    // NoFrequency gives -1, Once 0 and OtherFrequency 999, so a caller cannot divide by the result
    // without checking it first.
    const std::pair<std::string_view, int> cases[] = {
        {"NoFrequency", -1},    {"Once", 0},   {"Annual", 1},     {"Semiannual", 2}, {"EveryFourthMonth", 3},
        {"Quarterly", 4},       {"Bimonthly", 6}, {"Monthly", 12}, {"EveryFourthWeek", 13}, {"Biweekly", 26},
        {"Weekly", 52},         {"Daily", 365}, {"OtherFrequency", 999},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        const auto f = frequency_from_str(name).value();
        EXPECT_EQ(periods_per_year(f), value);
        // The name must come back exactly as it was parsed, which makes each row a round trip
        // through text and then through JSON.
        EXPECT_EQ(debug_name(f), name);
        EXPECT_EQ(to_json(f), Json(std::string(name)));
        EXPECT_EQ(from_json<Frequency>(Json(std::string(name))).value(), f);
    }
}

struct NameCase {
    std::string_view text;
    bool accepted;
    // Compared only when the text is accepted; the 0 in rejected rows is a filler.
    int value;
};

// Case is ignored but spaces count: "Quarterly " with its trailing space fails, and so does "every
// fourth month".
TEST(Frequency, ParserIsCaseInsensitiveAndExact) {
    const NameCase cases[] = {
        {"Quarterly", true, 4},  {"QUARTERLY", true, 4}, {"quarterly", true, 4},     {"nofrequency", true, -1},
        {"otherfrequency", true, 999}, {"Quarterly ", false, 0}, {"", false, 0}, {"every fourth month", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = frequency_from_str(c.text);
        // Stops the test on a mismatch, because the next lines read either the value or the error
        // and need the result to hold that one.
        ASSERT_EQ(f.has_value(), c.accepted);
        if (c.accepted) EXPECT_EQ(periods_per_year(*f), c.value);
        else EXPECT_EQ(f.error().to_string(), fmt::format("Invalid value error: Invalid frequency: {}", c.text));
    }
}

TEST(Frequency, RecordReadingIsExactAndListsTheNames) {
    // A value may also be written as an object whose single key is the name and whose content is
    // null.
    EXPECT_EQ(from_json<Frequency>(Json::parse(R"({"Monthly": null})")).value(), Frequency::Monthly);
    EXPECT_EQ(from_json<std::optional<Frequency>>(Json(nullptr)).value(), std::nullopt);
    EXPECT_EQ(to_json(std::optional<Frequency>()), Json(nullptr));
    // The text parser accepts this same lowercase word. The message lists the names in order, so
    // adding or renaming one changes this expectation.
    EXPECT_EQ(from_json<Frequency>(Json("quarterly")).error().to_string(),
              "Deserialization error: unknown variant `quarterly`, expected one of `NoFrequency`, `Once`, `Annual`, "
              "`Semiannual`, `EveryFourthMonth`, `Quarterly`, `Bimonthly`, `Monthly`, `EveryFourthWeek`, "
              "`Biweekly`, `Weekly`, `Daily`, `OtherFrequency`");
    // Two keys do not name one value, so the object is refused even though both names are valid.
    EXPECT_FALSE(from_json<Frequency>(Json::parse(R"({"Monthly": null, "Daily": null})")).has_value());
    // A number is refused too, although 4 is what periods_per_year gives for Quarterly.
    EXPECT_FALSE(from_json<Frequency>(Json(4)).has_value());
}

TEST(BusinessDayConvention, ParsesTextNames) {
    const std::pair<std::string_view, BusinessDayConvention> cases[] = {
        {"following", BusinessDayConvention::Following},
        {"MODIFIEDFOLLOWING", BusinessDayConvention::ModifiedFollowing},
        {"Preceding", BusinessDayConvention::Preceding},
        {"modifiedpreceding", BusinessDayConvention::ModifiedPreceding},
        {"Unadjusted", BusinessDayConvention::Unadjusted},
        {"HalfMonthModifiedFollowing", BusinessDayConvention::HalfMonthModifiedFollowing},
        {"nearest", BusinessDayConvention::Nearest},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(business_day_convention_from_str(text).value(), value);
    }
    EXPECT_EQ(static_cast<int>(BusinessDayConvention::HalfMonthModifiedFollowing), 5);
    // Spaces and underscores are not skipped, and the error repeats the input unchanged, so empty
    // text leaves nothing after the colon and space.
    for (std::string_view bad : {"Modified Following", "modified_following", ""})
        EXPECT_EQ(business_day_convention_from_str(bad).error().to_string(),
                  fmt::format("Invalid value error: Invalid business day convention: {}", bad));
    EXPECT_EQ(to_json(BusinessDayConvention::ModifiedFollowing), Json("ModifiedFollowing"));
}

TEST(DateGenerationRule, ParsesTextNamesAndKeepsNumericOrder) {
    for (std::string_view text : {"cds2015", "CDS2015", "Cds2015"})
        EXPECT_EQ(date_generation_rule_from_str(text).value(), DateGenerationRule::CDS2015);
    EXPECT_EQ(date_generation_rule_from_str("TwentiethIMM").value(), DateGenerationRule::TwentiethIMM);
    EXPECT_EQ(date_generation_rule_from_str("CDS 2015").error().to_string(),
              "Invalid value error: Invalid date generation rule: CDS 2015");
    // Two points are pinned: a shift that starts between them leaves 5 intact but still moves 9.
    EXPECT_EQ(static_cast<int>(DateGenerationRule::Twentieth), 5);
    EXPECT_EQ(static_cast<int>(DateGenerationRule::CDS2015), 9);
    EXPECT_EQ(to_json(DateGenerationRule::TwentiethIMM), Json("TwentiethIMM"));
    EXPECT_EQ(from_json<DateGenerationRule>(Json("OldCDS")).value(), DateGenerationRule::OldCDS);
}

TEST(Weekday, CodesAndNames) {
    // Days count from Sunday as 1 to Saturday as 7, one more than tm_wday in the C library, which
    // starts at 0.
    EXPECT_EQ(static_cast<int>(Weekday::Sunday), 1);
    EXPECT_EQ(static_cast<int>(Weekday::Saturday), 7);
    EXPECT_EQ(debug_name(Weekday::Wednesday), "Wednesday");
}

}  // namespace
}  // namespace ravelind
