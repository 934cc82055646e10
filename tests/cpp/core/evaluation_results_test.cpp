/*
 * Covers the types that carry a pricer's answers, from the smallest part to the whole. Rows are
 * added to a cashflow table and coupon details are then attached to the last row; the table and a
 * map of sensitivities are set on the evaluation results, and `check_finite` goes through all of
 * it and names the first bad number. The last test reads coupon details from JSON.
 */
#include "core/evaluation_results.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

const Date d1 = Date::from_ymd(2030, 1, 15);
const Date d2 = Date::from_ymd(2030, 7, 15);

TEST(SensitivityMap, AggregateSumsEqualLabelsInFirstMetOrder) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<double> values;
        std::vector<std::string> want_keys;
        std::vector<double> want_values;
    };
    // Keys and values are paired by position up to the shorter column. A, B, A with 1, 2, 3 gives
    // A = 1 + 3 = 4 and B = 2. In the second case C has no value and is dropped; in the third the
    // values 2 and 3 have no key and are ignored.
    const Case cases[] = {
        {{"A", "B", "A"}, {1, 2, 3}, {"A", "B"}, {4, 2}},
        {{"A", "B", "C"}, {1, 2}, {"A", "B"}, {1, 2}},
        {{"A"}, {1, 2, 3}, {"A"}, {1}},
        {{}, {}, {}, {}},
        {{"B", "A", "B", "B"}, {0.1, 1, 0.2, -0.3}, {"B", "A"}, {0.1 + 0.2 + -0.3, 1}},
    };
    for (const auto& c : cases) {
        const auto got = SensitivityMap().with_instrument_keys(c.keys).with_exposure(c.values).aggregate();
        EXPECT_EQ(got.instrument_keys, c.want_keys);
        // Compared exactly, so the order of summation matters: 0.1 + 0.2 - 0.3 from left to right
        // leaves about 5.6e-17 and not 0, and adding in another order can leave a different
        // remainder.
        EXPECT_EQ(got.exposure, c.want_values);
    }
}

// Parsing a kind has no failure path. Text that does not match a known name exactly, be it in
// another case or empty, becomes Other and keeps its text, so a misspelt name passes silently as a
// kind of its own.
TEST(CashflowKind, TextFormAndOrder) {
    EXPECT_EQ(CashflowKind::from_str("Capital").kind(), CashflowKind::Kind::Capital);
    const auto lower = CashflowKind::from_str("capital");
    EXPECT_EQ(lower.kind(), CashflowKind::Kind::Other);
    EXPECT_EQ(lower.text(), "capital");
    EXPECT_EQ(CashflowKind::from_str("").text(), "");
    EXPECT_EQ(CashflowKind::from_str("").kind(), CashflowKind::Kind::Other);
    // The text comes back unchanged for known names and free text alike; the leading space in the
    // last entry shows that nothing is trimmed.
    for (const char* name : {"FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon", "Redemption",
                             "Disbursement", "ConstantAmount", "OptionEmbeddedCashflow", "Interest", "Capital",
                             "Other", " Interest"})
        EXPECT_EQ(CashflowKind::from_str(name).text(), name);
    EXPECT_EQ(CashflowKind::from_str("Other").kind(), CashflowKind::Kind::Other);
    // Known kinds sort before every free-text kind tried here, and free text sorts by its bytes.
    // The row order in the compression tests shows the same pattern.
    EXPECT_LT(CashflowKind(CashflowKind::Kind::Capital), CashflowKind::other("A"));
    EXPECT_LT(CashflowKind::other("A"), CashflowKind::other("B"));
    EXPECT_LT(CashflowKind::other("B"), CashflowKind::other("a"));  // byte order
    EXPECT_LT(CashflowKind(CashflowKind::Kind::FixedRateCoupon), CashflowKind(CashflowKind::Kind::Redemption));
    EXPECT_NE(CashflowKind::other("x"), CashflowKind::other("X"));
}

