/*
 * Turns market data into an engine of plain numbers, then runs the exposure and XVA simulation on
 * it. from_market requests the market elements, resolves each model's volatility and copies
 * curves, FX spots and fixings into the engine, so run works from those copies. run gathers what
 * the claims need into simulation_requests, appends the margin's needs, checks sizes and coverage,
 * and hands factories and claims to the evaluation. Claims and margins refer to requests by
 * position in that shared list, so it may only grow once filled, and each run replaces it.
 */
#include "xva/xva_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "market/pricing_context.hpp"
#include "models/hull_white.hpp"
#include "time/schedule.hpp"
#include "utils/float_text.hpp"
#include "xva/claim_preprocessing.hpp"
#include "xva/claim_valuation.hpp"
#include "xva/model_setup.hpp"

namespace ravelind {

namespace {

// Steps 2 to 4 of a capture: nodes, pillars, day counter, sensitivities.
Result<CurveSnapshot> capture(const ADCurveElement& curve) {
    // A curve without nodes is an error here, and the callers differ: snapshot_curve_data passes
    // it on, while snapshot_discount_curves leaves the curve out.
    const auto nodes = curve.nodes();
    if (!nodes) return Unexpected(RVError::not_found("Curve has no nodes"));
    CurveSnapshot snapshot;
    for (const auto& [date, value] : *nodes) {
        snapshot.dates.push_back(date);
        // value() strips the derivative part, so the snapshot holds plain doubles.
        snapshot.discount_factors.push_back(value.value());
    }
    snapshot.pillar_labels = curve.pillar_labels();
    for (const auto& [label, value] : curve.pillars()) snapshot.pillar_values.push_back(value.get().value());
    snapshot.day_counter = curve.day_counter();
    // Without these sensitivities the snapshot keeps its default for the field; that is no
    // failure.
    if (const auto ift = curve.ift_sensitivities()) snapshot.ift_sensitivities = *ift;
    return snapshot;
}

}  // namespace

// Asks in one request for the configured discount and credit curves, not just the simulated ones,
// because a CSA may name a funding or credit curve that no model simulates. Volatilities are added
// for calibrated models alone.
Result<MarketData> XvaEngine::with_market_provider(const MarketView& view, const XvaEngineConfig& config) {
    const PricingContext& context = view.context();
    std::vector<ConstructedElementRequest> elements;
    for (const auto& curve : context.curve_configurations())
        elements.push_back(ConstructedElementRequest::discount_curve(curve.market_index));
    for (const auto& curve : context.credit_curve_configurations())
        elements.push_back(ConstructedElementRequest::credit_curve(curve.market_index));
    for (const LgmModelConfig& model : config.model_configs) {
        // Derived models normally have no source and fixed ones are not calibrated, so neither
        // needs volatility quotes. A missing source on a model without a driver is refused later,
        // in from_market.
        if (!model.parameter_source) continue;
        const ModelCalibrationConfiguration* calibrated = model.parameter_source->calibrated();
        if (calibrated == nullptr) continue;
        const CalibrationSource& source = calibrated->source;
        // A source of any kind other than Surface is requested as a cube.
        elements.push_back(source.kind() == CalibrationSource::Kind::Surface
                               ? ConstructedElementRequest::volatility_surface(source.market_index())
                               : ConstructedElementRequest::volatility_cube(source.market_index()));
    }
    return view.handle_request(MarketDataRequest().with_constructed_elements_request(std::move(elements)));
}

// Finds the sigma schedule of a model that has no driver. The parameter source must be set, as it
// is dereferenced at once; from_market checks that first. The result carries no lambda yet:
// from_market fills it in.
Result<LgmResolvedParams> XvaEngine::resolve_sigma_schedule(const LgmModelConfig& model, const MarketData& market,
                                                            const MarketView& view,
                                                            const DiscountTermStructure<double>& curve) {
    const std::string index = model.market_index.to_string();
    LgmResolvedParams params;
    if (const GaussianRateModelParameters* fixed = model.parameter_source->fixed()) {
        RV_CHECK(fixed->validate());
        // A single piece starting at time 0 makes sigma constant over the whole horizon. No vol
        // pillars are set, since no quote stands behind a fixed sigma.
        params.sigma_schedule = {{0.0, fixed->sigma}};
        return params;
    }
    if (!model.lambda)
        return invalid_value_failure(fmt::format("LgmModelConfig for {} must set `lambda` to calibrate", index));
    HullWhite hull_white(curve, *model.lambda);
    // The calibration leaves its results in hull_white itself, so the vol function and the records
    // below can be read only after it has succeeded.
    RV_CHECK(hull_white.calibrate_with_configuration(*model.parameter_source->calibrated(), market.elements, view,
                                                     curve, view.context().quote_level()));
    if (!hull_white.vol_func) return Unexpected(RVError::unexpected("Calibration produced no vol function"));
    // Each sigma from the start of its span, as the LGM factor reads it.
    params.sigma_schedule = start_keyed_schedule(hull_white.vol_func->schedule);
    const auto& records = hull_white.calibration_records;
    const auto& jacobian = hull_white.vol_func->jacobian;
    // Without both the records and the jacobian, the pillars stay unset and the schedule is
    // returned alone.
    if (records && jacobian) {
        std::vector<VolPillar> pillars;
        for (std::size_t k = 0; k < records->size(); ++k) {
            // Takes the diagonal entry, which ties piece k to its own quote, and 0 where the
            // jacobian is too short. With three records and a 2 x 2 jacobian, pillars 0 and 1 get
            // their entries and pillar 2 gets a slope of 0.
            const double slope = k < jacobian->size() && k < (*jacobian)[k].size() ? (*jacobian)[k][k] : 0.0;
            pillars.push_back({(*records)[k].identifier, (*records)[k].market_vol, slope});
        }
        // Pieces and pillars pair up by position; a mismatch would price one
        // instrument's sensitivity on another's sigma.
        RV_CHECK(check_sigma_pillars(model.market_index, params.sigma_schedule.size(), pillars.size()));
        params.vol_pillars = std::move(pillars);
    }
    return params;
}

// Sets up a curve that moves with another model's factor: the levels come from its own market
// curve, the sigmas and lambda from the driver. The driver must already be in lgm_params, so
// from_market calls this after storing the models that have no driver.
Result<void> XvaEngine::snapshot_derived_curve(const LgmModelConfig& model, const MarketData& market) {
    if (!model.driver) return Unexpected(RVError::unexpected("snapshot_derived_curve called without driver"));
    const std::string index = model.market_index.to_string();
    if (model.lambda || model.parameter_source)
        return invalid_value_failure(
            fmt::format("LgmModelConfig for {}: `driver` is mutually exclusive with `lambda` and `parameter_source` "
                        "because the curve inherits its driver's dynamics",
                        index));
    const auto driver = lgm_params.find(*model.driver);
    // A driver that is itself derived is refused, so a chain such as A following B following C
    // fails in whichever order the models are listed.
    if (driver == lgm_params.end() || driver->second.driver)
        return Unexpected(RVError::not_found(
            fmt::format("Driver model {} for {} must be configured as a non-derived LgmModelConfig",
                        model.driver->to_string(), index)));
    // The driver's schedule and lambda are copied, but its vol pillars are not: they remain with
    // the driver's own entry.
    LgmResolvedParams params{driver->second.sigma_schedule, std::nullopt, *model.driver, driver->second.lambda};
    // Taken before either map is touched, so a missing curve leaves no half-registered model
    // behind.
    CurveSnapshot snapshot = RV_TRY(snapshot_curve_data(market, model.market_index));
    curve_snapshots.insert_or_assign(model.market_index, std::move(snapshot));
    lgm_params.insert_or_assign(model.market_index, std::move(params));
    return {};
}

// Builds the engine in dependency order: market data, models with their own dynamics, derived
// models, FX, then the remaining snapshots and settings. The first failure ends it and no partly
// filled engine is returned.
Result<XvaEngine> XvaEngine::from_market(const MarketView& view, const XvaEngineConfig& config) {
    const PricingContext& context = view.context();
    const MarketData market = RV_TRY(with_market_provider(view, config));
    XvaEngine engine;
    for (const LgmModelConfig& model : config.model_configs) {
        // Derived curves wait for the second loop, so a driver may be listed after the curves that
        // follow it.
        if (model.driver) continue;
        const std::string index = model.market_index.to_string();
        CurveSnapshot snapshot = RV_TRY(snapshot_curve_data(market, model.market_index));
        if (!model.parameter_source)
            return invalid_value_failure(fmt::format("LgmModelConfig for {} must set `parameter_source`", index));
        // The calibration's curve; a fixed sigma builds it all the same.
        const auto curve = RV_TRY(snapshot.build_plain_curve());
        LgmResolvedParams params = RV_TRY(resolve_sigma_schedule(model, market, view, curve));
        // A calibrated model without lambda has already failed above, so this catches a fixed
        // sigma given without one.
        if (!model.lambda)
            return invalid_value_failure(fmt::format("LgmModelConfig for {} must set `lambda` (or use `driver`)", index));
        params.lambda = *model.lambda;
        // The snapshot is moved away only now, after the curve has been built from it. If two
        // models name the same index, the later one replaces the earlier in both maps.
        engine.curve_snapshots.insert_or_assign(model.market_index, std::move(snapshot));
        engine.lgm_params.insert_or_assign(model.market_index, std::move(params));
    }
    // By now lgm_params holds every model without a driver, which is what the lookup of a driver
    // relies on.
    for (const LgmModelConfig& model : config.model_configs)
        if (model.driver) RV_CHECK(engine.snapshot_derived_curve(model, market));

    const Currency base = context.base_currency();
    for (const FxModelConfig& fx : config.fx_configs) {
        // A NaN volatility would only show as NaN exposures much later.
        for (const auto& [name, value] : {std::pair{"fx_vol", fx.fx_vol}, std::pair{"rho", fx.rho}})
            if (!std::isfinite(value))
                return invalid_value_failure(fmt::format("FxModelConfig for {} must have a finite `{}`, got {}",
                                                         fx.foreign_currency, name, plain_double_text(value)));
        // The pair is asked for as foreign against base, so the stored spot is the rate from the
        // foreign currency to the base currency.
        const auto rate = context.fx_store().get_fx_rate(fx.foreign_currency, base);
        if (!rate)
            return Unexpected(RVError::not_found(fmt::format("FX spot not found for {}/{}", fx.foreign_currency, base)));
        engine.fx_spots.insert_or_assign(fx.foreign_currency, rate->value());
    }
    // The two kinds of curve are treated differently: a credit curve without nodes fails the whole
    // set-up, while such a discount curve is just absent from the map.
    engine.credit_curves = RV_TRY(snapshot_credit_curves(market));
    engine.discount_curves = snapshot_discount_curves(market);
    engine.fx_configs = config.fx_configs;
    engine.n_paths = config.n_paths;
    engine.seed = config.seed;
    engine.frequency = config.frequency;
    engine.base_index = context.base_index();
    engine.base_currency = base;
    engine.evaluation_date = view.evaluation_date();
    engine.fixings = context.fixing_store();
    // Fixed for the engine; each curve snapshot keeps the day counter of its own curve.
    engine.day_counter = DayCounter::Actual365;
    return engine;
}

// For curves a model simulates, where absence must be an error: both a missing element and a curve
// without nodes come back as NotFound.
Result<CurveSnapshot> XvaEngine::snapshot_curve_data(const MarketData& market, const MarketIndex& index) {
    const DiscountCurveElement* element = market.elements.discount_curve(index);
    if (element == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Discount curve not found for index {}", index.debug())));
    return capture(*element->curve());
}

IndexMap<CurveSnapshot> XvaEngine::snapshot_discount_curves(const MarketData& market) {
    IndexMap<CurveSnapshot> out;
    // Failures are dropped on purpose of the loose contract: a curve that nobody refers to should
    // not stop a run, so a later lookup must allow for a missing index.
    for (const auto& [index, element] : market.elements.discount_curves)
        if (auto snapshot = capture(*element.curve())) out.emplace(index, std::move(*snapshot));
    return out;
}

Result<IndexMap<CreditCurveSnapshot>> XvaEngine::snapshot_credit_curves(const MarketData& market) {
    // In index order, so the first curve without nodes is the same every run.
    IndexMap<const CreditCurveElement*> elements;
    // The map holds pointers into `market`, which therefore has to outlive this function's second
    // loop.
    for (const auto& [index, element] : market.elements.credit_curves) elements.emplace(index, &element);
    IndexMap<CreditCurveSnapshot> out;
    for (const auto& [index, element] : elements) {
        const auto curve = element->curve();
        const auto nodes = curve->nodes();
        if (!nodes)
            return Unexpected(RVError::not_found(fmt::format("Credit curve {} has no nodes", index.to_string())));
        CreditCurveSnapshot snapshot;
        // Starts at 1, so the first node is left out: four nodes give three dates and values. With
        // a single node or none the loop does not run and the snapshot stays empty.
        for (std::size_t k = 1; k < nodes->size(); ++k) {
            snapshot.dates.push_back((*nodes)[k].first);
            snapshot.values.push_back((*nodes)[k].second.value());
        }
        snapshot.labels = curve->pillar_labels();
        // Labels must match the remaining nodes one to one, or a sensitivity would be reported
        // under the wrong name. On a mismatch the whole list is replaced, not padded: two labels
        // for three nodes become pillar_0, pillar_1 and pillar_2 after the index name.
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

// Adds what the margin of one netting set needs to simulation_requests and returns where to find
// the answers. Call it after run has stored the claims' requests: the positions returned count
// from the start of that list.
Result<VariationMarginSimulation> XvaEngine::build_variation_margin_requests(const std::string& netting_set,
                                                                             const CsaTerms& csa,
                                                                             std::span<const Date> grid) {
    if (!curve_snapshots.contains(csa.collateral_index))
        return Unexpected(RVError::not_found(fmt::format("Netting set '{}' requires simulated CSA remuneration curve {}",
                                                         netting_set, csa.collateral_index.to_string())));
    VariationMarginSimulation margin;
    // Collateral in the base currency needs no conversion, so fx_request keeps its default.
    if (csa.collateral_currency != base_currency) {
        if (!fx_spots.contains(csa.collateral_currency))
            return Unexpected(RVError::not_found(fmt::format(
                "Netting set '{}' requires an FX model for collateral currency {}", netting_set,
                csa.collateral_currency)));
        SimulationRequest fx;
        fx.fx = FxRequest{std::nullopt, std::nullopt, csa.collateral_currency};
        // The position is read before the push, so it is the index of the new entry: with 12
        // requests already present, the FX request is number 12.
        margin.fx_request = simulation_requests.size();
        simulation_requests.push_back(std::move(fx));
    }
    margin.discount_requests = append_collateral_discount_requests(csa, grid, simulation_requests);
    margin.csa = csa;
    return margin;
}

// Lays the exposure dates from the evaluation date to `end`, spaced by the configured frequency. A
// schedule that cannot be built is returned as a failure.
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

// Every claim's requests, each with its claim, until `check` fails.
template <class Check>
Result<void> each_claim_request(const NettingSets& netting_sets, const XvaEngine& engine, Check&& check) {
    // A claim's requests lie side by side from its response_index, and a claim without one asked
    // for nothing. The end is cut to the list's length: a block of 4 starting at 10 in a list of
    // 12 visits 10 and 11.
    for (const auto& [name, set] : netting_sets) {
        for (const auto& claim : set.claims) {
            if (!claim.response_index) continue;
            const std::size_t first = *claim.response_index;
            const std::size_t end = std::min(first + request_block_size(claim), engine.simulation_requests.size());
            for (std::size_t k = first; k < end; ++k) RV_CHECK(check(claim, engine.simulation_requests[k]));
        }
    }
    return {};
}

// What the claims ask of the model must be simulated: the discount curves
// their policies picked, the forward indices and the currencies they pay in.
Result<void> check_claim_requests(const NettingSets& netting_sets, const XvaEngine& engine) {
    // One request may hold several parts, so discount, forward and FX are tested independently,
    // and the first one that is not covered ends the walk.
    return each_claim_request(netting_sets, engine, [&](const ContingentClaim& claim,
                                                        const SimulationRequest& request) -> Result<void> {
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
            // Both sides of the rate are tested. An unset counter currency and the base currency
            // need no FX model, so they pass.
            for (const auto& currency : {std::optional<Currency>(request.fx->currency),
                                         request.fx->counter_currency}) {
                if (!currency || *currency == engine.base_currency || engine.fx_spots.contains(*currency))
                    continue;
                return Unexpected(RVError::not_found(
                    fmt::format("Contingent claim '{}' pays in {}, which has no FX model in the XVA engine",
                                claim.trade_id, *currency)));
            }
        }
        return {};
    });
}

// The XVA model simulates rate factors and FX rates (asked for as FX
// requests) but no spot of an index: without a refusal a claim observing
// one would be valued at its payoff of 0 on every path.
Result<void> refuse_spot_observations(const NettingSets& netting_sets, const XvaEngine& engine) {
    return each_claim_request(netting_sets, engine, [](const ContingentClaim& claim,
                                                       const SimulationRequest& request) -> Result<void> {
        if (!request.spot) return {};
        return invalid_value_failure(fmt::format(
            "Contingent claim '{}' observes the spot of {} on {}, which the XVA model does not simulate",
            claim.trade_id, request.spot->market_index.to_string(), request.spot->date.to_string()));
    });
}

// A run whose values, sensitivities or profiles are not all finite fails
// instead of reporting them.
Result<void> check_finite(const ExposureResult& result) {
    const auto refuse = [](std::string what, double x) {
        return invalid_value_failure(fmt::format("Nonfinite {}: {}", what, plain_double_text(x)));
    };
    // Values come first, then sensitivities, then profiles, and the first bad number is the one
    // named in the error.
    for (const XvaValue& v : result.xva_values)
        if (!std::isfinite(v.value))
            return refuse(fmt::format("{} of netting set '{}'", v.measure, v.netting_set), v.value);
    for (const auto& [label, x] : result.sensitivities)
        if (!std::isfinite(x)) return refuse(fmt::format("XVA sensitivity to '{}'", label), x);
    // The profiles are computed from the cube here, so a nonfinite profile is caught even when the
    // XVA totals above are finite.
    for (const NpvCube& cube : result.exposures) {
        const ExposureProfiles profiles = cube.exposure_profiles();
        const std::pair<std::string_view, const std::vector<double>*> named[] = {
            {"EPE", &profiles.epe}, {"ENE", &profiles.ene}, {"EE", &profiles.ee}};
        for (const auto& [name, profile] : named)
            for (std::size_t j = 0; j < profile->size() && j < cube.dates.size(); ++j)
                if (!std::isfinite((*profile)[j]))
                    return refuse(fmt::format("{} of netting set '{}' on {}", name, cube.netting_set,
                                              cube.dates[j].to_string()),
                                  (*profile)[j]);
    }
    return {};
}

}  // namespace

// Runs with the engine's own model. The set-up is a temporary that lasts until the inner call
// returns, and it gets the same whole_paths option as the run.
Result<ExposureResult> XvaEngine::run(NettingSets& netting_sets, const XvaRunOptions& options) {
    return run(netting_sets, InternalModelSetup(*this, options.whole_paths), options);
}

// Cheap checks come first and the simulation last. The steps in between depend on their order:
// claims fill the request list, margins extend it, and the size check needs both as well as the
// grid.
Result<ExposureResult> XvaEngine::run(NettingSets& netting_sets, const XvaModelSetup& setup,
                                      const XvaRunOptions& options) {
    // No paths would report zero exposures and XVA as if measured.
    if (n_paths == 0) return invalid_value_failure("n_paths must be positive");
    // Sets without CSA terms are passed over at this point and refused when the factories are
    // built.
    for (const auto& [name, set] : netting_sets)
        if (set.csa) RV_CHECK(set.csa->validate());

    PreprocessorExecutor executor;
    executor.preprocessors.push_back(std::make_unique<FixingPreprocessor>(fixings, evaluation_date));
    RV_CHECK(executor.visit(netting_sets));
    // Replaces the list of any earlier run, so positions start again from 0 and match the
    // response_index values of the claims just visited.
    simulation_requests = std::move(executor.requests);
    // Done before the margins add their own requests, which build_variation_margin_requests checks
    // itself.
    RV_CHECK(check_claim_requests(netting_sets, *this));

    Date end;
    if (const auto latest = latest_payment_date(netting_sets))
        end = *latest;
    else
        end = RV_TRY(evaluation_date.advance(1, TimeUnit::Years));
    // The grid reaches the last payment, or one year ahead when the claims have no payment date.
    const std::vector<Date> grid = RV_TRY(exposure_grid(end));

    std::map<std::string, VariationMarginSimulation> margins;
    // Appending after the claims' requests leaves the positions the claims already hold unchanged.
    for (const auto& [name, set] : netting_sets)
        if (set.csa && set.csa->variation_margin)
            margins.emplace(name, RV_TRY(build_variation_margin_requests(name, *set.csa, grid)));

    // Before anything of the simulation is built.
    XvaRunSize size{.paths = n_paths,
                    .grid_dates = grid.size(),
                    .netting_sets = netting_sets.size(),
                    .requests = simulation_requests.size(),
                    .whole_paths = options.whole_paths};
    for (const SimulationRequest& request : simulation_requests) {
        // Counts the grid dates strictly before the horizon. On a grid of 1 January, 1 April, 1
        // July and 1 October, a horizon of 1 July counts 2 dates and a missing horizon counts 4.
        const auto live = request.horizon_date ? std::lower_bound(grid.begin(), grid.end(), *request.horizon_date)
                                               : grid.end();
        size.live_answers += static_cast<std::uint64_t>(live - grid.begin());
        // A single spot request is enough to size the entire run for whole paths.
        size.whole_paths = size.whole_paths || request.spot.has_value();
    }
    RV_CHECK(size.check());
    // After the sizes, which count such a claim's paths as recorded whole.
    RV_CHECK(refuse_spot_observations(netting_sets, *this));

    // The base curve must be among the simulated ones, since both the plain discount factors and
    // the FVA factories are built from its snapshot.
    const auto base = curve_snapshots.find(base_index);
    if (base == curve_snapshots.end())
        return Unexpected(RVError::not_found(
            fmt::format("System (base) discount curve {} not configured in the XVA engine", base_index.to_string())));
    const auto base_curve = RV_TRY(base->second.build_plain_curve());
    // One factor per grid date, computed once and passed to the factories of each netting set.
    const std::vector<double> base_factors = RV_TRY(grid_discount_factors(base_curve, grid));

    FactoryLists factories;
    for (const auto& [name, set] : netting_sets) {
        // Required even without variation margin, because the credit and funding parameters come
        // from these terms too.
        if (!set.csa)
            return invalid_value_failure(
                fmt::format("Netting set '{}' has no CSA terms; build it with NettingSet::with_csa_terms", name));
        auto& list = factories[name];
        list.push_back(RV_TRY(build_cva_factory(name, *set.csa, base_factors, credit_curves, n_paths)));
        list.push_back(RV_TRY(build_fva_factory(name, *set.csa, base_curve, base_factors, grid, discount_curves,
                                                evaluation_date, n_paths)));
    }
    // The worker count comes from the same size record that was checked above, so it reflects the
    // margin requests and the whole-path setting as well.
    ExposureResult result = RV_TRY(evaluate_with_margin(grid, claims_by_netting_set(netting_sets), factories, margins,
                                                        setup, n_paths, options, size.workers_at_once()));
    RV_CHECK(check_finite(result));
    return result;
}

}  // namespace ravelind
