/*
 * Checks how a calibration configuration turns its basket of optional expiry and tenor filters
 * into a list of instrument identifiers. The helpers build a cube or surface element carrying an
 * identifier list, file it in a store under its index, and pair it with a configuration naming
 * that source. Resolution then looks the element up, parses and checks its identifiers, and
 * applies the filters. One test covers the failures and the order in which they are found, the
 * others the content and order of the successful result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/constructed_element_store.hpp"
#include "core/model_calibration_configuration.hpp"
#include "volatility/interpolated_volatility_cube.hpp"
#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {
namespace {

const Date today = Date::from_ymd(2025, 1, 2);
const MarketIndex sofr = MarketIndex::Kind::SOFR;
const MarketIndex euribor = MarketIndex::Kind::EURIBOR6m;

Period p(std::string_view text) { return Period::from_str(text).value(); }
std::vector<Period> periods(std::initializer_list<const char*> texts) {
    std::vector<Period> out;
    for (const char* t : texts) out.push_back(p(t));
    return out;
}

std::string swaption(const char* expiry, const char* tenor) {
    return fmt::format("Swaption_USD_SOFR_{}_{}_ATM_Normal", expiry, tenor);
}
// The index tenor comes before the option expiry here, whereas a swaption identifier starts with
// its expiry. The surface test depends on telling the two fields apart.
std::string caplet(const char* index_tenor, const char* expiry) {
    return fmt::format("CapletFloorlet_EUR_EURIBOR6m_{}_{}_Absolute_0.03_Straddle_Black", index_tenor, expiry);
}

// An element built with the given identifier list (or none); its nodes do not matter here.
VolatilityCubeElement cube(const MarketIndex& index, std::optional<std::vector<std::string>> ids) {
    InterpolatedVolatilityCube::Nodes nodes;
    nodes.emplace(std::tuple{p("1Y"), p("1Y"), F64Key(0.0)}, Dual(0.01));
    InterpolatedVolatilityCube object(nodes, today, index, VolatilityType::Normal, SmileType::Strike,
                                      ExtrapolationPolicy::Flat);
    // Without a list the setter is not called at all. An element that never received identifiers
    // is a distinct state with its own error.
    if (ids) object = std::move(object).with_calibration_instrument_ids(*ids);
    return VolatilityCubeElement(index, std::make_unique<InterpolatedVolatilityCube>(std::move(object)));
}

VolatilitySurfaceElement surface(const MarketIndex& index, std::optional<std::vector<std::string>> ids) {
    InterpolatedVolatilitySurface::Nodes nodes;
    nodes.emplace(std::tuple{p("1Y"), F64Key(0.0)}, Dual(0.2));
    InterpolatedVolatilitySurface object(nodes, today, index, VolatilityType::Black, SmileType::Strike,
                                         ExtrapolationPolicy::Flat);
    if (ids) object = std::move(object).with_calibration_instrument_ids(*ids);
    return VolatilitySurfaceElement(index, std::make_unique<InterpolatedVolatilitySurface>(std::move(object)));
}

// An unset filter places no restriction, while a filter set to an empty list matches nothing.
// Callers must therefore pass {} for "any expiry" and an explicit empty vector for "no expiry".
ModelCalibrationConfiguration on_cube(std::optional<std::vector<Period>> expiries = {},
                                      std::optional<std::vector<Period>> tenors = {},
                                      std::optional<Strike> strike = {}, const MarketIndex& index = sofr) {
    return {CalibrationSource::cube(index), CalibrationBasket{std::move(expiries), std::move(tenors), strike}};
}

// Expiries 1Y (tenors 2Y, 5Y), 2Y (2Y, 5Y), 5Y (10Y).
const std::vector<std::string> cube_ids{swaption("2Y", "2Y"), swaption("1Y", "2Y"), swaption("5Y", "10Y"),
                                        swaption("1Y", "5Y"), swaption("2Y", "5Y")};

// The element is filed under SOFR and also carries SOFR as its own index, so an identifier of
// another index in the list is the mismatch under test, not the lookup.
ConstructedElementStore store_with(std::optional<std::vector<std::string>> ids) {
    ConstructedElementStore store;
    put_element(store.volatility_cubes, sofr, cube(sofr, std::move(ids)));
    return store;
}

TEST(CalibrationBasket, TheTenChecksInTheirOrder) {
    const auto nf = [](const std::string& m) { return RVError::not_found(m); };
    const auto iv = [](const std::string& m) { return RVError::invalid_value(m); };
    const std::string no_ids =
        "Calibration source has no instrument identifiers. Construct it with a volatility builder or attach calibration "
        "instrument identifiers";
    // The surface has a complete identifier list under the same index, so a cube request can fail
    // here only because cubes and surfaces are looked up separately.
    ConstructedElementStore surface_only;
    put_element(surface_only.volatility_surfaces, sofr, surface(sofr, cube_ids));
    struct Case {
        const char* what;
        ConstructedElementStore store;
        ModelCalibrationConfiguration configuration;
        RVError error;
    };
    // Cases follow the order of the checks, and some carry two faults to pin that order. With an
    // ESTR swaption followed by an unparseable identifier, the index error wins, so each
    // identifier is parsed and checked before the next is read. The filter cases go from a value
    // the source lacks altogether, through a selection left empty, to a requested value that lost
    // its instruments to the other filter: expiries 1Y and 5Y with tenor 5Y keep the 1Y swaption,
    // but 5Y exists only with tenor 10Y.
    const Case cases[] = {
        {"no cube (a surface is no cube)", surface_only, on_cube(), nf("Volatility cube not found for index SOFR")},
        {"no surface", store_with(cube_ids), {CalibrationSource::surface(sofr), {}},
         nf("Volatility surface not found for index SOFR")},
        {"no cube in an empty store", ConstructedElementStore{}, on_cube(periods({"1Y"})),
         nf("Volatility cube not found for index SOFR")},
        {"no identifier list, empty basket", store_with(std::nullopt), on_cube(), iv(no_ids)},
        {"an identifier that does not parse", store_with({{swaption("1Y", "2Y"), "Swaption_USD"}}), on_cube(),
         iv("Identifier has fewer than 3 parts: Swaption_USD")},
        {"another index before a bad identifier",
         store_with({{"Swaption_EUR_ESTR_1Y_5Y_ATM_Normal", "Swaption_USD"}}), on_cube(),
         iv("Calibration instrument Swaption_EUR_ESTR_1Y_5Y_ATM_Normal belongs to Some(ESTR), expected SOFR")},
        {"no index", store_with({{"FxForward_EURUSD_1Y_AnchorForwardPoints"}}), on_cube(),
         iv("Calibration instrument FxForward_EURUSD_1Y_AnchorForwardPoints belongs to None, expected SOFR")},
        {"12M is not 1Y", store_with(cube_ids), on_cube(periods({"1Y", "12M"})),
         nf("Calibration basket requests expiry 12M, but the source volatility market contains no instrument at that "
            "expiry")},
        {"a tenor the source lacks", store_with(cube_ids), on_cube({}, periods({"5Y", "3Y"})),
         nf("Calibration basket requests tenor 3Y, but the source volatility market contains no instrument with that "
            "tenor")},
        {"expiry and tenor present, never together", store_with(cube_ids), on_cube(periods({"1Y"}), periods({"10Y"})),
         nf("Calibration basket has no instruments matching the requested expiry and tenor filters")},
        {"an empty expiry list", store_with(cube_ids), on_cube(std::vector<Period>{}),
         nf("Calibration basket has no instruments matching the requested expiry and tenor filters")},
        {"an expiry lost to the tenor filter", store_with(cube_ids), on_cube(periods({"1Y", "5Y"}), periods({"5Y"})),
         nf("Calibration expiry 5Y has no instrument matching the requested tenor filter")},
        {"a tenor lost to the expiry filter", store_with(cube_ids), on_cube(periods({"1Y"}), periods({"2Y", "10Y"})),
         nf("Calibration tenor 10Y has no instrument matching the requested expiry filter")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = c.configuration.resolve_instrument_ids(c.store);
        // A success has no error to read on the next line, so the test stops here; the trace above
        // names the case that got this far.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << r.error().to_string();
    }
}

TEST(CalibrationBasket, ResultFollowsTheElementsOrder) {
    struct Case {
        const char* what;
        ModelCalibrationConfiguration configuration;
        std::vector<std::string> ids;
    };
    // The requested order has no effect: 1Y, 2Y and 2Y, 1Y give the same list, in the order the
    // element holds it. With expiries 5Y, 2Y and tenors 10Y, 2Y an instrument must satisfy both
    // filters, which leaves 2Y into 2Y and 5Y into 10Y. A strike in the basket filters nothing.
    const Case cases[] = {
        {"unrestricted", on_cube(), cube_ids},
        {"expiries 1Y and 2Y", on_cube(periods({"1Y", "2Y"})),
         {swaption("2Y", "2Y"), swaption("1Y", "2Y"), swaption("1Y", "5Y"), swaption("2Y", "5Y")}},
        {"expiries 2Y and 1Y", on_cube(periods({"2Y", "1Y"})),
         {swaption("2Y", "2Y"), swaption("1Y", "2Y"), swaption("1Y", "5Y"), swaption("2Y", "5Y")}},
        {"tenor 5Y", on_cube({}, periods({"5Y"})), {swaption("1Y", "5Y"), swaption("2Y", "5Y")}},
        {"both, with a strike that changes nothing", on_cube(periods({"5Y", "2Y"}), periods({"10Y", "2Y"}),
                                                             Strike::absolute(0.05)),
         {swaption("2Y", "2Y"), swaption("5Y", "10Y")}},
        {"strike alone", on_cube({}, {}, Strike::atm()), cube_ids},
    };
    const ConstructedElementStore store = store_with(cube_ids);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.configuration.resolve_instrument_ids(store).value(), c.ids);
    }
    // Expiries compare as periods: a 12M instrument is not selected by 1Y.
    EXPECT_EQ(on_cube(periods({"1Y"})).resolve_instrument_ids(store_with({{swaption("12M", "5Y"), swaption("1Y", "2Y")}}))
                  .value(),
              std::vector<std::string>{swaption("1Y", "2Y")});
    // Repeats in the element's list are returned repeated, spelt as held.
    const std::vector<std::string> repeated{swaption("1Y", "2Y"), "swaption_usd_sofr_1y_2y_atm_normal",
                                            swaption("1Y", "2Y")};
    // The lower-case spelling parses to the same expiry and is selected, yet comes back unchanged.
    // Callers that need unique identifiers cannot rely on this step to remove duplicates.
    EXPECT_EQ(on_cube(periods({"1Y"})).resolve_instrument_ids(store_with(repeated)).value(), repeated);
}

TEST(CalibrationBasket, ASurfaceSelectsOnIndexTenors) {
    // Both index tenors occur with both expiries, so a filter on either field must return exactly
    // two of the four, and confusing the fields would return a different pair.
    const std::vector<std::string> ids{caplet("3M", "1Y"), caplet("6M", "1Y"), caplet("6M", "2Y"), caplet("3M", "2Y")};
    ConstructedElementStore store;
    put_element(store.volatility_surfaces, euribor, surface(euribor, ids));
    // For a surface the basket's tenor filter is compared with the caplet's index tenor; a
    // swaption cube compares it with the swap tenor instead.
    const ModelCalibrationConfiguration six_months{CalibrationSource::surface(euribor),
                                                   CalibrationBasket{{}, periods({"6M"}), {}}};
    EXPECT_EQ(six_months.resolve_instrument_ids(store).value(),
              (std::vector<std::string>{caplet("6M", "1Y"), caplet("6M", "2Y")}));
    // A caplet's expiry is its EXPIRY field, not its index tenor.
    const ModelCalibrationConfiguration one_year{CalibrationSource::surface(euribor),
                                                 CalibrationBasket{periods({"1Y"}), {}, {}}};
    EXPECT_EQ(one_year.resolve_instrument_ids(store).value(),
              (std::vector<std::string>{caplet("3M", "1Y"), caplet("6M", "1Y")}));
}

}  // namespace
}  // namespace ravelind
