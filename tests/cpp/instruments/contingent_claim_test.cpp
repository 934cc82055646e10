/*
 * Tests the builder that turns separately set fields into a contingent claim. Each test starts
 * from a builder with all required fields set, changes some of them and calls build(), which gives
 * either the claim or an error for the first problem it meets. The second test also pins the
 * fields that a new claim leaves at their defaults.
 */
#include "instruments/claims/contingent_claim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravelind {
namespace {

// Holds the required fields and nothing optional. Removing any one of them must make build() fail,
// so a newly required field has to be added here too.
MakeContingentClaim complete() {
    MakeContingentClaim m;
    m.trade_id = "T1";
    m.leg_id = 1;
    m.payment_date = Date::from_ymd(2026, 1, 15);
    m.currency = Currency::EUR;
    m.notional = 1e6;
    m.side = Side::PayShort;
    m.evaluation_strategy = FixedAmount{0.025};
    return m;
}

TEST(MakeContingentClaim, NamesTheFirstMissingRequiredField) {
    // Most rows clear two fields, and the message must name the one that is checked first. With
    // trade_id and leg_id both gone, the answer is "trade_id is required". The NaN row also clears
    // the side, which shows that the notional's value is tested before the side's presence.
    const struct {
        void (*clear)(MakeContingentClaim&);
        const char* error;
    } cases[] = {
        {[](MakeContingentClaim& m) { m.trade_id.reset(), m.leg_id.reset(); }, "trade_id is required"},
        {[](MakeContingentClaim& m) { m.leg_id.reset(), m.evaluation_strategy.reset(); }, "leg_id is required"},
        {[](MakeContingentClaim& m) { m.payment_date.reset(), m.currency.reset(); }, "payment_date is required"},
        {[](MakeContingentClaim& m) { m.currency.reset(), m.notional.reset(); }, "currency is required"},
        {[](MakeContingentClaim& m) { m.notional.reset(), m.side.reset(); }, "notional is required"},
        // A notional is finite, checked where it is required.
        {[](MakeContingentClaim& m) { m.notional = std::nan(""), m.side.reset(); }, "Notional must be finite"},
        {[](MakeContingentClaim& m) { m.notional = -std::numeric_limits<double>::infinity(); }, "Notional must be finite"},
        {[](MakeContingentClaim& m) { m.side.reset(), m.evaluation_strategy.reset(); }, "side is required"},
        {[](MakeContingentClaim& m) { m.evaluation_strategy.reset(); }, "evaluation_strategy is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh builder for each row, because build() is called on an rvalue and may leave the
        // old one moved from.
        auto m = complete();
        c.clear(m);
        const auto r = std::move(m).build();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(r.error().detail(), c.error);
    }
}

TEST(MakeContingentClaim, TakesEveryFieldAndLeavesPreprocessingState) {
    auto m = complete();
    // From here on the optional fields are set, with a different date for each of fixing, accrual
    // start and accrual end, so that swapped fields would show up below.
    m.other_currency = Currency::USD;
    m.market_index = MarketIndex(MarketIndex::Kind::EURIBOR6m);
    m.fixing_date = Date::from_ymd(2025, 7, 11);
    m.accrual_start = Date::from_ymd(2025, 7, 15);
    m.accrual_end = Date::from_ymd(2026, 1, 15);
    m.evaluation_strategy = OptionCoupon{PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.0)), 0.001,
                                         DayCounter::Actual360};
    const auto claim = std::move(m).build().value();
    EXPECT_EQ(claim.trade_id, "T1");
    EXPECT_EQ(claim.leg_id, 1u);
    EXPECT_EQ(claim.side, Side::PayShort);
    EXPECT_EQ(claim.payment_date, Date::from_ymd(2026, 1, 15));
    EXPECT_EQ(claim.currency, Currency::EUR);
    EXPECT_EQ(claim.other_currency, Currency::USD);
    EXPECT_EQ(claim.notional, 1e6);
    EXPECT_EQ(claim.market_index, MarketIndex(MarketIndex::Kind::EURIBOR6m));
    EXPECT_EQ(claim.fixing_date, Date::from_ymd(2025, 7, 11));
    EXPECT_EQ(claim.accrual_start, Date::from_ymd(2025, 7, 15));
    EXPECT_EQ(claim.accrual_end, Date::from_ymd(2026, 1, 15));
    const auto* option = std::get_if<OptionCoupon>(&claim.evaluation_strategy);
    // The pointer is null if the claim holds another strategy, so this must stop the test before
    // the reads below.
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->payoff.debug(), "Max(Index, Const(0.0))");
    EXPECT_EQ(option->spread, 0.001);
    // The builder is not given these values; a claim starts with no fixing, a compounded factor of
    // 0.0, and neither a compounding start nor a response index.
    EXPECT_EQ(claim.fixing, std::nullopt);
    EXPECT_EQ(claim.compounded_factor, 0.0);
    EXPECT_EQ(claim.compounding_start, std::nullopt);
    EXPECT_EQ(claim.response_index, std::nullopt);
}

}  // namespace
}  // namespace ravelind
