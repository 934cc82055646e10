#pragma once
// A named, ordered list of trades valued together, and the accumulator that
// sums the member results into the portfolio's.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/cashflow_compression.hpp"
#include "core/evaluation_results.hpp"
#include "core/request.hpp"
#include "math/compensated_sum.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Each level of portfolios within portfolios is a level of recursion when the
// book is valued; real books need far fewer.
inline constexpr std::size_t max_portfolio_depth = 64;

namespace detail {
Result<void> check_portfolio(std::string_view identifier, std::size_t trade_count, std::size_t depth);
}

// Generic over the member trade type; a trade listed twice counts twice.
template <class Trade>
class Portfolio {
public:
    // A non-blank identifier, stored unchanged, and at least one trade;
    // `member_depth` is the deepest depth among the members that are
    // portfolios themselves (0 when none is), and the portfolio's own depth,
    // one more, must not exceed max_portfolio_depth.
    static Result<Portfolio> make(std::string identifier, std::vector<Trade> trades, std::size_t member_depth = 0) {
        const std::size_t depth = member_depth + 1;
        RV_CHECK(detail::check_portfolio(identifier, trades.size(), depth));
        return Portfolio(std::move(identifier), std::move(trades), depth);
    }

    const std::string& identifier() const { return identifier_; }
    const std::vector<Trade>& trades() const { return trades_; }
    // 1 for a portfolio of plain trades.
    std::size_t depth() const { return depth_; }

private:
    Portfolio(std::string identifier, std::vector<Trade> trades, std::size_t depth)
        : identifier_(std::move(identifier)), trades_(std::move(trades)), depth_(depth) {}
    std::string identifier_;
    std::vector<Trade> trades_;
    std::size_t depth_;
};

class PortfolioAccumulator {
public:
    // Value, Sensitivities and Cashflows only, each once, in first-met order.
    const std::vector<Request>& requests() const { return requests_; }

    // Adds one member's results; the first member fixes the evaluation date.
    Result<void> add(const EvaluationResults& results);
    // A request any member left unanswered is absent from the portfolio results.
    Result<EvaluationResults> into_evaluation_results(std::string identifier) &&;

private:
    friend class MakePortfolioAccumulator;
    PortfolioAccumulator(std::vector<Request> requests, GrossCashflowAggregator cashflows)
        : requests_(std::move(requests)), cashflows_(std::move(cashflows)) {}
    bool answers(Request::Kind kind) const;

    std::vector<Request> requests_;
    std::unordered_set<Request> missing_;
    CompensatedSum value_;
    std::map<std::string, CompensatedSum> sensitivities_;
    GrossCashflowAggregator cashflows_;
    std::optional<Date> evaluation_date_;
};

class MakePortfolioAccumulator {
public:
    MakePortfolioAccumulator with_requests(std::vector<Request> requests) && {
        requests_ = std::move(requests);
        return std::move(*this);
    }
    MakePortfolioAccumulator with_cashflow_aggregator(GrossCashflowAggregator aggregator) && {
        aggregator_ = std::move(aggregator);
        return std::move(*this);
    }
    Result<PortfolioAccumulator> build() &&;

private:
    std::optional<std::vector<Request>> requests_;
    GrossCashflowAggregator aggregator_;
};

// One row of a cashflow summary.
struct PortfolioCashflowForecast {
    Date date;
    Currency currency;
    double interest = 0.0;
    double capital = 0.0;
    double other = 0.0;
    friend bool operator==(const PortfolioCashflowForecast&, const PortfolioCashflowForecast&) = default;
};

// One row of sums per payment date and currency, ordered by date and code.
Result<std::vector<PortfolioCashflowForecast>> summarize_cashflows(const CashflowsTable& table);

// Values each member with `member_pricer`(trade, requests) -> Result<EvaluationResults>
// and sums the results into the portfolio's; the member cashflow tables go to
// the aggregator `make_cashflow_aggregator`() makes for this evaluation.
template <class Trade, class MemberPricer, class MakeAggregator>
Result<EvaluationResults> evaluate_portfolio(const Portfolio<Trade>& portfolio, std::span<const Request> requests,
                                             MemberPricer&& member_pricer, MakeAggregator&& make_cashflow_aggregator) {
    RV_CHECK(Request::validate(requests));
    auto accumulator = RV_TRY(MakePortfolioAccumulator()
                                  .with_requests(std::vector<Request>(requests.begin(), requests.end()))
                                  .with_cashflow_aggregator(make_cashflow_aggregator())
                                  .build());
    std::size_t k = 0;
    for (const Trade& trade : portfolio.trades()) {
        ++k;
        Result<EvaluationResults> member = member_pricer(trade, std::span<const Request>(accumulator.requests()));
        if (!member) return Unexpected(std::move(member).error().context(fmt::format("pricing portfolio member {}", k)));
        if (auto added = accumulator.add(*member); !added)
            return Unexpected(std::move(added).error().context(
                fmt::format("aggregating portfolio member {} ({})", k, member->identifier)));
    }
    return std::move(accumulator).into_evaluation_results(portfolio.identifier());
}

}  // namespace ravelind
