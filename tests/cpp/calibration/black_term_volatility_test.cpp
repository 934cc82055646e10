/*
 * Checks that bootstrapping Black volatilities by expiry gives a step function of time whose
 * accumulated variance returns every quote, and that bad input fails with an exact message. Market
 * data comes in two ways: surface_store runs quotes through the surface builder, while
 * listed_surface and listed_cube attach a chosen identifier list to a single flat node, so that a
 * list can disagree with its nodes. The basket helpers pick the source and an optional strike, and
 * bootstrap() fixes the valuation date and day counter. The results are read as a schedule of
 * pairs, each a start time and the volatility from there on. The last tests build such schedules
 * directly and check lookups, validation and the root mean square.
 */
#include "calibration/black_term_volatility.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "calibration/volatility_surface_builder.hpp"
#include "volatility/interpolated_volatility_cube.hpp"
#include "volatility/interpolated_volatility_surface.hpp"

namespace ravelind {
namespace {

// Times are measured from this date. 2025 is a common year, so 1Y is 365 days and exactly t = 1
// under Actual365, which lets the tests compare start times without a tolerance.
const Date start = Date::from_ymd(2025, 1, 1);
const MarketIndex xyz = MarketIndex::equity("XYZ");
const MarketIndex sofr = MarketIndex::Kind::SOFR;

Period p(std::string_view text) { return Period::from_str(text).value(); }
// With the default strike, call("1Y") gives EquityCall_USD_XYZ_1Y_Absolute_100.
std::string call(const std::string& expiry, const std::string& strike = "Absolute_100") {
    return "EquityCall_USD_XYZ_" + expiry + "_" + strike;
}

// A surface of XYZ built from quotes (identifier, volatility) by the builder.
ConstructedElementStore surface_store(const std::vector<std::pair<std::string, double>>& quotes,
                                      VolatilityType type = VolatilityType::Black,
                                      ExtrapolationPolicy policy = ExtrapolationPolicy::Reject) {
    QuoteStore store(start);
    VolatilitySurfaceConfiguration configuration;
    configuration.market_index = xyz;
    configuration.volatility_type = type;
    configuration.extrapolation_policy = policy;
    for (const auto& [id, vol] : quotes) {
        // Only the first of the three levels is filled, and the build below asks for the mid.
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{vol, std::nullopt, std::nullopt}});
        // The identifier goes into the configuration as well as the store: one selects the quote,
        // the other supplies its value.
        configuration.quotes.push_back(id);
    }
    ConstructedElementStore elements;
    elements.volatility_surfaces = VolatilitySurfaceBuilder::build({configuration}, store, Level::Mid).value();
    return elements;
}

// A flat surface of XYZ whose identifier list is given as is.
ConstructedElementStore listed_surface(std::vector<std::string> ids, double vol = 0.2) {
    InterpolatedVolatilitySurface::Nodes nodes;
    // One node with flat extrapolation answers every expiry and strike with the same volatility,
    // so a failure in a test using this surface comes from its identifiers and not from a lookup.
    nodes.emplace(std::tuple{p("1Y"), F64Key(100.0)}, Dual(vol));
    ConstructedElementStore elements;
    put_element(elements.volatility_surfaces, xyz,
                VolatilitySurfaceElement(xyz, std::make_unique<InterpolatedVolatilitySurface>(
                                                  InterpolatedVolatilitySurface(nodes, start, xyz, VolatilityType::Black,
                                                                                SmileType::Strike,
                                                                                ExtrapolationPolicy::Flat)
                                                      .with_calibration_instrument_ids(std::move(ids)))));
    return elements;
}

// The same idea for a cube, whose node also has a tenor. The type can be set to Normal to try the
// rejection of a whole cube, apart from that of a single quote.
ConstructedElementStore listed_cube(std::vector<std::string> ids, VolatilityType type = VolatilityType::Black) {
    InterpolatedVolatilityCube::Nodes nodes;
    nodes.emplace(std::tuple{p("1Y"), p("5Y"), F64Key(0.03)}, Dual(0.2));
    ConstructedElementStore elements;
    put_element(elements.volatility_cubes, sofr,
                VolatilityCubeElement(sofr, std::make_unique<InterpolatedVolatilityCube>(
                                                InterpolatedVolatilityCube(nodes, start, sofr, type, SmileType::Strike,
                                                                           ExtrapolationPolicy::Flat)
                                                    .with_calibration_instrument_ids(std::move(ids)))));
    return elements;
}

