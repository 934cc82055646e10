#pragma once
// The observed market input a bond trade is valued against: a price, which
// the bond pricers turn into the spread that reproduces it, or a spread.

#include <array>
#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class BondPricingAnchor {
public:
    enum class Kind : std::uint8_t { CleanPrice, DirtyPrice, ZSpread, OAS };
    // The variant names of the record form, in the order of `Kind`.
    static constexpr std::array<std::string_view, 4> kind_names{"CleanPrice", "DirtyPrice", "ZSpread", "OAS"};

    // Prices per the bond's units; spreads as decimal rates.
    static constexpr BondPricingAnchor clean_price(double price) { return {Kind::CleanPrice, price}; }
    static constexpr BondPricingAnchor dirty_price(double price) { return {Kind::DirtyPrice, price}; }
    static constexpr BondPricingAnchor z_spread(double spread) { return {Kind::ZSpread, spread}; }
    static constexpr BondPricingAnchor oas(double spread) { return {Kind::OAS, spread}; }

    constexpr Kind kind() const { return kind_; }
    constexpr double value() const { return value_; }
    constexpr bool is_price() const { return kind_ == Kind::CleanPrice || kind_ == Kind::DirtyPrice; }

    // Every anchor must be finite; prices must also be positive.
    Result<void> validate() const;

    friend constexpr bool operator==(const BondPricingAnchor&, const BondPricingAnchor&) = default;

private:
    constexpr BondPricingAnchor(Kind kind, double value) : kind_(kind), value_(value) {}
    Kind kind_;
    double value_;
};

// A one-key map from the variant name to the number ({"CleanPrice": 99.5});
// reading does not validate.
template <>
struct record::Codec<BondPricingAnchor> {
    static ReadResult<BondPricingAnchor> read(Source& s);
    static void write(Sink& sink, const BondPricingAnchor& anchor);
};

}  // namespace ravelind
