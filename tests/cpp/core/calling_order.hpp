/*
 * Runs one pricer on one trade and market with several request lists and compares the answers with
 * each other, so no expected prices are needed. The market is passed by mutable reference and
 * shared by all the runs, so whatever one run leaves behind meets the next. The run that asks for
 * value and sensitivities together supplies the reference for the later ones.
 */
#pragma once
// The calling-order checks every pricer must pass, over any pricer, trade and
// market whose `requests_asked()` counts the answers it gave.

#include <gtest/gtest.h>

#include <vector>

#include "core/pricer.hpp"

namespace ravelind::testing {

// Takes the list by value so that a braced list can be written at the call; the span over it stays
// valid until `evaluate` returns.
template <class P, class T, class M>
Result<EvaluationResults> run(const P& pricer, const T& trade, M& market, std::vector<Request> requests,
                              const EvaluationOptions& options = {}) {
    return evaluate(pricer, trade, std::span<const Request>(requests), market, options);
}

inline const Request value = Request::of(Request::Kind::Value);
inline const Request sensitivities = Request::of(Request::Kind::Sensitivities);

// A failed ASSERT returns from this function only, so the calling test goes on after it.
template <class P, class T, class M>
void expect_calling_order(const P& pricer, const T& trade, M& market) {
    using S = PricerStateOf<P, T, M>;

    const auto none = run(pricer, trade, market, {});
    ASSERT_TRUE(none.has_value()) << none.error().to_string();
    EXPECT_EQ(*none, EvaluationResults(market.evaluation_date(), instrument_identifier(trade)))
        << "an empty request list gives the date and the identifier only";

    const auto both = run(pricer, trade, market, {value, sensitivities});
    ASSERT_TRUE(both.has_value()) << both.error().to_string();
    ASSERT_TRUE(both->price.has_value());
    ASSERT_TRUE(both->sensitivities.has_value());

    const auto alone = run(pricer, trade, market, {sensitivities});
    ASSERT_TRUE(alone.has_value()) << alone.error().to_string();
    EXPECT_FALSE(alone->price.has_value()) << "the value run for sensitivities is not reported";
    EXPECT_EQ(alone->sensitivities, both->sensitivities);

    const auto twice = run(pricer, trade, market, {value, sensitivities, sensitivities});
    ASSERT_TRUE(twice.has_value()) << twice.error().to_string();
    EXPECT_EQ(twice->sensitivities, both->sensitivities) << "a second sweep must not add onto the first";

    // Pricers that cannot solve for a fair rate never instantiate this block.
    if constexpr (HandleFairRate<P, T, S>) {
        const auto searched = run(pricer, trade, market, {value, Request::fair_rate(0), sensitivities});
        ASSERT_TRUE(searched.has_value()) << searched.error().to_string();
        EXPECT_EQ(searched->price, both->price);
        EXPECT_EQ(searched->sensitivities, both->sensitivities) << "a fair-rate search leaves the value stale";

        // Read after the successful runs, so the comparison below covers the refused run alone.
        const auto asked = market.requests_asked();
        const auto refused = run(pricer, trade, market, {Request::fair_rate(0), value, Request::fair_rate(1)});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "Invalid value error: Request one fair-rate target per evaluation");
        EXPECT_EQ(market.requests_asked(), asked) << "validation comes before the market is asked";
    }
}

}  // namespace ravelind::testing
