#pragma once
// What an XVA run simulates (rate and FX models, paths, seed, exposure grid)
// and the collateral, credit and funding terms of one client. Read from
// records only; nothing writes them back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/model_configuration.hpp"
#include "currencies/currency.hpp"
#include "curves/zero_rate_term_structure.hpp"
#include "indices/market_index.hpp"
#include "time/frequency.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// One LGM rate factor per simulated curve. `driver` makes the curve follow
// another model's factor; the set-up enforces how the fields combine.
struct LgmModelConfig {
    // Placeholder until read: the key is required.
    MarketIndex market_index = MarketIndex::Kind::SOFR;
    std::optional<double> lambda;
    std::optional<ParameterSource<GaussianRateModelParameters>> parameter_source;
    std::optional<MarketIndex> driver;

    friend bool operator==(const LgmModelConfig&, const LgmModelConfig&) = default;
};

// The exchange rate of `foreign_currency` against the base currency.
struct FxModelConfig {
    Currency foreign_currency = Currency::USD;
    double fx_vol = 0.0;
    double rho = 0.0;

    friend bool operator==(const FxModelConfig&, const FxModelConfig&) = default;
};

struct XvaEngineConfig {
    std::vector<LgmModelConfig> model_configs;
    std::vector<FxModelConfig> fx_configs;
    std::size_t n_paths = 0;
    std::uint64_t seed = 0;
    Frequency frequency = Frequency::Quarterly;

    friend bool operator==(const XvaEngineConfig&, const XvaEngineConfig&) = default;
};

// One client's collateral agreement with its credit and funding parameters.
struct CsaTerms {
    MarketIndex collateral_index = MarketIndex::Kind::SOFR;
    Currency collateral_currency = Currency::USD;
    bool variation_margin = false;
    double counterparty_threshold = 0.0;
    double own_threshold = 0.0;
    double minimum_transfer_amount = 0.0;
    double credit_spread = 0.0;
    double recovery = 0.0;
    double funding_spread = 0.0;
    std::optional<ZeroRateTermStructure<double>> funding_spread_curve{};
    std::optional<MarketIndex> funding_index{};
    std::optional<MarketIndex> credit_index{};

    // The three amounts, in this order, finite and not below zero (-0 passes):
    // InvalidValue "CSA {} must be finite and non-negative".
    Result<void> validate_amounts() const;
    // The amounts, then a finite credit spread, a finite recovery in [0, 1)
    // (the hazard rate s / (1 - R) needs it) and a finite funding spread.
    Result<void> validate() const;
};

template <>
struct record::RecordTraits<LgmModelConfig> {
    using C = LgmModelConfig;
    static constexpr std::string_view name = "LgmModelConfig";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        field("market_index", &C::market_index),
        field("lambda", &C::lambda),
        field("parameter_source", &C::parameter_source),
        field("driver", &C::driver),
    };
};

template <>
struct record::RecordTraits<FxModelConfig> {
    using C = FxModelConfig;
    static constexpr std::string_view name = "FxModelConfig";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        field("foreign_currency", &C::foreign_currency),
        field("fx_vol", &C::fx_vol),
        defaulted("rho", &C::rho),
    };
};

template <>
struct record::RecordTraits<XvaEngineConfig> {
    using C = XvaEngineConfig;
    static constexpr std::string_view name = "XvaEngineConfig";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        field("model_configs", &C::model_configs),
        defaulted("fx_configs", &C::fx_configs),
        field("n_paths", &C::n_paths),
        field("seed", &C::seed),
        field("frequency", &C::frequency),
    };
};

// Keys that are not its own are skipped.
template <>
struct record::RecordTraits<CsaTerms> {
    using C = CsaTerms;
    static constexpr std::string_view name = "CsaTerms";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("collateral_index", &C::collateral_index),
        field("collateral_currency", &C::collateral_currency),
        defaulted("variation_margin", &C::variation_margin),
        defaulted("counterparty_threshold", &C::counterparty_threshold),
        defaulted("own_threshold", &C::own_threshold),
        defaulted("minimum_transfer_amount", &C::minimum_transfer_amount),
        field("credit_spread", &C::credit_spread),
        field("recovery", &C::recovery),
        defaulted("funding_spread", &C::funding_spread),
        field("funding_spread_curve", &C::funding_spread_curve),
        field("funding_index", &C::funding_index),
        field("credit_index", &C::credit_index),
    };
};

}  // namespace ravelind
