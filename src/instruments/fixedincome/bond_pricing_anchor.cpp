/*
 * Validates bond pricing anchors and converts them to and from their record form. Reading takes
 * the variant name first, maps it to a kind by its position in the name table, then reads the
 * number and goes through the matching factory. Writing uses the same table in the other
 * direction, so its order must follow the enum.
 */
#include "instruments/fixedincome/bond_pricing_anchor.hpp"

#include <cmath>
#include <optional>

namespace ravelind {

namespace {

using Kind = BondPricingAnchor::Kind;

constexpr auto& kind_names = BondPricingAnchor::kind_names;

BondPricingAnchor make(Kind kind, double value) {
    switch (kind) {
        case Kind::CleanPrice: return BondPricingAnchor::clean_price(value);
        case Kind::DirtyPrice: return BondPricingAnchor::dirty_price(value);
        case Kind::ZSpread: return BondPricingAnchor::z_spread(value);
        // Leaves the switch for the return below, so that every path yields an anchor.
        case Kind::OAS: break;
    }
    return BondPricingAnchor::oas(value);
}

}  // namespace

Result<void> BondPricingAnchor::validate() const {
    if (!std::isfinite(value_)) return Unexpected(RVError::invalid_value("Bond pricing anchor must be finite"));
    // Only prices are held to this: a spread of -0.002 passes, a price of 0 does not.
    if (is_price() && !(value_ > 0.0))
        return Unexpected(RVError::invalid_value("Clean and dirty bond prices must be positive"));
    return {};
}

namespace record {

ReadResult<BondPricingAnchor> Codec<BondPricingAnchor>::read(Source& s) {
    auto tag = read_variant_name(s, "enum BondPricingAnchor");
    if (!tag) return std::unexpected(std::move(tag).error());
    // Once a payload has been entered it must be left on success and failure alike, so the later
    // exits go through here.
    auto finish = [&](ReadResult<BondPricingAnchor> result) {
        if (tag->payload) s.leave();
        return result;
    };
    std::optional<Kind> kind;
    // The index is the enum value: "ZSpread" matches at 2, which is Kind::ZSpread.
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == tag->name) kind = static_cast<Kind>(i);
    // The error is built before finish() runs, while the source is still inside the payload.
    if (!kind) return finish(std::unexpected(unknown_variant(s, tag->name, kind_names)));
    // Every variant carries its number: a bare name is not an anchor.
    if (!tag->payload) return std::unexpected(s.error("invalid type: unit variant, expected newtype variant"));
    auto value = Codec<double>::read(s);
    if (!value) return finish(std::unexpected(std::move(value).error()));
    return finish(make(*kind, *value));
}

void Codec<BondPricingAnchor>::write(Sink& sink, const BondPricingAnchor& anchor) {
    sink.begin_map();
    sink.key(kind_names[static_cast<std::size_t>(anchor.kind())]);
    sink.number(anchor.value());
    sink.end_map();
}

}  // namespace record

}  // namespace ravelind
