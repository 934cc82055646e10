#pragma once
// A contingent claim against the simulated market: the request it places
// with the market model and its value on a path from the model's answers.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "models/simulation_request.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "xva/netting_set.hpp"

namespace ravelind {

// Whether a claim paid on `payment_date` is still part of a value on `date`:
// one paid on the date itself no longer is.
inline bool still_to_pay(const Date& payment_date, const Date& date) { return payment_date > date; }

// The claim's request before preprocessing adds its discount part and
// horizon: the FX of the claim's currency in its other currency (absent: the
// base currency), and what its strategy observes.
SimulationRequest simulation_request(const ContingentClaim& claim);

// How many requests the claim's block holds, its own first.
std::size_t request_block_size(const ContingentClaim& claim);

// amount x DF x FX x signed notional from the claim's one response (a
// scripted claim needs its block: NotImplemented); a
// missing discount factor or FX rate counts as 1, a missing rate, spot or
// path value as 0. A failing payoff fails with the context "evaluating
// contingent claim '{}'".
//
// The model's simple forward rates are per year of its own time basis
// (`forward_basis`); a coupon accruing on another day count takes the same
// growth over its period, F τ_basis(E, T) / τ(E, T), so a coupon pays what its
// curve implies whatever the two day counts.
Result<Dual> evaluate(const ContingentClaim& claim, const SimulationResponse& response, DayCounter forward_basis);

// The year fractions a coupon claim accrues over, fixed once its dates are:
// τ(E, T) under its day counter, the same period in the model's time basis,
// and τ(G, T) when past fixings were compounded from G. Zero for the others.
struct ClaimFractions {
    double tau = 0.0;
    double basis_tau = 0.0;
    double tau_g = 0.0;
};
ClaimFractions claim_fractions(const ContingentClaim& claim, DayCounter forward_basis);
// `evaluate` with the claim's fractions computed before (a path loop values
// the same claims at every date).
Result<Dual> evaluate(const ContingentClaim& claim, const SimulationResponse& response, DayCounter forward_basis,
                      const ClaimFractions& fractions);

// `evaluate` without its checks, for a fixed amount or a floating coupon
// (the same nodes); nothing for the other kinds.
std::optional<Dual> leg_value(const ContingentClaim& claim, const SimulationResponse& response,
                              const ClaimFractions& fractions);
// `evaluate` in plain numbers, for a path that needs no derivatives: the
// same operations in the same order, so the same value bit for bit, for a
// fixed amount or a floating coupon; nothing for the other kinds, which
// take `evaluate`.
// Its response's parts as plain numbers: the forward rate (0 where it has
// none), discount factor and FX rate (1 where it has none).
std::optional<double> plain_value(const ContingentClaim& claim, double forward, double discount, double fx,
                                  const ClaimFractions& fractions);

// The claim's value at an exposure date from all responses of that date, in
// request order, read at the claim's response index; a scripted claim reads
// its script's block after it (its payment after the exposure date, times
// its own response's DF and FX and its signed notional).
Result<Dual> evaluate_dualfwd(const ContingentClaim& claim, const Date& exposure_date,
                              std::span<const SimulationResponse> responses, DayCounter forward_basis);
Result<Dual> evaluate_dualfwd(const ContingentClaim& claim, const Date& exposure_date,
                              std::span<const SimulationResponse> responses, DayCounter forward_basis,
                              const ClaimFractions& fractions);

// The claims of every netting set, by name.
std::map<std::string, std::vector<const ContingentClaim*>> claims_by_netting_set(const NettingSets& netting_sets);

// A claim still to be paid at an exposure date, with the position of its
// netting set among the names.
using AliveClaim = std::pair<std::size_t, const ContingentClaim*>;

// For every grid date, the claims paid strictly after it: netting sets in the
// order of `names`, claims in their order within the set.
std::vector<std::vector<AliveClaim>> claims_alive_by_date(
    std::span<const Date> grid, std::span<const std::string> names,
    const std::map<std::string, std::vector<const ContingentClaim*>>& claims);

}  // namespace ravelind
