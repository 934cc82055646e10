/*
 * Pins down how requests print, compare, hash and validate, and how the side and asset-class enums
 * turn into signs, names and JSON. Validation is tried on whole lists because its rule is about
 * how requests combine. Expected texts are compared in full, so rewording a name or message breaks
 * a test.
 */
#include "core/request.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "core/side.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using Kind = Request::Kind;

TEST(Request, DebugTextAndEquality) {
    const std::pair<Request, std::string_view> cases[] = {
        {Request::of(Kind::Value), "Value"},
        {Request::of(Kind::YieldToMaturity), "YieldToMaturity"},
        {Request::of(Kind::ModifiedDuration), "ModifiedDuration"},
        {Request::of(Kind::ZSpread), "ZSpread"},
        {Request::of(Kind::OAS), "OAS"},
        {Request::of(Kind::Sensitivities), "Sensitivities"},
        {Request::of(Kind::Cashflows), "Cashflows"},
        {Request::fair_rate(1), "FairRate(1)"},
        {Request::fair_rate(UINT64_MAX), "FairRate(18446744073709551615)"},
    };
    for (const auto& [request, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(request.debug(), text);
        // A target is present exactly when the kind is FairRate; the other kinds must report none.
        EXPECT_EQ(request.target().has_value(), request.kind() == Kind::FairRate);
    }
    EXPECT_EQ(Request::fair_rate(1), Request::fair_rate(1));
    EXPECT_NE(Request::fair_rate(1), Request::fair_rate(2));
    // Target 0 is a real target, so it must not compare equal to a request that has none.
    EXPECT_NE(Request::fair_rate(0), Request::of(Kind::Value));
    // Hashing has to agree with equality: of three inserted requests the two equal ones collapse,
    // leaving 2.
    std::unordered_set<Request> set{Request::fair_rate(1), Request::fair_rate(1), Request::of(Kind::Value)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Request, AtMostOneFairRatePerEvaluation) {
    const std::vector<Request> fine{Request::of(Kind::Value), Request::fair_rate(1), Request::of(Kind::Sensitivities)};
    EXPECT_TRUE(Request::validate(fine).has_value());
    EXPECT_TRUE(Request::validate({}).has_value());
    // The rule counts fair-rate requests, not distinct targets, so the identical pair 0, 0 fails
    // just like 0, 1.
    for (const auto& bad : {std::vector<Request>{Request::fair_rate(0), Request::fair_rate(0)},
                            std::vector<Request>{Request::fair_rate(0), Request::fair_rate(1)}})
        EXPECT_EQ(Request::validate(bad).error().to_string(),
                  "Invalid value error: Request one fair-rate target per evaluation");
}

TEST(Side, OrderSignAndNames) {
    EXPECT_LT(Side::PayShort, Side::LongReceive);
    EXPECT_EQ(sign(Side::PayShort), -1);
    EXPECT_EQ(sign(Side::LongReceive), 1);
    EXPECT_EQ(debug_name(Side::LongReceive), "LongReceive");
    EXPECT_EQ(debug_name(AssetClass::FixedIncome), "FixedIncome");
    EXPECT_EQ(from_json<Side>(Json("PayShort")).value(), Side::PayShort);
    EXPECT_EQ(to_json(AssetClass::Fx), Json("Fx"));
}

}  // namespace
}  // namespace ravelind
