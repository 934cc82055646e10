#pragma once
// The state of one XVA run, frozen from a pricing context into plain values
// (curve snapshots, resolved LGM parameters, FX spots, credit and funding
// curves), and the run over netting sets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "market/market_data.hpp"
#include "market/market_view.hpp"
#include "models/simulation_request.hpp"
#include "quotes/fixing_store.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "utils/error.hpp"
#include "xva/curve_snapshot.hpp"
#include "xva/exposure_simulation.hpp"
#include "xva/netting_set.hpp"
#include "xva/xva_config.hpp"

namespace ravelind {

struct XvaEngine {
    std::vector<FxModelConfig> fx_configs;
    // The claims' requests, then the margin requests; filled by `run`.
    std::vector<SimulationRequest> simulation_requests;
    MarketIndex base_index = MarketIndex::Kind::SOFR;
    // One per configured LGM model, driver-following ones included.
    IndexMap<CurveSnapshot> curve_snapshots;
    IndexMap<LgmResolvedParams> lgm_params;
    // The spot of one unit of each FX model's foreign currency in the base currency.
    std::map<Currency, double> fx_spots;
    // The context's fixings, shared read-only.
    std::shared_ptr<const FixingStore> fixings;
    std::size_t n_paths = 0;
    std::uint64_t seed = 0;
    Date evaluation_date;
    DayCounter day_counter = DayCounter::Actual365;
    Currency base_currency = Currency::USD;
    IndexMap<CreditCurveSnapshot> credit_curves;
    // Every discount curve of the market answer that has nodes.
    IndexMap<CurveSnapshot> discount_curves;
    Frequency frequency = Frequency::Quarterly;

    // Everything a run needs, frozen from the market view of a pricing
    // context: the curves, credit curves and calibration sources asked for
    // at once, each model's curve and sigma, the FX spots.
    static Result<XvaEngine> from_market(const MarketView& view, const XvaEngineConfig& config);
    // The one market-data request of the set-up, answered by the view.
    static Result<MarketData> with_market_provider(const MarketView& view, const XvaEngineConfig& config);
    // The sigma of a model without driver: its fixed sigma from time 0, or
    // the pieces of a Hull-White calibration with its mean reversion, with
    // one volatility pillar per calibration instrument.
    static Result<LgmResolvedParams> resolve_sigma_schedule(const LgmModelConfig& model, const MarketData& market,
                                                            const MarketView& view,
                                                            const DiscountTermStructure<double>& curve);
    // A driver-following model: its own curve, its driver's sigma and lambda.
    Result<void> snapshot_derived_curve(const LgmModelConfig& model, const MarketData& market);

    // The answer's discount curve of the index, frozen: NotFound "Discount
    // curve not found for index {}" (debug form) or "Curve has no nodes".
    static Result<CurveSnapshot> snapshot_curve_data(const MarketData& market, const MarketIndex& index);
    // Every discount curve of the answer that has nodes.
    static IndexMap<CurveSnapshot> snapshot_discount_curves(const MarketData& market);
    // Every credit curve of the answer, without its first node.
    static Result<IndexMap<CreditCurveSnapshot>> snapshot_credit_curves(const MarketData& market);

    // The margin account of a netting set that asks for variation margin: its
    // collateral curve must be simulated and its collateral currency, unless
    // the base currency, must have an FX model; appends the FX request and
    // the collateral discount requests.
    Result<VariationMarginSimulation> build_variation_margin_requests(const std::string& netting_set,
                                                                      const CsaTerms& csa,
                                                                      std::span<const Date> grid);

    // The exposure date grid from the evaluation date to `end`, both included,
    // stepping back from `end` by the grid frequency.
    Result<std::vector<Date>> exposure_grid(const Date& end) const;

    // Validates the CSA terms, preprocesses the claims, checks what they ask
    // for is simulated, builds the grid, the margin accounts and the CVA and
    // FVA factories, then simulates, each chunk on its own LGM market model.
    Result<ExposureResult> run(NettingSets& netting_sets, const XvaRunOptions& options = {});
    // The same with each chunk's model from `setup`.
    Result<ExposureResult> run(NettingSets& netting_sets, const XvaModelSetup& setup,
                               const XvaRunOptions& options = {});
};

}  // namespace ravelind
