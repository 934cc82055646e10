/*
 * Feeds small cashflow tables to a compressor and checks the rows that come out.
 * `accumulate_cashflows` sorts rows into groups, across as many calls as needed, and
 * `into_cashflows_table` then uses up the compressor and gives one row per group, or an error. The
 * `net` flag decides whether amounts or notionals of opposite sign may share a group. The tests
 * settle which fields keep rows apart, how a merged coupon gets its rate or spread, which of the
 * two steps reports a failure, and the order of the output.
 */
#include "core/cashflow_compression.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ravelind {
namespace {

using K = CashflowKind::Kind;

const Date pay = Date::from_ymd(2030, 6, 15);
const Date start = Date::from_ymd(2029, 6, 15);  // Actual365: one year to `pay`

// The defaults describe a USD redemption on leg 0, so a case names only the fields it is about.
// Designated initializers must follow the declaration order, so moving a member here breaks the
// cases that name it.
struct Row {
    Date date = pay;
    CashflowKind kind = K::Redemption;
    double amount = 0.0;
    Currency currency = Currency::USD;
    std::uint64_t leg = 0;
    std::optional<double> fixing{};
    std::optional<CouponDetails> details{};
    double accrual = 0.0;
};

// Details attach to the last row of the table, so they must be set straight after that row is
// added and before the next one.
CashflowsTable table_of(std::initializer_list<Row> rows) {
    CashflowsTable t;
    for (const auto& r : rows) {
        t.add_cashflow(r.date, r.kind, r.amount, r.fixing, r.accrual, r.currency, std::nullopt, std::nullopt, r.leg);
        if (r.details) t.set_last_coupon_details(*r.details);
    }
    return t;
}

// The amount of the row is not derived from these details. A test passes one that fits them, such
// as 1,000,000 * 0.02 * 1 year = 20,000.
CouponDetails fixed(double notional, double rate) {
    CouponDetails d{start, pay};
    d.notional = notional;
    d.rate = rate;
    d.day_counter = DayCounter::Actual365;
    return d;
}

// Carries the spread but not the fixing, which belongs to the row.
CouponDetails floating(double notional, double spread) {
    CouponDetails d{start, pay};
    d.notional = notional;
    d.day_counter = DayCounter::Actual365;
    return std::move(d).with_floating_rate(MarketIndex::Kind::SOFR, spread);
}

// One compressor takes all the tables with the same `net` flag. On a failed conversion the test is
// marked failed and an empty table comes back, so callers that index into the result should assert
// its size first.
CashflowsTable compress(std::initializer_list<CashflowsTable> tables, bool net) {
    CashflowCompressor c;
    for (const auto& t : tables) EXPECT_TRUE(c.accumulate_cashflows(t, net));
    auto out = std::move(c).into_cashflows_table();
    EXPECT_TRUE(out.has_value()) << out.error().to_string();
    return out ? *out : CashflowsTable{};
}

// Returns a copy, so it can be called on a table that is itself a temporary.
std::vector<double> amounts(const CashflowsTable& t) { return t.amount(); }

TEST(CashflowCompression, GrossAndNetModes) {
    struct Case {
        const char* name;
        CashflowsTable table;
        std::vector<double> gross;
        std::vector<double> net;
    };
    // Expected amounts stand in output order, not input order. In the last case the input 1, 2, 4
    // comes out as 1, 4, 2, because the row on leg 1 sorts after both rows on leg 0.
    const Case cases[] = {
        {"equal redemptions merge", table_of({{.amount = 100}, {.amount = 100}}), {200}, {200}},
        {"redemption against disbursement", table_of({{.amount = 100}, {.kind = K::Disbursement, .amount = -100}}),
         {100, -100}, {0}},
        {"opposite constant amounts", table_of({{.kind = K::ConstantAmount, .amount = 50},
                                                {.kind = K::ConstantAmount, .amount = -50}}),
         {50, -50}, {0}},
        // Gross, the sign bits differ; each sum starts at +0.0, so both totals are +0.0.
        {"0.0 and -0.0 amounts are different signs", table_of({{.kind = K::ConstantAmount, .amount = 0.0},
                                                             {.kind = K::ConstantAmount, .amount = -0.0}}),
         {0.0, 0.0}, {0.0}},
        {"a fixing present never equals one absent",
         table_of({{.kind = K::ConstantAmount, .amount = 1, .fixing = 0.0}, {.kind = K::ConstantAmount, .amount = 1}}),
         {1, 1}, {1, 1}},
        {"fixings 0.0 and -0.0 differ", table_of({{.kind = K::ConstantAmount, .amount = 1, .fixing = 0.0},
                                                 {.kind = K::ConstantAmount, .amount = 1, .fixing = -0.0}}),
         {1, 1}, {1, 1}},
        {"coupon rows without details never merge",
         table_of({{.kind = K::FixedRateCoupon, .amount = 5}, {.kind = K::FixedRateCoupon, .amount = 5}}), {5, 5},
         {5, 5}},
        {"nor do option cashflows or other kinds",
         table_of({{.kind = K::OptionEmbeddedCashflow, .amount = 1}, {.kind = K::OptionEmbeddedCashflow, .amount = 1},
                   {.kind = CashflowKind::other("Fee"), .amount = 2}, {.kind = CashflowKind::other("Fee"), .amount = 2}}),
         {1, 1, 2, 2}, {1, 1, 2, 2}},
        {"interest and capital rows merge",
         table_of({{.kind = K::Interest, .amount = 1}, {.kind = K::Interest, .amount = 2},
                   {.kind = K::Capital, .amount = 3}, {.kind = K::Capital, .amount = 4}}),
         {3, 7}, {3, 7}},
        {"legs and accrual periods keep rows apart",
         table_of({{.amount = 1}, {.amount = 2, .leg = 1}, {.amount = 4, .accrual = 0.5}}), {1, 4, 2}, {1, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gross = compress({c.table}, false);
        const auto net = compress({c.table}, true);
        EXPECT_EQ(amounts(gross), c.gross);
        EXPECT_EQ(amounts(net), c.net);
    }
    // The netted row takes the kind Capital, neither Redemption nor Disbursement, which the
    // amounts alone would not show.
    const auto net = compress({table_of({{.amount = 100}, {.kind = K::Disbursement, .amount = -100}})}, true);
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net.type()[0], CashflowKind(K::Capital));
}

// Groups live in the compressor and not in a single call, so 100 from each table gives one row of
// 200 that keeps the date and kind of its sources.
TEST(CashflowCompression, RowsOfTwoTablesMergeLikeRowsOfOne) {
    const auto out = compress({table_of({{.amount = 100}}), table_of({{.amount = 100}})}, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.amount()[0], 200.0);
    EXPECT_EQ(out.payment_date()[0], pay);
    EXPECT_EQ(out.type()[0], CashflowKind(K::Redemption));
    EXPECT_FALSE(out.coupon_details()[0]);
}

// The rate does not keep fixed coupons apart. It is worked out again from the totals: (20,000 +
// 100,000) / (3,000,000 * 1 year) = 0.04. That weights each rate by its notional; a plain average
// of 0.02 and 0.05 would give 0.035.
TEST(CashflowCompression, FixedCouponsMergeAtTheEquivalentRate) {
    const auto one = table_of({{.kind = K::FixedRateCoupon, .amount = 20'000, .details = fixed(1e6, 0.02), .accrual = 1}});
    const auto two = table_of({{.kind = K::FixedRateCoupon, .amount = 100'000, .details = fixed(2e6, 0.05), .accrual = 1}});
    const auto out = compress({one, two}, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.amount()[0], 120'000.0);
    ASSERT_TRUE(out.coupon_details()[0]);
    EXPECT_EQ(out.coupon_details()[0]->notional, 3e6);
    EXPECT_EQ(out.coupon_details()[0]->rate, 0.04);

    // Opposite notionals stay apart gross; net, the notional total is 0 and the details go.
    const auto against =
        table_of({{.kind = K::FixedRateCoupon, .amount = -50'000, .details = fixed(-1e6, 0.05), .accrual = 1}});
    // Each row is a group of its own and gets back its own rate: 20,000 / 1,000,000 = 0.02 and
    // -50,000 / -1,000,000 = 0.05. Both rows tie in the sort, so they stay in the order they were
    // added.
    const auto gross = compress({one, against}, false);
    ASSERT_EQ(gross.size(), 2u);
    EXPECT_EQ(gross.coupon_details()[0]->rate, 0.02);
    EXPECT_EQ(gross.coupon_details()[1]->rate, 0.05);
    const auto opposite = table_of({{.kind = K::FixedRateCoupon, .amount = -20'000, .details = fixed(-1e6, 0.02),
                                     .accrual = 1}});
    // A rate taken from these totals would be 0 / 0. The row itself remains, with amount 0.
    const auto net = compress({one, opposite}, true);
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net.amount()[0], 0.0);
    EXPECT_FALSE(net.coupon_details()[0]);
}

TEST(CashflowCompression, FloatingCouponsMergeAtTheEquivalentSpread) {
    // The fixing goes on the row while the spread sits in the details; the compressor needs both
    // to work out an equivalent spread.
    const auto with_fixing = [](std::optional<double> fixing, CouponDetails d, double amount) {
        return table_of({{.kind = K::FloatingRateCoupon, .amount = amount, .fixing = fixing, .details = d,
                          .accrual = 1}});
    };
    // 1m at 3% + 0.2% and 1m at 3% + 0.8%: 3.5% in all.
    const auto out = compress({with_fixing(0.03, floating(1e6, 0.002), 32'000),
                               with_fixing(0.03, floating(1e6, 0.008), 38'000)},
                              false);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out.coupon_details()[0]);
    // The spread is what the total rate leaves after the shared fixing: 70,000 / 2,000,000 - 0.03
    // = 0.005. The subtraction rounds, hence the tolerance.
    EXPECT_NEAR(*out.coupon_details()[0]->spread, 0.005, 1e-15);
    EXPECT_EQ(out.coupon_details()[0]->notional, 2e6);

    // A floating coupon without a fixing is accepted while accumulating. The error appears only on
    // conversion, when the spread has to be solved, and even for a group of one row.
    CashflowCompressor without;
    ASSERT_TRUE(without.accumulate_cashflows(with_fixing(std::nullopt, floating(1e6, 0.002), 32'000), false));
    const auto missing = std::move(without).into_cashflows_table();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "Value not set error: Floating coupon fixing");

    // A spread compounded daily stays in the key: such coupons do not merge.
    auto daily = floating(1e6, 0.002);
    daily.overnight_conventions = OvernightCouponConventions{.compound_spread_daily = true};
    auto daily_other = floating(1e6, 0.008);
    // Both coupons share the same conventions, so the spread is the only thing in the details that
    // can keep them apart.
    daily_other.overnight_conventions = daily.overnight_conventions;
    const auto kept = compress({with_fixing(0.03, daily, 32'000), with_fixing(0.03, daily_other, 38'000)}, false);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.coupon_details()[0]->spread, 0.002);
}

// In both cases accumulation succeeds and conversion fails, so a caller has to check the result of
// each step.
TEST(CashflowCompression, EquivalentCouponFailures) {
    auto empty_period = fixed(1e6, 0.02);
    // A period that starts and ends on the same day has a year fraction of 0, which leaves nothing
    // to divide the interest by.
    empty_period.accrual_end = empty_period.accrual_start;
    CashflowCompressor c;
    ASSERT_TRUE(c.accumulate_cashflows(table_of({{.kind = K::FixedRateCoupon, .amount = 1, .details = empty_period}}),
                                       false));
    const auto r = std::move(c).into_cashflows_table();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Invalid value error: Invalid equivalent coupon accrual or interest");

    CashflowCompressor tiny;
    // Every input is finite, but the spread is not: 1e298 / 1e-10 gives 1e308, and taking away the
    // fixing of -1e308 makes 2e308, beyond the largest double of about 1.8e308.
    ASSERT_TRUE(tiny.accumulate_cashflows(
        table_of({{.kind = K::FloatingRateCoupon, .amount = 1e298, .fixing = -1e308, .details = floating(1e-10, 0.0)}}),
        false));
    const auto spread = std::move(tiny).into_cashflows_table();
    ASSERT_FALSE(spread.has_value());
    EXPECT_EQ(spread.error().to_string(), "Invalid value error: Nonfinite equivalent coupon spread");
}

// A table is not taken as a whole or not at all. The 100 before the infinite row stays in, the 7
// after it is never added, and the compressor can still be converted.
TEST(CashflowCompression, ANonFiniteRowFailsAndLeavesTheEarlierRows) {
    CashflowCompressor c;
    const auto r = c.accumulate_cashflows(
        table_of({{.amount = 100}, {.amount = std::numeric_limits<double>::infinity()}, {.amount = 7}}), false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Invalid value error: Nonfinite aggregation result");
    const auto out = std::move(c).into_cashflows_table();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(amounts(*out), std::vector<double>{100});

    // A failing notional leaves no half-added amount and no group behind.
    CashflowCompressor half;
    // The amount of 5 is finite, so only the NaN notional can cause the refusal. If the group were
    // created before that check, the table below would hold a row.
    EXPECT_FALSE(half.accumulate_cashflows(
        table_of({{.kind = K::FixedRateCoupon, .amount = 5, .details = fixed(NAN, 0.02), .accrual = 1}}), false));
    EXPECT_TRUE(std::move(half).into_cashflows_table()->empty());
}

TEST(CashflowCompression, SortedByDateCurrencyKindAndLegStably) {
    const Date early = Date::from_ymd(2030, 1, 15);
    const auto out = compress({table_of({
                                  {.kind = K::Capital, .amount = 1, .currency = Currency::USD},
                                  {.kind = K::ConstantAmount, .amount = 2, .currency = Currency::USD, .leg = 1},
                                  {.kind = K::ConstantAmount, .amount = 3, .currency = Currency::USD},
                                  {.kind = K::Redemption, .amount = 4, .currency = Currency::EUR},
                                  {.date = early, .kind = K::Capital, .amount = 5, .currency = Currency::USD},
                                  {.kind = CashflowKind::other("b"), .amount = 6},
                                  {.kind = CashflowKind::other("a"), .amount = 7},
                                  {.kind = K::FixedRateCoupon, .amount = 8},
                                  {.kind = K::FixedRateCoupon, .amount = 9},
                              })},
                              false);
    // Traced by key: the early date puts 5 first, then EUR puts 4 before the USD rows. Among
    // those, fixed coupons lead, then constant amounts with leg 0 (3) before leg 1 (2), then
    // capital (1), then the other kinds by text, "a" (7) before "b" (6). The coupons 8 and 9 have
    // no details, so they do not merge, and as equal keys they keep their input order.
    EXPECT_EQ(amounts(out), (std::vector<double>{5, 4, 8, 9, 3, 2, 1, 7, 6}));
}

// Each aggregator fixes the mode that the compressor takes as a flag. The net one is driven
// through its base reference, for the conversion too, and after two passes its single group holds
// 100 - 100 + 100 - 100 = 0.
TEST(CashflowAggregator, GrossAndNetAggregatorsDriveTheCompressor) {
    const auto t = table_of({{.amount = 100}, {.kind = K::Disbursement, .amount = -100}});
    GrossCashflowAggregator gross;
    ASSERT_TRUE(gross.accumulate_cashflows(t));
    EXPECT_EQ(std::move(gross).into_cashflows_table()->size(), 2u);
    NetCashflowAggregator net;
    CashflowAggregator& aggregator = net;
    ASSERT_TRUE(aggregator.accumulate_cashflows(t));
    ASSERT_TRUE(aggregator.accumulate_cashflows(t));
    EXPECT_EQ(amounts(*std::move(aggregator).into_cashflows_table()), std::vector<double>{0});
}

}  // namespace
}  // namespace ravelind
