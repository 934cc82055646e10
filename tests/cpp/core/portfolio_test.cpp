#include "core/portfolio.hpp"

#include <gtest/gtest.h>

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

TEST(PortfolioAccumulator, KeepsValueSensitivitiesAndCashflowsOnceEach) {
    EXPECT_EQ(MakePortfolioAccumulator().build().error().to_string(), "Value not set error: Portfolio requests");
    const auto acc = MakePortfolioAccumulator()
                         .with_requests({Request::fair_rate(0), Request::of(K::Value), Request::of(K::Value),
                                         Request::of(K::OAS), Request::of(K::Cashflows), Request::of(K::Value)})
                         .build();
    ASSERT_TRUE(acc.has_value());
    EXPECT_EQ(acc->requests(), (std::vector<Request>{Request::of(K::Value), Request::of(K::Cashflows)}));
}

EvaluationResults member(std::string id, std::optional<double> price, std::optional<SensitivityMap> map = {},
                         Date date = d0102) {
    EvaluationResults r(date, std::move(id));
    r.price = price;
    r.sensitivities = std::move(map);
    return r;
}

PortfolioAccumulator accumulator(std::vector<Request> requests) {
    return *MakePortfolioAccumulator().with_requests(std::move(requests)).build();
}

TEST(PortfolioAccumulator, SumsMembersAndDropsWhatAnyMemberLeftOut) {
    auto acc = accumulator({Request::of(K::Value), Request::of(K::Sensitivities), Request::fair_rate(1)});
    ASSERT_TRUE(acc.add(member("T1", 100, SensitivityMap{{"B", "A"}, {1, 2}})));
    ASSERT_TRUE(acc.add(member("T2", -40, SensitivityMap{{"A"}, {3}})));
    const auto r = std::move(acc).into_evaluation_results("P");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->identifier, "P");
    EXPECT_EQ(r->evaluation_date, d0102);
    EXPECT_EQ(r->price, 60.0);
    EXPECT_EQ(r->sensitivities, (SensitivityMap{{"A", "B"}, {5, 1}}));  // label order, not first met
    EXPECT_FALSE(r->fair_rate || r->cashflows);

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
    ASSERT_TRUE(dates.add(member("T1", 1, {}, d0102)));
    EXPECT_EQ(dates.add(member("T2", 1, {}, d0103)).error().to_string(),
              "Invalid value error: Portfolio members have different evaluation dates");

    auto lengths = accumulator({Request::of(K::Sensitivities)});
    EXPECT_EQ(lengths.add(member("T1", 1, SensitivityMap{{"A", "B", "C"}, {1, 2}})).error().to_string(),
              "Invalid value error: Mismatched sensitivity keys and values");

    EXPECT_EQ(accumulator({Request::of(K::Value)}).into_evaluation_results("P").error().to_string(),
              "Value not set error: Portfolio evaluation date");

    auto overflow = accumulator({Request::of(K::Value)});
    ASSERT_TRUE(overflow.add(member("T1", 1.7e308)));
    EXPECT_FALSE(overflow.add(member("T2", 1.7e308)));
}

TEST(PortfolioEvaluation, LabelsMemberFailuresWithTheirPosition) {
    const auto portfolio = *Portfolio<std::string>::make("BOOK", {"T1", "T2", "T3"});
    std::vector<std::vector<Request>> asked;
    const auto pricer = [&](const std::string& trade, std::span<const Request> requests) -> Result<EvaluationResults> {
        asked.emplace_back(requests.begin(), requests.end());
        if (trade == "T2") return member("T2", 1, SensitivityMap{{"A", "B", "C"}, {1, 2}});
        return member(trade, 10, SensitivityMap{{"A"}, {1}});
    };
    const std::vector<Request> requests{Request::of(K::Sensitivities), Request::fair_rate(0), Request::of(K::Value)};
    const auto r = evaluate_portfolio(portfolio, requests, pricer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "aggregating portfolio member 2 (T2): Invalid value error: Mismatched sensitivity keys and values");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::vector<Request>{Request::of(K::Sensitivities), Request::of(K::Value)}));

    const auto failing = [](const std::string& trade, std::span<const Request>) -> Result<EvaluationResults> {
        if (trade == "T3") return Unexpected(RVError::not_found("Curve for index SOFR"));
        return member(trade, 10);
    };
    EXPECT_EQ(evaluate_portfolio(portfolio, requests, failing).error().to_string(),
              "pricing portfolio member 3: Not found error: Curve for index SOFR");

    const std::vector<Request> two{Request::fair_rate(0), Request::fair_rate(1)};
    EXPECT_EQ(evaluate_portfolio(portfolio, two, failing).error().to_string(),
              "Invalid value error: Request one fair-rate target per evaluation");

    const auto fine = [](const std::string& trade, std::span<const Request>) -> Result<EvaluationResults> {
        return member(trade, 10);
    };
    const auto total = evaluate_portfolio(portfolio, requests, fine);
    ASSERT_TRUE(total.has_value());
    EXPECT_EQ(total->identifier, "BOOK");
    EXPECT_EQ(total->price, 30.0);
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
    const auto r = evaluate_portfolio(portfolio, requests, pricer);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->cashflows);
    EXPECT_EQ(r->cashflows->amount(), (std::vector<double>{200.0, -100.0}));
    EXPECT_FALSE(r->price);
}

TEST(SummarizeCashflows, OneRowPerDateAndCurrency) {
    const Date d = Date::from_ymd(2030, 1, 15);
    CashflowsTable t;
    const auto add = [&](Date date, Currency c, CashflowKind kind, double amount) {
        t.add_cashflow(date, std::move(kind), amount, std::nullopt, 0.0, c, std::nullopt, std::nullopt, 0);
    };
    EXPECT_TRUE(summarize_cashflows(t)->empty());
    add(d, Currency::USD, CashflowKind::Kind::FixedRateCoupon, 5);
    add(d, Currency::USD, CashflowKind::Kind::Redemption, 100);
    add(d, Currency::EUR, CashflowKind::Kind::ConstantAmount, 7);
    add(Date::from_ymd(2029, 1, 15), Currency::USD, CashflowKind::other("Fee"), 1);
    add(d, Currency::USD, CashflowKind::Kind::Interest, 2);
    add(d, Currency::USD, CashflowKind::Kind::Disbursement, -30);
    add(d, Currency::USD, CashflowKind::Kind::OptionEmbeddedCashflow, 4);
    const auto rows = summarize_cashflows(t);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<PortfolioCashflowForecast>{
                         {Date::from_ymd(2029, 1, 15), Currency::USD, 0, 0, 1},
                         {d, Currency::EUR, 0, 0, 7},
                         {d, Currency::USD, 7, 70, 4},
                     }));
}

}  // namespace
}  // namespace ravelind
