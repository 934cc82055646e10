#pragma once
// A credit curve to strip from par CDS spread quotes, and the stripper.

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "currencies/currency.hpp"
#include "curves/curve_element.hpp"
#include "curves/discount_term_structure.hpp"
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

// What the sequential strip of one curve works on: the pillars in maturity
// order with their accrual day counters, and the plain discount curve.
// Hazard rates are flat between pillars in time under `day_counter`.
struct StripContext {
    DiscountTermStructure<double> discount;
    std::vector<Date> maturities;
    std::vector<DayCounter> accrual_day_counters;
    double recovery;
    Date reference_date;
    Frequency premium_frequency;
    DayCounter day_counter;

    // The hazard rate of each pillar, solved pillar by pillar so that the
    // CDS at the pillar's spread is worth zero, the earlier rates held fixed.
    // A spread not above zero gives the rate 1e-12 without solving.
    Result<std::vector<double>> strip(std::span<const double> spreads) const;
    // The survival probability at each pillar; the last rate extends beyond.
    std::vector<double> survivals_at_pillars(std::span<const double> hazard_rates) const;
    // A date's time from the reference date under `day_counter`.
    double time(const Date& date) const;
};

// Premium leg minus protection leg of the CDS of one pillar, as a function of
// the hazard rate of the pillar's segment.
class HazardObjective {
public:
    HazardObjective(const StripContext& context, std::span<const double> solved, std::span<const Date> schedule,
                    double spread, DayCounter accrual_day_counter)
        : context_(&context), solved_(solved), schedule_(schedule), spread_(spread), accrual_(accrual_day_counter) {
        times_.reserve(solved.size());
        for (std::size_t j = 0; j < solved.size(); ++j) times_.push_back(context.time(context.maturities[j]));
    }

    // Solver "CDS legs are not finite at hazard rate {}" when the difference is not finite.
    Result<double> call(double hazard_rate) const;

private:
    const StripContext* context_;
    std::span<const double> solved_;
    // The times of the solved pillars.
    std::vector<double> times_;
    std::span<const Date> schedule_;
    double spread_;
    DayCounter accrual_;
};

class CreditCurveBootstrapper {
public:
    explicit CreditCurveBootstrapper(std::vector<CreditCurveConfiguration> configurations)
        : configurations_(std::move(configurations)) {}

    // The survival curves by index, discounted on the store's curves, reading
    // quotes at `level` from the quote store or a market view. The first
    // failing configuration ends the call.
    Result<std::unordered_map<MarketIndex, CreditCurveElement>> bootstrap(
        const QuoteSelector& quotes, Level level, const ConstructedElementStore& elements) const;

    // One curve. Its pillar values are the spreads in maturity order, then the
    // pillar values of the discount curve, so that the survival curve carries
    // the risk of both to the tape.
    static Result<CreditCurveElement> bootstrap_single(const CreditCurveConfiguration& configuration,
                                                       const QuoteSelector& quotes, Level level,
                                                       const ConstructedElementStore& elements);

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
