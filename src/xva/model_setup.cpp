#include "xva/model_setup.hpp"

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "indices/rate_index_details.hpp"

namespace ravelind {

namespace {

// Whether paths can be walked date by date: spot observations are answered
// only once a whole path is known, and every date after the first step must
// move the state.
bool walks_date_by_date(const LgmMarketModel& model) {
    if (model.has_spot_requests()) return false;
    bool moved = false;
    for (std::size_t k = 0; k < model.evaluation_dates.size(); ++k) {
        if (moved && !model.steps_on(k)) return false;
        moved = moved || model.steps_on(k);
    }
    return true;
}

}  // namespace

Result<void> InternalModelSetup::add_rate_models(const ChunkCurves& curves, std::vector<LabelledInput>& inputs,
                                                 LgmMarketModel& model) const {
    auto params_of = [&](const MarketIndex& index) -> Result<const LgmResolvedParams*> {
        const auto found = engine_.lgm_params.find(index);
        if (found == engine_.lgm_params.end())
            return Unexpected(RVError::not_found(fmt::format("Model config missing for curve {}", index.debug())));
        return &found->second;
    };
    IndexMap<std::vector<std::pair<double, Dual>>> schedules;
    for (const auto& [index, curve] : curves) {
        const LgmResolvedParams* params = RV_TRY(params_of(index));
        if (!params->driver) schedules.emplace(index, RV_TRY(params->dualfwd_schedule(index, inputs)));
    }
    for (const auto& [index, curve] : curves) {
        const LgmResolvedParams* params = RV_TRY(params_of(index));
        const MarketIndex& key = params->driver ? *params->driver : index;
        const auto schedule = schedules.find(key);
        if (schedule == schedules.end())
            return Unexpected(RVError::not_found(
                fmt::format("Sigma schedule missing for model {} (curve {})", key.to_string(), index.to_string())));
        auto factor = RV_TRY(LgmRateModel<Dual>::new_piecewise(Dual(params->lambda), schedule->second, *curve));
        if (!params->driver)
            if (const auto details = index.rate_index_details())
                model.currency_rate_indices.try_emplace(details->currency(), index);
        model.rate_models.insert_or_assign(index, std::move(factor));
        if (params->driver) model.rate_drivers.insert_or_assign(index, *params->driver);
    }
    model.rebuild_path_layout();
    return {};
}

Result<ChunkResult> InternalModelSetup::with_model(std::span<const Date> grid, const ChunkBody& body) const {
    std::vector<LabelledInput> inputs;
    ChunkCurves curves;
    for (const auto& [index, snapshot] : engine_.curve_snapshots) {
        // The LGM model reads its curves at times under its own day counter.
        auto curve =
            std::make_unique<DiscountTermStructure<Dual>>(RV_TRY(snapshot.build_dualfwd_curve(engine_.day_counter)));
        for (const auto& [label, value] : curve->pillars()) inputs.emplace_back(label, value.get());
        curves.emplace_back(index, std::move(curve));
    }

    LgmMarketModel model(engine_.base_currency, engine_.base_index, engine_.evaluation_date, engine_.day_counter);
    model.seed = engine_.seed;
    // Claims never read the path numeraire.
    model.answers_carry_numeraire = false;
    model.set_n_paths(engine_.n_paths);
    RV_CHECK(add_rate_models(curves, inputs, model));

    if (!engine_.fx_configs.empty()) {
        const auto domestic = model.rate_models.find(engine_.base_index);
        if (domestic == model.rate_models.end())
            return Unexpected(RVError::not_found("Domestic rate model not found for FX"));
        for (const FxModelConfig& fx : engine_.fx_configs) {
            const Currency foreign_currency = fx.foreign_currency;
            // Its foreign factor would be the domestic one.
            if (foreign_currency == engine_.base_currency)
                return invalid_value_failure(fmt::format("FX model for {} is on the base currency", foreign_currency));
            const auto index = model.currency_rate_indices.find(foreign_currency);
            const auto foreign =
                index == model.currency_rate_indices.end() ? model.rate_models.end() : model.rate_models.find(index->second);
            if (foreign == model.rate_models.end())
                return Unexpected(RVError::not_found("Foreign rate model not found for FX"));
            const auto spot = engine_.fx_spots.find(foreign_currency);
            if (spot == engine_.fx_spots.end())
                return Unexpected(RVError::not_found(fmt::format("FX spot missing for currency {}", foreign_currency)));
            const Dual spot_leaf(spot->second);
            const Dual vol_leaf(fx.fx_vol);
            const std::string pair = fmt::format("{}{}", foreign_currency, engine_.base_currency);
            inputs.emplace_back(fmt::format("FX.{}.spot", pair), spot_leaf);
            inputs.emplace_back(fmt::format("FX.{}.vol", pair), vol_leaf);
            // The components point at the model's own rate factors.
            model.fx_models.insert_or_assign(
                foreign_currency, LgmFxModel{&domestic->second, &foreign->second, vol_leaf, fx.rho, spot_leaf});
            model.rebuild_path_layout();
        }
    }
    model.set_evaluation_dates({grid.begin(), grid.end()});
    model.set_requests(engine_.simulation_requests);
    // The laws of the steps, once for the chunk: every path reads them.
    model.prepare_step_laws();
    const bool stepped = !whole_paths_ && walks_date_by_date(model);
    const std::size_t setup_end = tape_length_fwd();
    // Recorded once for the chunk, below its tape mark; a chunk that walks
    // its paths date by date records them only after its last path.
    if (!stepped) model.prepare_path_constants();

    // The base curve's factors on this tape: the measures then carry its
    // discounting sensitivities too.
    std::vector<Dual> base_factors;
    for (const auto& [index, curve] : curves) {
        if (!(index == engine_.base_index)) continue;
        base_factors.reserve(grid.size());
        for (const Date& date : grid) base_factors.push_back(RV_TRY(curve->discount_factor(date)));
    }
    if (base_factors.size() != grid.size())
        return Unexpected(RVError::not_found(fmt::format("System (base) discount curve {} not configured in the XVA engine",
                                                         engine_.base_index.to_string())));
    ChunkMarket market{model, inputs, base_factors, engine_.day_counter, stepped ? &model : nullptr, setup_end};
    return body(market);
}

}  // namespace ravelind
