#pragma once
// A portfolio valued member by member through a member pricer, the member
// results summed into the portfolio's (`evaluate_portfolio`). It asks no market
// data of its own: the market it is given is handed to every member unchanged,
// so it is no driver pricer.

#include <functional>
#include <span>
#include <utility>

#include "core/cashflow_compression.hpp"
#include "core/portfolio.hpp"

namespace ravelind {

// MemberPricer offers `evaluate(member, member_requests, market)` returning
// Result<EvaluationResults>.
template <class MemberPricer>
class PortfolioPricer {
public:
    using AggregatorFactory = std::function<GrossCashflowAggregator()>;

    explicit PortfolioPricer(MemberPricer member_pricer,
                             AggregatorFactory make_cashflow_aggregator = [] { return GrossCashflowAggregator(); })
        : member_pricer_(std::move(member_pricer)), make_cashflow_aggregator_(std::move(make_cashflow_aggregator)) {}

    // A fresh aggregator per evaluation: the pricer keeps nothing between them.
    template <class Trade, class Market>
    Result<EvaluationResults> evaluate(const Portfolio<Trade>& portfolio, std::span<const Request> requests,
                                       Market&& market) {
        return evaluate_portfolio(
            portfolio, requests,
            [&](const Trade& member, std::span<const Request> member_requests) {
                return member_pricer_.evaluate(member, member_requests, market);
            },
            make_cashflow_aggregator_);
    }

    MemberPricer& member_pricer() { return member_pricer_; }
    const MemberPricer& member_pricer() const { return member_pricer_; }

private:
    MemberPricer member_pricer_;
    AggregatorFactory make_cashflow_aggregator_;
};

}  // namespace ravelind
