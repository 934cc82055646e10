#include "xva/xva_engine.hpp"

#include <fmt/format.h>

#include "time/schedule.hpp"
#include "xva/claim_preprocessing.hpp"
#include "xva/claim_valuation.hpp"

namespace ravelind {

namespace {

// Steps 2 to 4 of a capture: nodes, pillars, day counter, sensitivities.
Result<CurveSnapshot> capture(const ADCurveElement& curve) {
    const auto nodes = curve.nodes();
    if (!nodes) return Unexpected(RVError::not_found("Curve has no nodes"));
    CurveSnapshot snapshot;
    for (const auto& [date, value] : *nodes) {
        snapshot.dates.push_back(date);
        snapshot.discount_factors.push_back(value.value());
    }
    snapshot.pillar_labels = curve.pillar_labels();
    for (const auto& [label, value] : curve.pillars()) snapshot.pillar_values.push_back(value.get().value());
    snapshot.day_counter = curve.day_counter();
    if (const auto ift = curve.ift_sensitivities()) snapshot.ift_sensitivities = *ift;
    return snapshot;
}

}  // namespace

Result<CurveSnapshot> XvaEngine::snapshot_curve_data(const MarketData& market, const MarketIndex& index) {
    const DiscountCurveElement* element = market.elements.discount_curve(index);
    if (element == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Discount curve not found for index {}", index.debug())));
    return capture(*element->curve());
}

IndexMap<CurveSnapshot> XvaEngine::snapshot_discount_curves(const MarketData& market) {
    IndexMap<CurveSnapshot> out;
    for (const auto& [index, element] : market.elements.discount_curves)
        if (auto snapshot = capture(*element.curve())) out.emplace(index, std::move(*snapshot));
    return out;
}

Result<IndexMap<CreditCurveSnapshot>> XvaEngine::snapshot_credit_curves(const MarketData& market) {
    // In index order, so the first curve without nodes is the same every run.
    IndexMap<const CreditCurveElement*> elements;
    for (const auto& [index, element] : market.elements.credit_curves) elements.emplace(index, &element);
    IndexMap<CreditCurveSnapshot> out;
    for (const auto& [index, element] : elements) {
        const auto curve = element->curve();
        const auto nodes = curve->nodes();
        if (!nodes)
            return Unexpected(RVError::not_found(fmt::format("Credit curve {} has no nodes", index.to_string())));
        CreditCurveSnapshot snapshot;
        for (std::size_t k = 1; k < nodes->size(); ++k) {
            snapshot.dates.push_back((*nodes)[k].first);
            snapshot.values.push_back((*nodes)[k].second.value());
        }
        snapshot.labels = curve->pillar_labels();
        if (snapshot.labels.size() != snapshot.dates.size()) {
            snapshot.labels.clear();
            for (std::size_t k = 0; k < snapshot.dates.size(); ++k)
                snapshot.labels.push_back(fmt::format("{}.pillar_{}", index.to_string(), k));
        }
        snapshot.day_counter = curve->day_counter();
        out.emplace(index, std::move(snapshot));
    }
    return out;
}

Result<VariationMarginSimulation> XvaEngine::build_variation_margin_requests(const std::string& netting_set,
                                                                             const CsaTerms& csa,
                                                                             std::span<const Date> grid) {
    if (!curve_snapshots.contains(csa.collateral_index))
        return Unexpected(RVError::not_found(fmt::format("Netting set '{}' requires simulated CSA remuneration curve {}",
                                                         netting_set, csa.collateral_index.to_string())));
    VariationMarginSimulation margin;
    if (csa.collateral_currency != base_currency) {
        if (!fx_spots.contains(csa.collateral_currency))
            return Unexpected(RVError::not_found(fmt::format(
                "Netting set '{}' requires an FX model for collateral currency {}", netting_set,
                csa.collateral_currency)));
        SimulationRequest fx;
        fx.fx = FxRequest{std::nullopt, std::nullopt, csa.collateral_currency};
        margin.fx_request = simulation_requests.size();
        simulation_requests.push_back(std::move(fx));
    }
    margin.discount_requests = append_collateral_discount_requests(csa, grid, simulation_requests);
    margin.csa = csa;
    return margin;
}

Result<std::vector<Date>> XvaEngine::exposure_grid(const Date& end) const {
    // `with_frequency` would stop on OtherFrequency; a configuration must not.
    const auto tenor = period_of(frequency);
    if (!tenor)
        return invalid_value_failure(
            fmt::format("XVA grid frequency {} has no tenor", debug_name(frequency)));
    MakeSchedule builder(evaluation_date, end);
    builder.tenor = *tenor;
    auto schedule = RV_TRY(std::move(builder).build());
    return std::move(schedule.dates);
}

namespace {

// What the claims ask of the model must be simulated: the discount curves
// their policies picked, the forward indices and the currencies they pay in.
Result<void> check_claim_requests(const NettingSets& netting_sets, const XvaEngine& engine) {
    for (const auto& [name, set] : netting_sets) {
        for (const auto& claim : set.claims) {
            if (!claim.response_index) continue;
            const std::size_t first = *claim.response_index;
            const std::size_t end = std::min(first + request_block_size(claim), engine.simulation_requests.size());
            for (std::size_t k = first; k < end; ++k) {
                const SimulationRequest& request = engine.simulation_requests[k];
                if (request.discount && !engine.curve_snapshots.contains(request.discount->market_index))
                    return Unexpected(RVError::not_found(fmt::format(
                        "Discount curve {} resolved by a CSA discount policy is not configured in the XVA engine; "
                        "add an LgmModelConfig (and bootstrap the curve) for it",
                        request.discount->market_index.to_string())));
                if (request.forward && !engine.curve_snapshots.contains(request.forward->market_index))
                    return Unexpected(RVError::not_found(fmt::format(
                        "Contingent claim '{}' needs forward index {}, which is not simulated in the XVA engine",
                        claim.trade_id, request.forward->market_index.to_string())));
                if (request.fx) {
                    for (const auto& currency : {std::optional<Currency>(request.fx->currency),
                                                 request.fx->counter_currency}) {
                        if (!currency || *currency == engine.base_currency || engine.fx_spots.contains(*currency))
                            continue;
                        return Unexpected(RVError::not_found(
                            fmt::format("Contingent claim '{}' pays in {}, which has no FX model in the XVA engine",
                                        claim.trade_id, *currency)));
                    }
                }
            }
        }
    }
    return {};
}

}  // namespace

Result<ExposureResult> XvaEngine::run(NettingSets& netting_sets, const XvaModelSetup& setup,
                                      const XvaRunOptions& options) {
    for (const auto& [name, set] : netting_sets)
        if (set.csa) RV_CHECK(set.csa->validate());

    PreprocessorExecutor executor;
    executor.preprocessors.push_back(std::make_unique<FixingPreprocessor>(fixings, evaluation_date));
    RV_CHECK(executor.visit(netting_sets));
    simulation_requests = std::move(executor.requests);
    RV_CHECK(check_claim_requests(netting_sets, *this));

    Date end;
    if (const auto latest = latest_payment_date(netting_sets))
        end = *latest;
    else
        end = RV_TRY(evaluation_date.advance(1, TimeUnit::Years));
    const std::vector<Date> grid = RV_TRY(exposure_grid(end));

    std::map<std::string, VariationMarginSimulation> margins;
    for (const auto& [name, set] : netting_sets)
        if (set.csa && set.csa->variation_margin)
            margins.emplace(name, RV_TRY(build_variation_margin_requests(name, *set.csa, grid)));

    const auto base = curve_snapshots.find(base_index);
    if (base == curve_snapshots.end())
        return Unexpected(RVError::not_found(
            fmt::format("System (base) discount curve {} not configured in the XVA engine", base_index.to_string())));
    const auto base_curve = RV_TRY(base->second.build_plain_curve());
    const std::vector<double> base_factors = RV_TRY(grid_discount_factors(base_curve, grid));

    FactoryLists factories;
    for (const auto& [name, set] : netting_sets) {
        if (!set.csa)
            return invalid_value_failure(
                fmt::format("Netting set '{}' has no CSA terms; build it with NettingSet::with_csa_terms", name));
        auto& list = factories[name];
        list.push_back(RV_TRY(build_cva_factory(name, *set.csa, base_factors, credit_curves, n_paths)));
        list.push_back(RV_TRY(build_fva_factory(name, *set.csa, base_curve, base_factors, grid, discount_curves,
                                                evaluation_date, n_paths)));
    }
    return evaluate_with_margin(grid, claims_by_netting_set(netting_sets), factories, margins, setup, n_paths,
                                options);
}

}  // namespace ravelind
