/*
 * Values a script in two stages. script_models settles the discount index and gathers one rate
 * model per index; evaluate_script takes that result, asks the view for the curves and calibration
 * volatilities those models need, fits each model in plain doubles and adds it as a Dual factor to
 * one LGM market model. The compiled script engine then runs over that model and returns its
 * averages. The stages depend on each other: the discount curve is requested through the model
 * entries, so the discount index must have an entry before evaluation starts. Failures come back
 * as error Results, before any path is evaluated where setup fails.
 */
#include "scripting/script_valuation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "curves/discount_term_structure.hpp"
#include "indices/rate_index_details.hpp"
#include "models/lgm.hpp"
#include "models/lgm_market_model.hpp"
#include "scripting/script_engine.hpp"

namespace ravelind {

namespace {

// Covers the same two kinds that rate_model_terms can read, so context configurations of other
// kinds are passed over while collecting instead of failing later.
bool is_rate_model(const ModelConfiguration& model) {
    return std::holds_alternative<HullWhiteConfiguration>(model.model) ||
           std::holds_alternative<LgmConfiguration>(model.model);
}

// The entry of an index, replaced when there is one already.
void assign(std::vector<std::pair<MarketIndex, ModelConfiguration>>& entries, const MarketIndex& index,
            const ModelConfiguration& model) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == index; });
    if (it != entries.end()) it->second = model;
    else entries.emplace_back(index, model);
}

// A Hull-White or LGM model read as LGM: its mean reversion and volatility source.
struct RateModelTerms {
    double mean_reversion = 0.0;
    const ParameterSource<GaussianRateModelParameters>* source = nullptr;
};

// The returned source points into the model passed in, so the terms must not outlive it.
// evaluate_script copies the source into a new configuration while the entry is still alive.
Result<RateModelTerms> rate_model_terms(const MarketIndex& index, const ModelConfiguration& model) {
    if (const auto* hw = std::get_if<HullWhiteConfiguration>(&model.model)) return RateModelTerms{hw->alpha, &hw->parameter_source};
    if (const auto* lgm = std::get_if<LgmConfiguration>(&model.model)) return RateModelTerms{lgm->lambda, &lgm->parameter_source};
    return Unexpected(RVError::invalid_value(fmt::format("script rate model '{}' must be Lgm or HullWhite", index)));
}

// Null means there is nothing to calibrate, either because the parameters are given directly or
// because the model is of another kind; no volatility is then requested for it.
const ModelCalibrationConfiguration* calibration_of(const ModelConfiguration& model) {
    if (const auto* hw = std::get_if<HullWhiteConfiguration>(&model.model)) return hw->parameter_source.calibrated();
    if (const auto* lgm = std::get_if<LgmConfiguration>(&model.model)) return lgm->parameter_source.calibrated();
    return nullptr;
}

// The model only converts a currency into the script's own: an FX request
// into another currency would read the rate of the domestic currency, 1.
Result<void> refuse_foreign_counter_currencies(const ScriptEngine& engine) {
    // A request without an FX part, or one that names no counter currency, passes this check.
    for (const SimulationRequest& r : engine.requests)
        if (r.fx && r.fx->counter_currency && *r.fx->counter_currency != engine.currency)
            return Unexpected(
                RVError::not_found(fmt::format("No FX factor for {} in the market model", *r.fx->counter_currency)));
    return {};
}

}  // namespace

Result<ScriptModels> script_models(const PricingContext& context, const ScriptTerms& terms) {
    // Checked before the fallback below: the base index belongs to the context's base currency and
    // would discount a script in another currency on the wrong curve.
    if (!terms.discount_index && terms.currency != context.base_currency())
        return Unexpected(
            RVError::invalid_value("scripts outside the context base currency require an explicit discount_index"));
    ScriptModels out{terms.discount_index.value_or(context.base_index()), {}};
    // Pricers form the outer loop, so when two of them give a model for the same curve index, the
    // later pricer wins. A pricer's model for an index without a curve configuration is not picked
    // up here.
    for (const PricerConfiguration& pricer : context.pricer_configurations())
        for (const CurveConfiguration& curve : context.curve_configurations())
            if (const ModelConfiguration* model = pricer.model(curve.market_index); model && is_rate_model(*model))
                assign(out.entries, curve.market_index, *model);
    for (const SimulationConfiguration& simulation : context.simulation_configurations())
        if (is_rate_model(simulation.model)) assign(out.entries, simulation.market_index, simulation.model);
    // The script's own models are taken without the is_rate_model filter, so an unsupported kind
    // is not dropped silently but reaches rate_model_terms in evaluate_script and is refused there
    // by name.
    for (const PricingModelConfiguration& m : terms.models) assign(out.entries, m.market_index, m.model);
    if (std::none_of(out.entries.begin(), out.entries.end(), [&](const auto& e) { return e.first == out.discount_index; }))
        return Unexpected(RVError::invalid_value(
            fmt::format("no rate model configured for script discount index '{}'; supply script.models or context "
                        "model configurations",
                        out.discount_index)));
    // The order decides how factors are added to the market model and which index stands for a
    // currency that several share, so it must not depend on where the configurations came from.
    std::stable_sort(out.entries.begin(), out.entries.end(),
                     [](const auto& a, const auto& b) { return a.first.to_string() < b.first.to_string(); });
    return out;
}

