#pragma once
// Spot FX rates by ordered currency pair, with the rate between any two
// currencies found directly, inverted or through the shortest chain.

#include <string>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "core/pillars.hpp"
#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// One stored rate: one unit of `base` is worth `rate` units of `quote`.
struct FxRateRecord {
    Currency base = Currency::USD;
    Currency quote = Currency::USD;
    double rate = 0.0;

    friend bool operator==(const FxRateRecord&, const FxRateRecord&) = default;
};

class FxStore final : public Pillars<Dual> {
public:
    FxStore() = default;

    // The records in list order, a later one for the same pair replacing an
    // earlier one; a rate that is not finite and positive is refused.
    static Result<FxStore> from_records(const std::vector<FxRateRecord>& records);

    // Stores the rate under (base, quote), replacing one stored before. The
    // rate enters as a constant without a tape link, so no stored rate keeps
    // a node of a tape that is later rewound; InvalidValue "FX rate EUR/USD
    // must be finite and positive, got 0" for a rate that cannot be a price.
    Result<void> add_fx_rate(Currency base, Currency quote, const Dual& rate);

    // 1 for equal currencies; the stored rate itself for a stored pair;
    // otherwise the fewest stored pairs chained, each used forwards or
    // inverted. NotFound "No exchange rate path between {} and {}".
    Result<Dual> get_fx_rate(Currency base, Currency quote) const;

    // One record per stored pair with the plain value; unspecified order.
    std::vector<FxRateRecord> records() const;
    std::size_t size() const { return rates_.size(); }

    // Labels "EUR/USD"; unspecified order.
    PillarList<Dual> pillars() const override;
    std::vector<std::string> pillar_labels() const override;
    void put_pillars_on_tape() override;

private:
    std::unordered_map<FxPair, Dual> rates_;
};

template <>
struct record::RecordTraits<FxRateRecord> {
    static constexpr std::string_view name = "FxRateRecord";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("base", &FxRateRecord::base),
        field("quote", &FxRateRecord::quote),
        field("rate", &FxRateRecord::rate),
    };
};

}  // namespace ravelind
