/*
 * Builds a netting set discounted on its collateral curve, finds the last payment date and queues
 * collateral discount requests. The returned positions are plain indices, so they hold only while
 * nothing is inserted before them or removed.
 */
#include "xva/netting_set.hpp"

namespace ravelind {

NettingSet NettingSet::with_csa_terms(std::vector<ContingentClaim> claims, CsaTerms csa) {
    // Reads the terms before the return statement moves them into the set.
    auto policy = std::make_unique<SingleCurveCSADiscountPolicy>(csa.collateral_index, csa.collateral_currency);
    return NettingSet{std::move(claims), std::move(csa), std::move(policy)};
}

std::optional<Date> latest_payment_date(const NettingSets& netting_sets) {
    std::optional<Date> latest;
    for (const auto& [name, set] : netting_sets)
        for (const auto& claim : set.claims)
            if (!latest || claim.payment_date > *latest) latest = claim.payment_date;
    return latest;
}

std::vector<std::size_t> append_collateral_discount_requests(const CsaTerms& csa, std::span<const Date> grid,
                                                             std::vector<SimulationRequest>& requests) {
    std::vector<std::size_t> positions;
    for (std::size_t k = 1; k < grid.size(); ++k) {
        // Taken before the push, so it is the index the new request will get.
        positions.push_back(requests.size());
        SimulationRequest request;
        request.discount = DiscountRequest{csa.collateral_index, grid[k]};
        request.horizon_date = grid[k];
        requests.push_back(std::move(request));
    }
    return positions;
}

}  // namespace ravelind