TEST(CashflowsTable, CouponDetailsGoToTheLastRowOnly) {
    CashflowsTable table;
    CouponDetails details{d1, d2};
    details.notional = 100.0;
    // With no row to attach to, the call does nothing: no row appears, and the details are not
    // kept for the next one.
    table.set_last_coupon_details(details);
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(table.coupon_details().empty());

    table.add_cashflow(d1, CashflowKind::Kind::Redemption, 100.0, std::nullopt, 0.0, Currency::USD, std::nullopt,
                       std::nullopt, 0);
    // The order is date, kind, amount, fixing, accrual period, currency, caplet strike, floorlet
    // strike, leg. Several neighbours are plain numbers, so a swap would compile; the distinct
    // values let the checks below catch one.
    table.add_cashflow(d2, CashflowKind::Kind::FixedRateCoupon, 2.5, 0.03, 0.5, Currency::EUR, 0.05, 0.01, 1);
    table.set_last_coupon_details(details);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_FALSE(table.coupon_details()[0]);
    EXPECT_EQ(table.coupon_details()[1], details);
    details.notional = 200.0;
    // A second call on the same row replaces its details and adds nothing.
    table.set_last_coupon_details(details);
    EXPECT_EQ(table.coupon_details()[1]->notional, 200.0);
    EXPECT_EQ(table.fixing()[1], 0.03);
    EXPECT_EQ(table.caplet_strike()[1], 0.05);
    EXPECT_EQ(table.floorlet_strike()[1], 0.01);
    EXPECT_EQ(table.leg_index()[1], 1u);
    EXPECT_EQ(table.currency()[0], Currency::USD);
    // The columns run in parallel and one index reads a row across them, so each needs an entry
    // for every row, even where the value is absent, as with the first row's fixing.
    for (std::size_t n : {table.payment_date().size(), table.type().size(), table.amount().size(),
                          table.accrual_period().size(), table.fixing().size()})
        EXPECT_EQ(n, 2u);
}

TEST(CouponDetails, BuildersReplaceAndCopiesAreDeep) {
    CouponDetails details{d1, d2};
    details.spread = 0.01;
    // The builders work on a moved object, so their result has to be assigned back. This one sets
    // index and spread together, and the earlier spread of 0.01 is lost.
    details = std::move(details).with_floating_rate(MarketIndex::Kind::ESTR, 0.02);
    EXPECT_EQ(details.spread, 0.02);
    EXPECT_EQ(details.market_index, MarketIndex::Kind::ESTR);
    details = std::move(details).with_floating_rate(MarketIndex::Kind::SOFR, 0.0);
    EXPECT_EQ(details.market_index, MarketIndex::Kind::SOFR);
    details = std::move(details).with_forward_index(MarketIndex::Kind::EURIBOR3m).with_payoff(
        PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.0)));
    const CouponDetails copy = details.clone();
    // Replacing the payoff here must leave the clone with the Max tree it was made from.
    details.payoff = PayoffOps::index();
    EXPECT_EQ(copy.payoff->debug(), "Max(Index, Const(0.0))");
    EXPECT_EQ(copy.forward_index, MarketIndex::Kind::EURIBOR3m);
}

TEST(EvaluationResults, NewResultsCarryOnlyDateAndIdentifier) {
    EvaluationResults r(d1, "TRADE");
    EXPECT_FALSE(r.price || r.yield_to_maturity || r.modified_duration || r.z_spread || r.oas || r.fair_rate ||
                 r.sensitivities || r.cashflows);
    // The second map replaces the first and is not merged into it, so the label A is gone.
    r = std::move(r).with_sensitivities(SensitivityMap{{"A"}, {1.0}}).with_sensitivities(SensitivityMap{{"B"}, {2.0}});
    EXPECT_EQ(r.sensitivities, (SensitivityMap{{"B"}, {2.0}}));
    // An empty table still counts as a reported result, which is different from no table at all.
    r = std::move(r).with_cashflows(CashflowsTable{});
    EXPECT_TRUE(r.cashflows && r.cashflows->empty());
}

// The numbers of the second row of a two-row table; the first row is plain.
struct RowNumbers {
    // All defaults are finite, so a case that overrides one member makes that number the only
    // possible cause of a refusal.
    double amount = 1.0, fixing = 0.05, accrual_period = 0.5, caplet_strike = 0.06, floorlet_strike = 0.01;
    double notional = 100.0, rate = 0.05, spread = 0.001;
};

// The plain first row puts the tested numbers at index 1, so a check that looked only at the first
// row would miss them. The "row 1" in the expected messages therefore counts from zero.
CashflowsTable table_with(const RowNumbers& n) {
    CashflowsTable table;
    table.add_cashflow(d1, CashflowKind::Kind::Redemption, 100.0, std::nullopt, 0.0, Currency::USD, std::nullopt,
                       std::nullopt, 0);
    table.add_cashflow(d1, CashflowKind::Kind::OptionEmbeddedCoupon, n.amount, n.fixing, n.accrual_period,
                       Currency::USD, n.caplet_strike, n.floorlet_strike, 0);
    CouponDetails details{.accrual_start = d1, .accrual_end = d1, .notional = n.notional};
    details.rate = n.rate;
    details.spread = n.spread;
    table.set_last_coupon_details(std::move(details));
    return table;
}

