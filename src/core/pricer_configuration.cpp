/*
 * Decides whether a pricer configuration is coherent and renders its parts as text. A static
 * table, indexed by instrument type, lists the pricer kinds each type may use, and both the
 * yes-or-no query and the full validation read it through the same lookup. Kinds are tied by
 * number to the alternatives of the variant in PricerImplementation and to its table of names, so
 * the enum, the variant, the names and the indices used here must keep one order. Validation
 * reports the first problem it finds as an invalid-value error.
 */
#include "core/pricer_configuration.hpp"

#include <bit>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "utils/debug_text.hpp"
#include "utils/float_text.hpp"

namespace ravelind {

namespace {

using K = PricerImplementation::Kind;

// The table below holds spans into these arrays, so they must stay at namespace scope, where they
// live as long as the program. Entries follow the order of Kind, which callers of
// accepted_implementations see.
constexpr K bond_kinds[] = {K::Bond};
constexpr K stepped_kinds[] = {K::TreeBased, K::BackwardFourierEvolution};
constexpr K dcf_kinds[] = {K::DiscountedCashflow};
constexpr K loan_kinds[] = {K::Loan};
constexpr K fx_forward_kinds[] = {K::FxForward};
constexpr K option_kinds[] = {K::BlackClosedForm, K::BlackMonteCarlo, K::HullWhiteClosedForm};
constexpr K cds_kinds[] = {K::CreditDefaultSwap};
// Swaptions have no Monte Carlo engine.
constexpr K swaption_kinds[] = {K::BlackClosedForm, K::HullWhiteClosedForm};
constexpr K futures_kinds[] = {K::RateFutures};

// By instrument type, in its variant order.
constexpr std::span<const K> compatibility[] = {
    bond_kinds,       // FixedRateBond
    stepped_kinds,    // SteppedCouponBond
    dcf_kinds,        // FloatingRateNote
    dcf_kinds,        // FixedRateDeposit
    loan_kinds,       // Loan
    dcf_kinds,        // Swap
    dcf_kinds,        // OIS
    dcf_kinds,        // BasisSwap
    dcf_kinds,        // FloatFloatCrossCurrencySwap
    dcf_kinds,        // FixFloatCrossCurrencySwap
    fx_forward_kinds, // FxForward
    option_kinds,     // FxEuropeanOption
    option_kinds,     // EquityEuropeanOption
    cds_kinds,        // CreditDefaultSwap
    option_kinds,     // CapFloor
    option_kinds,     // CapletFloorlet
    swaption_kinds,   // EuropeanSwaption
    futures_kinds,    // RateFutures
};
// Only the number of rows is checked: two rows in the wrong places still compile and give both
// types the wrong kinds.
static_assert(std::size(compatibility) == record::EnumTraits<InstrumentType>::variants.size());

Result<void> validate_time_grid(const TimeGridConfiguration& grid) {
    // Both counts are unsigned, so zero is the one value to refuse; no upper bound applies here.
    if (grid.steps_per_year == 0 || grid.max_steps == 0)
        return Unexpected(RVError::invalid_value("Time-grid steps_per_year and max_steps must be positive"));
    return {};
}

}  // namespace

std::string TimeGridConfiguration::debug() const {
    return fmt::format("TimeGridConfiguration {{ steps_per_year: {}, max_steps: {}, day_counter: {} }}", steps_per_year,
                       max_steps, debug_name(day_counter));
}

Result<void> FourierGridConfiguration::validate() const {
    // A power of two has exactly one bit set: 12 (binary 1100) has two and is refused, while 4
    // passes that test but is too small.
    if (points < 8 || !std::has_single_bit(points))
        return Unexpected(RVError::invalid_value("Fourier grid points must be a power of two and at least 8"));
    // NaN and infinity stop here, so the comparison with the minimum below sees only finite
    // positive widths.
    if (!std::isfinite(standard_deviations) || !(standard_deviations > 0.0))
        return Unexpected(RVError::invalid_value("Fourier grid standard_deviations must be finite and positive"));
    // A width of 4.0 gets past the check above and fails here, with the value quoted; exactly 5.0
    // is accepted.
    if (standard_deviations < FourierGridConfiguration::smallest_standard_deviations)
        return Unexpected(RVError::invalid_value(
            fmt::format("Fourier grid standard_deviations must be at least {} to hold the state distribution, got {}",
                        FourierGridConfiguration::smallest_standard_deviations,
                        debug_double_text(standard_deviations))));
    return {};
}

std::string FourierGridConfiguration::debug() const {
    return fmt::format("FourierGridConfiguration {{ points: {}, standard_deviations: {} }}", points,
                       debug_double_text(standard_deviations));
}

std::string_view debug_name(PricerImplementation::Kind kind) {
    // The index is not range-checked, so kind must be one of the enumerators.
    return record::TaggedTraits<PricerImplementation>::variants[static_cast<std::size_t>(kind)].name;
}

PricerImplementation PricerImplementation::of(Kind kind) {
    // Unit occurs several times in the variant, so an alternative is picked by index, not by type.
    // Each index must equal the enumerator's position, because kind() casts the index back:
    // FxForward is 8 in both.
    switch (kind) {
        case Kind::DiscountedCashflow: return PricerImplementation(Variant(std::in_place_index<0>));
        case Kind::Bond: return PricerImplementation(Variant(std::in_place_index<1>));
        case Kind::Loan: return loan({});
        case Kind::TreeBased: return tree_based();
        case Kind::BackwardFourierEvolution: return backward_fourier_evolution();
        case Kind::BlackClosedForm: return PricerImplementation(Variant(std::in_place_index<5>));
        case Kind::BlackMonteCarlo: return PricerImplementation(Variant(std::in_place_index<6>));
        case Kind::HullWhiteClosedForm: return PricerImplementation(Variant(std::in_place_index<7>));
        case Kind::FxForward: return PricerImplementation(Variant(std::in_place_index<8>));
        case Kind::CreditDefaultSwap: return PricerImplementation(Variant(std::in_place_index<9>));
        case Kind::RateFutures: return PricerImplementation(Variant(std::in_place_index<10>));
    }
    // Reached only when kind holds a number that matches no enumerator.
    stop("PricerImplementation: unknown kind");
}

std::string PricerImplementation::debug() const {
    const std::string_view name = debug_name(kind());
    // The variant holds one alternative at a time, so at most one of these getters is non-null.
    // Kinds without settings fall through to the bare name, such as "Bond".
    if (const auto* loan = loan_settings())
        return fmt::format("{} {{ refinancing_benchmark_index: {}, rebuild_amortization_for_fair_rate: {} }}", name,
                           optional_debug(loan->refinancing_benchmark_index), loan->rebuild_amortization_for_fair_rate);
    if (const auto* tree = tree_based_settings())
        return fmt::format("{} {{ time_grid: {} }}", name, tree->time_grid.debug());
    if (const auto* fourier = backward_fourier_evolution_settings())
        return fmt::format("{} {{ time_grid: {}, fourier_grid: {} }}", name, fourier->time_grid.debug(),
                           fourier->fourier_grid.debug());
    return std::string(name);
}

std::span<const PricerImplementation::Kind> accepted_implementations(InstrumentType type) {
    return compatibility[static_cast<std::size_t>(type)];
}

bool accepts(InstrumentType type, PricerImplementation::Kind kind) {
    for (const K k : accepted_implementations(type))
        if (k == kind) return true;
    return false;
}

Result<void> PricerConfiguration::validate() const {
    // For example, BlackMonteCarlo is accepted for a CapFloor but refused for a EuropeanSwaption.
    if (!accepts(instrument_type, pricer.kind()))
        return Unexpected(RVError::invalid_value(fmt::format("Pricer {} is incompatible with instrument type {}",
                                                             pricer.debug(), debug_name(instrument_type))));
    if (const auto* tree = pricer.tree_based_settings()) RV_CHECK(validate_time_grid(tree->time_grid));
    if (const auto* fourier = pricer.backward_fourier_evolution_settings()) {
        RV_CHECK(validate_time_grid(fourier->time_grid));
        RV_CHECK(fourier->fourier_grid.validate());
    }
    // model() stops at the first match, so a second assignment for an index would be silently
    // ignored; it is refused here instead. An empty list passes.
    std::unordered_set<MarketIndex> seen;
    for (const auto& assignment : models)
        if (!seen.insert(assignment.market_index).second)
            return Unexpected(RVError::invalid_value(
                fmt::format("Duplicate model assignment for index {}", assignment.market_index.to_string())));
    return {};
}

// The pointer refers to an element of models, so it dangles once that vector reallocates or the
// configuration is destroyed.
const ModelConfiguration* PricerConfiguration::model(const MarketIndex& market_index) const {
    for (const auto& assignment : models)
        if (assignment.market_index == market_index) return &assignment.model;
    return nullptr;
}

}  // namespace ravelind
