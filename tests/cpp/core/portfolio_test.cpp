/*
 * Follows a portfolio from construction to its valued total. Construction checks the identifier,
 * the trades and the nesting depth; an accumulator then adds up member results one at a time and
 * is finally turned into a single result. The evaluation function joins the two by pricing and
 * adding each member in turn, labelling errors with the member's position, and the portfolio
 * pricer wraps this around a member pricer and a source of cashflow aggregators. The closing test
 * condenses a cashflow table into rows by date and currency.
 */
#include "core/portfolio.hpp"

#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "pricers/portfolio_pricer.hpp"

namespace ravelind {
namespace {

using K = Request::Kind;
const Date d0102 = Date::from_ymd(2025, 1, 2);
const Date d0103 = Date::from_ymd(2025, 1, 3);

TEST(Portfolio, NeedsAnIdentifierAndATrade) {
    struct Case {
        std::string identifier;
        std::vector<int> trades;
        std::string want;
    };
    // Blank means more than empty: spaces, a tab and a no-break space also count as no identifier.
    // An accepted identifier keeps its outer spaces, and equal trades stay separate members, so
    // {1, 1} gives two.
    const Case cases[] = {
        {"", {1}, "Invalid value error: A portfolio requires an identifier"},
        {"   ", {1}, "Invalid value error: A portfolio requires an identifier"},
        {"\t\u00a0", {1}, "Invalid value error: A portfolio requires an identifier"},
        {"P", {}, "Invalid value error: A portfolio requires at least one trade"},
        {" book A ", {1, 1}, "ok"},
    };
    for (const auto& c : cases) {
        const auto p = Portfolio<int>::make(c.identifier, c.trades);
        EXPECT_EQ(p ? std::string("ok") : p.error().to_string(), c.want) << c.identifier;
        if (p) {
            EXPECT_EQ(p->identifier(), " book A ");
            EXPECT_EQ(p->trades().size(), 2u);
        }
    }
}

// Each nested portfolio is a level of recursion when the book is valued: the
// depth is capped at 64 levels, a portfolio of plain trades being one.
TEST(Portfolio, NestingDepthIsCapped) {
    struct Case {
        std::size_t member_depth;
        std::string want;
    };
    // The portfolio adds one level to the depth of its members: 0 becomes 1, 63 becomes 64 and is
    // the last accepted value, and 64 would become 65 and is refused. The error reports the depth
    // that would have resulted, not the member depth passed in.
    const Case cases[] = {
        {0, "1"},
        {63, "64"},
        {64, "Invalid value error: Portfolio nesting depth 65 exceeds 64 levels"},
        {4999, "Invalid value error: Portfolio nesting depth 5000 exceeds 64 levels"},
    };
    for (const auto& c : cases) {
        const auto p = Portfolio<int>::make("P", {1}, c.member_depth);
        EXPECT_EQ(p ? std::to_string(p->depth()) : p.error().to_string(), c.want) << c.member_depth;
    }
    // The identifier and the trades are checked first.
    EXPECT_EQ(Portfolio<int>::make("P", {}, 64).error().to_string(),
              "Invalid value error: A portfolio requires at least one trade");
}

TEST(PortfolioAccumulator, KeepsValueSensitivitiesAndCashflowsOnceEach) {
    // Building without a request list is an error of its own, not an accumulator that gathers
    // nothing.
    EXPECT_EQ(MakePortfolioAccumulator().build().error().to_string(), "Value not set error: Portfolio requests");
    // Six requests shrink to two. The fair rate and the OAS are dropped because they are not added
    // up across members, repeats of Value collapse, and the order of first appearance is kept.
    const auto acc = MakePortfolioAccumulator()
                         .with_requests({Request::fair_rate(0), Request::of(K::Value), Request::of(K::Value),
                                         Request::of(K::OAS), Request::of(K::Cashflows), Request::of(K::Value)})
                         .build();
    ASSERT_TRUE(acc.has_value());
    EXPECT_EQ(acc->requests(), (std::vector<Request>{Request::of(K::Value), Request::of(K::Cashflows)}));
}

// Builds a member result with only the parts a test needs. Price and sensitivities may be left
// empty to play a member that did not deliver them, and the shared default date lets members be
// added together.
EvaluationResults member(std::string id, std::optional<double> price, std::optional<SensitivityMap> map = {},
                         Date date = d0102) {
    EvaluationResults r(date, std::move(id));
    r.price = price;
    r.sensitivities = std::move(map);
    return r;
}

// The evaluation takes a factory and not an aggregator, so it can start from an empty one.
const auto gross = [] { return GrossCashflowAggregator(); };

// Dereferences the build result unchecked, which is fine here because a request list is always
// set.
PortfolioAccumulator accumulator(std::vector<Request> requests) {
    return *MakePortfolioAccumulator().with_requests(std::move(requests)).build();
}

TEST(PortfolioAccumulator, SumsMembersAndDropsWhatAnyMemberLeftOut) {
    // The fair rate in this list is filtered out by the accumulator, so the total carries none
    // even though it was asked for.
    auto acc = accumulator({Request::of(K::Value), Request::of(K::Sensitivities), Request::fair_rate(1)});
    // The labels arrive as B, A with values 1, 2. The second member adds 3 to A, so the total is A
    // = 2 + 3 = 5 and B = 1; values must be matched by label and not by position.
    ASSERT_TRUE(acc.add(member("T1", 100, SensitivityMap{{"B", "A"}, {1, 2}})));
    ASSERT_TRUE(acc.add(member("T2", -40, SensitivityMap{{"A"}, {3}})));
    // The accumulator is moved from, as the conversion is its last step; it is not used again
    // afterwards.
    const auto r = std::move(acc).into_evaluation_results("P");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->identifier, "P");
    EXPECT_EQ(r->evaluation_date, d0102);
    EXPECT_EQ(r->price, 60.0);
    EXPECT_EQ(r->sensitivities, (SensitivityMap{{"A", "B"}, {5, 1}}));  // label order, not first met
    EXPECT_FALSE(r->fair_rate || r->cashflows);

