/*
 * Holds a model choice as nested variants: a `ModelConfiguration` picks one of three models, and
 * each model carries a `ParameterSource` that is either given parameters or a calibration request.
 * The traits in the second half map these types to their record form, with tags matched to variant
 * alternatives by position. Reordering a variant therefore means reordering its tag table too.
 */
#pragma once
// Which stochastic model drives one market index, and where its volatility
// parameter comes from. Records only: the simulation builder and the pricers
// interpret them.

#include <optional>
#include <variant>

#include "core/model_calibration_configuration.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// The volatility of a Gaussian short-rate model (Hull-White, LGM).
struct GaussianRateModelParameters {
    // The initial zero passes `validate`, so a default-constructed value counts as valid: a model
    // without volatility.
    double sigma = 0.0;

    // InvalidValue unless sigma is finite and not negative.
    Result<void> validate() const;

    // Compares doubles exactly: 0.0 equals -0.0, while a NaN sigma makes a value unequal even to
    // itself.
    friend bool operator==(const GaussianRateModelParameters&, const GaussianRateModelParameters&) = default;
};

struct LognormalModelParameters {
    double volatility = 0.0;
    friend bool operator==(const LognormalModelParameters&, const LognormalModelParameters&) = default;
};

// Parameters given directly, or calibrated to a volatility market.
template <class P>
struct ParameterSource {
    // The order carries meaning: `is_fixed`, `fixed`, `calibrated` and the tag table all take
    // index 0 as given parameters and index 1 as calibration. Default construction picks index 0,
    // hence fixed parameters at their initial values.
    std::variant<P, ModelCalibrationConfiguration> source;

    bool is_fixed() const { return source.index() == 0; }
    // Null when the source is calibrated, so test the pointer before use. It points into this
    // object and does not outlive it or a switch to the other alternative.
    const P* fixed() const { return std::get_if<0>(&source); }
    const ModelCalibrationConfiguration* calibrated() const { return std::get_if<1>(&source); }

    friend bool operator==(const ParameterSource&, const ParameterSource&) = default;
};

struct HullWhiteConfiguration {
    double alpha = 0.0;
    ParameterSource<GaussianRateModelParameters> parameter_source;
    friend bool operator==(const HullWhiteConfiguration&, const HullWhiteConfiguration&) = default;
};

struct BrownianMotionConfiguration {
    ParameterSource<LognormalModelParameters> parameter_source;
    // Absent stays distinct from a given 0.0, and equality tells the two apart.
    std::optional<double> dividend_rate;
    friend bool operator==(const BrownianMotionConfiguration&, const BrownianMotionConfiguration&) = default;
};

struct LgmConfiguration {
    double lambda = 0.0;
    ParameterSource<GaussianRateModelParameters> parameter_source;
    friend bool operator==(const LgmConfiguration&, const LgmConfiguration&) = default;
};

// The model of one market index: every variant carries fields.
struct ModelConfiguration {
    // Default construction yields the first alternative, Hull-White, with alpha 0.0 and a fixed
    // sigma of 0.0.
    std::variant<HullWhiteConfiguration, BrownianMotionConfiguration, LgmConfiguration> model;
    friend bool operator==(const ModelConfiguration&, const ModelConfiguration&) = default;
};

template <>
struct record::RecordTraits<GaussianRateModelParameters> {
    static constexpr std::string_view name = "GaussianRateModelParameters";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("sigma", &GaussianRateModelParameters::sigma)};
};

template <>
struct record::RecordTraits<LognormalModelParameters> {
    static constexpr std::string_view name = "LognormalModelParameters";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("volatility", &LognormalModelParameters::volatility)};
};

// One partial specialization serves both the Gaussian and the lognormal parameters. The chosen tag
// holds the alternative's own record, as in {"Fixed": {"sigma": 0.01}}.
template <class P>
struct record::TaggedTraits<ParameterSource<P>> {
    static constexpr std::string_view name = "ParameterSource";
    using Variant = std::variant<P, ModelCalibrationConfiguration>;
    static constexpr std::array<TaggedVariant, 2> variants{{
        {"Fixed", VariantShape::Newtype},
        {"Calibrated", VariantShape::Newtype},
    }};
    // `Variant` is the very type of the stored member, so a reference suffices and nothing is
    // copied; it is valid only as long as `p` lives.
    static const Variant& variant(const ParameterSource<P>& p) { return p.source; }
    static ParameterSource<P> make(Variant v) { return {std::move(v)}; }
};

template <>
struct record::RecordTraits<HullWhiteConfiguration> {
    // The record name is the model's tag in `ModelConfiguration`, not the C++ type name.
    static constexpr std::string_view name = "HullWhite";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    // Both keys use `field` rather than `defaulted`, so the 0.0 that alpha starts with does not
    // stand in for a key left out.
    static constexpr auto fields = std::tuple{field("alpha", &HullWhiteConfiguration::alpha),
                                              field("parameter_source", &HullWhiteConfiguration::parameter_source)};
};

template <>
struct record::RecordTraits<BrownianMotionConfiguration> {
    static constexpr std::string_view name = "BrownianMotion";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("parameter_source", &BrownianMotionConfiguration::parameter_source),
                   field("dividend_rate", &BrownianMotionConfiguration::dividend_rate)};
};

template <>
struct record::RecordTraits<LgmConfiguration> {
    static constexpr std::string_view name = "Lgm";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("lambda", &LgmConfiguration::lambda),
                                              field("parameter_source", &LgmConfiguration::parameter_source)};
};

template <>
struct record::TaggedTraits<ModelConfiguration> {
    static constexpr std::string_view name = "ModelConfiguration";
    using Variant = decltype(ModelConfiguration::model);
    // Rows follow the alternatives of `model`: index 1 is BrownianMotion in both. The `decltype`
    // above tracks a change of the member by itself, but this table must be edited by hand.
    static constexpr std::array<TaggedVariant, 3> variants{{
        {"HullWhite", VariantShape::Struct},
        {"BrownianMotion", VariantShape::Struct},
        {"Lgm", VariantShape::Struct},
    }};
    static const Variant& variant(const ModelConfiguration& m) { return m.model; }
    static ModelConfiguration make(Variant v) { return {std::move(v)}; }
};

}  // namespace ravelind
