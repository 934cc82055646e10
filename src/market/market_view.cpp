/*
 * Settles market objects in a cache and then has the context assemble the answer to a request.
 * Each ensure step first looks for a result already in the cache, then decides whether the
 * scenario reaches the object, and either adopts the context's object or builds a new one from its
 * configuration. Curves settle their dependencies first, credit curves settle their discount
 * curve, and simulations settle their curve and the volatility object they calibrate to. The
 * rebuilt flags kept beside the objects carry the decision from a dependency to what depends on
 * it. Cache borrows are held in short scopes, because a read borrow has to end before the same
 * cache is borrowed for writing.
 */
#include "market/market_view.hpp"

#include <fmt/format.h>

#include "calibration/bootstrap_discount_policy.hpp"
#include "calibration/multi_curve_bootstrapper.hpp"
#include "calibration/volatility_surface_builder.hpp"
#include "market/pricing_context.hpp"

namespace ravelind {

namespace {

// Pointers to members let one routine serve several object types: the same map pointer is applied
// to the cache's elements and to the context's working store, and the flag pointer picks the
// matching rebuilt map.
template <class Element>
using ElementMap = ConstructedElementStore::Map<Element> ConstructedElementStore::*;
using FlagMap = std::unordered_map<MarketIndex, bool> CachedMarket::*;

// The context's object of the index: its cache's, else its working store's.
template <class Element>
std::optional<Element> base_element(const PricingContext& context, ElementMap<Element> map, const MarketIndex& index) {
    {
        // The element is returned as a copy and the borrow ends with this block. Callers go on to
        // write to their own cache, which for a base view is this same one.
        const Borrow<CachedMarket> market = context.cache().borrow();
        const auto& elements = market->elements.*map;
        if (const auto it = elements.find(index); it != elements.end()) return it->second;
    }
    const auto& elements = context.constructed_elements().*map;
    if (const auto it = elements.find(index); it != elements.end()) return it->second;
    return std::nullopt;
}

// A copy of the object in a new holder with the element's other fields.
template <class Holder>
Result<Holder> adopt_curve(const Holder& base) {
    auto copy = RV_TRY(base.curve()->clone_curve());
    return Holder(base.market_index(), std::move(copy));
}

// Being a non-template, this overload wins over the template above for credit curves, and it
// carries the recovery along. The template would pass just the index and the curve.
Result<CreditCurveElement> adopt_curve(const CreditCurveElement& base) {
    auto copy = RV_TRY(base.curve()->clone_curve());
    return CreditCurveElement(base.market_index(), std::move(copy), base.recovery());
}

// ensure_volatility calls adopt without naming a type, so the overload for surfaces or cubes is
// picked from the element. A failed clone is returned as the error.
Result<VolatilitySurfaceElement> adopt(const VolatilitySurfaceElement& base) {
    auto copy = RV_TRY(base.surface()->clone_surface());
    return VolatilitySurfaceElement(base.market_index(), std::move(copy));
}

Result<VolatilityCubeElement> adopt(const VolatilityCubeElement& base) {
    auto copy = RV_TRY(base.cube()->clone_cube());
    return VolatilityCubeElement(base.market_index(), std::move(copy));
}

// Returns a copy of the first match. A second configuration for the same index would go unnoticed
// here; PricingContext::validate is what rejects duplicates.
template <class Configuration>
std::optional<Configuration> first_for(const std::vector<Configuration>& configurations, const MarketIndex& index) {
    for (const auto& configuration : configurations)
        if (configuration.market_index == index) return configuration;
    return std::nullopt;
}

// The map is taken by value so that its elements can be moved out; callers hand over their built
// result with std::move.
template <class Element>
void put_all(ConstructedElementStore::Map<Element>& into, std::unordered_map<MarketIndex, Element> elements) {
    for (auto& [index, element] : elements) put_element(into, index, std::move(element));
}

// The volatility market a model calibrates to, if any.
const CalibrationSource* calibration_source(const ModelConfiguration& model) {
    // Every model variant exposes a parameter_source, and calibrated() gives null when the
    // parameters are not calibrated. The returned pointer points into the model, so the
    // configuration must outlive its use.
    return std::visit(
        [](const auto& variant) -> const CalibrationSource* {
            const auto* calibrated = variant.parameter_source.calibrated();
            return calibrated == nullptr ? nullptr : &calibrated->source;
        },
        model.model);
}

// A surface or cube: only its own quotes decide whether it is rebuilt.
template <class Element, class Configuration, class Build>
Result<bool> ensure_volatility(const MarketView& view, const MarketIndex& index, FlagMap flags, ElementMap<Element> map,
                               const std::vector<Configuration>& configurations, std::string_view missing,
                               Build build) {
    {
        // An index settled earlier is answered by its flag alone, so repeated requests neither
        // build nor copy again. The flag says whether the scenario changed the object, not whether
        // the object exists.
        const Borrow<CachedMarket> market = view.cache().borrow();
        const auto& settled = market.get().*flags;
        if (const auto it = settled.find(index); it != settled.end()) return it->second;
    }
    const std::optional<Configuration> configuration = first_for(configurations, index);
    // Without a configuration there are no quotes to test, so the object counts as unchanged and
    // has to come from the base.
    const bool rebuilt = configuration && view.touches(configuration->quotes);
    if (!rebuilt) {
        // Adoption needs both an untouched object and a base. With a configuration but no base,
        // control falls through and the object is built, still flagged false. For example, a shock
        // that matches none of its quotes and an empty base store give a new surface and the
        // answer false, so a simulation calibrated to it is not rebuilt on its account.
        if (const auto base = base_element(view.context(), map, index)) {
            Element adopted = RV_TRY(adopt(*base));
            const BorrowMut<CachedMarket> market = view.cache().borrow_mut();
            put_element(market->elements.*map, index, std::move(adopted));
            (market.get().*flags).insert_or_assign(index, false);
            return false;
        }
        if (!configuration) return Unexpected(RVError::not_found(fmt::format(fmt::runtime(missing), index)));
    }
    // The builder receives a list holding this one configuration, and runs before the write borrow
    // is taken, since it reads quotes back through the view.
    auto built = RV_TRY(build(std::vector<Configuration>{*configuration}));
    const BorrowMut<CachedMarket> market = view.cache().borrow_mut();
    put_all(market->elements.*map, std::move(built));
    (market.get().*flags).insert_or_assign(index, rebuilt);
    return rebuilt;
}

}  // namespace

MarketView::MarketView(const PricingContext& context, Scenario scenario)
    : MarketView(context, std::move(scenario), MarketCache()) {}

// The view keeps a pointer to the context, not a copy, so the context must outlive the view.
MarketView::MarketView(const PricingContext& context, Scenario scenario, MarketCache cache)
    : scenario_(std::move(scenario)), context_(&context), cache_(std::move(cache)) {}

// Hands over the context's own cache, so whatever this view settles is found by later base views
// and serves as the base for scenario views.
MarketView MarketView::base(const PricingContext& context) { return MarketView(context, Scenario{}, context.cache()); }

// Settled objects and their flags live in the cache and are taken as they are found, so the cache
// given here must have been filled under the same context and scenario.
MarketView MarketView::with_cache(MarketCache cache) && {
    cache_ = std::move(cache);
    return std::move(*this);
}

bool MarketView::anchor_fixings() const { return context_->anchor_fixings; }

Date MarketView::evaluation_date() const { return context_->quote_store().reference_date(); }

Date MarketView::reference_date() const { return context_->quote_store().reference_date(); }

// Constructions and calibration quotes both read through this method, which keeps them under the
// same shocks. An unknown identifier gives nullopt, and it is left to the caller to treat that as
// an error.
std::optional<Quote> MarketView::select(std::string_view identifier) const {
    const Quote* quote = context_->quote_store().quote(identifier);
    if (quote == nullptr) return std::nullopt;
    return scenario_.shock_quote(*quote);
}

bool MarketView::touches(const std::vector<std::string>& quotes) const {
    // A zero shock, of either sign, touches nothing.
    for (const auto& identifier : quotes)
        for (const auto& shock : scenario_.shocks)
            if (shock.value != 0.0 && shock.matches(identifier)) return true;
    return false;
}

// Takes one of three ways out: the stored flag, a copy of the base curve, or a new construction.
// The recursion over dependencies finishes before either of the last two is chosen, because a
// rebuilt dependency forces a rebuild here.
Result<bool> MarketView::ensure_curve(const MarketIndex& index, std::unordered_set<MarketIndex>& ensuring) const {
    {
        const Borrow<CachedMarket> market = cache_.borrow();
        if (const auto it = market->curve_rebuilt.find(index); it != market->curve_rebuilt.end()) return it->second;
    }
    // A failed insert means the index is already on the current path. If A needs B and B needs A,
    // the second call for A stops here. If A needs B and C, which both need D, there is no error:
    // D leaves the set once its dependencies are settled, and its second call is answered by the
    // flag above.
    if (!ensuring.insert(index).second)
        return Unexpected(RVError::invalid_value(fmt::format("Circular curve dependency at {}", index)));
    const PricingContext& context = *context_;
    std::optional<CurveConfiguration> configuration = first_for(context.curve_configurations(), index);
    // The same policy determines the dependencies and later drives the construction, so the curves
    // settled here are the ones chosen under the policy the bootstrapper works with.
    const BootstrapDiscountPolicy policy(context.base_index(), context.base_currency());
    bool rebuilt = false;
    std::unordered_set<MarketIndex> dependencies;
    if (!configuration) {
        ensuring.erase(index);
    } else {
        rebuilt = touches(configuration->quotes);
        // Resolution errors are reported even when a base curve exists.
        RV_CHECK(configuration->resolve(*this, context.quote_level(), resolution_fx_spot(index, context.fx_store())));
        dependencies = RV_TRY(configuration->dependencies(policy));
        // A curve may list itself among its dependencies. Left in, it would fail the recursion
        // below as a circular dependency.
        dependencies.erase(index);
        for (const auto& dependency : dependencies) {
            // The call stands on its own line, before the ||, so that every dependency is settled
            // in the cache even when the curve is already known to be rebuilt; the construction
            // below reads them from there.
            const bool dependency_rebuilt = RV_TRY(ensure_curve(dependency, ensuring));
            rebuilt = rebuilt || dependency_rebuilt;
        }
        ensuring.erase(index);
    }

    if (!rebuilt) {
        // Reached when neither the curve's own quotes nor a dependency changed. If the context
        // holds no such curve, the code goes on to build it from its configuration with the flag
        // still false.
        if (const auto base = base_element(context, &ConstructedElementStore::discount_curves, index)) {
            DiscountCurveElement adopted = RV_TRY(adopt_curve(*base));
            std::shared_ptr<const BootstrappedCurve> bootstrapped;
            {
                const Borrow<CachedMarket> base_market = context.cache().borrow();
                if (const auto it = base_market->bootstrapped_curves.find(index);
                    it != base_market->bootstrapped_curves.end())
                    bootstrapped = it->second;
            }
            // The base view's cache is the context's: its read borrow is released above.
            const BorrowMut<CachedMarket> market = cache_.borrow_mut();
            put_element(market->elements.discount_curves, index, std::move(adopted));
            // The bootstrapped form travels with the element, because a curve built later in this
            // view looks for its dependencies in both maps. A curve supplied without one is
            // adopted as an element alone.
            if (bootstrapped) market->bootstrapped_curves.insert_or_assign(index, std::move(bootstrapped));
            market->curve_rebuilt.insert_or_assign(index, false);
            return false;
        }
        // With no configuration, rebuilt is still false, so this check is reached whenever there
        // is no base either. Past it, the configuration has a value and can be dereferenced.
        if (!configuration)
            return Unexpected(
                RVError::not_found(fmt::format("No discount curve or construction configuration for {}", index)));
    }

    // Dependencies are copied out of the cache so that the read borrow can end before
    // construction. One without a bootstrapped curve is passed as an element alone.
    CurveElementMap dependency_elements;
    BootstrappedCurveMap dependency_curves;
    {
        const Borrow<CachedMarket> market = cache_.borrow();
        for (const auto& dependency : dependencies) {
            if (const auto* element = market->elements.discount_curve(dependency))
                dependency_elements.insert_or_assign(dependency, *element);
            if (const auto it = market->bootstrapped_curves.find(dependency); it != market->bootstrapped_curves.end())
                dependency_curves.insert_or_assign(dependency, *it->second);
        }
    }
    // Construction runs with no borrow of the cache held.
    ConstructedCurve constructed = RV_TRY(MultiCurveBootstrapper({}, policy)
                                              .with_market_stores(context.fx_store(), *context.fixing_store())
                                              .construct_curve(*configuration, dependency_elements, dependency_curves));
    const BorrowMut<CachedMarket> market = cache_.borrow_mut();
    put_element(market->elements.discount_curves, index, std::move(constructed.element));
    market->bootstrapped_curves.insert_or_assign(
        index, std::make_shared<const BootstrappedCurve>(std::move(constructed.curve)));
    // Stores the scenario's verdict, not the fact that a construction ran: a curve built just
    // because the base had none is recorded as false, and dependents can still adopt their own
    // base objects.
    market->curve_rebuilt.insert_or_assign(index, rebuilt);
    return rebuilt;
}

Result<bool> MarketView::ensure_surface(const MarketIndex& index) const {
    // An FX pair with neither configuration nor base surface is answered by
    // the reversed pair, settled under its own index and flag; pricers read
    // it inverted. Without either, the messages name the pair asked.
    if (index.kind() == MarketIndex::Kind::FxPair && !has_surface_source(index)) {
        // Asked for the pair A/B with no source, the code tries B/A. The recursion goes one level
        // deep, since it is entered with an index that has a source and so skips this branch.
        const MarketIndex reversed = MarketIndex::fx_pair(FxPair{index.pair().quote, index.pair().base});
        if (has_surface_source(reversed)) return ensure_surface(reversed);
    }
    return ensure_volatility<VolatilitySurfaceElement>(
        *this, index, &CachedMarket::surface_rebuilt, &ConstructedElementStore::volatility_surfaces,
        context_->volatility_surface_configurations(), "No volatility surface configuration for {}",
        [&](const std::vector<VolatilitySurfaceConfiguration>& configurations) {
            return VolatilitySurfaceBuilder::build(configurations, *this, context_->quote_level());
        });
}

// Looks at the same two places ensure_volatility draws from, so a true answer means that call has
// something to adopt or build.
bool MarketView::has_surface_source(const MarketIndex& index) const {
    if (first_for(context_->volatility_surface_configurations(), index)) return true;
    return base_element(*context_, &ConstructedElementStore::volatility_surfaces, index).has_value();
}

Result<bool> MarketView::ensure_cube(const MarketIndex& index) const {
    return ensure_volatility<VolatilityCubeElement>(
        *this, index, &CachedMarket::cube_rebuilt, &ConstructedElementStore::volatility_cubes,
        context_->volatility_cube_configurations(), "No volatility cube configuration for {}",
        [&](const std::vector<VolatilityCubeConfiguration>& configurations) {
            return VolatilityCubeBuilder::build(configurations, *this, context_->quote_level());
        });
}

Result<void> MarketView::ensure_dividend(const PricingContext& context, const MarketCache& cache,
                                         const MarketIndex& index, bool optional) {
    // The temporary borrow ends with the condition, before the write borrow below. Dividend curves
    // have no rebuilt flag; being present in the cache is what marks them as settled.
    if (cache.borrow()->elements.dividend_curves.contains(index)) return {};
    // Only supplied objects provide dividend curves; the context's cache is not asked.
    const auto& supplied = context.constructed_elements().dividend_curves;
    if (const auto it = supplied.find(index); it != supplied.end()) {
        DividendCurveElement adopted = RV_TRY(adopt_curve(it->second));
        put_element(cache.borrow_mut()->elements.dividend_curves, index, std::move(adopted));
        return {};
    }
    // Success with nothing stored: PricingContext::resolve_request later skips a missing optional
    // dividend curve in the same way.
    if (optional) return {};
    return Unexpected(RVError::not_found(fmt::format("No dividend curve for {}", index)));
}

Result<void> MarketView::ensure_credit_curve(const MarketIndex& index) const {
    if (cache_.borrow()->elements.credit_curves.contains(index)) return {};
    const std::optional<CreditCurveConfiguration> configuration =
        first_for(context_->credit_curve_configurations(), index);
    bool rebuilt = false;
    if (configuration) {
        // A credit curve starts a new dependency path, so the set begins empty.
        std::unordered_set<MarketIndex> ensuring;
        rebuilt = RV_TRY(ensure_curve(configuration->discount_index, ensuring));
        // A rebuilt discount curve is reason enough to strip the credit curve again. Its own
        // quotes are tested when the discount curve stayed the same.
        if (!rebuilt) rebuilt = touches(configuration->quotes);
    }
    if (!rebuilt) {
        if (const auto base = base_element(*context_, &ConstructedElementStore::credit_curves, index)) {
            CreditCurveElement adopted = RV_TRY(adopt_curve(*base));
            put_element(cache_.borrow_mut()->elements.credit_curves, index, std::move(adopted));
            return {};
        }
        if (!configuration)
            return Unexpected(RVError::not_found(fmt::format("No credit curve configuration for {}", index)));
    }
    // Declared outside the block so that the result survives the read borrow, which must end
    // before the write borrow that stores it.
    std::unordered_map<MarketIndex, CreditCurveElement> built;
    {
        // The stripper reads the discount curves of the cache.
        const Borrow<CachedMarket> market = cache_.borrow();
        built = RV_TRY(
            CreditCurveBootstrapper({*configuration}).bootstrap(*this, context_->quote_level(), market->elements));
    }
    put_all(cache_.borrow_mut()->elements.credit_curves, std::move(built));
    return {};
}

Result<void> MarketView::ensure_simulation(const MarketIndex& index) const {
    if (cache_.borrow()->elements.simulations.contains(index)) return {};
    const std::optional<SimulationConfiguration> configuration =
        first_for(context_->simulation_configurations(), index);
    // Without a configuration there is nothing to rebuild from, so the context's element is used
    // unchanged, whatever the scenario shocks.
    if (!configuration) {
        const auto& supplied = context_->constructed_elements().simulations;
        const auto it = supplied.find(index);
        if (it == supplied.end())
            return Unexpected(RVError::not_found(fmt::format("No simulation configuration for {}", index)));
        // The element is copied, the paths stay shared.
        put_element(cache_.borrow_mut()->elements.simulations, index, it->second);
        return {};
    }
    std::unordered_set<MarketIndex> ensuring;
    // The simulation needs the discount curve of its own index. That curve and the calibration
    // source below are the two things that decide whether the paths are built again.
    bool rebuilt = RV_TRY(ensure_curve(index, ensuring));
    if (const CalibrationSource* source = calibration_source(configuration->model)) {
        const bool source_rebuilt =
            RV_TRY(source->kind() == CalibrationSource::Kind::Surface ? ensure_surface(source->market_index())
                                                                      : ensure_cube(source->market_index()));
        rebuilt = rebuilt || source_rebuilt;
    }
    if (!rebuilt)
        if (const auto base = base_element(*context_, &ConstructedElementStore::simulations, index)) {
            put_element(cache_.borrow_mut()->elements.simulations, index, *base);
            return {};
        }
    std::unordered_map<MarketIndex, MonteCarloSimulationElement> built;
    {
        // The builder reads the curve and volatility objects settled above, so those calls must
        // come first. Quotes come from the view, shocked, while fixings come straight from the
        // context.
        const Borrow<CachedMarket> market = cache_.borrow();
        built = RV_TRY(SimulationBuilder::build({*configuration}, market->elements, *this, *context_->fixing_store(),
                                                context_->quote_level()));
    }
    put_all(cache_.borrow_mut()->elements.simulations, std::move(built));
    return {};
}

Result<MarketData> MarketView::handle_request(const MarketDataRequest& request) const {
    using Kind = ConstructedElementRequest::Kind;
    // The first failure ends the request, but objects settled before it stay in the cache for the
    // next one.
    if (const auto& elements = request.constructed_elements())
        for (const auto& element : *elements) {
            const MarketIndex& index = element.market_index;
            switch (element.kind) {
                case Kind::DiscountCurve: {
                    std::unordered_set<MarketIndex> ensuring;
                    RV_CHECK(ensure_curve(index, ensuring));
                    break;
                }
                case Kind::DividendCurve: RV_CHECK(ensure_dividend(*context_, cache_, index, false)); break;
                case Kind::OptionalDividendCurve: RV_CHECK(ensure_dividend(*context_, cache_, index, true)); break;
                case Kind::CreditCurve: RV_CHECK(ensure_credit_curve(index)); break;
                case Kind::VolatilitySurface: RV_CHECK(ensure_surface(index)); break;
                case Kind::VolatilityCube: RV_CHECK(ensure_cube(index)); break;
                case Kind::Simulation: RV_CHECK(ensure_simulation(index)); break;
            }
        }
    // Taken after the loop, because the ensure calls need to write. The view passes itself as the
    // quote source, so calibration quotes in the answer carry the scenario's shocks.
    const Borrow<CachedMarket> market = cache_.borrow();
    return context_->resolve_request(request, market->elements, *this);
}

}  // namespace ravelind