    // A partial sum would look like a full one, so one gap removes the whole figure. T3 does have
    // a price, but adding it after T2 must not bring back a total of 105. Cashflows were requested
    // and no member has them, so they are absent too.
    auto gap = accumulator({Request::of(K::Value), Request::of(K::Cashflows)});
    ASSERT_TRUE(gap.add(member("T1", 100)));
    ASSERT_TRUE(gap.add(member("T2", std::nullopt)));
    ASSERT_TRUE(gap.add(member("T3", 5)));
    const auto gapped = std::move(gap).into_evaluation_results("P");
    EXPECT_FALSE(gapped->price) << "a member without a price leaves the portfolio without one";
    EXPECT_FALSE(gapped->cashflows);
}

TEST(PortfolioAccumulator, Failures) {
    auto dates = accumulator({Request::of(K::Value)});
    // The first member sets the evaluation date that later members have to match.
    ASSERT_TRUE(dates.add(member("T1", 1, {}, d0102)));
    EXPECT_EQ(dates.add(member("T2", 1, {}, d0103)).error().to_string(),
              "Invalid value error: Portfolio members have different evaluation dates");

    auto lengths = accumulator({Request::of(K::Sensitivities)});
    EXPECT_EQ(lengths.add(member("T1", 1, SensitivityMap{{"A", "B", "C"}, {1, 2}})).error().to_string(),
              "Invalid value error: Mismatched sensitivity keys and values");

    // With no member added there is no date to report, so the conversion fails instead of
    // returning an empty total.
    EXPECT_EQ(accumulator({Request::of(K::Value)}).into_evaluation_results("P").error().to_string(),
              "Value not set error: Portfolio evaluation date");

    // Each price is finite, but their sum of 3.4e308 is beyond the largest double, so the second
    // addition must fail and not store an infinity.
    auto overflow = accumulator({Request::of(K::Value)});
    ASSERT_TRUE(overflow.add(member("T1", 1.7e308)));
    EXPECT_FALSE(overflow.add(member("T2", 1.7e308)));
}

TEST(PortfolioEvaluation, LabelsMemberFailuresWithTheirPosition) {
    const auto portfolio = *Portfolio<std::string>::make("BOOK", {"T1", "T2", "T3"});
    // Records the request list handed over for each member, which shows both the filtering and how
    // far the evaluation got.
    std::vector<std::vector<Request>> asked;
    const auto pricer = [&](const std::string& trade, std::span<const Request> requests) -> Result<EvaluationResults> {
        asked.emplace_back(requests.begin(), requests.end());
        // Pricing T2 succeeds, but three labels against two values make the result impossible to
        // add, so the failure comes from the aggregation step.
        if (trade == "T2") return member("T2", 1, SensitivityMap{{"A", "B", "C"}, {1, 2}});
        return member(trade, 10, SensitivityMap{{"A"}, {1}});
    };
    const std::vector<Request> requests{Request::of(K::Sensitivities), Request::fair_rate(0), Request::of(K::Value)};
    const auto r = evaluate_portfolio(portfolio, requests, pricer, gross);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "aggregating portfolio member 2 (T2): Invalid value error: Mismatched sensitivity keys and values");
    // Two calls, not three: each member is added right after it is priced, so the failure at T2
    // stops the evaluation before T3 is priced. The lists that were passed on no longer contain
    // the fair rate.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::vector<Request>{Request::of(K::Sensitivities), Request::of(K::Value)}));

