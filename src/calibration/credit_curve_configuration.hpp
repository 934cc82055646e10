#pragma once
// A credit curve to strip from par CDS spread quotes, and the stripper.

#include <string>
#include <unordered_map>
#include <vector>

#include "currencies/currency.hpp"
#include "curves/curve_element.hpp"
#include "indices/market_index.hpp"
#include "math/interpolation/interpolator.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "utils/record.hpp"

namespace ravelind {

struct ConstructedElementStore;

struct CreditCurveConfiguration {
    // Placeholders until read: the key is required.
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    // Carried and written back; the strip does not use it.
    Currency currency = Currency::USD;
    // The curve that discounts both CDS legs.
    MarketIndex discount_index = MarketIndex::Kind::SOFR;
    // No range is enforced.
    double recovery = 0.0;
    DayCounter day_counter = DayCounter::Actual360;
    Frequency premium_frequency = Frequency::Quarterly;
    Interpolator interpolator = Interpolator::LogLinear;
    bool enable_extrapolation = true;
    std::vector<std::string> quotes;

    friend bool operator==(const CreditCurveConfiguration&, const CreditCurveConfiguration&) = default;
};

class CreditCurveBootstrapper {
public:
    explicit CreditCurveBootstrapper(std::vector<CreditCurveConfiguration> configurations)
        : configurations_(std::move(configurations)) {}

    // The survival curves by index, discounted on the store's curves, reading
    // quotes at `level` from the quote store or a market view.
    Result<std::unordered_map<MarketIndex, CreditCurveElement>> bootstrap(
        const QuoteSelector& quotes, Level level, const ConstructedElementStore& elements) const;

    const std::vector<CreditCurveConfiguration>& configurations() const { return configurations_; }

private:
    std::vector<CreditCurveConfiguration> configurations_;
};

// Unknown keys are ignored.
template <>
struct record::RecordTraits<CreditCurveConfiguration> {
    using C = CreditCurveConfiguration;
    static constexpr std::string_view name = "CreditCurveConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("market_index", &C::market_index),
        field("currency", &C::currency),
        field("discount_index", &C::discount_index),
        field("recovery", &C::recovery),
        defaulted("day_counter", &C::day_counter),
        defaulted("premium_frequency", &C::premium_frequency),
        defaulted("interpolator", &C::interpolator),
        defaulted("enable_extrapolation", &C::enable_extrapolation),
        defaulted("quotes", &C::quotes),
    };
};

}  // namespace ravelind
