/*
 * Checks that Level and ScenarioType convert to and from JSON strings spelled like their
 * enumerators, and that unknown text comes back as an error.
 */
#include "quotes/level.hpp"

#include <gtest/gtest.h>

#include "quotes/scenario_type.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

TEST(QuoteEnumerations, RecordFormIsTheExactVariantName) {
    EXPECT_EQ(to_json(Level::Bid), Json("Bid"));
    EXPECT_EQ(from_json<Level>(Json("Ask")).value(), Level::Ask);
    EXPECT_EQ(from_json<ScenarioType>(Json("Relative")).value(), ScenarioType::Relative);
    EXPECT_EQ(to_json(ScenarioType::Absolute), Json("Absolute"));
    EXPECT_EQ(debug_name(Level::Mid), "Mid");
    // Record names match letter case exactly.
    EXPECT_FALSE(from_json<Level>(Json("mid")).has_value());
    // The whole message is compared, so rewording it or reordering the listed variants fails here.
    EXPECT_EQ(from_json<ScenarioType>(Json("absolute")).error().to_string(),
              "Deserialization error: unknown variant `absolute`, expected `Absolute` or `Relative`");
}

}  // namespace
}  // namespace ravelind