    const auto failing = [](const std::string& trade, std::span<const Request>) -> Result<EvaluationResults> {
        if (trade == "T3") return Unexpected(RVError::not_found("Curve for index SOFR"));
        return member(trade, 10);
    };
    // Positions count from one. A failed pricing has no result to take an identifier from, so the
    // label carries the position alone.
    EXPECT_EQ(evaluate_portfolio(portfolio, requests, failing, gross).error().to_string(),
              "pricing portfolio member 3: Not found error: Curve for index SOFR");

    const std::vector<Request> two{Request::fair_rate(0), Request::fair_rate(1)};
    // The same pricer would fail at T3, yet the error is about the requests: the list is checked
    // before any member is priced.
    EXPECT_EQ(evaluate_portfolio(portfolio, two, failing, gross).error().to_string(),
              "Invalid value error: Request one fair-rate target per evaluation");

    const auto fine = [](const std::string& trade, std::span<const Request>) -> Result<EvaluationResults> {
        return member(trade, 10);
    };
    const auto total = evaluate_portfolio(portfolio, requests, fine, gross);
    ASSERT_TRUE(total.has_value());
    EXPECT_EQ(total->identifier, "BOOK");
    EXPECT_EQ(total->price, 30.0);
    // The members delivered no sensitivities, so the total has none, although they were requested
    // and the price was still summed.
    EXPECT_FALSE(total->sensitivities);
}

TEST(PortfolioEvaluation, CashflowsOfMembersAreCompressedGross) {
    const auto portfolio = *Portfolio<double>::make("BOOK", {100.0, -100.0, 100.0});
    const auto pricer = [](double amount, std::span<const Request>) -> Result<EvaluationResults> {
        CashflowsTable t;
        t.add_cashflow(Date::from_ymd(2030, 6, 15), CashflowKind::Kind::Redemption, amount, std::nullopt, 0.0,
                       Currency::USD, std::nullopt, std::nullopt, 0);
        return member("T", 0.0).with_cashflows(std::move(t));
    };
    const std::vector<Request> requests{Request::of(K::Cashflows)};
    const auto r = evaluate_portfolio(portfolio, requests, pricer, gross);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->cashflows);
    // Gross means that amounts are merged only with others of the same sign: 100 + 100 = 200 on
    // one row and -100 on its own, where netting would leave a single 100.
    EXPECT_EQ(r->cashflows->amount(), (std::vector<double>{200.0, -100.0}));
    // Every member has a price of 0.0, but only cashflows were requested, so no price is reported.
    EXPECT_FALSE(r->price);
}

// ---------------------------------------------------------------- the portfolio pricer

struct Market {
    int tag = 0;
};

// Canned results per member; every call is recorded.
struct CannedMemberPricer {
    struct Call {
        std::string member;
        // A copy, because the span given to evaluate does not own its elements.
        std::vector<Request> requests;
        // Kept as an address so a test can check that the very same market object reached each
        // member. It must not be followed once that market is gone.
        const Market* market;
    };
    std::map<std::string, EvaluationResults> canned;
    std::vector<Call> calls;

