/*
 * Adds up the results of a portfolio's members and condenses a cashflow table into rows of
 * interest, capital and other amounts. The builder reduces the requests to those that can be
 * summed, add then takes the members one by one, and into_evaluation_results consumes the
 * accumulator at the end. The set of missing requests links the steps: once a member leaves a
 * request unanswered, it is skipped for later members and left out of the result, so a partial sum
 * is not reported as a total.
 */
#include "core/portfolio.hpp"

#include <algorithm>
#include <tuple>

#include "utils/text.hpp"

namespace ravelind {

namespace detail {

// Blank means empty after trimming; the identifier itself is untouched. Depth 64 passes, while a
// portfolio holding a member of depth 64 arrives with 65 and fails.
Result<void> check_portfolio(std::string_view identifier, std::size_t trade_count, std::size_t depth) {
    if (trim_unicode(identifier).empty())
        return Unexpected(RVError::invalid_value("A portfolio requires an identifier"));
    if (trade_count == 0) return Unexpected(RVError::invalid_value("A portfolio requires at least one trade"));
    if (depth > max_portfolio_depth)
        return Unexpected(RVError::invalid_value(
            fmt::format("Portfolio nesting depth {} exceeds {} levels", depth, max_portfolio_depth)));
    return {};
}

}  // namespace detail

Result<PortfolioAccumulator> MakePortfolioAccumulator::build() && {
    // A list never set is an error, while an empty one, or one with no summable kind, builds an
    // accumulator that asks for nothing.
    if (!requests_) return Unexpected(RVError::value_not_set("Portfolio requests"));
    std::vector<Request> kept;
    for (const Request& r : *requests_) {
        const auto kind = r.kind();
        if (kind != Request::Kind::Value && kind != Request::Kind::Sensitivities && kind != Request::Kind::Cashflows)
            continue;
        // The add method handles each kept request in turn, so a Value listed twice would add
        // every price twice.
        if (std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(r);
    }
    return PortfolioAccumulator(std::move(kept), std::move(aggregator_));
}

bool PortfolioAccumulator::answers(Request::Kind kind) const {
    const Request r = Request::of(kind);
    return std::find(requests_.begin(), requests_.end(), r) != requests_.end() && !missing_.contains(r);
}

Result<void> PortfolioAccumulator::add(const EvaluationResults& results) {
    if (evaluation_date_ && *evaluation_date_ != results.evaluation_date)
        return Unexpected(RVError::invalid_value("Portfolio members have different evaluation dates"));
    // Sums change as the loop runs, so an error further down can leave part of this member added;
    // the accumulator should be dropped then.
    evaluation_date_ = results.evaluation_date;
    for (const Request& request : requests_) {
        if (missing_.contains(request)) continue;
        switch (request.kind()) {
            case Request::Kind::Value:
                if (!results.price) missing_.insert(request);
                else RV_CHECK(value_.add(*results.price));
                break;
            case Request::Kind::Sensitivities: {
                if (!results.sensitivities) {
                    missing_.insert(request);
                    break;
                }
                const auto& map = *results.sensitivities;
                if (map.instrument_keys.size() != map.exposure.size())
                    return Unexpected(RVError::invalid_value("Mismatched sensitivity keys and values"));
                for (std::size_t i = 0; i < map.exposure.size(); ++i)
                    RV_CHECK(sensitivities_[map.instrument_keys[i]].add(map.exposure[i]));
                break;
            }
            case Request::Kind::Cashflows:
                if (!results.cashflows) missing_.insert(request);
                else RV_CHECK(cashflows_.accumulate_cashflows(*results.cashflows));
                break;
            default: break;
        }
    }
    return {};
}

Result<EvaluationResults> PortfolioAccumulator::into_evaluation_results(std::string identifier) && {
    if (!evaluation_date_) return Unexpected(RVError::value_not_set("Portfolio evaluation date"));
    EvaluationResults results(*evaluation_date_, std::move(identifier));
    if (answers(Request::Kind::Value)) results.price = value_.total();
    if (answers(Request::Kind::Sensitivities)) {
        SensitivityMap map;
        // The map iterates by label, so the keys come out sorted whatever the order of the
        // members.
        for (const auto& [label, sum] : sensitivities_) {
            map.instrument_keys.push_back(label);
            map.exposure.push_back(sum.total());
        }
        results.sensitivities = std::move(map);
    }
    if (answers(Request::Kind::Cashflows)) results.cashflows = RV_TRY(std::move(cashflows_).into_cashflows_table());
    return results;
}

Result<std::vector<PortfolioCashflowForecast>> summarize_cashflows(const CashflowsTable& table) {
    struct Sums {
        CompensatedSum interest, capital, other;
    };
    // The code text in the key gives the order by date, then code; the Currency itself travels in
    // the value for the output row.
    std::map<std::pair<Date, std::string_view>, std::pair<Currency, Sums>> by_key;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Currency currency = table.currency()[i];
        // Creates zero sums for a new key and leaves an existing entry alone. Interest of 5 and 3
        // plus a Redemption of 100 on one date and currency end as one row of 8, 100 and 0.
        auto& [ccy, sums] = by_key.try_emplace({table.payment_date()[i], as_str(currency)}, currency, Sums{}).first->second;
        using K = CashflowKind::Kind;
        CompensatedSum* sum = &sums.other;
        switch (table.type()[i].kind()) {
            case K::FixedRateCoupon:
            case K::FloatingRateCoupon:
            case K::OptionEmbeddedCoupon:
            case K::Interest: sum = &sums.interest; break;
            case K::Redemption:
            case K::Disbursement:
            case K::Capital: sum = &sums.capital; break;
            default: break;
        }
        RV_CHECK(sum->add(table.amount()[i]));
    }
    std::vector<PortfolioCashflowForecast> out;
    out.reserve(by_key.size());
    for (const auto& [key, value] : by_key)
        out.push_back({key.first, value.first, value.second.interest.total(), value.second.capital.total(),
                       value.second.other.total()});
    return out;
}

}  // namespace ravelind
