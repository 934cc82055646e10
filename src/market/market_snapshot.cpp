/*
 * Moves market inputs between a live pricing context, a time-stamped snapshot and a JSON archive.
 * One path copies a context's inputs into a snapshot; the other selects a snapshot by time stamp
 * and rebuilds a context from it with fixings supplied by the caller. The store is a map keyed by
 * time stamp, which gives the selection its neighbours and the archive its order. Reading an
 * archive goes through the same insert as building a store in memory, so both refuse a repeated
 * instant.
 */
#include "market/market_snapshot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "currencies/currency.hpp"
#include "utils/json_record.hpp"

namespace ravelind {

namespace {

// One non-empty container is enough for from_context to refuse the context.
bool holds_supplied_objects(const ConstructedElementStore& store) {
    return !store.discount_curves.empty() || !store.dividend_curves.empty() || !store.credit_curves.empty() ||
           !store.volatility_surfaces.empty() || !store.volatility_cubes.empty() || !store.simulations.empty();
}

// Nanoseconds since 1970 in 128 bits: the representable dates span far more
// than the 292 years that 64 bits hold.
__int128 nanoseconds(const DateTime& t) {
    constexpr __int128 per_second = 1'000'000'000;
    // The day count is widened before the first multiplication, so the whole sum runs in 128 bits.
    // Day 1, second 1, nanosecond 5 gives 86,401,000,000,005.
    return (static_cast<__int128>(t.date().days()) * 86'400 + t.seconds_of_day()) * per_second + t.nanosecond();
}

}  // namespace

Result<MarketSnapshot> MarketSnapshot::from_context(const DateTime& timestamp, const PricingContext& context) {
    if (holds_supplied_objects(context.supplied_elements()))
        return invalid_value_failure(
            "Snapshots require construction configurations instead of supplied runtime market objects");
    std::vector<FxRateRecord> fx = context.fx_store().records();
    // Sorting by currency text makes the order of the records independent of the order in which
    // the store returns them.
    std::ranges::sort(fx, [](const FxRateRecord& a, const FxRateRecord& b) {
        return std::pair(as_str(a.base), as_str(a.quote)) < std::pair(as_str(b.base), as_str(b.quote));
    });
    return MarketSnapshot{
        .timestamp = timestamp,
        .quotes = context.quote_store(),
        .fx = SnapshotFxRates(fx.begin(), fx.end()),
        .curves = context.curve_configurations(),
        .credit_curves = context.credit_curve_configurations(),
        .volatility_surfaces = context.volatility_surface_configurations(),
        .volatility_cubes = context.volatility_cube_configurations(),
        .simulations = context.simulation_configurations(),
        .pricers = context.pricer_configurations(),
        .base_currency = context.base_currency(),
        .base_index = context.base_index(),
    };
}

PricingContext MarketSnapshot::pricing_context(std::shared_ptr<const FixingStore> fixings, Level level) const {
    auto fx_store = FxStore::from_records(fx);
    // Reading refuses such records; only a snapshot put together by hand has them.
    if (!fx_store) stop("a market snapshot with an FX rate no store takes: {}", fx_store.error().to_string());
    PricingContext context;
    context.with_quote_store(quotes)
        .with_quote_level(level)
        .with_fx_store(std::move(*fx_store))
        .with_fixing_store(std::move(fixings))
        .with_curve_configurations(curves)
        .with_credit_curve_configurations(credit_curves)
        .with_volatility_surface_configurations(volatility_surfaces)
        .with_volatility_cube_configurations(volatility_cubes)
        .with_simulation_configurations(simulations)
        .with_pricer_configurations(pricers)
        .with_base_currency(base_currency)
        .with_base_index(base_index)
        .with_snapshot_timestamp(timestamp);
    context.anchor_fixings = true;
    return context;
}

Result<MarketSnapshotStore> MarketSnapshotStore::try_from(std::vector<MarketSnapshot> snapshots) {
    MarketSnapshotStore store;
    // The first failure returns from here, and the partly filled local store is dropped with the
    // snapshots already inserted.
    for (MarketSnapshot& snapshot : snapshots) RV_CHECK(store.insert(std::move(snapshot)));
    return store;
}

Result<void> MarketSnapshotStore::insert(MarketSnapshot snapshot) {
    // Copied before the move, because the stamp serves both as the map key and in the error text.
    // try_emplace leaves an existing entry untouched when the key is already held.
    const DateTime at = snapshot.timestamp;
    if (!snapshots_.try_emplace(at, std::move(snapshot)).second)
        return invalid_value_failure(fmt::format("Market snapshot already exists at {}", at));
    return {};
}

Result<std::reference_wrapper<const MarketSnapshot>> MarketSnapshotStore::select(
    const SnapshotSelector& selector) const {
    const DateTime& t = selector.timestamp;
    // The two bounds differ only when a snapshot sits exactly at t. With snapshots at 10:00 and
    // 12:00, t = 11:00 gives previous 10:00 and next 12:00, while t = 10:00 gives 10:00 for both.
    // Before the first snapshot previous is null, and after the last one next is null; in an empty
    // store both are.
    const auto after = snapshots_.lower_bound(t);  // the earliest at or after t
    const auto not_after = snapshots_.upper_bound(t);
    const auto* previous = not_after == snapshots_.begin() ? nullptr : &*std::prev(not_after);
    const auto* next = after == snapshots_.end() ? nullptr : &*after;

    const std::pair<const DateTime, MarketSnapshot>* chosen = nullptr;
    switch (selector.rule) {
        // The last entry not after t is the one at t if there is one, so testing previous is
        // enough.
        case SnapshotSelectionRule::Exact: chosen = previous != nullptr && previous->first == t ? previous : nullptr; break;
        case SnapshotSelectionRule::Previous: chosen = previous; break;
        case SnapshotSelectionRule::Closest:
            // The comparison is strict, so a tie goes to the earlier snapshot: between 10:00 and
            // 12:00, t = 11:00 picks 10:00 and one nanosecond later picks 12:00. With a neighbour
            // on one side only, that one is taken however far away it is.
            if (previous != nullptr && next != nullptr)
                chosen = nanoseconds(next->first) - nanoseconds(t) < nanoseconds(t) - nanoseconds(previous->first)
                             ? next
                             : previous;
            else
                chosen = previous != nullptr ? previous : next;
            break;
    }
    if (chosen == nullptr)
        return Unexpected(RVError::not_found(fmt::format("No market snapshot for {} using {}", t, selector.rule)));
    // The reference points into the map. Later inserts leave it valid, but it must not outlive the
    // store.
    return std::cref(chosen->second);
}

Result<PricingContext> MarketSnapshotStore::pricing_context(const SnapshotSelector& selector,
                                                            std::shared_ptr<const FixingStore> fixings) const {
    const MarketSnapshot& snapshot = RV_TRY(select(selector));
    // The selector carries the quote level as well as the time and the rule, so one snapshot can
    // be rebuilt at different levels.
    return snapshot.pricing_context(std::move(fixings), selector.level);
}

std::vector<DateTime> MarketSnapshotStore::timestamps() const {
    std::vector<DateTime> out;
    out.reserve(snapshots_.size());
    for (const auto& [timestamp, snapshot] : snapshots_) out.push_back(timestamp);
    return out;
}

Result<std::string> MarketSnapshotStore::to_json_text() const {
    const Json value = RV_TRY(to_json_finite(*this));
    // The JSON library reports text it cannot encode by throwing; the exception is turned into an
    // error result so that callers see one kind of failure.
    try {
        return value.dump(2);
    } catch (const Json::exception& e) {
        // Text that is not UTF-8.
        return Unexpected(RVError::serialization(e.what()));
    }
}

namespace record {

ReadResult<SnapshotFxRates> Codec<SnapshotFxRates>::read(Source& s) {
    if (s.kind() != ValueKind::Sequence) return std::unexpected(s.invalid_type("a sequence"));
    SnapshotFxRates out;
    for (std::size_t i = 0, n = s.size(); i < n; ++i) {
        s.enter_item(i);
        auto rate = Codec<FxRateRecord>::read(s);
        if (rate) {
            // A fresh store for each record tests that rate on its own, apart from the records
            // read before it.
            FxStore check;
            if (auto taken = check.add_fx_rate(rate->base, rate->quote, Dual::constant(nested_constant(rate->rate)));
                !taken)
                rate = std::unexpected(s.error(taken.error().detail()));
        }
        // Leaving comes after the error is built, so that the error is created while the source is
        // still at this item, and before the return, so that enter and leave stay paired on
        // failure too.
        s.leave();
        if (!rate) return std::unexpected(std::move(rate).error());
        out.push_back(*rate);
    }
    return out;
}

ReadResult<MarketSnapshotStore> Codec<MarketSnapshotStore>::read(Source& s) {
    if (s.kind() != ValueKind::Sequence) return std::unexpected(s.invalid_type("a sequence"));
    MarketSnapshotStore store;
    for (std::size_t i = 0, n = s.size(); i < n; ++i) {
        s.enter_item(i);
        auto snapshot = Codec<MarketSnapshot>::read(s);
        // Holds the outcome of both reading and inserting until the item has been left, so either
        // failure takes the same way out.
        ReadResult<void> inserted;
        if (!snapshot) inserted = std::unexpected(std::move(snapshot).error());
        else if (auto added = store.insert(std::move(*snapshot)); !added)
            inserted = std::unexpected(s.error(added.error().detail()));
        s.leave();
        if (!inserted) return std::unexpected(std::move(inserted).error());
    }
    return store;
}

void Codec<MarketSnapshotStore>::write(Sink& sink, const MarketSnapshotStore& store) {
    sink.begin_sequence();
    // The map iterates in ascending time order. The key is not written separately, since each
    // snapshot record has its own timestamp field.
    for (const auto& [timestamp, snapshot] : store.snapshots()) Codec<MarketSnapshot>::write(sink, snapshot);
    sink.end_sequence();
}

}  // namespace record

}  // namespace ravelind
