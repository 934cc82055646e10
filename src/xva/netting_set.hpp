#pragma once
// The unit of exposure: the claims of one client's trades, netted path by
// path under that client's CSA terms.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/discount_policy.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "models/simulation_request.hpp"
#include "time/date.hpp"
#include "xva/xva_config.hpp"

namespace ravelind {

struct NettingSet {
    std::vector<ContingentClaim> claims;
    std::optional<CsaTerms> csa;
    // Picks each claim's discount curve during preprocessing.
    std::unique_ptr<DiscountPolicy> discount_policy;

    // The claims under the terms, discounted on the terms' collateral curve
    // (`SingleCurveCSADiscountPolicy`). The only way the library builds one.
    static NettingSet with_csa_terms(std::vector<ContingentClaim> claims, CsaTerms csa);
};

// Netting sets by their unique names; every result follows name order.
using NettingSets = std::map<std::string, NettingSet>;

// The latest payment date of any claim; nothing when no netting set has one.
std::optional<Date> latest_payment_date(const NettingSets& netting_sets);

// For every grid date after the first, in grid order, one request for the
// discount factor of the collateral curve to that date; returns their
// positions in `requests`.
std::vector<std::size_t> append_collateral_discount_requests(const CsaTerms& csa, std::span<const Date> grid,
                                                             std::vector<SimulationRequest>& requests);

}  // namespace ravelind