// The two empty fields leave expiry and tenor unfiltered. Without a strike each quote is read at
// its own; with one, every volatility is read at that strike.
ModelCalibrationConfiguration surface_basket(std::optional<Strike> strike = {}) {
    return {CalibrationSource::surface(xyz), CalibrationBasket{{}, {}, strike}};
}
ModelCalibrationConfiguration cube_basket(std::optional<Strike> strike = {}) {
    return {CalibrationSource::cube(sofr), CalibrationBasket{{}, {}, strike}};
}

Result<PiecewiseConstantVolatility> bootstrap(const ModelCalibrationConfiguration& c, const ConstructedElementStore& e) {
    return bootstrap_black_term_volatility(c, e, start, DayCounter::Actual365);
}

TEST(BlackTermVolatility, ForwardVariancesReproduceEachQuotedTotalVariance) {
    // 2026-01-01 and 2027-01-01 are 365 and 730 days on.
    const auto two = bootstrap(surface_basket(), surface_store({{call("2Y"), 0.25}, {call("1Y"), 0.20}})).value();
    // The quotes were given with 2Y first, yet the schedule runs in order of time.
    ASSERT_EQ(two.schedule().size(), 2u);
    // The first piece starts at 0, not at the first expiry, and carries the 1Y volatility
    // unchanged.
    EXPECT_EQ(two.schedule()[0], (std::pair{0.0, 0.2}));
    // A later piece starts at the previous expiry: the volatility solved from the 2Y quote applies
    // from t = 1.
    EXPECT_EQ(two.schedule()[1].first, 1.0);
    // Total variance is 0.2 squared times 1 = 0.04 at 1Y and 0.25 squared times 2 = 0.125 at 2Y.
    // The 0.085 between them falls on one year, and its square root is 0.29155.
    EXPECT_NEAR(two.schedule()[1].second, 0.291547594742265, 1e-15);
    EXPECT_NEAR(two.schedule()[1].second, std::sqrt(2 * 0.25 * 0.25 - 0.2 * 0.2), 1e-15);
    // Equal total variances leave a zero volatility between them.
    const auto flat_variance =
        bootstrap(surface_basket(), surface_store({{call("1Y"), 0.50}, {call("1460D"), 0.25}})).value();
    // 1460 days are 4 years, so both total variances are 0.25: 0.5 squared times 1 and 0.25
    // squared times 4. These numbers are exact in binary, so the difference is exactly zero, which
    // is accepted; only a negative one is an error.
    EXPECT_EQ(flat_variance.schedule()[1].second, 0.0);
    // One quote: one piece from 0, whatever the time asked.
    const auto one = bootstrap(surface_basket(), surface_store({{call("6M"), 0.3}})).value();
    ASSERT_EQ(one.schedule().size(), 1u);
    // The single piece also answers before its start and long after the quoted expiry.
    for (double t : {-1.0, 0.0, 0.5, 30.0}) EXPECT_EQ(one.vol(t).value(), 0.3);
    // The day counter measures the expiries: 6M is 181 days, 181/360 years under Actual360.
    const auto actual360 = bootstrap_black_term_volatility(
                               surface_basket(), surface_store({{call("6M"), 0.3}, {call("1Y"), 0.3}}), start,
                               DayCounter::Actual360)
                               .value();
    // The second piece starts at the 6M expiry, so its start time shows which day counter was
    // used.
    EXPECT_EQ(actual360.schedule()[1].first, 181.0 / 360.0);
}

