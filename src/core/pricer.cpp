/*
 * Serves pricers at both ends of an evaluation: before valuation it works out which discount
 * curves and fixings are needed, and after the backward sweep it reads pillar adjoints off the
 * tape and gathers them by label. PillarSensitivities keeps labels and adjoints in two vectors
 * that grow together, so equal positions form a pair until into_map moves both out.
 */
#include "core/pricer.hpp"

#include <algorithm>

namespace ravelind {

void request_discount_curves(std::vector<ConstructedElementRequest>& elements, std::span<const MarketIndex> indices) {
    for (const MarketIndex& index : indices) {
        auto request = ConstructedElementRequest::discount_curve(index);
        // The search covers entries already in the list and those added by this loop, so a
        // repeated index yields one request.
        if (std::find(elements.begin(), elements.end(), request) == elements.end()) elements.push_back(std::move(request));
    }
}

void request_policy_curves(std::vector<ConstructedElementRequest>& elements, const DiscountPolicy& policy,
                           const Discountable& trade) {
    request_discount_curves(elements, policy.discount_indices());
    if (auto accepted = policy.accept(trade))
        request_discount_curves(elements, std::span<const MarketIndex>(&*accepted, 1));
}

std::vector<MarketIndex> currency_discount_indices(const DiscountPolicy& policy, std::span<const Currency> currencies) {
    std::vector<MarketIndex> out;
    for (const Currency currency : currencies)
        if (auto index = policy.accept(CurrencyDiscountable(currency))) out.push_back(*std::move(index));
    return out;
}

FixingScope fixing_scope(std::span<const Request> requests) {
    for (const Request& r : requests)
        if (r.kind() == Request::Kind::Cashflows) return FixingScope::Shown;
    return FixingScope::Valued;
}

Result<double> pillar_adjoint(const Dual& pillar) {
    if (!pillar.on_tape()) return Unexpected(RVError::node_not_indexed_in_tape());
    return RV_TRY(pillar.adjoint()).val.val;
}

Result<void> PillarSensitivities::add(std::string label, const Dual& pillar, MissingNode rule) {
    // Zero replaces only the adjoint of a pillar off the tape; other read errors still return. The
    // read comes before both push_backs, so a failed read cannot leave a label without its
    // adjoint.
    const double adjoint = rule == MissingNode::Zero && !pillar.on_tape() ? 0.0 : RV_TRY(pillar_adjoint(pillar));
    labels_.push_back(std::move(label));
    adjoints_.push_back(adjoint);
    return {};
}

Result<void> PillarSensitivities::add(const PillarList<Dual>& pillars, MissingNode rule) {
    for (const auto& [label, pillar] : pillars) RV_CHECK(add(label, pillar.get(), rule));
    return {};
}

void PillarSensitivities::add_read(std::span<const std::pair<std::string, double>> pairs) {
    for (const auto& [label, adjoint] : pairs) {
        labels_.push_back(label);
        adjoints_.push_back(adjoint);
    }
}

SensitivityMap PillarSensitivities::into_map() && {
    return SensitivityMap{std::move(labels_), std::move(adjoints_)}.aggregate();
}

}  // namespace ravelind