    Result<EvaluationResults> evaluate(const std::string& member, std::span<const Request> requests,
                                       const Market& market) {
        calls.push_back({member, {requests.begin(), requests.end()}, &market});
        // A member without a canned result makes at() throw, so each name in a test portfolio
        // needs an entry first.
        return canned.at(member);
    }
};

const Date pay = Date::from_ymd(2030, 6, 15);
const Date accrual_start = Date::from_ymd(2029, 6, 15);  // Actual365: one year to `pay`

// A negative notional stands for a paid coupon. Giving the same start and end date produces an
// empty accrual period, which the failure case further down relies on.
CouponDetails fixed_coupon(double notional, double rate, Date start = accrual_start, Date end = pay) {
    CouponDetails d{start, end};
    d.notional = notional;
    d.rate = rate;
    d.day_counter = DayCounter::Actual365;
    return d;
}

// Builds a table with one row per coupon, all paid on the same date whatever their accrual
// periods, so that date never keeps rows apart. The rate must be set, as it is dereferenced.
CashflowsTable coupons(std::initializer_list<CouponDetails> rows) {
    CashflowsTable t;
    for (const CouponDetails& d : rows) {
        // For 1e6 at 0.04 over the default one-year period this gives 1e6 * 0.04 * 1 = 40000.
        const double amount = d.notional * *d.rate * year_fraction(d.day_counter, d.accrual_start, d.accrual_end);
        t.add_cashflow(pay, CashflowKind::Kind::FixedRateCoupon, amount, std::nullopt, 1.0, Currency::USD, std::nullopt,
                       std::nullopt, 0);
        // Attaches the details to the row added last, so it has to follow add_cashflow directly.
        t.set_last_coupon_details(d);
    }
    return t;
}

TEST(PortfolioPricer, HandsEachMemberTheMarketAndTakesAFreshAggregatorPerEvaluation) {
    CannedMemberPricer members;
    members.canned.emplace("A", member("A", 2.0, SensitivityMap{{"USD"}, {1.0}}).with_cashflows(coupons({fixed_coupon(1e6, 0.04)})));
    members.canned.emplace("B", member("B", 3.0, SensitivityMap{{"EUR"}, {2.0}}).with_cashflows(coupons({fixed_coupon(1e6, 0.05)})));
    int made = 0;
    // The pricer takes over the member pricer, so results are canned before this point and the
    // calls are read back through member_pricer(). The factory counts its own calls in made.
    PortfolioPricer<CannedMemberPricer> pricer(std::move(members), [&] {
        ++made;
        return GrossCashflowAggregator();
    });
    // A appears twice and is priced and counted twice; members are not merged by name.
    const auto portfolio = *Portfolio<std::string>::make("BOOK", {"A", "B", "A"});
    const Market market{7};
    // Five requests reach the members as three: the fair rate and the second Value are removed,
    // and the rest keep their order.
    const std::vector<Request> requests{Request::of(K::Cashflows), Request::fair_rate(0), Request::of(K::Value),
                                        Request::of(K::Sensitivities), Request::of(K::Value)};

    const auto first = pricer.evaluate(portfolio, requests, market);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(made, 1);
    const auto& calls = pricer.member_pricer().calls;
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].member, (std::vector<std::string>{"A", "B", "A"})[i]);
        EXPECT_EQ(calls[i].market, &market) << "member " << i + 1;
        EXPECT_EQ(calls[i].requests, (std::vector<Request>{Request::of(K::Cashflows), Request::of(K::Value),
                                                            Request::of(K::Sensitivities)}));
    }
    EXPECT_EQ(first->identifier, "BOOK");
    // The totals count A twice: the price is 2 + 3 + 2 = 7, USD is 1 + 1 = 2, and the coupons of
    // 40000, 50000 and 40000 share one date and sign, so they merge into a single row of 130000.
    EXPECT_EQ(first->price, 7.0);
    EXPECT_EQ(first->sensitivities, (SensitivityMap{{"EUR", "USD"}, {2.0, 2.0}}));
    ASSERT_TRUE(first->cashflows);
    EXPECT_EQ(first->cashflows->amount(), (std::vector<double>{130000.0}));
    EXPECT_FALSE(first->fair_rate);

    // Nothing carries over: the second valuation equals the first.
    const auto second = pricer.evaluate(portfolio, requests, market);
    EXPECT_EQ(made, 2);
    // An aggregator or accumulator kept between evaluations would double these figures.
    EXPECT_EQ(second, first);

    // A refused request list asks neither the members nor the factory.
    const std::vector<Request> two{Request::fair_rate(0), Request::fair_rate(1)};
    EXPECT_EQ(pricer.evaluate(portfolio, two, market).error().to_string(),
              "Invalid value error: Request one fair-rate target per evaluation");
    EXPECT_EQ(made, 2);
    // Still the six calls of the two completed evaluations, three members each.
    EXPECT_EQ(pricer.member_pricer().calls.size(), 6u);
}

