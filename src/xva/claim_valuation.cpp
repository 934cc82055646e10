/*
 * Turns a claim and the simulated market numbers answering its request into a signed value.
 * Requests are derived from the claim's strategy; valuation then forms the amount by the same
 * strategy and multiplies it by discount factor, FX rate and signed notional. Scripted claims need
 * a block of responses and are valued only through evaluate_dualfwd, which requires the claim to
 * have been indexed first. Fixed amounts and floating coupons also have short paths, in recorded
 * and plain numbers, built on the same formulas. The grouping functions at the end hand out
 * pointers into the netting sets, which must outlive them.
 */
#include "xva/claim_valuation.hpp"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "time/day_counter.hpp"

namespace ravelind {

namespace {

// Joins one lambda per strategy into a single visitor, so std::visit does not compile if a
// strategy is left unhandled.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

Dual constant(double x) { return Dual::constant(nested_constant(x)); }

Unexpected scripted_needs_block() {
    return Unexpected(RVError::not_implemented("scripted claims require scenario-row DualFwd evaluation"));
}

double signed_notional(const ContingentClaim& claim) {
    return claim.side == Side::PayShort ? -claim.notional : claim.notional;
}

// Numbers without a tape node, shared read-only by every thread.
const Dual zero_constant = Dual::constant(nested_constant(0.0));
const Dual one_constant = Dual::constant(nested_constant(1.0));

// The response's number, or the stand-in for a part it does not carry; no copy.
const Dual& or_zero(const std::optional<Dual>& x) { return x ? *x : zero_constant; }
// An absent discount factor or FX rate counts as 1 and leaves the amount unchanged, whereas an
// absent rate, spot or path value counts as 0.
const Dual& or_one(const std::optional<Dual>& x) { return x ? *x : one_constant; }

// A number without a node, as a plain number or a constant `Dual`.
template <class T>
T fixed_number(double x) {
    if constexpr (std::is_same_v<T, double>)
        return x;
    else
        return constant(x);
}

// A floating coupon's amount, written once for recorded and plain numbers
// so that both give the same value bit for bit: with a past fixing the
// fixed rate over its fraction, else the simulated rate's in one formula,
// F τ_basis + s τ, or with past fixings A (1 + F τ_basis) - 1 + s τ(G, T).
template <class T>
T floating_amount(const ContingentClaim& claim, const T& simulated, double spread, const ClaimFractions& f) {
    // A past fixing takes precedence and ignores the simulated rate, so the amount has no
    // derivative.
    if (claim.fixing) return fixed_number<T>((spread + *claim.fixing) * f.tau);
    // With A = 1.01, F = 0.04, basis_tau = 0.25, s = 0.002 and tau_g = 0.5 the amount is 1.01 ×
    // 1.01 + (0.001 - 1) = 0.0211.
    if (claim.compounding_start)
        return T(claim.compounded_factor * (1.0 + simulated * f.basis_tau) + (spread * f.tau_g - 1.0));
    return T(simulated * f.basis_tau + spread * f.tau);
}

// An amount times its DF and FX and the claim's signed notional.
template <class T>
T with_factors(const T& amount, const T& discount, const T& fx, const ContingentClaim& claim) {
    // One multiplication order serves both number types, because another order could round
    // differently.
    return T(amount * discount * fx * signed_notional(claim));
}
Dual with_factors(const Dual& amount, const ContingentClaim& claim, const SimulationResponse& response) {
    return with_factors(amount, or_one(response.discount_factor), or_one(response.fx_rate), claim);
}

// The rate that accrues (before the payoff of an option coupon) and the
// fraction it accrues over. With past fixings compounded up to E, the rate
// over [G, T] is ((A (1 + F τ(E, T)) - 1) / τ(G, T) + s).
template <class Payoff>
Result<Dual> coupon_amount(const ContingentClaim& claim, const SimulationResponse& response, double spread,
                           const ClaimFractions& f, Payoff&& payoff) {
    const double tau = f.tau;
    if (claim.fixing) {
        // The payoff works on a Dual, but a fixed rate is a known number, so only its value is
        // kept and wrapped again as a constant.
        const double rate = RV_TRY(payoff(constant(spread + *claim.fixing))).value();
        return constant(rate * tau);
    }
    const Dual& simulated = or_zero(response.forward_rate);
    const double basis_tau = f.basis_tau;
    // Restates the rate in the claim's own day count, so that forward × tau equals simulated ×
    // basis_tau: 0.04 with basis_tau 0.255 and tau 0.25 becomes 0.0408, and both products are
    // 0.0102. The threshold avoids dividing by a fraction of zero, and equal fractions leave the
    // simulated number untouched.
    const Dual forward = std::abs(tau) > 1e-14 && basis_tau != tau ? Dual(simulated * (basis_tau / tau)) : simulated;
    if (claim.compounding_start) {
        // The payoff must see one rate for the whole period, spread included, not just the
        // forecast part. With A = 1.01, forward 0.04, tau 0.25, tau_g 0.5 and spread 0.002 that
        // rate is 0.0201 / 0.5 + 0.002 = 0.0422, and the payoff's result then accrues over 0.5.
        const Dual rate = (claim.compounded_factor * (1.0 + forward * tau) - 1.0) / f.tau_g + spread;
        return Dual(RV_TRY(payoff(rate)) * f.tau_g);
    }
    const Dual rate = forward + spread;
    return Dual(RV_TRY(payoff(rate)) * tau);
}

Result<Dual> amount_of(const ContingentClaim& claim, const SimulationResponse& response, DayCounter basis,
                       const ClaimFractions& fractions) {
    // The returned lambda refers to the strategy's own payoff, which stays in the claim for the
    // whole visit.
    auto through = [](const PayoffOps& payoff) {
        return [&payoff](const Dual& x) -> Result<Dual> { return payoff.eval<Dual>(x); };
    };
    // A nested claim is valued on the same response, with fractions worked out from its own dates.
    return std::visit(
        Overloaded{
            [&](const FixedAmount& s) -> Result<Dual> { return constant(s.amount); },
            [&](const FloatingCoupon& s) -> Result<Dual> {
                return floating_amount(claim, or_zero(response.forward_rate), s.spread, fractions);
            },
            [&](const OptionCoupon& s) {
                return coupon_amount(claim, response, s.spread, fractions, through(s.payoff));
            },
            [&](const OptionCashflow& s) { return s.payoff.eval<Dual>(or_zero(response.spot)); },
            [&](const PathDependent& s) { return s.payoff.eval<Dual>(or_zero(response.path_dependent)); },
            // The inner claim's full value; this claim's factors apply again on top.
            [&](const Nested& s) { return evaluate(s.inner(), response, basis); },
            // Refused before the amount is formed (`evaluate`).
            [&](const Scripted&) -> Result<Dual> { return scripted_needs_block(); },
        },
        claim.evaluation_strategy);
}

}  // namespace

SimulationRequest simulation_request(const ContingentClaim& claim) {
    SimulationRequest request;
    // The FX part is filled for each strategy; the discount part is not set here, since
    // PreprocessorExecutor::visit adds it from the netting set's policy.
    request.fx = FxRequest{std::nullopt, claim.other_currency, claim.currency};
    auto forward_part = [&] {
        // With a fixing in place the amount never reads a simulated rate, so none is requested.
        if (claim.fixing || !claim.market_index) return;
        // Once past fixings are compounded, accrual_start is the first day still to be forecast,
        // so the forward covers only the rest of the period.
        const Date fixing = claim.fixing_date.value_or(claim.payment_date);
        request.forward = ForwardRateRequest{*claim.market_index, fixing, claim.accrual_start.value_or(fixing),
                                             claim.accrual_end.value_or(claim.payment_date)};
    };
    std::visit(Overloaded{
                   [&](const FloatingCoupon&) { forward_part(); },
                   [&](const OptionCoupon&) { forward_part(); },
                   [&](const OptionCashflow& s) {
                       if (claim.market_index) request.spot = SpotRequest{*claim.market_index, s.observation_date};
                   },
                   [&](const PathDependent& s) {
                       if (claim.market_index) request.path_dependent = {s.observation_dates, *claim.market_index};
                   },
                   [&](const Nested& s) {
                       // Only the inner claim's market parts are taken over; the currencies stay
                       // those of the outer claim.
                       const SimulationRequest inner = simulation_request(s.inner());
                       request.path_dependent = inner.path_dependent;
                       request.forward = inner.forward;
                       request.spot = inner.spot;
                   },
                   // A script's own requests follow the claim's (preprocessing).
                   [](const FixedAmount&) {},
                   [](const Scripted&) {},
               },
               claim.evaluation_strategy);
    return request;
}

// Has to agree with the block PreprocessorExecutor::visit lays out: a script with three requests
// takes four places, the claim's own coming first.
std::size_t request_block_size(const ContingentClaim& claim) {
    if (const auto* scripted = std::get_if<Scripted>(&claim.evaluation_strategy))
        return 1 + scripted->payoff.request_count();
    return 1;
}

ClaimFractions claim_fractions(const ContingentClaim& claim, DayCounter forward_basis) {
    std::optional<DayCounter> day_counter;
    if (const auto* s = std::get_if<FloatingCoupon>(&claim.evaluation_strategy)) day_counter = s->day_counter;
    if (const auto* s = std::get_if<OptionCoupon>(&claim.evaluation_strategy)) day_counter = s->day_counter;
    // Other strategies accrue nothing, so their fractions keep the defaults.
    if (!day_counter) return {};
    const Date start = claim.accrual_start.value_or(claim.payment_date);
    const Date end = claim.accrual_end.value_or(claim.payment_date);
    ClaimFractions f;
    f.tau = year_fraction(*day_counter, start, end);
    // The simulated rate accrues in the forward's basis and the spread in the claim's: 90 days are
    // 0.25 under Actual360 but about 0.2466 over 365.
    f.basis_tau = forward_basis == *day_counter ? f.tau : year_fraction(forward_basis, start, end);
    // Preprocessing moved accrual_start past the compounded days, so tau spans only the forecast
    // part, while tau_g runs from the original start.
    if (claim.compounding_start) f.tau_g = year_fraction(*day_counter, *claim.compounding_start, end);
    return f;
}

// Fractions depend on the claim's dates and day counters, not on the response, so a caller with
// many responses for one claim can compute them once and use the overload below. They must be
// recomputed if preprocessing changes the claim.
Result<Dual> evaluate(const ContingentClaim& claim, const SimulationResponse& response, DayCounter forward_basis) {
    return evaluate(claim, response, forward_basis, claim_fractions(claim, forward_basis));
}

Result<Dual> evaluate(const ContingentClaim& claim, const SimulationResponse& response, DayCounter forward_basis,
                      const ClaimFractions& fractions) {
    // One response cannot feed a script, so the claim is refused before an amount is formed.
    if (std::holds_alternative<Scripted>(claim.evaluation_strategy)) return scripted_needs_block();
    const Dual amount = RV_TRY_CTX(fmt::format("evaluating contingent claim '{}'", claim.trade_id),
                                   amount_of(claim, response, forward_basis, fractions));
    return with_factors(amount, claim, response);
}

// Covers the two strategies whose amount cannot fail, with the same helpers as evaluate. An empty
// result means the strategy is not covered, not that the value is zero.
std::optional<Dual> leg_value(const ContingentClaim& claim, const SimulationResponse& response,
                              const ClaimFractions& fractions) {
    if (const auto* s = std::get_if<FixedAmount>(&claim.evaluation_strategy))
        return with_factors(constant(s->amount), claim, response);
    if (const auto* s = std::get_if<FloatingCoupon>(&claim.evaluation_strategy))
        return with_factors(floating_amount(claim, or_zero(response.forward_rate), s->spread, fractions), claim,
                            response);
    return std::nullopt;
}

std::optional<double> plain_value(const ContingentClaim& claim, double forward, double discount, double fx,
                                  const ClaimFractions& f) {
    if (const auto* s = std::get_if<FixedAmount>(&claim.evaluation_strategy))
        return with_factors(s->amount, discount, fx, claim);
    if (const auto* s = std::get_if<FloatingCoupon>(&claim.evaluation_strategy))
        return with_factors(floating_amount(claim, forward, s->spread, f), discount, fx, claim);
    return std::nullopt;
}

Result<Dual> evaluate_dualfwd(const ContingentClaim& claim, const Date& exposure_date,
                              std::span<const SimulationResponse> responses, DayCounter forward_basis) {
    return evaluate_dualfwd(claim, exposure_date, responses, forward_basis, claim_fractions(claim, forward_basis));
}

Result<Dual> evaluate_dualfwd(const ContingentClaim& claim, const Date& exposure_date,
                              std::span<const SimulationResponse> responses, DayCounter forward_basis,
                              const ClaimFractions& fractions) {
    // The index is set by PreprocessorExecutor::visit and counts positions in its request list, so
    // the responses must be in that same order.
    if (!claim.response_index)
        return Unexpected(RVError::evaluation(fmt::format("contingent claim '{}' has not been indexed", claim.trade_id)));
    const std::size_t i = *claim.response_index;
    if (i >= responses.size())
        return Unexpected(
            RVError::evaluation(fmt::format("missing response {} for contingent claim '{}'", i, claim.trade_id)));
    const SimulationResponse& own = responses[i];
    if (const auto* scripted = std::get_if<Scripted>(&claim.evaluation_strategy)) {
        const std::size_t n = scripted->payoff.request_count();
        // The check above ensures i + 1 is at most the size, so the subtraction cannot wrap. With
        // five responses, i = 2 and n = 3, two remain and the block is incomplete.
        if (responses.size() - (i + 1) < n)
            return Unexpected(RVError::evaluation(
                fmt::format("incomplete scripted response block for contingent claim '{}'", claim.trade_id)));
        // The script sees only the responses after the claim's own, which supplies the discount
        // factor and FX rate.
        const Dual amount = RV_TRY(scripted->payoff.evaluate(exposure_date, responses.subspan(i + 1, n)));
        return with_factors(amount, claim, own);
    }
    return evaluate(claim, own, forward_basis, fractions);
}

std::map<std::string, std::vector<const ContingentClaim*>> claims_by_netting_set(const NettingSets& netting_sets) {
    std::map<std::string, std::vector<const ContingentClaim*>> out;
    for (const auto& [name, set] : netting_sets) {
        // Creates the entry even when a set has no claims, so each netting set name appears in the
        // result.
        auto& list = out[name];
        list.reserve(set.claims.size());
        // The pointers lead into the set's vector, so adding or removing claims afterwards can
        // leave them dangling.
        for (const auto& claim : set.claims) list.push_back(&claim);
    }
    return out;
}

std::vector<std::vector<AliveClaim>> claims_alive_by_date(
    std::span<const Date> grid, std::span<const std::string> names,
    const std::map<std::string, std::vector<const ContingentClaim*>>& claims) {
    // One list per grid date, in grid order, empty where nothing is left to pay. On an increasing
    // grid, a claim paid between the first and second dates appears only in the first list.
    std::vector<std::vector<AliveClaim>> out(grid.size());
    for (std::size_t e = 0; e < grid.size(); ++e) {
        for (std::size_t c = 0; c < names.size(); ++c) {
            // A name without claims is skipped but keeps its position, so c still indexes names.
            const auto found = claims.find(names[c]);
            if (found == claims.end()) continue;
            // A claim paid on the grid date is no longer part of the value there.
            for (const ContingentClaim* claim : found->second)
                if (claim->payment_date > grid[e]) out[e].emplace_back(c, claim);
        }
    }
    return out;
}

}  // namespace ravelind
