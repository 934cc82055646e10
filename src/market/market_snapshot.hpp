#pragma once
// A pricing context's inputs under a time stamp, and the archive of them.
//
// A snapshot keeps what rebuilds the market (quotes, FX spots, construction
// and pricer configurations, the CSA policy), never constructed objects;
// fixings are handed to the rebuild, so one history serves every snapshot.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibration/credit_curve_configuration.hpp"
#include "calibration/curve_configuration.hpp"
#include "core/pricer_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "market/pricing_context.hpp"
#include "market/snapshot_selector.hpp"
#include "models/simulation_configuration.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/quote_store.hpp"
#include "time/date_time.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"
#include "volatility/volatility_surface_configuration.hpp"

namespace ravelind {

// The FX records of a snapshot. Reading refuses a rate an FX store would
// refuse, at the record's path, so a snapshot read always rebuilds.
struct SnapshotFxRates : std::vector<FxRateRecord> {
    using std::vector<FxRateRecord>::vector;
};

struct MarketSnapshot {
    DateTime timestamp;
    QuoteStore quotes{Date()};
    SnapshotFxRates fx;
    std::vector<CurveConfiguration> curves;
    std::vector<CreditCurveConfiguration> credit_curves;
    std::vector<VolatilitySurfaceConfiguration> volatility_surfaces;
    std::vector<VolatilityCubeConfiguration> volatility_cubes;
    std::vector<SimulationConfiguration> simulations;
    std::vector<PricerConfiguration> pricers;
    Currency base_currency = Currency::USD;
    MarketIndex base_index = MarketIndex::Kind::SOFR;

    // The context's own inputs, whatever scenario is active on it; the FX
    // records sorted by base, then quote currency. InvalidValue when the
    // context holds supplied runtime objects.
    static Result<MarketSnapshot> from_context(const DateTime& timestamp, const PricingContext& context);

    // A new context over copies of the inputs, the fixings shared, quotes read
    // at `level`; anchoring on, nothing constructed, not validated, and the
    // snapshot's time stamp set last.
    PricingContext pricing_context(std::shared_ptr<const FixingStore> fixings, Level level) const;
};

// Snapshots by time stamp, at most one per instant, in ascending order.
class MarketSnapshotStore {
public:
    // The snapshots in list order; the first refused one is the error.
    static Result<MarketSnapshotStore> try_from(std::vector<MarketSnapshot> snapshots);

    // InvalidValue "Market snapshot already exists at {}" for an instant
    // already held (to the nanosecond), the store unchanged.
    Result<void> insert(MarketSnapshot snapshot);
    // NotFound "No market snapshot for {} using {}" when the rule picks none.
    Result<std::reference_wrapper<const MarketSnapshot>> select(const SnapshotSelector& selector) const;
    Result<PricingContext> pricing_context(const SnapshotSelector& selector,
                                           std::shared_ptr<const FixingStore> fixings) const;

    std::vector<DateTime> timestamps() const;
    const std::map<DateTime, MarketSnapshot>& snapshots() const { return snapshots_; }

    // The archive file's text: the snapshot records in ascending order, two
    // blanks of indentation, no final newline. A number that is not finite
    // is a Serialization error naming its path, since JSON would hold a null
    // that no longer reads.
    Result<std::string> to_json_text() const;

private:
    std::map<DateTime, MarketSnapshot> snapshots_;
};

template <>
struct record::Codec<SnapshotFxRates> {
    static ReadResult<SnapshotFxRates> read(Source& s);
    static void write(Sink& sink, const SnapshotFxRates& rates) {
        Codec<std::vector<FxRateRecord>>::write(sink, rates);
    }
};

template <>
struct record::RecordTraits<MarketSnapshot> {
    static constexpr std::string_view name = "MarketSnapshot";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("timestamp", &MarketSnapshot::timestamp),
        field("quotes", &MarketSnapshot::quotes),
        defaulted("fx", &MarketSnapshot::fx),
        defaulted("curves", &MarketSnapshot::curves),
        defaulted("credit_curves", &MarketSnapshot::credit_curves),
        defaulted("volatility_surfaces", &MarketSnapshot::volatility_surfaces),
        defaulted("volatility_cubes", &MarketSnapshot::volatility_cubes),
        defaulted("simulations", &MarketSnapshot::simulations),
        defaulted("pricers", &MarketSnapshot::pricers),
        field("base_currency", &MarketSnapshot::base_currency),
        field("base_index", &MarketSnapshot::base_index),
    };
};

// A list of snapshot records in ascending order; reading inserts them one by
// one, so a repeated instant fails at its position.
template <>
struct record::Codec<MarketSnapshotStore> {
    static ReadResult<MarketSnapshotStore> read(Source& s);
    static void write(Sink& sink, const MarketSnapshotStore& store);
};

}  // namespace ravelind
