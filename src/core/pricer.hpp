#pragma once
// The pricer interface and the calling order of one evaluation.
//
// Dispatch is static: a pricer is a concrete type bound to one trade type; it
// builds its own state type from the provider's answer, and implements the
// handler interfaces below for the (trade, state) pairs it serves. One driver,
// `evaluate`, calls them in the fixed order for every pricer.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/discount_policy.hpp"
#include "core/evaluation_results.hpp"
#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"
#include "core/pillars.hpp"
#include "core/request.hpp"
#include "utils/error.hpp"

namespace ravelind {

// ---------------------------------------------------------------- state

// What a state keeps of its value handler's run: the value with its node.
struct KeptValue {
    std::optional<Dual> value;
    // Whether the value can still be swept back from: the recording that
    // produced it is still on the calling thread's tape.
    bool live() const { return value && value->on_tape(); }
};

// A pricer state lives for one evaluation. `market_data()` gives the answer it
// was built from, or null; `kept_value()` the value of this evaluation.
template <class S>
concept PricerState = requires(const S& state, S& mutable_state) {
    state.market_data();
    { mutable_state.kept_value() } -> std::same_as<KeptValue&>;
};

// ---------------------------------------------------------------- handlers

template <class P, class T, class S>
concept HandleValue = requires(const P& pricer, const T& trade, S& state) {
    { pricer.handle_value(trade, state) } -> std::same_as<Result<double>>;
};

template <class P, class T, class S>
concept HandleSensitivities = requires(const P& pricer, const T& trade, S& state) {
    { pricer.handle_sensitivities(trade, state) } -> std::same_as<Result<SensitivityMap>>;
};

template <class P, class T, class S>
concept HandleCashflows = requires(const P& pricer, const T& trade, const S& state) {
    { pricer.handle_cashflows(trade, state) } -> std::same_as<Result<CashflowsTable>>;
};

// A table of what the value handler records (a loan's expected cashflows):
// it runs the value first when none is kept.
template <class P, class T, class S>
concept HandleCashflowsAfterValue = requires(const P& pricer, const T& trade, S& state) {
    { pricer.handle_cashflows(trade, state) } -> std::same_as<Result<CashflowsTable>>;
};

template <class P, class T, class S>
concept HandleFairRate = requires(const P& pricer, const T& trade, S& state, std::uint64_t target) {
    { pricer.handle_fair_rate(trade, state, target) } -> std::same_as<Result<double>>;
};

// Yield to maturity, modified duration, Z-spread and OAS: the bond pricers'
// own analytics. Nothing (no error) leaves the field absent.
template <class P, class T, class S>
concept HandleBondAnalytics = requires(const P& pricer, const T& trade, S& state, Request request) {
    { pricer.handle_bond_analytics(trade, state, request) } -> std::same_as<Result<std::optional<double>>>;
};

// ---------------------------------------------------------------- pricer

// The optional owned discount policy every pricer accepts.
class DiscountPolicyHolder {
public:
    // Replaces the current policy; null removes it.
    void set_discount_policy(std::unique_ptr<DiscountPolicy> policy) { policy_ = std::move(policy); }
    const DiscountPolicy* discount_policy() const { return policy_.get(); }

private:
    std::unique_ptr<DiscountPolicy> policy_;
};

// A discount-curve request for each index not yet requested, in order.
void request_discount_curves(std::vector<ConstructedElementRequest>& elements, std::span<const MarketIndex> indices);

// The curves a pricer of one discountable trade asks for under its policy:
// the policy's `discount_indices`, then the index it accepts for the trade,
// each unless already requested. A trade in another currency than the
// collateral's is discounted on a collateral curve the former do not list. A
// refusal is left to valuation, which reports it.
void request_policy_curves(std::vector<ConstructedElementRequest>& elements, const DiscountPolicy& policy,
                           const Discountable& trade);

// The indices the policy gives each currency alone (as FX), in order; a
// currency the policy refuses is left out. The FX forward pricer requests these
// instead of the policy's `discount_indices`.
std::vector<MarketIndex> currency_discount_indices(const DiscountPolicy& policy, std::span<const Currency> currencies);

// Whose past fixings an evaluation reads: the coupons its value includes
// (by the pricer's own rule for the flows of a value), and with a Cashflows
// request also the paid ones its table shows.
enum class FixingScope : std::uint8_t { Valued, Shown };

FixingScope fixing_scope(std::span<const Request> requests);

// A pricer whose market data depends on an earlier answer (a callable bond
// reads its pricer configuration before it knows what else to ask for) asks
// the provider itself: `prepare` gives what its `make_state` takes.
template <class P, class T, class M>
concept PreparesMarketData = requires(const P& pricer, const T& trade, M& market, Date evaluation_date) {
    pricer.prepare(trade, market, evaluation_date, FixingScope::Valued);
};

namespace detail {
template <class P, class T, class Answer>
using made_state_t = typename result_value<std::remove_cvref_t<decltype(std::declval<const P&>().make_state(
    std::declval<const T&>(), std::declval<Answer&&>(), std::declval<Date>()))>>::type;

template <class P, class T, class M>
struct prepared_answer {
    using type = MarketAnswer<M>;
};
template <class P, class T, class M>
    requires PreparesMarketData<P, T, M>
struct prepared_answer<P, T, M> {
    using type = typename result_value<std::remove_cvref_t<decltype(std::declval<const P&>().prepare(
        std::declval<const T&>(), std::declval<M&>(), std::declval<Date>(), FixingScope::Valued))>>::type;
};
}  // namespace detail

// The state a pricer builds for a trade from a provider's answer.
template <class P, class T, class M>
using PricerStateOf = detail::made_state_t<P, T, typename detail::prepared_answer<P, T, M>::type>;

// A pricer for trades T: it states its market-data request (none when it
// cannot for this trade, failing with `missing_request_message`), builds its
// state from the answer and accepts a discount policy.
template <class P, class T>
concept Pricer = requires(P& pricer, const P& const_pricer, const T& trade, std::unique_ptr<DiscountPolicy> policy) {
    { const_pricer.market_data_request(trade) } -> std::same_as<std::optional<MarketDataRequest>>;
    pricer.set_discount_policy(std::move(policy));
    { P::missing_request_message } -> std::convertible_to<std::string_view>;
};

// The identifier of the trade's instrument. Trades that hold their product as
// a plain field name it through a `trade_instrument` overload found by
// argument-dependent lookup.
template <class T>
std::string instrument_identifier(const T& trade) {
    if constexpr (requires { trade.identifier(); }) return trade.identifier();
    else if constexpr (requires { trade_instrument(trade); }) return trade_instrument(trade).identifier();
    else return trade.instrument().identifier();
}

// ---------------------------------------------------------------- protocol

// Reads the plain adjoint of a pillar through a liveness check: a pillar whose
// node was dropped or reused reports NodeNotIndexedInTape rather than the
// adjoint of whatever now occupies its slot.
Result<double> pillar_adjoint(const Dual& pillar);

// What a pillar without a live tape node contributes: NodeNotIndexedInTape,
// or 0 where a pricer's rule says so (a bond's curve pillars).
enum class MissingNode : std::uint8_t { Fail, Zero };

// The (label, adjoint) pairs of the pillars a value used, in order.
class PillarSensitivities {
public:
    Result<void> add(std::string label, const Dual& pillar, MissingNode rule = MissingNode::Fail);
    Result<void> add(const PillarList<Dual>& pillars, MissingNode rule = MissingNode::Fail);
    // Pairs already read, such as the FX sensitivities of a state.
    void add_read(std::span<const std::pair<std::string, double>> pairs);
    // Equal labels summed, in the order first met.
    SensitivityMap into_map() &&;

private:
    std::vector<std::string> labels_;
    std::vector<double> adjoints_;
};

// The value handler's tape protocol: start recording (every earlier node is
// dropped), set the mark, place the state's pillars, compute, keep the value
// with its node in the state and stop recording.
template <class S, class Compute>
Result<double> record_value(S& state, Compute&& compute) {
    state.kept_value().value.reset();
    start_recording_fwd();
    set_mark_fwd();
    if constexpr (requires { { state.put_pillars_on_tape() } -> std::same_as<Result<void>>; }) {
        if (auto placed = state.put_pillars_on_tape(); !placed) {
            stop_recording_fwd();
            return Unexpected(std::move(placed).error());
        }
    } else {
        state.put_pillars_on_tape();
    }
    Result<Dual> value = compute();
    stop_recording_fwd();
    if (!value) return Unexpected(std::move(value).error());
    state.kept_value().value = *value;
    return value->value();
}

struct SensitivityOptions {
    // The error when the value handler leaves no value, in the pricer's words
    // ("Missing value in futures state"), and its kind.
    std::string_view missing_value_message;
    ErrorKind missing_value_kind = ErrorKind::Unexpected;
    // Run the value handler even when a live value is kept.
    bool always_revalue = false;
};

// The one sensitivity step of every handler: make sure of the value, sweep
// back from it to the mark, collect the pillar adjoints with `collect`
// (a callable taking PillarSensitivities& and returning Result<void>), and
// aggregate equal labels.
template <class P, class T, class S, class Collect>
Result<SensitivityMap> sensitivity_step(const P& pricer, const T& trade, S& state, Collect&& collect,
                                        const SensitivityOptions& options) {
    // A value is run again also when it is no longer live: a fair-rate search
    // between the value and the sensitivities starts a recording of its own,
    // which drops the value's nodes.
    if (options.always_revalue || !state.kept_value().live()) RV_CHECK(pricer.handle_value(trade, state));
    const auto& kept = state.kept_value().value;
    if (!kept) return Unexpected(RVError::make(options.missing_value_kind, std::string(options.missing_value_message)));
    RV_CHECK(kept->backward_to_mark());
    PillarSensitivities pairs;
    RV_CHECK(collect(pairs));
    return std::move(pairs).into_map();
}

// ---------------------------------------------------------------- evaluation

enum class ValueOrder : std::uint8_t {
    // Each request in list order.
    AsListed,
    // The value once before the list whenever a request needs it (Value,
    // Sensitivities, Cashflows, FairRate); a Value request then sets `price`.
    First,
};

struct EvaluationOptions {
    ValueOrder value_order = ValueOrder::AsListed;
};

// One evaluation in the fixed calling order: request validation (pricers that
// answer FairRate), evaluation date and identifier, the market-data request,
// the provider's answer, the state, then each request in list order, and last
// the refusal of any number that is not finite. The first error ends it; no
// partial results are returned.
template <class P, class T, MarketDataProvider M>
Result<EvaluationResults> evaluate(const P& pricer, const T& trade, std::span<const Request> requests, M& market,
                                   const EvaluationOptions& given = {}) {
    using S = PricerStateOf<P, T, M>;
    // A pricer whose handlers read what the value stores (fixings on coupons)
    // declares its own order.
    EvaluationOptions options = given;
    if constexpr (requires { P::value_order; }) options.value_order = P::value_order;
    static_assert(PricerState<S>, "a pricer's state offers market_data() and kept_value()");
    if constexpr (HandleFairRate<P, T, S>) RV_CHECK(Request::validate(requests));
    // A pricer may refuse a request list for a trade before any market data
    // is asked for (a bond refuses OAS without a call schedule).
    if constexpr (requires { pricer.check_requests(trade, requests); }) RV_CHECK(pricer.check_requests(trade, requests));

    const Date evaluation_date = market.evaluation_date();
    const FixingScope scope = fixing_scope(requests);
    std::string identifier = instrument_identifier(trade);
    auto prepared = [&]() -> Result<typename detail::prepared_answer<P, T, M>::type> {
        if constexpr (PreparesMarketData<P, T, M>) {
            return pricer.prepare(trade, market, evaluation_date, scope);
        } else {
            // A pricer whose request depends on the evaluation date and the
            // anchoring flag (past fixings), and on the coupons the requests
            // show, states it from them, and may fail doing so.
            const bool anchor = bool(market.anchor_fixings());
            std::optional<MarketDataRequest> request;
            if constexpr (requires { pricer.market_data_request(trade, evaluation_date, true, scope); })
                request = RV_TRY(pricer.market_data_request(trade, evaluation_date, anchor, scope));
            else if constexpr (requires { pricer.market_data_request(trade, evaluation_date, true); })
                request = RV_TRY(pricer.market_data_request(trade, evaluation_date, anchor));
            else
                request = pricer.market_data_request(trade);
            if (!request) return Unexpected(RVError::invalid_value(std::string(P::missing_request_message)));
            return market.handle_request(*request);
        }
    };
    S state = RV_TRY(pricer.make_state(trade, RV_TRY(prepared()), evaluation_date));
    EvaluationResults results(evaluation_date, std::move(identifier));

    if constexpr (HandleValue<P, T, S>) {
        if (options.value_order == ValueOrder::First) {
            bool needed = false;
            bool asked = false;
            for (const Request& r : requests) {
                const auto kind = r.kind();
                asked = asked || kind == Request::Kind::Value;
                needed = needed || kind == Request::Kind::Value || kind == Request::Kind::Sensitivities ||
                         kind == Request::Kind::Cashflows || kind == Request::Kind::FairRate;
            }
            if (needed) {
                const double value = RV_TRY(pricer.handle_value(trade, state));
                if (asked) results.price = value;
            }
        }
    }

    // A request kind without a handler is skipped, leaving its field absent,
    // unless the pricer declares `unanswered_request_message`: then it fails there.
    const auto unanswered = [&]() -> Result<void> {
        if constexpr (requires { P::unanswered_request_message; })
            return Unexpected(RVError::invalid_value(std::string(P::unanswered_request_message)));
        return {};
    };
    for (const Request& r : requests) {
        switch (r.kind()) {
            case Request::Kind::Value:
                if constexpr (HandleValue<P, T, S>) {
                    if (options.value_order == ValueOrder::AsListed) results.price = RV_TRY(pricer.handle_value(trade, state));
                } else {
                    RV_CHECK(unanswered());
                }
                break;
            case Request::Kind::Sensitivities:
                if constexpr (HandleSensitivities<P, T, S>)
                    results = std::move(results).with_sensitivities(RV_TRY(pricer.handle_sensitivities(trade, state)));
                else
                    RV_CHECK(unanswered());
                break;
            case Request::Kind::Cashflows:
                if constexpr (HandleCashflows<P, T, S>)
                    results = std::move(results).with_cashflows(RV_TRY(pricer.handle_cashflows(trade, std::as_const(state))));
                else if constexpr (HandleCashflowsAfterValue<P, T, S>)
                    results = std::move(results).with_cashflows(RV_TRY(pricer.handle_cashflows(trade, state)));
                else
                    RV_CHECK(unanswered());
                break;
            case Request::Kind::FairRate:
                if constexpr (HandleFairRate<P, T, S>)
                    results.fair_rate = RV_TRY(pricer.handle_fair_rate(trade, state, *r.target()));
                else
                    RV_CHECK(unanswered());
                break;
            case Request::Kind::YieldToMaturity:
            case Request::Kind::ModifiedDuration:
            case Request::Kind::ZSpread:
            case Request::Kind::OAS:
                if constexpr (HandleBondAnalytics<P, T, S>) {
                    const std::optional<double> answer_value = RV_TRY(pricer.handle_bond_analytics(trade, state, r));
                    switch (r.kind()) {
                        case Request::Kind::YieldToMaturity: results.yield_to_maturity = answer_value; break;
                        case Request::Kind::ModifiedDuration: results.modified_duration = answer_value; break;
                        case Request::Kind::ZSpread: results.z_spread = answer_value; break;
                        default: results.oas = answer_value; break;
                    }
                } else {
                    RV_CHECK(unanswered());
                }
                break;
        }
    }
    RV_CHECK(check_finite(results));
    return results;
}

}  // namespace ravelind
