#pragma once
// A loan borrower's conditional prepayment rate (CPR, annual): none, one
// constant CPR, a dated CPR curve, or a CPR driven by the refinancing
// incentive of the contractual coupon over a benchmark rate. A configuration
// is itself the prepayment model a loan holds; its rules are defined with the
// models (models/prepayment_model_configuration.cpp).

#include <array>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/prepayment_model.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// The CPR in force from `date` on.
struct CprPoint {
    Date date;
    double cpr = 0.0;
    friend bool operator==(const CprPoint&, const CprPoint&) = default;
};

struct RefinancingPrepayment {
    double base_cpr = 0.0;
    double incentive_multiplier = 0.0;
    double maximum_cpr = 0.0;
    friend bool operator==(const RefinancingPrepayment&, const RefinancingPrepayment&) = default;
};

class PrepaymentModelConfiguration final : public PrepaymentModel {
public:
    enum class Kind : std::uint8_t { None, Cpr, CprCurve, Refinancing };
    using Variant = std::variant<record::Unit, double, std::vector<CprPoint>, RefinancingPrepayment>;

    // No prepayment.
    PrepaymentModelConfiguration() = default;
    explicit PrepaymentModelConfiguration(Variant data) : data_(std::move(data)) {}

    static PrepaymentModelConfiguration cpr(double annual_rate) {
        return PrepaymentModelConfiguration(Variant(std::in_place_index<1>, annual_rate));
    }
    static PrepaymentModelConfiguration cpr_curve(std::vector<CprPoint> points) {
        return PrepaymentModelConfiguration(Variant(std::in_place_index<2>, std::move(points)));
    }
    static PrepaymentModelConfiguration refinancing(RefinancingPrepayment parameters) {
        return PrepaymentModelConfiguration(Variant(std::in_place_index<3>, parameters));
    }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    const Variant& data() const { return data_; }

    // CPRs finite and in [0, 1], curve dates strictly increasing, a maximum
    // CPR not below the base CPR and a multiplier not negative; InvalidValue
    // "Invalid CPR parameters or curve dates" otherwise.
    Result<void> validate_parameters() const;

    bool requires_refinancing_benchmark() const override { return kind() == Kind::Refinancing; }
    // 1 − (1 − CPR)^τ over the period's year fraction τ, the CPR the
    // variant's for the period; the stored parameters enter as new inputs.
    Result<Dual> conditional_prepayment_probability(const PrepaymentPeriod& period) const override;

    friend bool operator==(const PrepaymentModelConfiguration& a, const PrepaymentModelConfiguration& b) {
        return a.data_ == b.data_;
    }

private:
    Variant data_;
};

// A two-element sequence [date text, cpr], read and written positionally.
template <>
struct record::Codec<CprPoint> {
    static ReadResult<CprPoint> read(Source& s);
    static void write(Sink& sink, const CprPoint& point);
};

template <>
struct record::RecordTraits<RefinancingPrepayment> {
    static constexpr std::string_view name = "Refinancing";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("base_cpr", &RefinancingPrepayment::base_cpr),
        field("incentive_multiplier", &RefinancingPrepayment::incentive_multiplier),
        field("maximum_cpr", &RefinancingPrepayment::maximum_cpr),
    };
};

// "None", {"Cpr": 0.05}, {"CprCurve": [["2025-01-01", 0.02], ...]},
// {"Refinancing": {"base_cpr": ..., "incentive_multiplier": ..., "maximum_cpr": ...}}.
template <>
struct record::TaggedTraits<PrepaymentModelConfiguration> {
    static constexpr std::string_view name = "PrepaymentModelConfiguration";
    // Python readers ignore what a one-key map gives None.
    static constexpr TaggedOptions options{.lenient_unit_content = true};
    using Variant = PrepaymentModelConfiguration::Variant;
    static constexpr std::array<TaggedVariant, 4> variants{{
        {"None", VariantShape::Unit},
        {"Cpr", VariantShape::Newtype},
        {"CprCurve", VariantShape::Newtype},
        {"Refinancing", VariantShape::Struct},
    }};
    static const Variant& variant(const PrepaymentModelConfiguration& p) { return p.data(); }
    static PrepaymentModelConfiguration make(Variant v) { return PrepaymentModelConfiguration(std::move(v)); }
};

}  // namespace ravelind
