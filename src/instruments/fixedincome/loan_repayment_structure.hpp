#pragma once
// How a loan's principal is repaid: all of it at maturity (Bullet), in equal
// instalments of interest and principal (French), or in French instalments
// that leave a residual fraction for maturity (Balloon).

#include <array>
#include <cstdint>
#include <utility>
#include <variant>

#include "utils/record.hpp"

namespace ravelind {

struct BalloonRepayment {
    // Of the initial principal; its range is tested when the schedule is built.
    double residual_fraction = 0.0;
    friend bool operator==(const BalloonRepayment&, const BalloonRepayment&) = default;
};

class LoanRepaymentStructure {
public:
    enum class Kind : std::uint8_t { Bullet, French, Balloon };
    using Variant = std::variant<record::Unit, record::Unit, BalloonRepayment>;

    static LoanRepaymentStructure bullet() { return LoanRepaymentStructure(Variant(std::in_place_index<0>)); }
    static LoanRepaymentStructure french() { return LoanRepaymentStructure(Variant(std::in_place_index<1>)); }
    static LoanRepaymentStructure balloon(double residual_fraction) {
        return LoanRepaymentStructure(Variant(std::in_place_index<2>, BalloonRepayment{residual_fraction}));
    }

    explicit LoanRepaymentStructure(Variant data) : data_(std::move(data)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    const Variant& data() const { return data_; }

    friend bool operator==(const LoanRepaymentStructure&, const LoanRepaymentStructure&) = default;

private:
    Variant data_;
};

template <>
struct record::RecordTraits<BalloonRepayment> {
    static constexpr std::string_view name = "Balloon";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{field("residual_fraction", &BalloonRepayment::residual_fraction)};
};

// "Bullet", "French", {"Balloon": {"residual_fraction": 0.25}}; names exact.
template <>
struct record::TaggedTraits<LoanRepaymentStructure> {
    static constexpr std::string_view name = "LoanRepaymentStructure";
    // Python readers ignore what a one-key map gives Bullet or French.
    static constexpr TaggedOptions options{.lenient_unit_content = true};
    using Variant = LoanRepaymentStructure::Variant;
    static constexpr std::array<TaggedVariant, 3> variants{{
        {"Bullet", VariantShape::Unit},
        {"French", VariantShape::Unit},
        {"Balloon", VariantShape::Struct},
    }};
    static const Variant& variant(const LoanRepaymentStructure& r) { return r.data(); }
    static LoanRepaymentStructure make(Variant v) { return LoanRepaymentStructure(std::move(v)); }
};

}  // namespace ravelind
