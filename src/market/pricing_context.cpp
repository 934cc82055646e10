/*
 * Holds the inputs of a market (quotes, fixings, FX rates, configurations, supplied objects)
 * together with what is built from them. Setters that change an input drop the derived state, so a
 * new setup is followed by initialize(), which validates, builds curves first and then the objects
 * that read them, and seeds the cache shared with base views. Supplied objects are kept apart from
 * the working store, so that each initialization starts from them and not from earlier results.
 * Requests are answered by copying the asked objects, fixings, rates and settings into a separate
 * MarketData.
 */
#include "market/pricing_context.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "calibration/bootstrap_discount_policy.hpp"
#include "calibration/multi_curve_bootstrapper.hpp"
#include "calibration/volatility_surface_builder.hpp"

namespace ravelind {

namespace {

// Each call has its own set, so a curve and a surface may share an index; two configurations of
// one kind may not. The first duplicate found is reported.
template <class Configuration>
Result<void> check_unique_indices(const std::vector<Configuration>& configurations, std::string_view label) {
    std::unordered_set<MarketIndex> seen;
    for (const auto& configuration : configurations)
        if (!seen.insert(configuration.market_index).second)
            return Unexpected(RVError::invalid_value(
                fmt::format("Duplicate {} configuration for {}", label, configuration.market_index)));
    return {};
}

template <class Element>
void put_all(ConstructedElementStore::Map<Element>& into, std::unordered_map<MarketIndex, Element> elements) {
    for (auto& [index, element] : elements) put_element(into, index, std::move(element));
}

// The texts are format strings picked at run time, hence fmt::runtime at the call. Each needs
// exactly one placeholder, for the index.
std::string_view not_found_text(ConstructedElementRequest::Kind kind) {
    using Kind = ConstructedElementRequest::Kind;
    switch (kind) {
        case Kind::DiscountCurve: return "Discount curve not found for index {}";
        case Kind::DividendCurve:
        case Kind::OptionalDividendCurve: return "Dividend curve not found for index {}";
        case Kind::CreditCurve: return "Credit curve not found for index {}";
        case Kind::VolatilitySurface: return "Volatility surface not found for index {}";
        case Kind::VolatilityCube: return "Volatility cube not found for index {}";
        case Kind::Simulation: return "Simulation not found for index {}";
    }
    // Reached for a value outside the enumeration; the placeholder still lets the message show the
    // index.
    return "{}";
}

// Copies the element of the request's index into the answer; false when missing.
bool copy_element(const ConstructedElementRequest& request, const ConstructedElementStore& from,
                  ConstructedElementStore& to) {
    using Kind = ConstructedElementRequest::Kind;
    // Generic over the map type, so each case below just names its pair of maps. On a miss the
    // target is left untouched.
    auto copy = [&](const auto& source, auto& target) {
        const auto it = source.find(request.market_index);
        if (it == source.end()) return false;
        put_element(target, request.market_index, it->second);
        return true;
    };
    switch (request.kind) {
        case Kind::DiscountCurve: return copy(from.discount_curves, to.discount_curves);
        case Kind::DividendCurve:
        case Kind::OptionalDividendCurve: return copy(from.dividend_curves, to.dividend_curves);
        case Kind::CreditCurve: return copy(from.credit_curves, to.credit_curves);
        case Kind::VolatilitySurface:
            if (request.market_index.kind() == MarketIndex::Kind::FxPair) {
                // Either orientation, kept under the index found so that the
                // pricer state sees an inverted surface as one.
                const FxPair& pair = request.market_index.pair();
                const auto found = from.fx_volatility_surface(pair);
                if (!found) return false;
                // If EUR/USD is asked and the store holds USD/EUR, the lookup reports an inverted
                // match and the surface is stored in the answer under USD/EUR. This meets
                // MarketView::ensure_surface, which settles the reversed pair under its own index.
                const MarketIndex index = found->inverted ? MarketIndex::fx_pair(FxPair{pair.quote, pair.base})
                                                          : request.market_index;
                put_element(to.volatility_surfaces, index, found->surface);
                return true;
            }
            return copy(from.volatility_surfaces, to.volatility_surfaces);
        case Kind::VolatilityCube: return copy(from.volatility_cubes, to.volatility_cubes);
        case Kind::Simulation: return copy(from.simulations, to.simulations);
    }
    return false;
}

}  // namespace

// The fixing store starts as an empty object and not as null, since initialize() and
// resolve_request() dereference it without a check.
PricingContext::PricingContext()
    : quote_store_(Date::from_ymd(1970, 1, 1)), fixing_store_(std::make_shared<const FixingStore>()) {}

// Assigns a new cache and takes the working store back to the supplied objects, which drops
// everything built from the old inputs. Configured objects return with initialize() or when a view
// asks for them.
void PricingContext::invalidate() {
    snapshot_timestamp_.reset();
    cache_ = MarketCache();
    constructed_elements_ = supplied_elements_;
}

PricingContext& PricingContext::with_quote_store(QuoteStore quote_store) {
    invalidate();
    quote_store_ = std::move(quote_store);
    return *this;
}

PricingContext& PricingContext::with_quote_level(Level quote_level) {
    invalidate();
    quote_level_ = quote_level;
    return *this;
}

PricingContext& PricingContext::with_fx_store(FxStore fx_store) {
    invalidate();
    fx_store_ = std::move(fx_store);
    return *this;
}

PricingContext& PricingContext::with_fixing_store(std::shared_ptr<const FixingStore> fixing_store) {
    // Checked before anything is dropped or replaced, because the rest of the class relies on a
    // non-null pointer.
    if (fixing_store == nullptr) stop("a pricing context needs a fixing store");
    invalidate();
    fixing_store_ = std::move(fixing_store);
    return *this;
}

PricingContext& PricingContext::with_base_index(MarketIndex base_index) {
    invalidate();
    base_index_ = std::move(base_index);
    return *this;
}

PricingContext& PricingContext::with_base_currency(Currency base_currency) {
    invalidate();
    base_currency_ = base_currency;
    return *this;
}

// Takes currency and index from one policy, so the two stay consistent with each other;
// csa_policy() puts them together again.
PricingContext& PricingContext::with_csa_policy(const SingleCurveCSADiscountPolicy& policy) {
    invalidate();
    base_currency_ = policy.collateral_currency();
    base_index_ = policy.collateral_index();
    return *this;
}

PricingContext& PricingContext::with_curve_configurations(std::vector<CurveConfiguration> configurations) {
    invalidate();
    curve_configurations_ = std::move(configurations);
    return *this;
}

PricingContext& PricingContext::with_credit_curve_configurations(std::vector<CreditCurveConfiguration> configurations) {
    invalidate();
    credit_curve_configurations_ = std::move(configurations);
    return *this;
}

PricingContext& PricingContext::with_volatility_surface_configurations(
    std::vector<VolatilitySurfaceConfiguration> configurations) {
    invalidate();
    volatility_surface_configurations_ = std::move(configurations);
    return *this;
}

PricingContext& PricingContext::with_volatility_cube_configurations(
    std::vector<VolatilityCubeConfiguration> configurations) {
    invalidate();
    volatility_cube_configurations_ = std::move(configurations);
    return *this;
}

PricingContext& PricingContext::with_simulation_configurations(std::vector<SimulationConfiguration> configurations) {
    invalidate();
    simulation_configurations_ = std::move(configurations);
    return *this;
}

PricingContext& PricingContext::with_pricer_configurations(std::vector<PricerConfiguration> configurations) {
    invalidate();
    pricer_configurations_ = std::move(configurations);
    return *this;
}

// Does not go through invalidate(), which would first restore supplied objects that are about to
// be replaced.
PricingContext& PricingContext::with_constructed_elements(ConstructedElementStore elements) {
    snapshot_timestamp_.reset();
    cache_ = MarketCache();
    // The copy has to come before the move below, which leaves the argument without its contents.
    supplied_elements_ = elements;
    constructed_elements_ = std::move(elements);
    return *this;
}

// Edits go to the working store, not to the supplied objects, so the next setter that invalidates,
// or initialize(), discards them. The cache is cleared by this call and not by later writes
// through the reference, so ask for the reference again before each round of edits.
ConstructedElementStore& PricingContext::constructed_elements_mut() {
    snapshot_timestamp_.reset();
    cache_.clear();
    return constructed_elements_;
}

// Leaves the market as it is. Most other setters reset the timestamp, so it has to be set after
// them.
PricingContext& PricingContext::with_snapshot_timestamp(DateTime timestamp) {
    snapshot_timestamp_ = timestamp;
    return *this;
}

SingleCurveCSADiscountPolicy PricingContext::csa_policy() const {
    return SingleCurveCSADiscountPolicy(base_index_, base_currency_);
}

// The pointer leads into the vector of configurations and is valid until that vector is replaced.
// Null means that the type has no configuration.
const PricerConfiguration* PricingContext::pricer_configuration(InstrumentType type) const {
    for (const auto& configuration : pricer_configurations_)
        if (configuration.instrument_type == type) return &configuration;
    return nullptr;
}

Result<void> PricingContext::validate() const {
    std::unordered_set<InstrumentType> seen;
    for (const auto& configuration : pricer_configurations_) {
        // Each pricer configuration checks itself before the duplicate test, and its error gains
        // the instrument type as context.
        if (auto valid = configuration.validate(); !valid)
            return Unexpected(std::move(valid).error().context(
                fmt::format("validating pricer configuration for {}", configuration.instrument_type)));
        if (!seen.insert(configuration.instrument_type).second)
            return Unexpected(RVError::invalid_value(
                fmt::format("Duplicate pricer configuration for instrument type {}", configuration.instrument_type)));
    }
    RV_CHECK(check_unique_indices(curve_configurations_, "curve"));
    RV_CHECK(check_unique_indices(credit_curve_configurations_, "credit curve"));
    RV_CHECK(check_unique_indices(volatility_surface_configurations_, "volatility surface"));
    RV_CHECK(check_unique_indices(volatility_cube_configurations_, "volatility cube"));
    RV_CHECK(check_unique_indices(simulation_configurations_, "simulation"));
    return {};
}

Result<void> PricingContext::initialize() {
    // Validation precedes the clearing, so a rejected setup leaves the working store and cache as
    // they were.
    RV_CHECK(validate());
    cache_.clear();
    // Starting from the supplied objects keeps results of an earlier run from lingering, for
    // instance a curve whose configuration has since been removed.
    constructed_elements_ = supplied_elements_;
    const BootstrapDiscountPolicy policy(base_index_, base_currency_);

    // The element and the bootstrapped form of each curve come back together. The elements go into
    // the working store now, and the bootstrapped curves are held until the cache is seeded at the
    // end.
    auto [curves, bootstrapped] =
        RV_TRY_CTX("bootstrapping discount curves", MultiCurveBootstrapper(curve_configurations_, policy)
                                                        .with_market_stores(fx_store_, *fixing_store_)
                                                        .bootstrap_with_snapshots(quote_store_, quote_level_));
    put_all(constructed_elements_.discount_curves, std::move(curves));

    // Must follow the discount curves, which the credit bootstrapper reads from the working store.
    if (!credit_curve_configurations_.empty())
        put_all(constructed_elements_.credit_curves,
                RV_TRY_CTX("bootstrapping credit curves",
                           CreditCurveBootstrapper(credit_curve_configurations_)
                               .bootstrap(quote_store_, quote_level_, constructed_elements_)));
    // Surfaces and cubes are built from quotes alone, so their order between themselves does not
    // matter. They do have to precede the simulations.
    if (!volatility_surface_configurations_.empty())
        put_all(constructed_elements_.volatility_surfaces,
                RV_TRY_CTX(
                    "initializing volatility surfaces",
                    VolatilitySurfaceBuilder::build(volatility_surface_configurations_, quote_store_, quote_level_)));
    if (!volatility_cube_configurations_.empty())
        put_all(constructed_elements_.volatility_cubes,
                RV_TRY_CTX("initializing volatility cubes",
                           VolatilityCubeBuilder::build(volatility_cube_configurations_, quote_store_, quote_level_)));
    // Comes last because the builder reads the curves, and for calibrated models the volatility
    // objects, stored above.
    if (!simulation_configurations_.empty())
        put_all(constructed_elements_.simulations,
                RV_TRY_CTX("building Monte Carlo simulations",
                           SimulationBuilder::build(simulation_configurations_, constructed_elements_, quote_store_,
                                                    *fixing_store_, quote_level_)));

    // Done after every step has succeeded. Views look up base objects in this cache first and also
    // take the bootstrapped curves from it, which the working store does not hold.
    cache_.seed(constructed_elements_, std::move(bootstrapped));
    return {};
}

// Returns copies of the working store and of the cache contents, so later changes to the context's
// maps do not show in the snapshot. Bootstrapped curves are shared pointers to const, so those are
// shared, not duplicated.
PricingContext::ConstructedMarket PricingContext::constructed_market() const {
    return {constructed_elements_, *cache_.borrow()};
}

// Writes into the existing cache and does not replace it, so no borrow of it may be open at this
// point. Quotes, configurations and supplied objects are not part of the snapshot and keep their
// current values.
void PricingContext::restore_constructed_market(ConstructedMarket market) {
    constructed_elements_ = std::move(market.elements);
    *cache_.borrow_mut() = std::move(market.cached);
}

Result<MarketData> PricingContext::resolve_request(const MarketDataRequest& request,
                                                   const ConstructedElementStore& elements,
                                                   const QuoteSelector& quotes) const {
    // The answer is filled in steps, and a missing mandatory item returns an error in place of a
    // partial answer. Objects come first because the calibration step reads them back.
    MarketData answer;
    if (const auto& wanted = request.constructed_elements())
        for (const auto& element : *wanted) {
            if (copy_element(element, elements, answer.elements)) continue;
            if (element.kind == ConstructedElementRequest::Kind::OptionalDividendCurve) continue;
            return Unexpected(
                RVError::not_found(fmt::format(fmt::runtime(not_found_text(element.kind)), element.market_index)));
        }

    if (const auto& fixings = request.fixings())
        for (const auto& fixing : *fixings) {
            // There are two ways to miss, an index with no series and a series with no such date,
            // and an optional fixing is skipped in both.
            auto series = fixing_store_->fixings(fixing.market_index);
            if (!series) {
                if (fixing.optional) continue;
                return Unexpected(std::move(series).error());
            }
            const auto& by_date = series->get();
            const auto it = by_date.find(fixing.date);
            if (it == by_date.end()) {
                if (fixing.optional) continue;
                return Unexpected(
                    RVError::not_found(fmt::format("Fixings of index {} for date {} not found in fixings data.",
                                                   fixing.market_index, fixing.date.to_string())));
            }
            // The nested map entry is created here, once the value is known, so a skipped optional
            // fixing leaves no empty entry behind.
            answer.fixings[fixing.market_index][fixing.date] = it->second;
        }

    if (const auto& fx = request.fx()) {
        // Stays true while every conversion is in the base currency with no counter currency, and
        // also for an empty list. With base USD, asking for USD alone attaches no rates, while
        // adding EUR, or USD against an explicit JPY, does.
        bool base_only = true;
        for (const auto& conversion : *fx) {
            if (conversion.counter_currency) {
                base_only = false;
                // The rate itself is discarded. The lookup is there so that an unavailable pair
                // fails the request now and not later in a pricer.
                RV_CHECK(fx_store_.get_fx_rate(conversion.currency, *conversion.counter_currency));
            } else if (conversion.currency != base_currency_) {
                base_only = false;
            }
        }
        // All records are copied, not just the requested pairs, into a store that belongs to the
        // answer.
        if (!base_only) answer.fx_store = RV_TRY(FxStore::from_records(fx_store_.records()));
    }

    std::unordered_map<InstrumentType, PricerConfiguration> configurations;
    if (const auto& types = request.pricer_configurations())
        for (const InstrumentType type : *types) {
            const PricerConfiguration* configuration = pricer_configuration(type);
            if (configuration == nullptr)
                return Unexpected(
                    RVError::not_found(fmt::format("Pricer configuration not found for instrument type {}", type)));
            // A type listed twice in the request simply stores the same configuration again.
            configurations.insert_or_assign(type, *configuration);
        }

    if (const auto& calibration = request.calibration()) {
        // A separate store with the context's reference date, holding just the quotes the
        // calibration names.
        QuoteStore calibration_quotes(quote_store_.reference_date());
        // The instruments are resolved against the objects already copied into the answer, so this
        // cannot move ahead of the first loop.
        const auto identifiers = RV_TRY(calibration->resolve_instrument_ids(answer.elements));
        for (const auto& identifier : identifiers) {
            // Quotes come through the selector and not from quote_store_, so a scenario view
            // supplies shocked values that match its rebuilt objects.
            auto quote = quotes.select(identifier);
            if (!quote)
                return Unexpected(RVError::not_found(fmt::format("Calibration quote not found: {}", identifier)));
            calibration_quotes.add_quote(std::move(*quote));
        }
        answer.calibration_quotes = std::move(calibration_quotes);
    }

    answer.base_currency = base_currency_;
    answer.quote_level = quote_level_;
    answer.anchor_fixings = anchor_fixings;
    // The configurations are attached by consuming the finished answer, so the other fields have
    // to be set before this line.
    return std::move(answer).with_pricer_configurations(std::move(configurations));
}

}  // namespace ravelind
