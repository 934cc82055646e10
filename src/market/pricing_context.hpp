#pragma once
// Every market input and policy of a valuation: quotes (whose reference date
// is the evaluation date), fixings, FX spots, the construction configurations,
// pricer configurations, the CSA policy and the quote level. Beside them: the
// objects the caller supplies ready-made, the working store construction puts
// its results in, and the cache the base market view shares.
//
// Every builder drops what was constructed: a new, empty cache and the
// working store reset to the supplied objects. Views made before keep the
// old cache and its objects. Every builder also clears the snapshot
// timestamp, since the inputs no longer are those of the snapshot.

#include <memory>
#include <optional>
#include <vector>

#include "calibration/constructed_element_store.hpp"
#include "calibration/credit_curve_configuration.hpp"
#include "calibration/curve_configuration.hpp"
#include "core/discount_policy.hpp"
#include "core/instrument_type.hpp"
#include "core/market_data_request.hpp"
#include "core/pricer_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "market/market_cache.hpp"
#include "market/market_data.hpp"
#include "models/simulation_configuration.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/date_time.hpp"
#include "utils/error.hpp"
#include "volatility/volatility_surface_configuration.hpp"

namespace ravelind {

class PricingContext {
public:
    // Evaluation date 1970-01-01, CSA on SOFR in USD, Mid quotes, anchoring on.
    PricingContext();

    PricingContext& with_quote_store(QuoteStore quote_store);
    PricingContext& with_quote_level(Level quote_level);
    PricingContext& with_fx_store(FxStore fx_store);
    // Copies of the context share the one fixing history behind the handle.
    PricingContext& with_fixing_store(std::shared_ptr<const FixingStore> fixing_store);
    PricingContext& with_base_index(MarketIndex base_index);
    PricingContext& with_base_currency(Currency base_currency);
    PricingContext& with_csa_policy(const SingleCurveCSADiscountPolicy& policy);
    PricingContext& with_curve_configurations(std::vector<CurveConfiguration> configurations);
    PricingContext& with_credit_curve_configurations(std::vector<CreditCurveConfiguration> configurations);
    PricingContext& with_volatility_surface_configurations(std::vector<VolatilitySurfaceConfiguration> configurations);
    PricingContext& with_volatility_cube_configurations(std::vector<VolatilityCubeConfiguration> configurations);
    PricingContext& with_simulation_configurations(std::vector<SimulationConfiguration> configurations);
    PricingContext& with_pricer_configurations(std::vector<PricerConfiguration> configurations);
    // Replaces the supplied objects: a new cache, the working store the given
    // one, the supplied store a copy of it (the elements shared).
    PricingContext& with_constructed_elements(ConstructedElementStore elements);

    // The working store, for the owner to replace. Empties the current cache
    // in place first and clears the snapshot timestamp; a borrow of the cache
    // held meanwhile stops.
    ConstructedElementStore& constructed_elements_mut();
    // The instant of the market snapshot the context was rebuilt from; set
    // last, after the builders.
    PricingContext& with_snapshot_timestamp(DateTime timestamp);

    SingleCurveCSADiscountPolicy csa_policy() const;
    // The first configuration for the type; `validate` ensures there is at most one.
    const PricerConfiguration* pricer_configuration(InstrumentType type) const;

    // The pricer configurations, then one configuration per index in each
    // construction list; the first failure.
    Result<void> validate() const;
    // Constructs every configured object at once from the quote store and
    // seeds the cache with them and the supplied objects.
    Result<void> initialize();
    // What `initialize` replaces, the working store and the cache's contents,
    // for an owner to put back when it stops an initialisation from outside.
    struct ConstructedMarket {
        ConstructedElementStore elements;
        CachedMarket cached;
    };
    ConstructedMarket constructed_market() const;
    // Puts them back in place: every view sharing the cache sees them again.
    void restore_constructed_market(ConstructedMarket market);
    // The answer to a request from the elements of a view's cache (constructs
    // nothing); calibration quotes are read through `quotes`, the view.
    Result<MarketData> resolve_request(const MarketDataRequest& request, const ConstructedElementStore& elements,
                                       const QuoteSelector& quotes) const;

    const std::vector<CurveConfiguration>& curve_configurations() const { return curve_configurations_; }
    const std::vector<CreditCurveConfiguration>& credit_curve_configurations() const {
        return credit_curve_configurations_;
    }
    const std::vector<VolatilitySurfaceConfiguration>& volatility_surface_configurations() const {
        return volatility_surface_configurations_;
    }
    const std::vector<VolatilityCubeConfiguration>& volatility_cube_configurations() const {
        return volatility_cube_configurations_;
    }
    const std::vector<SimulationConfiguration>& simulation_configurations() const { return simulation_configurations_; }
    const std::vector<PricerConfiguration>& pricer_configurations() const { return pricer_configurations_; }
    const MarketIndex& base_index() const { return base_index_; }
    Currency base_currency() const { return base_currency_; }
    const QuoteStore& quote_store() const { return quote_store_; }
    const std::shared_ptr<const FixingStore>& fixing_store() const { return fixing_store_; }
    const FxStore& fx_store() const { return fx_store_; }
    Level quote_level() const { return quote_level_; }
    const ConstructedElementStore& constructed_elements() const { return constructed_elements_; }
    const ConstructedElementStore& supplied_elements() const { return supplied_elements_; }
    const MarketCache& cache() const { return cache_; }
    const std::optional<DateTime>& snapshot_timestamp() const { return snapshot_timestamp_; }

    // True: observations fixed strictly before the evaluation date are read
    // from the fixing store. Set directly; it keeps what was constructed.
    bool anchor_fixings = true;

private:
    void invalidate();

    std::vector<CurveConfiguration> curve_configurations_;
    std::vector<CreditCurveConfiguration> credit_curve_configurations_;
    std::vector<VolatilitySurfaceConfiguration> volatility_surface_configurations_;
    std::vector<VolatilityCubeConfiguration> volatility_cube_configurations_;
    std::vector<SimulationConfiguration> simulation_configurations_;
    std::vector<PricerConfiguration> pricer_configurations_;
    MarketIndex base_index_ = MarketIndex::Kind::SOFR;
    QuoteStore quote_store_;
    std::shared_ptr<const FixingStore> fixing_store_;
    FxStore fx_store_;
    ConstructedElementStore constructed_elements_;
    MarketCache cache_;
    ConstructedElementStore supplied_elements_;
    Level quote_level_ = Level::Mid;
    Currency base_currency_ = Currency::USD;
    std::optional<DateTime> snapshot_timestamp_;
};

}  // namespace ravelind
