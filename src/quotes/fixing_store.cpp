/*
 * Fixings enter the store through a bulk build, a single add or a record read, and each path runs
 * the same finiteness check before a value is kept. Lookups go by index first and then by date,
 * and a miss at either step is NotFound. The record reader turns text keys into indices, gathers
 * the series in a plain map and hands that map to the bulk build, which does the checking.
 */
#include "quotes/fixing_store.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// A NaN or infinite fixing would only show much later, as a NaN amount.
Result<void> check_fixing(const MarketIndex& index, const Date& date, double value) {
    if (std::isfinite(value)) return {};
    return invalid_value_failure(fmt::format("Fixing of index {} for date {} must be finite, got {}", index,
                                             date.to_string(), plain_double_text(value)));
}

}  // namespace

Result<FixingStore> FixingStore::from_values(Values values) {
    // The whole map is checked before a store exists, so one bad value yields no store at all.
    // Within a series the earliest bad date is reported; between indices the map's unspecified
    // order decides.
    for (const auto& [index, series] : values)
        for (const auto& [date, value] : series) RV_CHECK(check_fixing(index, date, value));
    return FixingStore(std::move(values));
}

Result<void> FixingStore::add_fixing(const MarketIndex& index, const Date& date, double value) {
    // Checked ahead of the clone below, so a refused value costs no copy and the store goes on
    // sharing its map.
    RV_CHECK(check_fixing(index, date, value));
    // Private before the change: other copies keep what they had.
    if (values_.use_count() != 1) values_ = std::make_shared<Values>(*values_);
    (*values_)[index].insert_or_assign(date, value);
    return {};
}

// The result refers into the shared map and is no copy of the series, so it must not outlive the
// last store holding that map.
Result<std::reference_wrapper<const FixingStore::Series>> FixingStore::fixings(const MarketIndex& index) const {
    const auto found = values_->find(index);
    if (found == values_->end())
        return Unexpected(RVError::not_found(fmt::format("Index {} not found in fixings data.", index)));
    return std::cref(found->second);
}

Result<double> FixingStore::fixing(const MarketIndex& index, const Date& date) const {
    // An unknown index fails here with the message of `fixings`; the message below therefore means
    // the index is known but has no entry for that date.
    const Series& series = RV_TRY(fixings(index)).get();
    const auto found = series.find(date);
    if (found == series.end())
        return Unexpected(RVError::not_found(
            fmt::format("Fixings of index {} for date {} not found in fixings data.", index, date.to_string())));
    return found->second;
}

namespace {

// Map keys are texts, so an index keys the map only by a bare name; the
// variants that carry data are refused as their record reader refuses a bare name.
record::ReadResult<MarketIndex> index_from_key(record::Source& s, std::string_view key) {
    // Built once, on the first call. Position i holds the name of the kind with value i, which
    // lets the loop below cast the position back to a kind.
    static const auto names = [] {
        std::array<std::string_view, MarketIndex::variant_count> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = variant_name(static_cast<MarketIndex::Kind>(i));
        return out;
    }();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != key) continue;
        const auto kind = static_cast<MarketIndex::Kind>(i);
        // Relies on the order of the enum: kinds up to VIX are taken as bare names, so a kind that
        // carries data must be declared after it.
        if (kind <= MarketIndex::Kind::VIX) return MarketIndex(kind);
        const std::string_view shape = kind == MarketIndex::Kind::Collateral ? "tuple variant" : "newtype variant";
        return std::unexpected(s.error(fmt::format("invalid type: unit variant, expected {}", shape)));
    }
    return std::unexpected(record::unknown_variant(s, key, names));
}

}  // namespace

record::ReadResult<FixingStoreValues> record::Codec<FixingStoreValues>::read(Source& s) {
    if (s.kind() != ValueKind::Map) return std::unexpected(s.invalid_type("a map"));
    FixingStoreValues out;
    for (std::size_t i = 0, n = s.size(); i < n; ++i) {
        auto key = s.key(i);
        if (!key) return std::unexpected(std::move(key).error());
        s.enter_value(i, *key);
        auto index = index_from_key(s, *key);
        if (!index) {
            // Each path after `enter_value` has to call `leave` once: a bad key does so here, a
            // series right after its read and before its result is tested.
            s.leave();
            return std::unexpected(std::move(index).error());
        }
        auto series = Codec<FixingStore::Series>::read(s);
        s.leave();
        if (!series) return std::unexpected(std::move(series).error());
        // A later entry for the same index replaces the whole earlier series; their dates are not
        // merged.
        out.values.insert_or_assign(std::move(*index), std::move(*series));
    }
    return out;
}

record::ReadResult<FixingStore> record::Codec<FixingStore>::read(Source& s) {
    auto read = record::read<FixingStoreRecord>(s);
    if (!read) return std::unexpected(std::move(read).error());
    auto store = FixingStore::from_values(std::move(read->values.values));
    // The refusal is restated as an error of the source, keeping its detail text.
    if (!store) return std::unexpected(s.error(store.error().detail()));
    return *std::move(store);
}

}  // namespace ravelind