TEST(BlackTermVolatility, FailuresWithTheirMessages) {
    const auto iv = [](const std::string& m) { return RVError::invalid_value(m); };
    // The two swaption identifiers differ only in their volatility type, so a cube listing both
    // isolates the rejection of the Normal one.
    const std::string swaption_normal = "Swaption_USD_SOFR_1Y_5Y_Absolute_0.03_Normal";
    const std::string swaption_black = "Swaption_USD_SOFR_1Y_5Y_Absolute_0.03_Black";
    const std::string caplet = "CapletFloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Black";
    // The error is compared as a whole, kind and message, so rewording a message in the bootstrap
    // means changing it here too.
    struct Case {
        const char* what;
        ModelCalibrationConfiguration configuration;
        ConstructedElementStore elements;
        RVError error;
    };
    // In the first case the variance falls from 0.04 at 1Y to 0.1 squared times 2 = 0.02 at 2Y,
    // hence the forward variance near -0.02. 12M and 1Y both end on 2026-01-01, so duplicates are
    // found by time and not by the text of the tenor. A basket strike settles several strikes at
    // one expiry but not several tenors, which still clash. The strike of 150 fails because the
    // Reject surface has a node only at 100.
    const Case cases[] = {
        {"2Y below 1Y", surface_basket(), surface_store({{call("1Y"), 0.20}, {call("2Y"), 0.10}}),
         iv("Negative forward variance -0.020000000000000004 on (1, 2]")},
        {"two strikes at one expiry, no basket strike", surface_basket(),
         surface_store({{call("1Y"), 0.20}, {call("1Y", "Absolute_110"), 0.21}}),
         iv("Duplicate calibration expiry at t = 1")},
        {"12M and 1Y at different strikes", surface_basket(),
         surface_store({{call("1Y"), 0.20}, {call("12M", "Absolute_110"), 0.21}}),
         iv("Duplicate calibration expiry at t = 1")},
        {"an Atm quote without a basket strike", surface_basket(), surface_store({{call("1Y", "ATM_"), 0.2}}),
         iv("Black term-vol bootstrap requires absolute strikes (no forward curve available to resolve moneyness), "
            "got Some(Atm) for " + call("1Y", "ATM_"))},
        {"a relative basket strike", surface_basket(Strike::relative(0.01)), surface_store({{call("1Y"), 0.2}}),
         iv("Black term-vol bootstrap requires absolute strikes (no forward curve available to resolve moneyness), "
            "got Some(Relative(0.01)) for " + call("1Y"))},
        {"a Normal quote", cube_basket(), listed_cube({swaption_black, swaption_normal}),
         iv("Black term-vol bootstrap requires Black (lognormal) vols, got a Normal quote: " + swaption_normal)},
        {"a quote without an option expiry", cube_basket(), listed_cube({"Swap_USD_SOFR_5Y"}),
         iv("Calibration quote Swap_USD_SOFR_5Y has no option expiry")},
        {"a cube quote without a tenor", cube_basket(), listed_cube({caplet}),
         iv("Calibration quote " + caplet + " has no tenor (required for cube lookup)")},
        {"a Normal surface", surface_basket(), surface_store({{call("1Y"), 0.2}}, VolatilityType::Normal),
         iv("Black term-vol bootstrap requires a Black (lognormal) surface, but the surface for EQ:XYZ is Normal")},
        {"a Normal cube", cube_basket(), listed_cube({swaption_black}, VolatilityType::Normal),
         iv("Black term-vol bootstrap requires a Black (lognormal) cube, but the cube for SOFR is Normal")},
        {"two tenors at one expiry, even with a basket strike", cube_basket(Strike::absolute(0.03)),
         listed_cube({swaption_black, "Swaption_USD_SOFR_1Y_10Y_Absolute_0.03_Black"}),
         iv("Duplicate calibration expiry at t = 1")},
        {"an expiry of zero days", surface_basket(), listed_surface({call("0D")}),
         iv("Calibration quote " + call("0D") + " has non-positive expiry 0")},
        {"an expiry beyond the dates", surface_basket(), listed_surface({call("2147483647Y")}),
         iv("Tenor 2147483647Y of " + call("2147483647Y") + " is outside the supported date range")},
        {"a lookup outside a Reject surface", surface_basket(Strike::absolute(150)),
         surface_store({{call("1Y"), 0.2}}),
         RVError::interpolation("Could not bilinearly interpolate volatility for expiry 1Y and key 150 on EQ:XYZ")},
        {"no surface", surface_basket(), ConstructedElementStore{},
         RVError::not_found("Volatility surface not found for index EQ:XYZ")},
        // Resolution never gives an empty list, so the empty schedule is the schedule's own test.
        {"an empty identifier list", surface_basket(), listed_surface({}),
         RVError::not_found("Calibration basket has no instruments matching the requested expiry and tenor filters")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = bootstrap(c.configuration, c.elements);
        // An error can be read only from a failed result, so an unexpected success stops the test
        // here.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << r.error().to_string();
    }
}

TEST(BlackTermVolatility, ABasketStrikeTakesTheFirstQuoteOfEachExpiry) {
    const auto elements =
        surface_store({{call("1Y", "Absolute_90"), 0.25}, {call("1Y", "Absolute_110"), 0.21}, {call("2Y"), 0.22}});
    // Resolved in storage order (90 before 110 at 1Y); the volatility is read at the basket strike.
    const auto r = bootstrap(surface_basket(Strike::absolute(100)), elements).value();
    // Three quotes make two pieces: the second 1Y quote is dropped, where without a basket strike
    // it would be a duplicate expiry.
    ASSERT_EQ(r.schedule().size(), 2u);
    // Strike 100 lies midway between 90 and 110, so the volatility is midway between 0.25 and
    // 0.21. Reading the kept quote at its own strike would give 0.25.
    EXPECT_NEAR(r.schedule()[0].second, 0.23, 1e-15);
}

TEST(PiecewiseConstantVolatility, EachPieceFromItsStart) {
    const auto v = PiecewiseConstantVolatility::make({{0.0, 0.1}, {1.0, 0.2}, {2.5, 0.3}}).value();
    // A start time belongs to the piece it opens: 0.999 still gives 0.1 and 1.0 already gives 0.2.
    // Times before the first start, and NaN, fall back to the first volatility.
    const std::pair<double, double> cases[] = {{-1.0, 0.1}, {0.0, 0.1}, {0.999, 0.1}, {1.0, 0.2}, {2.4, 0.2},
                                               {2.5, 0.3},  {100, 0.3}, {std::nan(""), 0.1}};
    for (const auto& [t, vol] : cases) EXPECT_EQ(v.vol(t).value(), vol) << t;
    // An empty schedule is refused when it is made, so a lookup can count on a first piece.
    EXPECT_EQ(PiecewiseConstantVolatility::make({}).error(),
              RVError::invalid_value("PiecewiseConstantVolatility: schedule cannot be empty"));
    // Equal, falling and NaN times are all refused. NaN compares false with everything, so the
    // check must demand that each time be greater than the one before; looking for a time that is
    // less or equal would let NaN through.
    for (const auto& bad : {PiecewiseConstantVolatility::Schedule{{0.0, 0.1}, {0.0, 0.2}},
                            PiecewiseConstantVolatility::Schedule{{1.0, 0.1}, {0.5, 0.2}},
                            PiecewiseConstantVolatility::Schedule{{0.0, 0.1}, {std::nan(""), 0.2}}})
        EXPECT_EQ(PiecewiseConstantVolatility::make(bad).error(),
                  RVError::invalid_value("PiecewiseConstantVolatility: schedule times must be strictly increasing"));
    EXPECT_EQ(ConstantVolatility(0.15).vol(7.0).value(), 0.15);
}

// The root mean square over an interval carries the interval's whole variance,
// the integral of vol^2 over it; inside one piece it is that piece's
// volatility itself.
TEST(PiecewiseConstantVolatility, RootMeanSquareOverAnInterval) {
    const auto v = PiecewiseConstantVolatility::make({{0.0, 0.1}, {1.0, 0.2}, {2.5, 0.3}}).value();
    // The variance is summed piece by piece. Over [0, 3] it is 0.01 times 1, 0.04 times 1.5 and
    // 0.09 times 0.5, in all 0.115, so the root mean square is the root of 0.115 / 3, about
    // 0.1958. The last two rows reach only slightly into the next piece, and that sliver must
    // still count.
    const struct {
        double t0, t1, variance;  // variance: the integral of vol^2 over [t0, t1]
        bool one_piece;
    } cases[] = {
        {0.0, 0.5, 0.005, true},
        {0.25, 1.0, 0.0075, true},        // ends where the next piece starts
        {1.0, 2.5, 0.06, true},           // starts where its piece starts
        {-1.0, 0.5, 0.015, true},         // the first volatility holds before its start
        {3.0, 10.0, 0.63, true},          // the last one beyond
        {0.5, 1.5, 0.005 + 0.02, false},  // 0.1 then 0.2
        {0.0, 3.0, 0.01 + 0.06 + 0.045, false},
        {-1.0, 1.0 + 1.0 / 1024, 0.02 + 0.04 / 1024, false},
        {2.0, 2.5 + 1e-9, 0.02 + 0.09e-9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.t0 << ", " << c.t1 << "]");
        const double rms = v.rms_vol(c.t0, c.t1).value();
        // Squaring the result and multiplying by the length gives the variance back. The tolerance
        // scales with the expected value, so small and large variances are held to the same
        // relative precision.
        EXPECT_NEAR(rms * rms * (c.t1 - c.t0), c.variance, 1e-15 * c.variance);
        if (c.one_piece) {
            // The equality is exact: squaring, averaging and taking the root could change the last
            // digit, so an interval inside one piece must return the stored volatility. Ending
            // exactly on the next start still counts as one piece.
            EXPECT_EQ(rms, v.vol(c.t0).value());
        }
    }
    EXPECT_EQ(ConstantVolatility(0.15).rms_vol(0.5, 7.0).value(), 0.15);
}

}  // namespace
}  // namespace ravelind