// Every number the results report must be finite; the message names the
// result and the trade.
TEST(EvaluationResults, NonFiniteNumbersAreRefusedByName) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Set = void (*)(EvaluationResults&, double);
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing; the number to
        // store is passed in.
        Set set;
        double x;
        std::string message;
    };
    const Case cases[] = {
        {[](EvaluationResults& r, double x) { r.price = x; }, nan, "value of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.yield_to_maturity = x; }, inf, "yield to maturity of trade 'B1': inf"},
        {[](EvaluationResults& r, double x) { r.modified_duration = x; }, -inf,
         "modified duration of trade 'B1': -inf"},
        {[](EvaluationResults& r, double x) { r.z_spread = x; }, nan, "Z-spread of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.oas = x; }, inf, "OAS of trade 'B1': inf"},
        {[](EvaluationResults& r, double x) { r.fair_rate = x; }, nan, "fair rate of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.sensitivities = SensitivityMap{{"A", "B"}, {1.0, x}}; }, -inf,
         "sensitivity to 'B' of trade 'B1': -inf"},
        // Each number of a table's second row, its coupon's included.
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.amount = x}); }, nan,
         "amount in cashflow row 1 of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.fixing = x}); }, inf,
         "fixing in cashflow row 1 of trade 'B1': inf"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.accrual_period = x}); }, nan,
         "accrual_period in cashflow row 1 of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.caplet_strike = x}); }, -inf,
         "caplet_strike in cashflow row 1 of trade 'B1': -inf"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.floorlet_strike = x}); }, nan,
         "floorlet_strike in cashflow row 1 of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.notional = x}); }, inf,
         "notional in cashflow row 1 of trade 'B1': inf"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.rate = x}); }, nan,
         "rate in cashflow row 1 of trade 'B1': NaN"},
        {[](EvaluationResults& r, double x) { r.cashflows = table_with({.spread = x}); }, -inf,
         "spread in cashflow row 1 of trade 'B1': -inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EvaluationResults results(d1, "B1");
        results.price = 1.0;
        // The same setter is tried first with a finite number. This shows that the result as such
        // is accepted and that the later refusal comes from the value `c.x`.
        c.set(results, 2.5);
        EXPECT_TRUE(check_finite(results));
        c.set(results, c.x);
        const auto refused = check_finite(results);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Invalid value error: Nonfinite " + c.message);
    }
    // Absent results, the largest finite numbers and a table of inputs
    // beyond the shorter column pass.
    EvaluationResults results(d1, "B1");
    EXPECT_TRUE(check_finite(results));
    results.price = std::numeric_limits<double>::max();
    // The NaN stands at position 1, where there is no key. `aggregate` pairs the columns in the
    // same way, so that number would not be reported there either.
    results.sensitivities = SensitivityMap{{"A"}, {-std::numeric_limits<double>::max(), nan}};
    EXPECT_TRUE(check_finite(results));
}

TEST(CouponDetailsRecord, ReadsRequiredKeysInOrderAndIgnoresOthers) {
    // The adjacent literals join into one JSON text. The unknown key `comment` is skipped, a null
    // spread reads as absent, and the negative notional is accepted as it stands.
    const auto read = from_json_text<CouponDetails>(
        R"({"accrual_start":"2030-01-15","accrual_end":"2030-07-15","notional":-1000000,"day_counter":"Actual360",)"
        R"("market_index":"SOFR","spread":null,"comment":"kept out","payoff":{"Max":["Index",{"Const":0.01}]},)"
        R"("overnight_conventions":{"lookback_days":2},"rate_definition":{"day_counter":"Actual365",)"
        R"("compounding":"Simple","frequency":"Annual"}})");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->notional, -1e6);
    EXPECT_EQ(read->market_index, MarketIndex::Kind::SOFR);
    EXPECT_FALSE(read->spread);
    EXPECT_EQ(read->payoff->debug(), "Max(Index, Const(0.01))");
    EXPECT_EQ(read->overnight_conventions->lookback_days, 2);
    EXPECT_EQ(read->rate_definition->day_counter, DayCounter::Actual365);

    struct Case {
        const char* json;
        const char* message;
    };
    // The first missing key is the one reported, in the order start, end, notional, day counter.
    // The first case lacks both `accrual_start` and `notional` and names only `accrual_start`.
    const Case cases[] = {
        {R"({"accrual_end":"2030-07-15","day_counter":"Actual360"})", "missing field `accrual_start`"},
        {R"({"accrual_start":"2030-01-15","day_counter":"Actual360"})", "missing field `accrual_end`"},
        {R"({"accrual_start":"2030-01-15","accrual_end":"2030-07-15","day_counter":"Actual360"})",
         "missing field `notional`"},
        {R"({"accrual_start":"2030-01-15","accrual_end":"2030-07-15","notional":1})", "missing field `day_counter`"},
    };
    for (const auto& c : cases) {
        const auto r = record::read_json<CouponDetails>(Json::parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().message, c.message);
    }
}

}  // namespace
}  // namespace ravelind