TEST(PortfolioPricer, SumsCompensatedPerLabel) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        std::vector<EvaluationResults> members;
        std::optional<double> price;
        std::optional<SensitivityMap> sensitivities;
        std::string error;
    };
    // An empty error marks a case that must succeed. Sensitivities left empty are not compared,
    // and for a failing case only the error text counts.
    const Case cases[] = {
        {"small member between two large ones", {member("A", 1e16), member("B", 1.0), member("C", -1e16)}, 1.0, {}, ""},
        {"infinite second value", {member("A", 1.0), member("B", inf), member("C", 1.0)}, {}, {},
         "aggregating portfolio member 2 (B): Invalid value error: Nonfinite aggregation result"},
        {"one label of two members",
         {member("A", 0.0, SensitivityMap{{"USD-SOFR", "EUR-ESTR"}, {1.5, 4.0}}),
          member("B", 0.0, SensitivityMap{{"USD-SOFR"}, {-0.5}})},
         0.0,
         SensitivityMap{{"EUR-ESTR", "USD-SOFR"}, {4.0, 1.0}},
         ""},
        {"small sensitivity between two large ones",
         {member("A", 0.0, SensitivityMap{{"X"}, {1e16}}), member("B", 0.0, SensitivityMap{{"X"}, {1.0}}),
          member("C", 0.0, SensitivityMap{{"X"}, {-1e16}})},
         0.0,
         SensitivityMap{{"X"}, {1.0}},
         ""},
    };
    // What an uncompensated sum would give for the first case.
    const double plain = 1e16 + 1.0 - 1e16;
    EXPECT_EQ(plain, 0.0);

    for (const auto& c : cases) {
        CannedMemberPricer members;
        std::vector<std::string> names;
        for (const auto& r : c.members) {
            // The identifier serves both as the trade in the portfolio and as the key of the
            // canned result, so identifiers within one case have to be distinct.
            names.push_back(r.identifier);
            members.canned.emplace(r.identifier, r);
        }
        PortfolioPricer<CannedMemberPricer> pricer(std::move(members));
        const auto portfolio = *Portfolio<std::string>::make("BOOK", names);
        const std::vector<Request> requests{Request::of(K::Value), Request::of(K::Sensitivities)};
        // This temporary market ends with the statement, so the address recorded in the calls is
        // stale afterwards and is not read here.
        const auto r = pricer.evaluate(portfolio, requests, Market{});
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().to_string(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(r->price, c.price) << c.name;
        if (c.sensitivities) {
            EXPECT_EQ(r->sensitivities, c.sensitivities) << c.name;
        }
    }
}

