#pragma once
// Which pricing method values each instrument type, with its numerical
// settings and its models per market index.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/instrument_type.hpp"
#include "core/model_configuration.hpp"
#include "indices/market_index.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// Settings of a time-stepping engine.
struct TimeGridConfiguration {
    std::uint64_t steps_per_year = 48;
    std::uint64_t max_steps = 2048;
    DayCounter day_counter = DayCounter::Actual365;

    // "TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, day_counter: Actual365 }".
    std::string debug() const;
    friend bool operator==(const TimeGridConfiguration&, const TimeGridConfiguration&) = default;
};

// Settings of the Fourier engine.
struct FourierGridConfiguration {
    std::uint64_t points = 1024;
    double standard_deviations = 10.0;

    // Outside ±5 standard deviations lies 5.7e-7 of a normal distribution, so
    // on 100 of face the cut grid costs a short bond about 6e-5 of price (a
    // 30-year bond callable after 5 years at a sigma of 3%, whose values
    // lean on low rates, 2e-3). At 4 (6.3e-5 outside) a 10-year callable
    // bond already moves by 4e-4, as far as the Fourier and lattice engines
    // lie apart; at 1e-300 the grid is six one-step deviations wide and
    // prices far off.
    static constexpr double smallest_standard_deviations = 5.0;

    // At least 8 points and a power of two; a finite width of at least 5
    // standard deviations of the state distribution.
    Result<void> validate() const;
    std::string debug() const;
    friend bool operator==(const FourierGridConfiguration&, const FourierGridConfiguration&) = default;
};

// Neither setting changes the loan contract itself.
struct LoanPricerSettings {
    std::optional<MarketIndex> refinancing_benchmark_index;
    // Whether fair-rate trials rebuild the amortisation from the trial rate.
    bool rebuild_amortization_for_fair_rate = false;
    friend bool operator==(const LoanPricerSettings&, const LoanPricerSettings&) = default;
};

struct TreeBasedSettings {
    TimeGridConfiguration time_grid;
    friend bool operator==(const TreeBasedSettings&, const TreeBasedSettings&) = default;
};

struct BackwardFourierEvolutionSettings {
    TimeGridConfiguration time_grid;
    FourierGridConfiguration fourier_grid;
    friend bool operator==(const BackwardFourierEvolutionSettings&, const BackwardFourierEvolutionSettings&) = default;
};

class PricerImplementation {
public:
    enum class Kind : std::uint8_t {
        DiscountedCashflow,
        Bond,
        Loan,
        TreeBased,
        BackwardFourierEvolution,
        BlackClosedForm,
        BlackMonteCarlo,
        HullWhiteClosedForm,
        FxForward,
        CreditDefaultSwap,
        RateFutures,
    };
    using Unit = record::Unit;
    using Variant = std::variant<Unit, Unit, LoanPricerSettings, TreeBasedSettings, BackwardFourierEvolutionSettings,
                                 Unit, Unit, Unit, Unit, Unit, Unit>;

    // DiscountedCashflow.
    PricerImplementation() = default;
    explicit PricerImplementation(Variant data) : data_(std::move(data)) {}
    // Any kind; the kinds with settings get their defaults.
    static PricerImplementation of(Kind kind);
    static PricerImplementation loan(LoanPricerSettings settings) {
        return PricerImplementation(Variant(std::in_place_index<2>, std::move(settings)));
    }
    static PricerImplementation tree_based(TimeGridConfiguration time_grid = {}) {
        return PricerImplementation(Variant(std::in_place_index<3>, TreeBasedSettings{time_grid}));
    }
    static PricerImplementation backward_fourier_evolution(TimeGridConfiguration time_grid = {},
                                                           FourierGridConfiguration fourier_grid = {}) {
        return PricerImplementation(
            Variant(std::in_place_index<4>, BackwardFourierEvolutionSettings{time_grid, fourier_grid}));
    }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    const Variant& data() const { return data_; }
    const LoanPricerSettings* loan_settings() const { return std::get_if<2>(&data_); }
    const TreeBasedSettings* tree_based_settings() const { return std::get_if<3>(&data_); }
    const BackwardFourierEvolutionSettings* backward_fourier_evolution_settings() const {
        return std::get_if<4>(&data_);
    }

    // The variant name, with its settings in braces when it has any:
    // "TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 48, ... } }".
    std::string debug() const;

