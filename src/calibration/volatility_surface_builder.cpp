/*
 * Builds interpolated volatility surfaces and cubes from quotes, with one template path for both,
 * where N is the number of axes. build_all goes through the configurations, build_one gathers the
 * nodes of one of them, and read_node checks a single quote and places it on the grid. GridKind
 * supplies the types and messages that differ. Nodes are collected in a sorted map before any Dual
 * is created, so the result does not depend on the order of the quotes in the configuration. The
 * first failure ends the whole build, with no partial map returned.
 */
#include "calibration/volatility_surface_builder.hpp"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "utils/debug_text.hpp"
#include "volatility/interpolated_volatility_cube.hpp"
#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {

namespace {

// What a surface (N = 2) and a cube (N = 3) build differ in: their types and messages.
template <std::size_t N>
struct GridKind;

// Object is the concrete interpolated type, Interface the base through which it is handed over,
// and Element the wrapper stored in the result map. Both specialisations must offer the same
// names, since the templates below use them without knowing N.
template <>
struct GridKind<2> {
    using Configuration = VolatilitySurfaceConfiguration;
    using Element = VolatilitySurfaceElement;
    using Object = InterpolatedVolatilitySurface;
    using Interface = ADVolatilitySurfaceElement;
    static constexpr std::string_view no_quotes = "Volatility surface for {} requires at least one quote";
    // The placeholders are filled in order with the quote identifier, the index found on the quote
    // and the index expected.
    static constexpr std::string_view other_index = "Quote {} belongs to {}, expected surface index {}";
    static constexpr std::string_view invalid_node =
        "Invalid volatility surface node {}: require positive periods, a finite key, and finite non-negative "
        "volatility";
    static constexpr std::string_view duplicate_node = "Duplicate volatility surface coordinates for quote {}";
    static constexpr std::string_view building = "building volatility surface {}";
    static constexpr std::string_view duplicate_configuration = "Duplicate volatility surface configuration for index {}";
};

template <>
struct GridKind<3> {
    using Configuration = VolatilityCubeConfiguration;
    using Element = VolatilityCubeElement;
    using Object = InterpolatedVolatilityCube;
    using Interface = ADVolatilityCubeElement;
    static constexpr std::string_view no_quotes = "Volatility cube for {} requires at least one quote";
    static constexpr std::string_view other_index = "Quote {} belongs to {}, expected cube index {}";
    static constexpr std::string_view invalid_node =
        "Invalid volatility cube node {}: require positive periods, a finite key, and finite non-negative volatility";
    static constexpr std::string_view duplicate_node = "Duplicate volatility cube coordinates for quote {}";
    static constexpr std::string_view building = "building volatility cube {}";
    static constexpr std::string_view duplicate_configuration = "Duplicate volatility cube configuration for index {}";
};

// The message arrives as an ordinary argument, so fmt cannot check it at compile time. A
// placeholder without a matching argument throws at run time, so change messages and calls
// together.
template <class... Args>
Unexpected invalid(std::string_view format, Args&&... args) {
    return invalid_value_failure(fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
}

// The smile key is the last coordinate; the ones before it are periods: the expiry, then the tenor
// for a cube.
template <std::size_t N>
struct QuotedNode {
    VolatilityCoordinates<N> coordinates;
    double volatility;
};

// One quote as a node, its tests in the order: found, level, index, expiry,
// tenor (cubes), strike, validity.
template <std::size_t N>
Result<QuotedNode<N>> read_node(const std::string& identifier, const MarketIndex& index, const QuoteSelector& quotes,
                                Level level) {
    using Kind = GridKind<N>;
    const std::optional<Quote> quote = quotes.select(identifier);
    if (!quote) return Unexpected(RVError::not_found(fmt::format("Quote not found: {}", identifier)));
    const double volatility =
        RV_TRY_CTX(fmt::format("reading {} volatility quote '{}'", debug_name(level), identifier),
                   quote->levels.value(level));
    const QuoteDetails& details = quote->details;
    if (details.market_index != index)
        return invalid(Kind::other_index, identifier, optional_debug(details.market_index), index);
    if (!details.option_expiry) return invalid("Quote {} missing option_expiry", identifier);
    // Surfaces skip this test at compile time, so a tenor on a surface quote is neither required
    // nor read.
    if constexpr (N == 3)
        if (!details.tenor) return invalid("Quote {} missing tenor", identifier);
    if (!details.strike) return invalid("Quote {} missing strike", identifier);

    QuotedNode<N> node{};
    if constexpr (N == 2)
        node.coordinates = {*details.option_expiry, smile_key(*details.strike)};
    else
        node.coordinates = {*details.option_expiry, *details.tenor, smile_key(*details.strike)};
    node.volatility = volatility;
    // The periods become plain numbers here, which lets one loop check them for either N.
    const std::array<double, N> position = grid_position<N>(node.coordinates);
    // −0 passes as a volatility: it is not below zero.
    bool valid = std::isfinite(volatility) && volatility >= 0.0 && std::isfinite(position[N - 1]);
    // The loop stops before the last axis, because only periods must be positive. The smile key
    // may be zero or negative as long as it is finite. A NaN period fails too, since the
    // comparison is then false.
    for (std::size_t axis = 0; axis + 1 < N; ++axis) valid = valid && position[axis] > 0.0;
    if (!valid) return invalid(Kind::invalid_node, identifier);
    return node;
}

// One configuration into its object; quotes may come in any order.
template <std::size_t N>
Result<typename GridKind<N>::Object> build_one(const typename GridKind<N>::Configuration& configuration,
                                               const QuoteSelector& quotes, Level level) {
    using Kind = GridKind<N>;
    const MarketIndex& index = configuration.market_index;
    // Rejected early, so the object below is constructed with at least one node.
    if (configuration.quotes.empty()) return invalid(Kind::no_quotes, index);
    // Nodes collide on their years, not their periods: 12M and 1Y are one expiry.
    std::set<std::array<double, N>> positions;
    // Coordinates to (label, volatility), in storage order.
    std::map<VolatilityCoordinates<N>, std::pair<std::string, double>> quoted;
    // read_node rejects NaN positions before they reach the set, whose ordering would not hold
    // with NaN in it.
    for (const std::string& identifier : configuration.quotes) {
        const QuotedNode<N> node = RV_TRY(read_node<N>(identifier, index, quotes, level));
        // Without this test the map could keep 12M and 1Y as two nodes at one position, and for
        // identical coordinates its emplace would silently drop the later quote.
        if (!positions.insert(grid_position<N>(node.coordinates)).second)
            return invalid(Kind::duplicate_node, identifier);
        // The label as the configuration spells it; the store lookup ignored case.
        quoted.emplace(node.coordinates, std::pair{identifier, node.volatility});
    }
    // Tape leaves, while it records, in storage order like the labels.
    VolatilityNodes<N> nodes;
    // Filled in the same loop as the nodes, so label k belongs to node k.
    std::vector<std::string> identifiers;
    identifiers.reserve(quoted.size());
    for (auto& [coordinates, label_and_volatility] : quoted) {
        // Only the label is moved out; the coordinates are the map's constant key and are still
        // needed for the node.
        identifiers.push_back(std::move(label_and_volatility.first));
        // The source map is walked in ascending order, so each node belongs at the end and the
        // hint spares a search.
        nodes.emplace_hint(nodes.end(), coordinates, Dual(label_and_volatility.second));
    }
    // The same identifiers serve as pillar labels and as calibration instrument ids, so both lists
    // follow the node order.
    return typename Kind::Object(std::move(nodes), quotes.reference_date(), index, configuration.volatility_type,
                                 configuration.smile_type, configuration.extrapolation_policy)
        .with_labels(identifiers)
        .with_calibration_instrument_ids(identifiers);
}

// Builds one element per configuration and keys it by market index.
template <std::size_t N>
Result<std::unordered_map<MarketIndex, typename GridKind<N>::Element>> build_all(
    const std::vector<typename GridKind<N>::Configuration>& configurations, const QuoteSelector& quotes,
    Level level) {
    using Kind = GridKind<N>;
    std::unordered_map<MarketIndex, typename Kind::Element> built;
    for (const auto& configuration : configurations) {
        const MarketIndex& index = configuration.market_index;
        // The context names the surface or cube, so an error about one quote also tells which
        // build it came from.
        auto object = RV_TRY_CTX(fmt::format(fmt::runtime(Kind::building), index),
                                 build_one<N>(configuration, quotes, level));
        auto element = typename Kind::Element(
            index, std::unique_ptr<typename Kind::Interface>(new typename Kind::Object(std::move(object))));
        // A repeated index is noticed only after its object has been built, so an error inside the
        // second configuration is reported ahead of the duplicate.
        if (!built.emplace(index, std::move(element)).second) return invalid(Kind::duplicate_configuration, index);
    }
    return built;
}

}  // namespace

Result<std::unordered_map<MarketIndex, VolatilitySurfaceElement>> VolatilitySurfaceBuilder::build(
    const std::vector<VolatilitySurfaceConfiguration>& configurations, const QuoteSelector& quotes, Level level) {
    // Two axes: expiry and smile key.
    return build_all<2>(configurations, quotes, level);
}

Result<std::unordered_map<MarketIndex, VolatilityCubeElement>> VolatilityCubeBuilder::build(
    const std::vector<VolatilityCubeConfiguration>& configurations, const QuoteSelector& quotes, Level level) {
    // Three axes: expiry, tenor and smile key.
    return build_all<3>(configurations, quotes, level);
}

}  // namespace ravelind
