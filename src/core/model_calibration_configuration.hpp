#pragma once
// Which constructed volatility market a model is calibrated to, and which of
// its instruments.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/strike.hpp"
#include "indices/market_index.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

struct ConstructedElementStore;

class CalibrationSource {
public:
    enum class Kind : std::uint8_t { Surface, Cube };

    // The content of either variant in the record form.
    struct Content {
        // Placeholder until read: the key is required.
        MarketIndex market_index = MarketIndex::Kind::SOFR;
    };

    static CalibrationSource surface(MarketIndex index) { return {Kind::Surface, std::move(index)}; }
    static CalibrationSource cube(MarketIndex index) { return {Kind::Cube, std::move(index)}; }

    Kind kind() const { return kind_; }
    const MarketIndex& market_index() const { return market_index_; }

    // "Surface { market_index: SOFR }".
    std::string debug() const;

    friend bool operator==(const CalibrationSource&, const CalibrationSource&) = default;

private:
    CalibrationSource(Kind kind, MarketIndex index) : kind_(kind), market_index_(std::move(index)) {}
    Kind kind_;
    MarketIndex market_index_;
};

// Absent coordinates do not restrict the basket.
struct CalibrationBasket {
    std::optional<std::vector<Period>> expiries;
    std::optional<std::vector<Period>> tenors;
    std::optional<Strike> strike;

    // "CalibrationBasket { expiries: Some([Period { length: 1, units: Years }]), tenors: None, strike: Some(Atm) }".
    std::string debug() const;

    friend bool operator==(const CalibrationBasket&, const CalibrationBasket&) = default;
};

struct ModelCalibrationConfiguration {
    // Placeholder until read: the key is required.
    CalibrationSource source = CalibrationSource::surface(MarketIndex::Kind::SOFR);
    CalibrationBasket calibration_basket;

    // The quote identifiers of the basket's instruments, in the order of the
    // source's identifiers, read from the surface or cube the source names in
    // the store (defined with the calibration, which reads the quotes).
    Result<std::vector<std::string>> resolve_instrument_ids(const ConstructedElementStore& elements) const;

    // "ModelCalibrationConfiguration { source: ..., calibration_basket: ... }".
    std::string debug() const;

    friend bool operator==(const ModelCalibrationConfiguration&, const ModelCalibrationConfiguration&) = default;
};

// A one-key map from "Surface" or "Cube" to {"market_index": ...}.
template <>
struct record::TaggedTraits<CalibrationSource> {
    static constexpr std::string_view name = "CalibrationSource";
    using Variant = std::variant<CalibrationSource::Content, CalibrationSource::Content>;
    static constexpr std::array<TaggedVariant, 2> variants{{
        {"Surface", VariantShape::Struct},
        {"Cube", VariantShape::Struct},
    }};
    static Variant variant(const CalibrationSource& source) {
        if (source.kind() == CalibrationSource::Kind::Surface)
            return Variant(std::in_place_index<0>, CalibrationSource::Content{source.market_index()});
        return Variant(std::in_place_index<1>, CalibrationSource::Content{source.market_index()});
    }
    static CalibrationSource make(Variant v) {
        const auto kind = static_cast<CalibrationSource::Kind>(v.index());
        MarketIndex index = std::visit([](auto& c) { return std::move(c.market_index); }, v);
        return kind == CalibrationSource::Kind::Surface ? CalibrationSource::surface(std::move(index))
                                                        : CalibrationSource::cube(std::move(index));
    }
};

template <>
struct record::RecordTraits<CalibrationSource::Content> {
    static constexpr std::string_view name = "CalibrationSource";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("market_index", &CalibrationSource::Content::market_index)};
};

template <>
struct record::RecordTraits<CalibrationBasket> {
    static constexpr std::string_view name = "CalibrationBasket";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{field("expiries", &CalibrationBasket::expiries),
                                              field("tenors", &CalibrationBasket::tenors),
                                              field("strike", &CalibrationBasket::strike)};
};

// "calibration_basket" may be left out (an unrestricted basket), not null.
template <>
struct record::RecordTraits<ModelCalibrationConfiguration> {
    static constexpr std::string_view name = "ModelCalibrationConfiguration";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("source", &ModelCalibrationConfiguration::source),
                   defaulted("calibration_basket", &ModelCalibrationConfiguration::calibration_basket)};
};

}  // namespace ravelind
