#pragma once
// Published fixings of market indices by date, every one finite. Copies
// share the fixings until one of them adds a fixing (copy on write).

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "indices/market_index.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class FixingStore {
public:
    using Series = std::map<Date, double>;
    using Values = std::unordered_map<MarketIndex, Series>;

    FixingStore() : values_(std::make_shared<Values>()) {}
    // The store of the values; InvalidValue for the first that is not finite.
    static Result<FixingStore> from_values(Values values);

    // Stores the value for the index and date, replacing one stored before.
    // A value that is not finite is refused, naming the index and the date
    // ("Fixing of index SOFR for date 2024-03-15 must be finite, got NaN"),
    // and the store is left as it was.
    Result<void> add_fixing(const MarketIndex& index, const Date& date, double value);
    // The index's fixings in ascending date order; NotFound when none.
    Result<std::reference_wrapper<const Series>> fixings(const MarketIndex& index) const;
    // The fixing on exactly that date; NotFound for an unknown index or date.
    Result<double> fixing(const MarketIndex& index, const Date& date) const;

    // Every index; the iteration order is unspecified.
    const Values& values() const { return *values_; }

private:
    explicit FixingStore(Values values) : values_(std::make_shared<Values>(std::move(values))) {}

    // Never changed while another copy holds it.
    std::shared_ptr<Values> values_;
};

// The record a fixing store is read from: `values`, a map from index (keys
// are the bare names of the indices written as names) to a map from date to
// value. Declared here so that what the reader accepts can be listed.
struct FixingStoreValues {
    FixingStore::Values values;
};

struct FixingStoreRecord {
    FixingStoreValues values;
};

template <>
struct record::Codec<FixingStoreValues> {
    static ReadResult<FixingStoreValues> read(Source& s);
    static void write(Sink&, const FixingStoreValues&) {}
};

template <>
struct record::RecordTraits<FixingStoreRecord> {
    static constexpr std::string_view name = "FixingStore";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{field("values", &FixingStoreRecord::values)};
};

// Read only, from a `FixingStoreRecord`; a value that is not finite fails
// with the refusal of `from_values`.
template <>
struct record::Codec<FixingStore> {
    static ReadResult<FixingStore> read(Source& s);
};

}  // namespace ravelind
