#pragma once
// A pricing context seen under a scenario: the market-data provider of every
// pricer and the quote source of every construction. It builds what a
// request needs, in dependency order, into its cache, then has the context
// assemble the answer.
//
// The base view has no shocks and shares the context's cache. A scenario
// view has a cache of its own and rebuilds only what its shocks reach (a
// nonzero shock matching one of the object's quotes, or a rebuilt
// dependency); everything else is adopted as a copy of the base object.

#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"
#include "market/market_cache.hpp"
#include "market/market_data.hpp"
#include "quotes/quote_store.hpp"
#include "quotes/scenario.hpp"
#include "utils/error.hpp"

namespace ravelind {

class PricingContext;

class MarketView final : public QuoteSelector {
public:
    // A scenario view with a new, empty cache.
    MarketView(const PricingContext& context, Scenario scenario);
    // No shocks; the context's own cache.
    static MarketView base(const PricingContext& context);
    // The same view over another cache.
    MarketView with_cache(MarketCache cache) &&;

    // The provider operations.
    bool anchor_fixings() const;
    Result<MarketData> handle_request(const MarketDataRequest& request) const;
    Date evaluation_date() const;

    // The stored quote with the scenario applied; the store never changes.
    std::optional<Quote> select(std::string_view identifier) const override;
    Date reference_date() const override;

    // Settles the discount curve of the index in the cache; whether it was
    // rebuilt. `ensuring` holds the curves on the current dependency path.
    Result<bool> ensure_curve(const MarketIndex& index, std::unordered_set<MarketIndex>& ensuring) const;
    Result<bool> ensure_surface(const MarketIndex& index) const;
    Result<bool> ensure_cube(const MarketIndex& index) const;
    // Dividend curves are only supplied, never constructed.
    static Result<void> ensure_dividend(const PricingContext& context, const MarketCache& cache,
                                        const MarketIndex& index, bool optional);

    // Whether a nonzero shock of the scenario matches one of the quotes.
    bool touches(const std::vector<std::string>& quotes) const;

    const Scenario& scenario() const { return scenario_; }
    const PricingContext& context() const { return *context_; }
    const MarketCache& cache() const { return cache_; }

private:
    MarketView(const PricingContext& context, Scenario scenario, MarketCache cache);

    // Whether the index has a surface configuration or a base surface.
    bool has_surface_source(const MarketIndex& index) const;
    Result<void> ensure_credit_curve(const MarketIndex& index) const;
    Result<void> ensure_simulation(const MarketIndex& index) const;

    Scenario scenario_;
    const PricingContext* context_;
    MarketCache cache_;
};

static_assert(MarketDataProvider<MarketView>);

}  // namespace ravelind