Result<std::map<std::string, double>> evaluate_script(const PricingContext& context, const MarketView& view,
                                                      const ScriptTerms& terms, const ScriptModels& models,
                                                      std::uint64_t n_paths, std::uint64_t seed) {
    std::vector<ConstructedElementRequest> wanted;
    // One request covers everything: a curve for each entry, then a surface or cube for each
    // calibrated model. The fitting below reads its volatilities from this same answer.
    for (const auto& [index, model] : models.entries) wanted.push_back(ConstructedElementRequest::discount_curve(index));
    for (const auto& [index, model] : models.entries)
        if (const ModelCalibrationConfiguration* calibration = calibration_of(model)) {
            const CalibrationSource& source = calibration->source;
            wanted.push_back(source.kind() == CalibrationSource::Kind::Surface
                                 ? ConstructedElementRequest::volatility_surface(source.market_index())
                                 : ConstructedElementRequest::volatility_cube(source.market_index()));
        }
    const MarketData answer = RV_TRY(view.handle_request(MarketDataRequest().with_constructed_elements_request(wanted)));

    // The curves are read for the whole call; the model's rate factors point
    // at them (or at curves rebuilt from them), so both outlive the model.
    std::vector<const DiscountCurveElement*> holders;
    std::vector<Borrow<ADCurveElement>> held;
    for (const auto& [index, model] : models.entries) {
        const DiscountCurveElement* holder = answer.elements.discount_curve(index);
        if (!holder)
            return Unexpected(RVError::invalid_value(fmt::format("no bootstrapped curve for script model '{}'", index)));
        holders.push_back(holder);
    }
    // Filled after all holders are known and not changed afterwards, so the addresses taken from
    // held in the loop below stay valid.
    for (const DiscountCurveElement* holder : holders) held.push_back(holder->curve());
    const DiscountCurveElement* discount = answer.elements.discount_curve(models.discount_index);
    if (!discount)
        return Unexpected(RVError::not_found(fmt::format("no script discount curve '{}'", models.discount_index)));
    const DayCounter day_counter = discount->curve()->day_counter();
    // Each rebuilt curve sits behind its own pointer, because a factor keeps the address of its
    // curve and growing the vector must not move it.
    std::vector<std::unique_ptr<DiscountTermStructure<Dual>>> rebuilt;

    const Date reference_date = context.quote_store().reference_date();
    LgmMarketModel model(terms.currency, models.discount_index, reference_date, day_counter);
    model.set_n_paths(n_paths);
    model.seed = seed;
    for (std::size_t i = 0; i < models.entries.size(); ++i) {
        const auto& [index, configuration] = models.entries[i];
        const RateModelTerms rate = RV_TRY(rate_model_terms(index, configuration));
        // The finiteness test also refuses NaN; zero is accepted.
        if (!(std::isfinite(rate.mean_reversion) && rate.mean_reversion >= 0.0))
            return Unexpected(RVError::invalid_value("rate model mean reversion must be finite and non-negative"));
        // The fit works on double values and its volatilities enter the Dual model as new numbers,
        // so no sensitivity runs back from a price through the calibration into the curve.
        const DiscountTermStructure<double> plain = RV_TRY(holders[i]->to_f64_term_structure(day_counter));
        // Both model kinds are rewritten as LGM here, which lets a single fitting path serve
        // Hull-White and LGM entries alike.
        const ModelConfiguration as_lgm{LgmConfiguration{rate.mean_reversion, *rate.source}};
        const LgmRateModel<double> fitted = RV_TRY(LgmRateModel<double>::from_configuration(
            as_lgm, plain, answer.elements, view, context.quote_level()));
        std::vector<std::pair<double, Dual>> schedule;
        schedule.reserve(fitted.sigma_schedule.size());
        for (const auto& [time, sigma] : fitted.sigma_schedule) schedule.emplace_back(time, Dual(sigma));
        // The model times every date under its own day counter; a curve that
        // counts days otherwise is read through its nodes under the model's.
        const InterestRatesTermStructure<Dual>* curve = &*held[i];
        if (held[i]->day_counter() != day_counter) {
            rebuilt.push_back(std::make_unique<DiscountTermStructure<Dual>>(
                RV_TRY(holders[i]->to_dual_term_structure(day_counter))));
            curve = rebuilt.back().get();
        }
        LgmRateModel<Dual> factor =
            RV_TRY(LgmRateModel<Dual>::new_piecewise(Dual(rate.mean_reversion), std::move(schedule), *curve));
        // When two indices share a currency, the one later in text order replaces the earlier one
        // as that currency's index.
        if (const auto details = index.rate_index_details())
            model.currency_rate_indices.insert_or_assign(details->currency(), index);
        model.rate_models.emplace(index, std::move(factor));
        // The layout is rebuilt after each factor, so it matches the set of rate models by the
        // time the paths are drawn.
        model.rebuild_path_layout();
    }

    auto stream = RV_TRY(EventStream::try_from(terms.events));
    const ScriptEngine engine = RV_TRY(ScriptEngine::make(std::move(stream), reference_date, terms.currency,
                                                          models.discount_index));
    // Runs after compilation, since the requests exist only once the events are compiled, and
    // before evaluation, so the script fails instead of averaging a wrong rate.
    RV_CHECK(refuse_foreign_counter_currencies(engine));
    return engine.evaluate(model, terms.result_variable);
}

}  // namespace ravelind