    friend bool operator==(const PricerImplementation&, const PricerImplementation&) = default;

private:
    Variant data_;
};

std::string_view debug_name(PricerImplementation::Kind kind);

// Whether the instrument type may be priced by the implementation.
bool accepts(InstrumentType type, PricerImplementation::Kind kind);
// The implementations an instrument type accepts, in variant order.
std::span<const PricerImplementation::Kind> accepted_implementations(InstrumentType type);

struct PricingModelConfiguration {
    // Placeholder until read: the key is required.
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    ModelConfiguration model;
    friend bool operator==(const PricingModelConfiguration&, const PricingModelConfiguration&) = default;
};

struct PricerConfiguration {
    InstrumentType instrument_type = InstrumentType::FixedRateBond;
    PricerImplementation pricer;
    std::vector<PricingModelConfiguration> models;

    // Compatibility, then the grids of the grid engines, then one model per index.
    Result<void> validate() const;
    // The model of the first assignment for the index; null when none.
    const ModelConfiguration* model(const MarketIndex& market_index) const;

    friend bool operator==(const PricerConfiguration&, const PricerConfiguration&) = default;
};

template <>
struct record::RecordTraits<TimeGridConfiguration> {
    static constexpr std::string_view name = "TimeGridConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{defaulted("steps_per_year", &TimeGridConfiguration::steps_per_year),
                                              defaulted("max_steps", &TimeGridConfiguration::max_steps),
                                              defaulted("day_counter", &TimeGridConfiguration::day_counter)};
};

template <>
struct record::RecordTraits<FourierGridConfiguration> {
    static constexpr std::string_view name = "FourierGridConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{defaulted("points", &FourierGridConfiguration::points),
                   defaulted("standard_deviations", &FourierGridConfiguration::standard_deviations)};
};

template <>
struct record::RecordTraits<LoanPricerSettings> {
    static constexpr std::string_view name = "Loan";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("refinancing_benchmark_index", &LoanPricerSettings::refinancing_benchmark_index),
                   defaulted("rebuild_amortization_for_fair_rate", &LoanPricerSettings::rebuild_amortization_for_fair_rate)};
};

template <>
struct record::RecordTraits<TreeBasedSettings> {
    static constexpr std::string_view name = "TreeBased";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{defaulted("time_grid", &TreeBasedSettings::time_grid)};
};

template <>
struct record::RecordTraits<BackwardFourierEvolutionSettings> {
    static constexpr std::string_view name = "BackwardFourierEvolution";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{defaulted("time_grid", &BackwardFourierEvolutionSettings::time_grid),
                   defaulted("fourier_grid", &BackwardFourierEvolutionSettings::fourier_grid)};
};

template <>
struct record::TaggedTraits<PricerImplementation> {
    static constexpr std::string_view name = "PricerImplementation";
    // Python readers ignore what a one-key map gives a variant without data.
    static constexpr TaggedOptions options{.lenient_unit_content = true};
    using Variant = PricerImplementation::Variant;
    static constexpr std::array<TaggedVariant, 11> variants{{
        {"DiscountedCashflow", VariantShape::Unit},
        {"Bond", VariantShape::Unit},
        {"Loan", VariantShape::Struct},
        {"TreeBased", VariantShape::Struct},
        {"BackwardFourierEvolution", VariantShape::Struct},
        {"BlackClosedForm", VariantShape::Unit},
        {"BlackMonteCarlo", VariantShape::Unit},
        {"HullWhiteClosedForm", VariantShape::Unit},
        {"FxForward", VariantShape::Unit},
        {"CreditDefaultSwap", VariantShape::Unit},
        {"RateFutures", VariantShape::Unit},
    }};
    static const Variant& variant(const PricerImplementation& p) { return p.data(); }
    static PricerImplementation make(Variant v) { return PricerImplementation(std::move(v)); }
};

template <>
struct record::RecordTraits<PricingModelConfiguration> {
    static constexpr std::string_view name = "PricingModelConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("market_index", &PricingModelConfiguration::market_index),
                                              field("model", &PricingModelConfiguration::model)};
};

template <>
struct record::RecordTraits<PricerConfiguration> {
    static constexpr std::string_view name = "PricerConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("instrument_type", &PricerConfiguration::instrument_type),
                                              field("pricer", &PricerConfiguration::pricer),
                                              defaulted("models", &PricerConfiguration::models)};
};

}  // namespace ravelind
