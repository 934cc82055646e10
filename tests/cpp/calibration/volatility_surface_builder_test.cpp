/*
 * Checks how lists of quote identifiers become volatility surfaces and cubes, one per market
 * index, through the static build calls of the two builders. The tests fill a QuoteStore, name
 * stored quotes in a configuration and compare the result, or the whole error with its context,
 * against expected values. Small helpers spell identifiers, configurations and errors so that a
 * case states just what differs. The failure tests share one store across a table of cases, while
 * the success tests examine node order, labels and looked-up volatilities. The last test builds
 * twice from one store to compare nodes made with and without tape recording.
 */
#include "calibration/volatility_surface_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/tape_recording.hpp"
#include "volatility/interpolated_volatility_cube.hpp"
#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {
namespace {

const Date today = Date::from_ymd(2025, 1, 2);
// Error texts spell an index in two ways: the expected one as EQ:XYZ, the quote's own as an
// optional such as Some(Equity("ABC")) or None. A change to either form breaks the expected
// strings below.
const MarketIndex xyz = MarketIndex::equity("XYZ");
const MarketIndex sofr = MarketIndex::Kind::SOFR;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The identifier must parse, because value() is taken without a check. Just the mid is ever
// filled, so asking for the bid fails for any quote made here, and passing nullopt gives a quote
// that has no level at all.
Quote quote(const std::string& id, std::optional<double> mid) {
    return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// A quote whose details the grammar would not produce.
Quote manual(const std::string& id, const std::function<void(QuoteDetails&)>& edit, double mid = 0.2) {
    // Optional details that edit does not set stay empty, which is how the missing expiry, tenor
    // and strike cases arise. The identifier is free text here and is not parsed, so the details
    // need not agree with it.
    QuoteDetails details;
    details.identifier = id;
    details.instrument = QuoteInstrument::EquityCall;
    edit(details);
    return Quote{details, QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// The strike text carries its own separator: "ATM_" gives EquityCall_USD_XYZ_2Y_ATM_ with a
// trailing underscore, and "Absolute_100" gives EquityCall_USD_XYZ_1Y_Absolute_100.
std::string call(const std::string& expiry, const std::string& strike) {
    return "EquityCall_USD_XYZ_" + expiry + "_" + strike;
}
// Unlike the equity form, ATM takes no trailing underscore here, since a further field follows:
// Swaption_USD_SOFR_1Y_10Y_ATM_Normal.
std::string swaption(const std::string& expiry, const std::string& tenor, const std::string& strike = "ATM") {
    return "Swaption_USD_SOFR_" + expiry + "_" + tenor + "_" + strike + "_Normal";
}

// Settings other than the index and the quote list keep their defaults; a test that cares about
// them assigns them afterwards.
VolatilitySurfaceConfiguration surface_configuration(std::vector<std::string> quotes,
                                                     const MarketIndex& index = xyz) {
    VolatilitySurfaceConfiguration c;
    c.market_index = index;
    c.quotes = std::move(quotes);
    return c;
}

VolatilityCubeConfiguration cube_configuration(std::vector<std::string> quotes, const MarketIndex& index = sofr) {
    VolatilityCubeConfiguration c;
    c.market_index = index;
    c.quotes = std::move(quotes);
    return c;
}

// Errors met while one surface is being built carry this outer context. The index is written into
// the text, so the wrapper fits configurations for xyz alone; building_cube is tied to SOFR in the
// same way.
RVError building_surface(RVError inner) { return std::move(inner).context("building volatility surface EQ:XYZ"); }
RVError building_cube(RVError inner) { return std::move(inner).context("building volatility cube SOFR"); }
RVError invalid(const std::string& message) { return RVError::invalid_value(message); }

// One message covers a bad period, a bad key and a bad volatility, so the text cannot tell which
// check fired. Each quote used with it should therefore break a single rule, as 0D with a
// volatility of 0.2 does.
std::string invalid_surface_node(const std::string& id) {
    return "Invalid volatility surface node " + id +
           ": require positive periods, a finite key, and finite non-negative volatility";
}

TEST(SurfaceBuilder, EveryFailureWithItsKindTextAndContext) {
    // This is the sound quote of the table. It stands first in several lists so that the failure
    // must come from the entry after it, or from the level asked for.
    const std::string k100 = call("1Y", "Absolute_100");
    QuoteStore store(today);
    store.add_quote(quote(k100, 0.2));
    store.add_quote(quote(call("1Y", "Absolute_90"), 0.22));
    // 12M and 1Y are different identifiers for the same point in time, so each is fine alone and
    // they clash when listed together.
    store.add_quote(quote(call("12M", "Absolute_100"), 0.21));
    store.add_quote(quote(call("2Y", "ATM_"), 0.2));
    // An absolute strike of 0 has the same numeric key as ATM, so the two collide at 2Y. The 3Y
    // pair repeats this with -0, which compares equal to 0 although its sign bit differs.
    store.add_quote(quote(call("2Y", "Absolute_0"), 0.2));
    store.add_quote(quote(call("3Y", "ATM_"), 0.2));
    store.add_quote(quote(call("3Y", "Absolute_-0"), 0.2));
    store.add_quote(quote("EquityCall_USD_ABC_1Y_Absolute_100", 0.2));
    // This identifier parses without yielding a market index, which gives the None form of the
    // index mismatch message.
    store.add_quote(quote("FxForward_EURUSD_1Y_AnchorForwardPoints", 0.001));
    store.add_quote(quote(call("0D", "Absolute_100"), 0.2));
    store.add_quote(quote(call("-1M", "Absolute_100"), 0.2));
    // NaN needs its own quote because it compares false with everything: a plain test for
    // volatility below zero would let it through, while -0.01 at 5Y would still be caught.
    store.add_quote(quote(call("4Y", "Absolute_100"), nan));
    store.add_quote(quote(call("5Y", "Absolute_100"), -0.01));
    store.add_quote(quote(call("6Y", "Absolute_100"), std::nullopt));
    store.add_quote(manual("NoExpiry", [](QuoteDetails& d) {
        d.market_index = xyz;
        d.strike = Strike::absolute(1.0);
    }));
    store.add_quote(manual("NoStrike", [](QuoteDetails& d) {
        d.market_index = xyz;
        d.option_expiry = Period(1, TimeUnit::Years);
    }));
    // Expiry and volatility are valid here, leaving the infinite strike key as the sole reason for
    // rejection.
    store.add_quote(manual("InfiniteKey", [](QuoteDetails& d) {
        d.market_index = xyz;
        d.option_expiry = Period(1, TimeUnit::Years);
        d.strike = Strike::relative(std::numeric_limits<double>::infinity());
    }));
    // Other index and no expiry: the index is tested first; no level and another index: the level first.
    store.add_quote(manual("OtherAndNoExpiry", [](QuoteDetails& d) { d.market_index = MarketIndex::Kind::ESTR; }));
    store.add_quote(manual("NoBidOtherIndex", [](QuoteDetails& d) { d.market_index = MarketIndex::Kind::ESTR; }));

    // The level is part of the case because two of them ask for the bid, which no stored quote
    // has.
    struct Case {
        const char* what;
        std::vector<VolatilitySurfaceConfiguration> configurations;
        Level level;
        RVError error;
    };
    // The cases also fix the order of checks: level, then index, then expiry. Where two quotes
    // share coordinates, the error names the later one listed, so {1Y, 12M} blames 12M. A repeated
    // index is reported without the building context, because it concerns the set of
    // configurations and not the building of one surface; both configurations in that case would
    // be valid alone.
    const Case cases[] = {
        {"no quotes", {surface_configuration({})}, Level::Mid,
         building_surface(invalid("Volatility surface for EQ:XYZ requires at least one quote"))},
        {"unknown quote", {surface_configuration({k100, "EquityCall_USD_XYZ_9Y_ATM_"})}, Level::Mid,
         building_surface(RVError::not_found("Quote not found: EquityCall_USD_XYZ_9Y_ATM_"))},
        {"missing level", {surface_configuration({k100})}, Level::Bid,
         building_surface(RVError::not_found("No bid quote available")
                              .context("reading Bid volatility quote '" + k100 + "'"))},
        {"missing mid", {surface_configuration({call("6Y", "Absolute_100")})}, Level::Mid,
         building_surface(RVError::not_found("No mid quote available")
                              .context("reading Mid volatility quote '" + call("6Y", "Absolute_100") + "'"))},
        {"level before index", {surface_configuration({"NoBidOtherIndex"})}, Level::Bid,
         building_surface(RVError::not_found("No bid quote available")
                              .context("reading Bid volatility quote 'NoBidOtherIndex'"))},
        {"other index", {surface_configuration({"EquityCall_USD_ABC_1Y_Absolute_100"})}, Level::Mid,
         building_surface(invalid("Quote EquityCall_USD_ABC_1Y_Absolute_100 belongs to Some(Equity(\"ABC\")), "
                                  "expected surface index EQ:XYZ"))},
        {"no index", {surface_configuration({"FxForward_EURUSD_1Y_AnchorForwardPoints"})}, Level::Mid,
         building_surface(invalid(
             "Quote FxForward_EURUSD_1Y_AnchorForwardPoints belongs to None, expected surface index EQ:XYZ"))},
        {"index before expiry", {surface_configuration({"OtherAndNoExpiry"})}, Level::Mid,
         building_surface(invalid("Quote OtherAndNoExpiry belongs to Some(ESTR), expected surface index EQ:XYZ"))},
        {"no expiry", {surface_configuration({"NoExpiry"})}, Level::Mid,
         building_surface(invalid("Quote NoExpiry missing option_expiry"))},
        {"no strike", {surface_configuration({"NoStrike"})}, Level::Mid,
         building_surface(invalid("Quote NoStrike missing strike"))},
        {"zero expiry", {surface_configuration({call("0D", "Absolute_100")})}, Level::Mid,
         building_surface(invalid(invalid_surface_node(call("0D", "Absolute_100"))))},
        {"negative expiry", {surface_configuration({call("-1M", "Absolute_100")})}, Level::Mid,
         building_surface(invalid(invalid_surface_node(call("-1M", "Absolute_100"))))},
        {"NaN volatility", {surface_configuration({call("4Y", "Absolute_100")})}, Level::Mid,
         building_surface(invalid(invalid_surface_node(call("4Y", "Absolute_100"))))},
        {"negative volatility", {surface_configuration({call("5Y", "Absolute_100")})}, Level::Mid,
         building_surface(invalid(invalid_surface_node(call("5Y", "Absolute_100"))))},
        {"infinite key", {surface_configuration({"InfiniteKey"})}, Level::Mid,
         building_surface(invalid(invalid_surface_node("InfiniteKey")))},
        {"12M and 1Y", {surface_configuration({k100, call("12M", "Absolute_100")})}, Level::Mid,
         building_surface(invalid("Duplicate volatility surface coordinates for quote " + call("12M", "Absolute_100")))},
        {"Atm and zero", {surface_configuration({call("2Y", "ATM_"), call("2Y", "Absolute_0")})}, Level::Mid,
         building_surface(invalid("Duplicate volatility surface coordinates for quote " + call("2Y", "Absolute_0")))},
        {"Atm and minus zero", {surface_configuration({call("3Y", "ATM_"), call("3Y", "Absolute_-0")})}, Level::Mid,
         building_surface(invalid("Duplicate volatility surface coordinates for quote " + call("3Y", "Absolute_-0")))},
        {"the same quote twice", {surface_configuration({k100, k100})}, Level::Mid,
         building_surface(invalid("Duplicate volatility surface coordinates for quote " + k100))},
        {"two configurations for one index",
         {surface_configuration({k100}), surface_configuration({call("1Y", "Absolute_90")})}, Level::Mid,
         invalid("Duplicate volatility surface configuration for index EQ:XYZ")},
    };
    // An unexpected success ends the whole test at the ASSERT, since there is no error to read, so
    // later cases do not run. A wrong error is recorded and the loop goes on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto built = VolatilitySurfaceBuilder::build(c.configurations, store, c.level);
        ASSERT_FALSE(built);
        // The comparison takes in the whole error value, so the same words under a different kind
        // or without the context do not pass. The streamed text shows what was really returned.
        EXPECT_EQ(built.error(), c.error) << built.error().to_string();
    }
}

TEST(SurfaceBuilder, NodesAndLabelsInStorageOrderSpeltAsConfigured) {
    QuoteStore store(today);
    // The expiries are neither in time order nor in storage order, so a builder that kept
    // insertion order would fail the label check.
    for (const char* expiry : {"6M", "1Y", "2M", "7D", "1W"}) store.add_quote(quote(call(expiry, "Absolute_100"), 0.2));
    store.add_quote(quote(call("1Y", "Absolute_90"), 0.0));
    store.add_quote(quote(call("2M", "ATM_"), -0.0));
    // Listed in another letter case than stored: found, and labelled as listed.
    const std::string lower = "equitycall_usd_xyz_6m_absolute_100";
    // The list order differs from both the store's and the expected one. At 1Y it puts 100 before
    // 90, and at 2M it puts 100 before ATM, so the keys have to be sorted within an expiry too.
    auto configuration = surface_configuration(
        {lower, call("1Y", "Absolute_100"), call("2M", "Absolute_100"), call("1Y", "Absolute_90"), call("2M", "ATM_"),
         call("7D", "Absolute_100"), call("1W", "Absolute_100")});
    // These three settings are assigned here so that the checks at the end can show they are
    // carried from the configuration into the surface.
    configuration.volatility_type = VolatilityType::Normal;
    configuration.smile_type = SmileType::LogMoneyness;
    configuration.extrapolation_policy = ExtrapolationPolicy::Flat;
    const auto built = VolatilitySurfaceBuilder::build({configuration}, store, Level::Mid);
    ASSERT_TRUE(built) << built.error().to_string();
    ASSERT_EQ(built->size(), 1u);
    const VolatilitySurfaceElement& element = built->at(xyz);
    EXPECT_EQ(element.market_index(), xyz);
    // The element hands out a general surface, and the cast reaches the members of the
    // interpolated one. Casting to a reference throws if the builder produced another type, which
    // fails the test.
    const auto& surface = dynamic_cast<const InterpolatedVolatilitySurface&>(element.surface().get());
    // Signed length first: 1W, 1Y, 2M, 6M, 7D. 7D and 1W are different
    // years; zero volatilities (of either sign) are accepted.
    const std::vector<std::string> expected{call("1W", "Absolute_100"), call("1Y", "Absolute_90"),
                                            call("1Y", "Absolute_100"), call("2M", "ATM_"),
                                            call("2M", "Absolute_100"), lower,
                                            call("7D", "Absolute_100")};
    EXPECT_EQ(surface.pillar_labels(), expected);
    EXPECT_EQ(surface.calibration_instrument_ids(), expected);
    ASSERT_EQ(surface.pillars().size(), expected.size());
    // Index 1 is the 1Y node with key 90, stored with a volatility of 0.0. Reading it ties the
    // sorted values to the sorted labels, since 1W and 1Y at 100 on either side hold 0.2.
    EXPECT_EQ(surface.pillars()[1].second.get().value(), 0.0);
    EXPECT_EQ(surface.reference_date(), today);
    EXPECT_EQ(surface.volatility_type(), VolatilityType::Normal);
    EXPECT_EQ(surface.smile_type(), SmileType::LogMoneyness);
    EXPECT_EQ(surface.extrapolation_policy(), ExtrapolationPolicy::Flat);
    EXPECT_EQ(surface.market_index(), xyz);
    // The request falls exactly on the node listed in lower case, so the stored 0.2 is expected
    // back with no tolerance.
    EXPECT_EQ(surface.volatility_from_period(Period(6, TimeUnit::Months), 100.0)->value(), 0.2);
}

// Periods sort by their count before their unit, so 1Y, 2M, 6M is expected. Sorting by time would
// give 2M, 6M, 1Y, and keeping the listed order would give 6M, 1Y, 2M.
TEST(SurfaceBuilder, ThreeQuotesComeOutOneYearTwoMonthsSixMonths) {
    QuoteStore store(today);
    for (const char* expiry : {"6M", "1Y", "2M"}) store.add_quote(quote(call(expiry, "Absolute_100"), 0.2));
    const auto built = VolatilitySurfaceBuilder::build(
        {surface_configuration({call("6M", "Absolute_100"), call("1Y", "Absolute_100"), call("2M", "Absolute_100")})},
        store, Level::Mid);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->at(xyz).surface()->calibration_instrument_ids(),
              (std::vector<std::string>{call("1Y", "Absolute_100"), call("2M", "Absolute_100"),
                                        call("6M", "Absolute_100")}));
}

TEST(CubeBuilder, EveryFailureWithItsKindTextAndContext) {
    QuoteStore store(today);
    const std::string s = swaption("1Y", "10Y");
    store.add_quote(quote(s, 0.01));
    // This quote and the next each restate one coordinate of the 1Y by 10Y node, 12M for the
    // expiry and 120M for the tenor, so that a clash on either axis is covered.
    store.add_quote(quote(swaption("12M", "10Y"), 0.01));
    store.add_quote(quote(swaption("1Y", "120M"), 0.01));
    store.add_quote(quote(swaption("1Y", "0Y"), 0.01));
    store.add_quote(quote(swaption("0Y", "5Y"), 0.01));
    store.add_quote(quote("Swaption_EUR_ESTR_1Y_5Y_ATM_Normal", 0.01));
    // The index is SOFR and an expiry is present, so this passes the earlier checks. Its 3M does
    // not count as a tenor for the cube, and the quote is refused for lacking one.
    store.add_quote(quote("CapletFloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Black", 0.2));
    store.add_quote(manual("NoTenorNoStrike", [](QuoteDetails& d) {
        d.market_index = sofr;
        d.option_expiry = Period(1, TimeUnit::Years);
    }));
    store.add_quote(manual("NoStrike", [](QuoteDetails& d) {
        d.market_index = sofr;
        d.option_expiry = Period(1, TimeUnit::Years);
        d.tenor = Period(5, TimeUnit::Years);
    }));
    // Expiry, tenor and strike are all empty, so the message about the expiry shows that it is
    // looked at before the other two.
    store.add_quote(manual("NoExpiry", [](QuoteDetails& d) { d.market_index = sofr; }));
    const auto node = [](const std::string& id) {
        return "Invalid volatility cube node " + id +
               ": require positive periods, a finite key, and finite non-negative volatility";
    };
    // No level is held here, because the cube cases all read the mid.
    struct Case {
        const char* what;
        std::vector<VolatilityCubeConfiguration> configurations;
        RVError error;
    };
    // NoTenorNoStrike fixes the tenor check ahead of the strike check, which the surface has no
    // counterpart for. As with surfaces, a clash names the later quote, and a second configuration
    // for SOFR is refused without the building context even though its own quote is valid.
    const Case cases[] = {
        {"no quotes", {cube_configuration({})},
         building_cube(invalid("Volatility cube for SOFR requires at least one quote"))},
        {"unknown quote", {cube_configuration({"Swaption_USD_SOFR_2Y_5Y_ATM_Normal"})},
         building_cube(RVError::not_found("Quote not found: Swaption_USD_SOFR_2Y_5Y_ATM_Normal"))},
        {"other index", {cube_configuration({"Swaption_EUR_ESTR_1Y_5Y_ATM_Normal"})},
         building_cube(invalid("Quote Swaption_EUR_ESTR_1Y_5Y_ATM_Normal belongs to Some(ESTR), expected cube index SOFR"))},
        {"no expiry", {cube_configuration({"NoExpiry"})}, building_cube(invalid("Quote NoExpiry missing option_expiry"))},
        {"caplet without tenor", {cube_configuration({"CapletFloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Black"})},
         building_cube(invalid("Quote CapletFloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Black missing tenor"))},
        {"tenor before strike", {cube_configuration({"NoTenorNoStrike"})},
         building_cube(invalid("Quote NoTenorNoStrike missing tenor"))},
        {"no strike", {cube_configuration({"NoStrike"})}, building_cube(invalid("Quote NoStrike missing strike"))},
        {"zero tenor", {cube_configuration({swaption("1Y", "0Y")})}, building_cube(invalid(node(swaption("1Y", "0Y"))))},
        {"zero expiry", {cube_configuration({swaption("0Y", "5Y")})}, building_cube(invalid(node(swaption("0Y", "5Y"))))},
        {"1Y x 10Y and 12M x 10Y", {cube_configuration({s, swaption("12M", "10Y")})},
         building_cube(invalid("Duplicate volatility cube coordinates for quote " + swaption("12M", "10Y")))},
        {"10Y and 120M", {cube_configuration({s, swaption("1Y", "120M")})},
         building_cube(invalid("Duplicate volatility cube coordinates for quote " + swaption("1Y", "120M")))},
        {"two configurations for one index", {cube_configuration({s}), cube_configuration({swaption("12M", "10Y")})},
         invalid("Duplicate volatility cube configuration for index SOFR")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto built = VolatilityCubeBuilder::build(c.configurations, store, Level::Mid);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.error) << built.error().to_string();
    }
}

// Nodes are ordered by expiry, then tenor, then strike key, with both periods compared by count
// first. The tenors at 1Y thus come out as 2Y, 6M, 10Y, 18M, and the 1Y expiry precedes 6M.
TEST(CubeBuilder, LabelsByExpiryThenTenorThenKey) {
    QuoteStore store(today);
    std::vector<std::string> listed;
    for (const char* tenor : {"10Y", "18M", "2Y", "6M"}) listed.push_back(swaption("1Y", tenor));
    listed.push_back(swaption("6M", "2Y", "Absolute_0.03"));
    listed.push_back(swaption("6M", "2Y", "Absolute_0.01"));
    // This shares 1Y by 2Y with an ATM quote and is listed after it, yet its key of -0.01 must
    // place it first.
    listed.push_back(swaption("1Y", "2Y", "Relative_-0.01"));
    for (const auto& id : listed) store.add_quote(quote(id, 0.01));
    const auto built = VolatilityCubeBuilder::build({cube_configuration(listed)}, store, Level::Mid);
    ASSERT_TRUE(built) << built.error().to_string();
    const auto cube = built->at(sofr).cube();
    EXPECT_EQ(cube->pillar_labels(),
              (std::vector<std::string>{swaption("1Y", "2Y", "Relative_-0.01"), swaption("1Y", "2Y"),
                                        swaption("1Y", "6M"), swaption("1Y", "10Y"), swaption("1Y", "18M"),
                                        swaption("6M", "2Y", "Absolute_0.01"), swaption("6M", "2Y", "Absolute_0.03")}));
    EXPECT_EQ(cube->calibration_instrument_ids(), cube->pillar_labels());
    // The request names the 1Y by 18M node itself, and every quote in this cube is 0.01, so an
    // exact match is expected.
    EXPECT_EQ(cube->volatility_from_period(Period(1, TimeUnit::Years), Period(18, TimeUnit::Months), 0.0)->value(),
              0.01);
}

class BuildingOnTheTape : public tape_testing::RecordingTest {};

// The fixture has recording switched on when the body starts, which the first build relies on. The
// second build repeats the same inputs after recording stops, so any difference in the nodes comes
// from the recording state.
TEST_F(BuildingOnTheTape, EachNodeIsAFreshLeafInStorageOrderOnlyWhileRecording) {
    QuoteStore store(today);
    const std::vector<std::string> listed{call("6M", "Absolute_100"), call("1Y", "Absolute_100"),
                                          call("2M", "Absolute_100")};
    for (const auto& id : listed) store.add_quote(quote(id, 0.2));
    // The length is taken after the store is filled, so that the difference counts what the build
    // itself adds.
    const std::size_t before = tape_testing::tape_len();
    const auto recorded = VolatilitySurfaceBuilder::build({surface_configuration(listed)}, store, Level::Mid).value();
    // Three quotes must add exactly three entries. Any recorded arithmetic during checking or
    // sorting would raise the count.
    EXPECT_EQ(tape_testing::tape_len(), before + 3);
    // Pillars are walked in storage order, 1Y, 2M, 6M, and the tape index must rise at each step.
    // Had the leaves been made in the listed order 6M, 1Y, 2M, the last step would go back to the
    // smallest index and fail.
    const TapeNode* previous = nullptr;
    for (const auto& [label, number] : recorded.at(xyz).surface()->pillars()) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(number.get().has_node());
        if (previous != nullptr) {
            EXPECT_GT(number.get().node()->index, previous->index);
        }
        previous = number.get().node();
    }
    stop_recording_fwd();
    const auto idle = VolatilitySurfaceBuilder::build({surface_configuration(listed)}, store, Level::Mid).value();
    // Numbers built while idle must have no node, so that a surface made outside a recording does
    // not refer to the tape.
    for (const auto& [label, number] : idle.at(xyz).surface()->pillars()) EXPECT_FALSE(number.get().has_node());
}

}  // namespace
}  // namespace ravelind
