// Hull-White sigmas calibrated to a swaption cube of a pricing context: the
// fit, the pricers' parameters and their volatility sensitivities, the
// calibrated simulations.

#include <gtest/gtest.h>

#include <cmath>

#include "context_support.hpp"
#include "models/hull_white_calibration.hpp"
#include "models/hull_white_parameters.hpp"
#include "models/lgm.hpp"
#include "utils/json_record.hpp"

namespace ravelind::testing {
namespace {

// Fits Hull-White volatilities to swaption or caplet quotes and compares the outcome with separate
// pricing, the sigma schedule, tape sensitivities and simulations. A CubeMarket supplies a pricing
// context, which must be initialized before its constructed elements are read. Calibration then
// takes those elements, the context's quotes and a discount curve in plain doubles, and leaves one
// record per fitted instrument. Later steps take their sigmas, times and prices from these
// records. The two ids here share a tenor but differ in expiry, because the sigma schedule needs
// strictly increasing times.
const std::vector<std::string> swaptions{"Swaption_USD_SOFR_1Y_5Y_ATM_Normal", "Swaption_USD_SOFR_2Y_5Y_ATM_Normal"};

// Joins the three-curve quotes with the given volatilities and puts one cube over the latter. The
// constructor only configures the context; each test calls initialize itself, so that a failure to
// build shows up as a failed assertion there.
struct CubeMarket {
    // The default volatilities leave room for a positive second sigma: total normal variance is
    // about 0.010² × 1 = 0.0001 at one year and 0.013² × 2 = 0.000338 at two, so some 0.000238
    // remains for the second year.
    explicit CubeMarket(std::vector<std::pair<std::string, double>> vols = {{swaptions[0], 0.010}, {swaptions[1], 0.013}},
                        VolatilityType type = VolatilityType::Normal) {
        QuoteStore store = three_curve_quotes();
        std::vector<std::string> ids;
        for (const auto& [id, vol] : vols) {
            store.add_quote(make_quote(id, vol));
            ids.push_back(id);
        }
        VolatilityCubeConfiguration cube;
        cube.market_index = A;
        cube.volatility_type = type;
        // ATM quotes sit at the smile key 0; the calibration reads the smile at the forward.
        cube.extrapolation_policy = ExtrapolationPolicy::Flat;
        cube.quotes = ids;
        // The store is moved away here, so the ids had to be gathered in the loop above.
        context.with_quote_store(std::move(store)).with_curve_configurations(three_curves());
        context.with_volatility_cube_configurations({cube});
    }
    PricingContext context;
};

// The basket is raw JSON pasted into the text, with doubled braces standing for literal ones in
// the format string. The result is dereferenced unchecked, so callers must pass a valid basket.
// The default "{}" sets no strike rule.
ModelCalibrationConfiguration calibration(const char* basket = "{}") {
    return *from_json_text<ModelCalibrationConfiguration>(
        fmt::format(R"({{"source": {{"Cube": {{"market_index": "SOFR"}}}}, "calibration_basket": {}}})", basket));
}

// Puts a calibration request where other tests put a fixed GaussianRateModelParameters, so the
// sigmas stay unknown until the calibration is resolved.
ModelConfiguration hull_white_model(const char* basket = "{}") {
    return ModelConfiguration{HullWhiteConfiguration{0.05, {calibration(basket)}}};
}

TEST(HullWhiteCubeCalibration, FitsEverySwaptionOfTheBasket) {
    CubeMarket market;
    ASSERT_TRUE(market.context.initialize());
    const ConstructedElementStore& elements = market.context.constructed_elements();
    // Times are measured in Actual365 here and in the pricer below; with another day counter the
    // recorded prices would not be reproduced.
    const auto curve = *elements.discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    HullWhite model(curve, 0.05);
    const auto fitted = model.calibrate_with_configuration(calibration(), elements, market.context.quote_store(), curve, Level::Mid);
    // Stops with the error text, since a failed fit would leave no records to dereference.
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    const auto& records = *model.calibration_records;
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(swaptions[i]);
        EXPECT_EQ(records[i].identifier, swaptions[i]);
        // The sigma is solved for numerically, hence a looser tolerance than for the repricing
        // below, where the same formula is evaluated again.
        EXPECT_NEAR(records[i].model_price, records[i].market_price, 1e-12);
        // The pricer of the calibration instruments agrees at the fitted sigma.
        const Quote quote = *market.context.quote_store().select(swaptions[i]);
        const CalibrationInstrument instrument{quote, *quote.build_instrument(today, Level::Mid), 0.0, today, Level::Mid};
        const HullWhiteCalibration pricer{model, curve, records[i].sigma, today, DayCounter::Actual365};
        EXPECT_NEAR(*pricer.price(instrument), records[i].model_price, 1e-15);
        EXPECT_NEAR(*pricer.market_price(instrument, records[i].market_vol), records[i].market_price, 1e-15);
    }
    // Exact equality holds because the cube is read at a quoted expiry and tenor, and its flat
    // smile returns the ATM quote unchanged at any strike.
    EXPECT_EQ(records[0].market_vol, 0.010);
    // The records must come in expiry order, because the schedule takes its start times from them.
    EXPECT_LT(records[0].t, records[1].t);
}

TEST(HullWhiteCubeCalibration, BasketErrors) {
    const std::string other_strike = "Swaption_USD_SOFR_1Y_5Y_Absolute_0.05_Normal";
    // Same expiry and tenor as the first quote, with only the strike different. One pillar then
    // offers two candidates for a single sigma.
    CubeMarket market({{swaptions[0], 0.010}, {other_strike, 0.011}});
    ASSERT_TRUE(market.context.initialize());
    const ConstructedElementStore& elements = market.context.constructed_elements();
    const auto curve = *elements.discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    HullWhite model(curve, 0.05);
    EXPECT_EQ(model.calibrate_with_configuration(calibration(), elements, market.context.quote_store(), curve, Level::Mid)
                  .error(),
              RVError::invalid_value(
                  "Calibration selected multiple smile nodes for expiry Some(Period { length: 1, units: Years }) and "
                  "tenor Some(Period { length: 5, units: Years }). Set calibration_basket.strike to choose one strike "
                  "rule per pillar"));
    // A refused basket must leave the model without a volatility function, as it was before the
    // call.
    EXPECT_FALSE(model.vol_func);
    // With a basket strike the first quote of the pillar remains, at that strike.
    ASSERT_TRUE(model.calibrate_with_configuration(calibration(R"({"strike": "Atm"})"), elements,
                                                   market.context.quote_store(), curve, Level::Mid));
    // Two quotes went in and one record comes out: the strike rule reduces the pillar to a single
    // instrument instead of fitting both.
    ASSERT_EQ(model.calibration_records->size(), 1u);
    // The Atm rule sets the strike to the forward itself, so the two are equal to the last bit.
    EXPECT_EQ(model.calibration_records->front().effective_strike, model.calibration_records->front().forward_rate);

    // Has a reference date but no quotes, so the lookup of the requested id is what fails.
    const QuoteStore empty(today);
    EXPECT_EQ(build_calibration_instruments({swaptions[0]}, empty, Level::Mid, today, std::nullopt).error(),
              RVError::not_found("Calibration quote not found: Swaption_USD_SOFR_1Y_5Y_ATM_Normal"));

    // Normal quotes held by a cube of Black volatilities.
    CubeMarket black({{swaptions[0], 0.010}}, VolatilityType::Black);
    ASSERT_TRUE(black.context.initialize());
    // A fresh model is needed: the one above already has a fitted vol_func, which would hide
    // whether this failed call set one.
    HullWhite unfitted(curve, 0.05);
    EXPECT_EQ(unfitted
                  .calibrate_with_configuration(calibration(), black.context.constructed_elements(),
                                                black.context.quote_store(), curve, Level::Mid)
                  .error(),
              RVError::invalid_value("Volatility convention mismatch for Swaption_USD_SOFR_1Y_5Y_ATM_Normal: quote is "
                                     "Normal but the calibration source is Black"));
    EXPECT_FALSE(unfitted.vol_func);
}

TEST(HullWhiteCubeCalibration, ParametersTakeEachSigmaUpToItsExpiry) {
    CubeMarket market;
    ASSERT_TRUE(market.context.initialize());
    const ConstructedElementStore& elements = market.context.constructed_elements();
    // Making the parameters only records the request. The schedule stays empty until
    // resolve_calibration has elements, quotes and a curve to work with.
    auto parameters = *HullWhiteParameters<double>::make(hull_white_model());
    ASSERT_TRUE(parameters.calibration_request());
    EXPECT_TRUE(parameters.sigma_schedule.empty());
    ASSERT_TRUE(parameters.resolve_calibration(elements, market.context.quote_store(), Level::Mid, A));
    const auto& records = parameters.calibration->first;
    ASSERT_EQ(records.size(), 2u);
    // Each sigma is keyed by the time it starts, not by its own expiry. The first runs from 0 to
    // the first expiry, the second starts at that expiry, and the last expiry is not a key at all.
    EXPECT_EQ(parameters.sigma_schedule,
              (StartKeyedSchedule<double>{{0.0, records[0].sigma}, {records[0].t, records[1].sigma}}));
    // The day counter comes from the calibration curve, so that the schedule's times and the
    // curve's times are measured alike.
    EXPECT_EQ(parameters.day_counter, elements.discount_curve(A)->curve()->day_counter());

    // Sensitivities: sigma_i moves with its own quote by J_ii; a variance to
    // the second expiry, and so the 2Y swaption, moves with the 2Y quote.
    start_recording_fwd();
    // The mark goes down before the pillars join the tape, so that a backward pass stopping at the
    // mark still reaches them.
    set_mark_fwd();
    // Must come before ad_parameters, which ties its sigmas to the cube's pillars; pillars added
    // afterwards would not be the inputs of those sigmas.
    elements.volatility_cube(A)->get_mut()->put_pillars_on_tape();
    const auto ad = *parameters.ad_parameters(elements);
    const auto& jacobian = parameters.calibration->second;
    for (std::size_t i = 0; i < 2; ++i) {
        // The taped sigma keeps exactly the fitted value. Only its derivatives are attached, from
        // the stored Jacobian.
        EXPECT_EQ(ad.sigma_schedule[i].second.value(), parameters.sigma_schedule[i].second);
        ASSERT_TRUE(ad.sigma_schedule[i].second.backward_to_mark());
        const auto pillars = elements.volatility_cube(A)->cube()->pillars();
        for (const auto& [label, value] : pillars) {
            // For i = 0 the 1Y pillar expects jacobian[0][0] and the 2Y pillar expects 0; for i =
            // 1 the roles swap. The tolerance scales with the diagonal entry, so it is a relative
            // one.
            const double expected = label == swaptions[i] ? jacobian[i][i] : 0.0;
            EXPECT_NEAR(value.get().adjoint()->val.val, expected, 1e-12 * std::abs(jacobian[i][i])) << label;
        }
        // Adjoints add up over backward passes. Without clearing, the second sigma's pass, and
        // then the variance's, would include what the earlier ones left behind.
        TapeHolder::with_tape([](Tape& t) { t.clear_adjoints_to_mark(); });
    }
    // Integrates from 0 to the second expiry and so covers both spans of the schedule. The 2Y
    // quote enters through the second span.
    const Dual variance = hull_white_piecewise_variance(ad.sigma_schedule, 0.05, 0.0, records[1].t);
    ASSERT_TRUE(variance.backward_to_mark());
    const auto pillars = elements.volatility_cube(A)->cube()->pillars();
    EXPECT_GT(pillars[1].second.get().adjoint()->val.val, 0.0);
    // Recording stops before the tape is rewound, so that later tests start without these nodes.
    stop_recording_fwd();
    rewind_to_init_fwd();

    // A fixed sigma asks for no calibration, so resolving succeeds without quotes and gives one
    // entry that starts at 0 and has no end.
    auto fixed = *HullWhiteParameters<double>::make(
        ModelConfiguration{HullWhiteConfiguration{0.05, {GaussianRateModelParameters{0.01}}}});
    ASSERT_TRUE(fixed.resolve_calibration(elements, std::nullopt, Level::Mid, A));
    EXPECT_EQ(fixed.sigma_schedule, (StartKeyedSchedule<double>{{0.0, 0.01}}));
}

TEST(HullWhiteCubeCalibration, ParameterErrors) {
    CubeMarket market;
    ASSERT_TRUE(market.context.initialize());
    const ConstructedElementStore& elements = market.context.constructed_elements();
    auto parameters = *HullWhiteParameters<double>::make(hull_white_model());
    // The same object is used for all three failing calls. A failure must leave it usable, because
    // the resolution further down has to succeed.
    EXPECT_EQ(parameters.resolve_calibration(elements, std::nullopt, Level::Mid, A).error(),
              RVError::not_found("Hull-White calibration quote details were not supplied by the market-data provider"));
    EXPECT_EQ(parameters.resolve_calibration(elements, market.context.quote_store(), Level::Mid, MarketIndex::Kind::TONAR).error(),
              RVError::not_found("Calibration curve not found for TONAR"));
    // The store is empty as well as misdated, and the date is what gets reported, so that check
    // comes before any quote lookup.
    EXPECT_EQ(parameters.resolve_calibration(elements, QuoteStore(Date::from_ymd(2025, 1, 9)), Level::Mid, A).error(),
              RVError::invalid_value("Calibrated Hull-White model and quotes must share the curve reference date"));

    // The cases below start from this resolved state and spoil one thing each.
    ASSERT_TRUE(parameters.resolve_calibration(elements, market.context.quote_store(), Level::Mid, A));
    // Sensitivities need the cube again when they are asked for; the stored calibration alone does
    // not suffice.
    EXPECT_EQ(parameters.ad_parameters(ConstructedElementStore{}).error(),
              RVError::not_found("Calibration cube not found for SOFR"));
    // Keeps the calibration results but swaps in a model with a fixed sigma, a combination that
    // resolving would not produce. Hence the error is an unexpected one.
    auto unsourced = parameters;
    unsourced.model = ModelConfiguration{HullWhiteConfiguration{0.05, {GaussianRateModelParameters{0.01}}}};
    EXPECT_EQ(unsourced.ad_parameters(elements).error(),
              RVError::unexpected("Missing calibrated Hull-White configuration"));
    // Leaves one Jacobian row for two sigmas. The dimensions are checked before rows are paired
    // with schedule entries.
    auto short_jacobian = parameters;
    short_jacobian.calibration->second.pop_back();
    EXPECT_EQ(short_jacobian.ad_parameters(elements).error(),
              RVError::unexpected("Invalid calibrated Hull-White volatility Jacobian dimensions"));

    // Two tenors of one expiry leave one sigma without a span of its own.
    CubeMarket same_expiry({{swaptions[0], 0.010}, {"Swaption_USD_SOFR_1Y_10Y_ATM_Normal", 0.012}});
    ASSERT_TRUE(same_expiry.context.initialize());
    const ConstructedElementStore& same = same_expiry.context.constructed_elements();
    EXPECT_EQ(parameters.resolve_calibration(same, same_expiry.context.quote_store(), Level::Mid, A).error(),
              RVError::invalid_value("Calibrated Hull-White sigma schedule must be nonempty and strictly ordered; "
                                     "select one tenor per expiry"));
    const auto curve = *same.discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    // The LGM model refuses the same pair of equal expiries, with a message of its own.
    EXPECT_EQ(LgmRateModel<double>::calibrated(curve, calibration(), same, same_expiry.context.quote_store(), Level::Mid, 0.02)
                  .error(),
              RVError::invalid_value("LgmRateModel: sigma schedule times must be strictly increasing"));
}

// Caplets on a surface: the Hull-White caplet is a scaled zero-bond put, its
// market price the accrual times the discounted Bachelier call.
TEST(HullWhiteSurfaceCalibration, CapletsAndCaps) {
    const std::vector<std::string> caplets{"CapletFloorlet_USD_SOFR_3M_1Y_Absolute_0.05_Straddle_Normal",
                                           "CapletFloorlet_USD_SOFR_3M_2Y_Absolute_0.05_Straddle_Normal"};
    QuoteStore store = three_curve_quotes();
    store.add_quote(make_quote(caplets[0], 0.009));
    store.add_quote(make_quote(caplets[1], 0.010));
    // Goes into the quote store but not into the surface's quote list, which keeps it out of the
    // fit.
    const std::string cap_id = "CapFloor_USD_SOFR_2Y_Absolute_0.05_Normal";
    store.add_quote(make_quote(cap_id, 0.01));
    VolatilitySurfaceConfiguration surface;
    surface.market_index = A;
    surface.volatility_type = VolatilityType::Normal;
    surface.quotes = caplets;
    PricingContext context;
    context.with_quote_store(store).with_curve_configurations(three_curves()).with_volatility_surface_configurations({surface});
    ASSERT_TRUE(context.initialize());
    const ConstructedElementStore& elements = context.constructed_elements();
    const auto curve = *elements.discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    HullWhite model(curve, 0.05);
    const auto configuration = *from_json_text<ModelCalibrationConfiguration>(
        R"({"source": {"Surface": {"market_index": "SOFR"}}, "calibration_basket": {}})");
    const auto fitted = model.calibrate_with_configuration(configuration, elements, context.quote_store(), curve, Level::Mid);
    ASSERT_TRUE(fitted) << fitted.error().to_string();
    const auto& records = *model.calibration_records;
    // The store also holds the cap and the curve quotes. Two records show that the basket is drawn
    // from the surface's own quotes.
    ASSERT_EQ(records.size(), 2u);
    for (const HullWhiteCalibrationRecord& r : records) {
        SCOPED_TRACE(r.identifier);
        EXPECT_NEAR(r.model_price, r.market_price, 1e-12);
        const double tau = r.big_t - r.t, p_end = *curve.discount_factor_from_time(r.big_t);
        // The simple forward rate implied by the two discount factors: growth from t to big_t,
        // less one, over the accrual.
        EXPECT_NEAR(r.forward_rate, (*curve.discount_factor_from_time(r.t) / p_end - 1) / tau, 1e-15);
        // Here sd is the normal deviation of the rate at expiry and d the distance to the strike
        // in those units. Half of erfc(-d/√2) is the normal distribution function at d. At the
        // money d is 0 and the call is worth sd/√(2π): with a volatility of 0.009 and t = 0.75, sd
        // is about 0.0078 and the call about 0.0031.
        const double sd = r.market_vol * std::sqrt(r.t), d = (r.forward_rate - 0.05) / sd;
        const double bachelier = (r.forward_rate - 0.05) * 0.5 * std::erfc(-d / std::sqrt(2.0)) +
                                 sd * std::exp(-d * d / 2) / std::sqrt(2 * M_PI);
        EXPECT_NEAR(r.market_price, tau * p_end * bachelier, 1e-15);
        // An absolute strike is used as quoted and not moved to the forward, unlike the Atm rule
        // above.
        EXPECT_EQ(r.effective_strike, 0.05);
    }
    // Three months are about 90 days; the margin of three days allows for month lengths and date
    // adjustment.
    EXPECT_NEAR(records[0].big_t - records[0].t, 90.0 / 365, 3.0 / 365);

    // A cap is priced as its caplets that start after today, but not calibrated.
    const Quote cap = *context.quote_store().select(cap_id);
    const CalibrationInstrument instrument{cap, *cap.build_instrument(today, Level::Mid), 0.0, today, Level::Mid};
    const HullWhiteCalibration pricer{model, curve, 0.01, today, DayCounter::Actual365};
    const auto& periods = std::get<CapFloor>(instrument.instrument.variant()).caplets();
    double by_caplets = 0;
    for (const CapletFloorlet& caplet : periods) {
        const double t1 = year_fraction(DayCounter::Actual365, today, caplet.start_accrual_date());
        const double t2 = year_fraction(DayCounter::Actual365, today, caplet.end_accrual_date());
        // A caplet starting today or earlier leaves its rate no time to move, so it adds nothing
        // here. The sum has to leave out the same periods as the pricer.
        if (t1 <= 0) continue;
        // A caplet struck at 5% equals `scale` puts on the bond ending at t2, each struck at 1 /
        // scale. For an accrual of 0.25, scale is 1.0125 and the bond strike about 0.98765.
        const double scale = 1 + (t2 - t1) * 0.05;
        by_caplets += scale * *model.bond_put_price(curve, t1, t2, 1 / scale, 0.01);
    }
    EXPECT_NEAR(*pricer.price(instrument), by_caplets, 1e-15);
    EXPECT_GT(*pricer.market_price(instrument, 0.01), 0.0);
    // Calibration parameters describe one period with one expiry, whereas a cap spans several. It
    // can be priced but not reduced to such a set.
    EXPECT_EQ(extract_calibration_params(instrument, today, DayCounter::Actual365, curve).error(),
              RVError::invalid_value("extract_calibration_params: unsupported instrument type CalibrationInstrumentType::CapFloor"));
}

TEST(HullWhiteCubeCalibration, CalibratedSimulations) {
    CubeMarket market;
    SimulationConfiguration hw;
    hw.market_index = A;
    hw.model = hull_white_model();
    // Few paths are enough, since only the calibration records are read and no simulated value is.
    hw.n_paths = 5;
    hw.horizon = Period(3, TimeUnit::Years);
    market.context.with_simulation_configurations({hw});
    // Initializing the context also runs the calibration requested by the simulation's model.
    ASSERT_TRUE(market.context.initialize());
    const MonteCarloSimulationElement& element = market.context.constructed_elements().simulations.at(A);
    ASSERT_TRUE(element.calibration_records);
    EXPECT_EQ(element.calibration_records->size(), 2u);

    const ConstructedElementStore& elements = market.context.constructed_elements();
    const auto curve = *elements.discount_curve(A)->to_f64_term_structure(DayCounter::Actual365);
    const auto lgm = *LgmRateModel<double>::calibrated(curve, calibration(), elements, market.context.quote_store(),
                                                       Level::Mid, 0.05);
    // The LGM schedule follows the same rule of starting times. Exact equality with the
    // simulation's records shows that both routes reach the same sigmas from the same inputs.
    EXPECT_EQ(lgm.sigma_schedule,
              (std::vector<std::pair<double, double>>{{0.0, (*element.calibration_records)[0].sigma},
                                                      {(*element.calibration_records)[0].t, (*element.calibration_records)[1].sigma}}));
}

}  // namespace
}  // namespace ravelind::testing