TEST(PortfolioPricer, CashflowsAreAggregatedGrossInMemberOrder) {
    // Member A receives and pays on one date; member B receives the same
    // period's coupon at another rate.
    const CashflowsTable a = coupons({fixed_coupon(1e6, 0.04), fixed_coupon(-1e6, 0.04)});
    const CashflowsTable b = coupons({fixed_coupon(1e6, 0.05)});
    CannedMemberPricer members;
    members.canned.emplace("A", member("A", 0.0).with_cashflows(a));
    members.canned.emplace("B", member("B", 0.0).with_cashflows(b));
    PortfolioPricer<CannedMemberPricer> pricer(std::move(members));
    const auto portfolio = *Portfolio<std::string>::make("BOOK", {"A", "B"});
    const std::vector<Request> requests{Request::of(K::Cashflows)};
    const auto r = pricer.evaluate(portfolio, requests, Market{});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_TRUE(r->cashflows);
    const CashflowsTable& t = *r->cashflows;
    ASSERT_EQ(t.size(), 2u);
    // The received coupons of both members merge: the notionals add up to 2e6 and the amounts to
    // 90000. The merged rate is derived from these, 90000 / (2e6 * 1) = 0.045, so the row still
    // reproduces its own amount.
    EXPECT_DOUBLE_EQ(t.amount()[0], 40000.0 + 50000.0);
    EXPECT_EQ(t.coupon_details()[0]->notional, 2e6);
    EXPECT_NEAR(*t.coupon_details()[0]->rate, 0.045, 1e-15) << "the rate of 90000 on 2e6 for one year";
    EXPECT_DOUBLE_EQ(t.amount()[1], -40000.0) << "the paid coupon stays apart";
    EXPECT_EQ(t.coupon_details()[1]->notional, -1e6);

    // Feeding the same tables by hand, in member order, must give an identical table; the pricer
    // adds nothing of its own to the cashflows.
    GrossCashflowAggregator direct;
    ASSERT_TRUE(direct.accumulate_cashflows(a));
    ASSERT_TRUE(direct.accumulate_cashflows(b));
    EXPECT_EQ(t, *std::move(direct).into_cashflows_table());

    // Two rates on an empty accrual have no equivalent rate: the table's own
    // error, about no member in particular.
    const Date day = Date::from_ymd(2030, 6, 15);
    CannedMemberPricer empty_accrual;
    // Start and end fall on the same day, so the year fraction and the amount are both 0, and no
    // single rate can be worked out from them for the merged 0.04 and 0.05 coupons.
    empty_accrual.canned.emplace("A", member("A", 0.0).with_cashflows(coupons({fixed_coupon(1e6, 0.04, day, day)})));
    empty_accrual.canned.emplace("B", member("B", 0.0).with_cashflows(coupons({fixed_coupon(1e6, 0.05, day, day)})));
    PortfolioPricer<CannedMemberPricer> failing(std::move(empty_accrual));
    // The text has no member label, unlike the errors raised while a member is priced or added:
    // this one arises when the merged table is produced.
    EXPECT_EQ(failing.evaluate(portfolio, requests, Market{}).error().to_string(),
              "Invalid value error: Invalid equivalent coupon accrual or interest");
}

// Rows come out sorted by date and then currency, whatever the order of insertion. Each holds
// three sums, split by the kind of cashflow.
TEST(SummarizeCashflows, OneRowPerDateAndCurrency) {
    const Date d = Date::from_ymd(2030, 1, 15);
    CashflowsTable t;
    const auto add = [&](Date date, Currency c, CashflowKind kind, double amount) {
        t.add_cashflow(date, std::move(kind), amount, std::nullopt, 0.0, c, std::nullopt, std::nullopt, 0);
    };
    // An empty table is valid input and gives an empty summary, not an error.
    EXPECT_TRUE(summarize_cashflows(t)->empty());
    add(d, Currency::USD, CashflowKind::Kind::FixedRateCoupon, 5);
    add(d, Currency::USD, CashflowKind::Kind::Redemption, 100);
    add(d, Currency::EUR, CashflowKind::Kind::ConstantAmount, 7);
    // Inserted fourth but dated a year earlier, so it has to become the first row. A custom kind
    // such as "Fee" lands in the last sum.
    add(Date::from_ymd(2029, 1, 15), Currency::USD, CashflowKind::other("Fee"), 1);
    add(d, Currency::USD, CashflowKind::Kind::Interest, 2);
    add(d, Currency::USD, CashflowKind::Kind::Disbursement, -30);
    add(d, Currency::USD, CashflowKind::Kind::OptionEmbeddedCashflow, 4);
    const auto rows = summarize_cashflows(t);
    ASSERT_TRUE(rows.has_value());
    // The USD row on the later date gathers five entries: coupon and interest give 5 + 2 = 7,
    // redemption and disbursement give 100 - 30 = 70, and the option cashflow leaves 4 in the last
    // sum. The EUR amount stays on its own row, as currencies are not mixed.
    EXPECT_EQ(*rows, (std::vector<PortfolioCashflowForecast>{
                         {Date::from_ymd(2029, 1, 15), Currency::USD, 0, 0, 1},
                         {d, Currency::EUR, 0, 0, 7},
                         {d, Currency::USD, 7, 70, 4},
                     }));
}

}  // namespace
}  // namespace ravelind
