// The XVA engine frozen from a pricing context, and each chunk's LGM market
// model built from the engine: their checks in order, the snapshots, the
// resolved sigmas and the labelled inputs.

#include <gtest/gtest.h>

#include "../market/context_support.hpp"
#include "utils/json_record.hpp"
#include "xva/model_setup.hpp"
#include "xva/xva_engine.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using testing::A;
using testing::B;
using testing::C;
using Kind = MarketIndex::Kind;

// Splices two JSON arrays into a fixed envelope; the doubled braces are fmt escapes for literal
// ones. The text is parsed by the same JSON reader as a real configuration, and value() unwraps it
// here, so a malformed fixture is not mistaken for an error of the engine. The 8 paths and seed 5
// are read back by the freezing test.
XvaEngineConfig config(const std::string& models, const std::string& fx = "[]") {
    return from_json_text<XvaEngineConfig>(
               fmt::format(R"({{"model_configs":{},"fx_configs":{},"n_paths":8,"seed":5,"frequency":"Quarterly"}})",
                           models, fx))
        .value();
}

// A bare object, not an array: callers add the brackets, so that further models can be placed
// before or after it.
const std::string sofr_fixed = R"({"market_index":"SOFR","lambda":0.03,"parameter_source":{"Fixed":{"sigma":0.01}}})";

// EUR/USD is the one rate added to the store, so a configuration for GBP has no spot to find.
// EXPECT_TRUE is used because the fatal ASSERT macros cannot appear in a function that returns a
// value.
PricingContext context_with_fx() {
    PricingContext context = testing::three_curve_context();
    FxStore fx;
    EXPECT_TRUE(fx.add_fx_rate(Currency::EUR, Currency::USD, Dual(1.1)));
    context.with_fx_store(std::move(fx));
    return context;
}

// Returns the Result unopened, so the same helper serves the tests that expect an engine and those
// that expect an error.
Result<XvaEngine> engine_of(const PricingContext& context, const XvaEngineConfig& c) {
    return XvaEngine::from_market(MarketView::base(context), c);
}

// Each case breaks one rule, or two where the order of the checks is the point. The negative sigma
// case also lacks a lambda, and the sigma message must come back; the calibrated case lacks both
// the cube and the lambda, and the cube must be missed first.
TEST(XvaEngineFromMarket, ChecksEachModelInOrder) {
    // An error without detail text marks a case whose full message is not compared; the loop then
    // looks at the error code only. The driver cases start from a valid SOFR model, so the second
    // or third entry is what fails.
    const struct {
        const char* name;
        std::string models;
        std::string fx;
        RVError error;
    } cases[] = {
        {"a model without curve", R"([{"market_index":"SONIA","lambda":0.03,"parameter_source":{"Fixed":{"sigma":0.01}}}])",
         "[]", RVError::not_found("Discount curve not found for index SONIA")},
        {"no parameter source", R"([{"market_index":"SOFR","lambda":0.03}])", "[]",
         RVError::invalid_value("LgmModelConfig for SOFR must set `parameter_source`")},
        {"the sigma before the lambda", R"([{"market_index":"SOFR","parameter_source":{"Fixed":{"sigma":-0.01}}}])", "[]",
         RVError::invalid_value("Gaussian short-rate sigma must be finite and non-negative, got -0.01")},
        {"no lambda", R"([{"market_index":"SOFR","parameter_source":{"Fixed":{"sigma":0.01}}}])", "[]",
         RVError::invalid_value("LgmModelConfig for SOFR must set `lambda` (or use `driver`)")},
        {"a calibration without lambda",
         R"([{"market_index":"SOFR","parameter_source":{"Calibrated":{"source":{"Cube":{"market_index":"SOFR"}},)"
         R"("calibration_basket":{}}}}])",
         "[]", RVError::not_found("")},
        {"driver with lambda", "[" + sofr_fixed + R"(,{"market_index":"TermSOFR3m","driver":"SOFR","lambda":0.01}])", "[]",
         RVError::invalid_value("LgmModelConfig for TermSOFR3m: `driver` is mutually exclusive with `lambda` and "
                                "`parameter_source` because the curve inherits its driver's dynamics")},
        {"a driver without model", "[" + sofr_fixed + R"(,{"market_index":"TermSOFR3m","driver":"ESTR"}])", "[]",
         RVError::not_found("Driver model ESTR for TermSOFR3m must be configured as a non-derived LgmModelConfig")},
        {"a driver that follows a driver",
         "[" + sofr_fixed + R"(,{"market_index":"TermSOFR3m","driver":"SOFR"},{"market_index":"ESTR","driver":"TermSOFR3m"}])",
         "[]", RVError::not_found("Driver model TermSOFR3m for ESTR must be configured as a non-derived LgmModelConfig")},
        {"an FX spot the store cannot give", "[" + sofr_fixed + "]", R"([{"foreign_currency":"GBP","fx_vol":0.1}])",
         RVError::not_found("FX spot not found for GBP/USD")},
    };
    // SCOPED_TRACE adds the case name to a failure, since the assertions below share the same
    // source lines for the whole table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = engine_of(context_with_fx(), config(c.models, c.fx));
        // Fatal, because r.error() below may only be read when the result holds an error.
        ASSERT_FALSE(r);
        if (c.error.detail().empty()) {
            // The cube is asked for, and missing, before the lambda is checked.
            EXPECT_EQ(r.error().kind().code, "not_found") << r.error().to_string();
            EXPECT_EQ(r.error().to_string().find("lambda"), std::string::npos) << r.error().to_string();
            continue;
        }
        // Compares the rendered text, which covers the message with its index names and formatted
        // numbers, such as -0.01.
        EXPECT_EQ(r.error().to_string(), c.error.to_string());
    }
    // Non-finite FX parameters, which JSON cannot carry, before the spot.
    XvaEngineConfig fx = config("[" + sofr_fixed + "]", R"([{"foreign_currency":"GBP","fx_vol":0.1}])");
    // The store has no GBP spot either, so getting the fx_vol message rather than "FX spot not
    // found" proves that the finite check runs first.
    fx.fx_configs[0].fx_vol = std::nan("");
    EXPECT_EQ(engine_of(context_with_fx(), fx).error(),
              RVError::invalid_value("FxModelConfig for GBP must have a finite `fx_vol`, got NaN"));
    // The volatility is made valid again so that rho is the only parameter left to reject. The
    // expected text also pins how the values are printed: NaN for one and -inf for the other.
    fx.fx_configs[0].fx_vol = 0.1;
    fx.fx_configs[0].rho = -INFINITY;
    EXPECT_EQ(engine_of(context_with_fx(), fx).error(),
              RVError::invalid_value("FxModelConfig for GBP must have a finite `rho`, got -inf"));
}

// Four models are configured for three indices: SOFR appears twice, first with lambda 0.05 and
// sigma 0.02, then with 0.03 and 0.01. TermSOFR3m comes before the SOFR model it follows, so the
// driver can only be resolved once the whole list is known.
TEST(XvaEngineFromMarket, FreezesCurvesSigmasSpotsAndTheContext) {
    // Kept in a named variable because its fixing store is compared with the engine's at the end.
    PricingContext context = context_with_fx();
    const auto engine = engine_of(
        context, config("[" + std::string(R"({"market_index":"TermSOFR3m","driver":"SOFR"},)") +
                            R"({"market_index":"SOFR","lambda":0.05,"parameter_source":{"Fixed":{"sigma":0.02}}},)" +
                            sofr_fixed + "," +
                            R"({"market_index":"ESTR","lambda":0.01,"parameter_source":{"Fixed":{"sigma":0.007}}}])",
                        R"([{"foreign_currency":"EUR","fx_vol":0.1,"rho":0.2}])"));
    // Fatal, as the lines below dereference the engine; the error text is printed to show why the
    // build failed.
    ASSERT_TRUE(engine) << engine.error().to_string();
    // A driver-following model listed first is accepted; the later SOFR model wins.
    ASSERT_EQ(engine->lgm_params.size(), 3u);
    // The fixed sigma becomes a schedule of one piece starting at time 0. Values 0.01 and 0.03
    // come from the second SOFR entry; 0.02 and 0.05 here would mean that the first one had won.
    const LgmResolvedParams& sofr = engine->lgm_params.at(A);
    EXPECT_EQ(sofr.sigma_schedule, (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
    EXPECT_EQ(sofr.lambda, 0.03);
    // Volatility pillars belong to calibrated models; a fixed sigma has none to report.
    EXPECT_FALSE(sofr.vol_pillars);
    // The follower records its driver and carries a copy of the driver's resolved schedule and
    // lambda, taken after the duplicate SOFR entries were settled.
    const LgmResolvedParams& term = engine->lgm_params.at(B);
    EXPECT_EQ(term.driver, A);
    EXPECT_EQ(term.sigma_schedule, sofr.sigma_schedule);
    EXPECT_EQ(term.lambda, 0.03);
    EXPECT_EQ(engine->curve_snapshots.size(), 3u);
    // Snapshots are the curves' nodes and pillars, frozen.
    const auto& snapshot = engine->curve_snapshots.at(A);
    EXPECT_EQ(snapshot.dates.front(), testing::today);
    EXPECT_EQ(snapshot.pillar_labels, std::vector<std::string>{testing::a_quote});
    EXPECT_EQ(snapshot.pillar_values, std::vector<double>{0.05});
    // The curve keeps its own day counter, Actual360, while the engine's day counter checked
    // further down is Actual365; the two must not be mixed up.
    EXPECT_EQ(snapshot.day_counter, DayCounter::Actual360);
    EXPECT_TRUE(snapshot.ift_sensitivities);
    EXPECT_EQ(engine->discount_curves.size(), 3u);
    EXPECT_NEAR(engine->fx_spots.at(Currency::EUR), 1.1, 1e-15);
    EXPECT_EQ(engine->base_index, A);
    EXPECT_EQ(engine->base_currency, Currency::USD);
    EXPECT_EQ(engine->evaluation_date, testing::today);
    EXPECT_EQ(engine->day_counter, DayCounter::Actual365);
    EXPECT_EQ(engine->n_paths, 8u);
    EXPECT_EQ(engine->seed, 5u);
    // Freezing the market leaves the request list empty, so the requests have to be filled in by a
    // later step.
    EXPECT_TRUE(engine->simulation_requests.empty());
    EXPECT_EQ(engine->fixings, context.fixing_store());
}

// The single-curve and the whole-market snapshot treat a curve without nodes differently: the
// first returns an error, the second leaves the curve out and still succeeds.
TEST(XvaSnapshots, CurvesWithoutNodesAndCreditCurves) {
    PricingContext context = testing::three_curve_context();
    // SONIA is composed from the SOFR and ESTR curves, which gives it discount factors but no
    // nodes of its own.
    context.with_curve_configurations(
        {testing::curve(A, {testing::a_quote}), testing::curve(C, {testing::c_quote}),
         CurveConfiguration::composite(MarketIndex::Kind::SONIA, A, C)});
    const MarketData market = MarketView::base(context).handle_request(testing::curves_request({A, C, Kind::SONIA})).value();
    EXPECT_EQ(XvaEngine::snapshot_curve_data(market, Kind::SONIA).error(), RVError::not_found("Curve has no nodes"));
    const auto all = XvaEngine::snapshot_discount_curves(market);
    // Three curves were requested and two come back, so a caller cannot count on finding each
    // requested index in the map.
    EXPECT_EQ(all.size(), 2u);
    EXPECT_FALSE(all.contains(Kind::SONIA));

    // Credit curves lose their first node; labels come from the index when the curve has none.
    MarketData credit;
    const MarketIndex acme = MarketIndex::credit("ACME");
    // The first node is today with survival 1.0, which carries no information about the issuer; it
    // is the one the snapshot drops.
    std::vector<Date> dates{testing::today, testing::today + 365, testing::today + 730, testing::today + 1095};
    std::vector<Dual> survival{Dual(1.0), Dual(0.98), Dual(0.95), Dual(0.91)};
    auto curve = DiscountTermStructure<Dual>::make(dates, survival, DayCounter::Actual365, Interpolator::LogLinear, true);
    credit.elements.credit_curves.emplace(
        acme, CreditCurveElement(acme, std::make_unique<DiscountTermStructure<Dual>>(std::move(*curve)), 0.4));
    const auto snapshots = XvaEngine::snapshot_credit_curves(credit).value();
    const CreditCurveSnapshot& s = snapshots.at(acme);
    // Dates, values and labels stay parallel after the drop: four nodes give three entries, and
    // pillar_0 names the node at today + 365, not the one at today.
    EXPECT_EQ(s.dates, (std::vector<Date>(dates.begin() + 1, dates.end())));
    EXPECT_EQ(s.values, (std::vector<double>{0.98, 0.95, 0.91}));
    EXPECT_EQ(s.labels, (std::vector<std::string>{"CREDIT:ACME.pillar_0", "CREDIT:ACME.pillar_1", "CREDIT:ACME.pillar_2"}));
    // A curve whose only node is the dropped one gives an empty snapshot, not an error.
    MarketData single;
    auto one = DiscountTermStructure<Dual>::make({testing::today}, {Dual(1.0)}, DayCounter::Actual365,
                                                 Interpolator::LogLinear, true);
    single.elements.credit_curves.emplace(
        acme, CreditCurveElement(acme, std::make_unique<DiscountTermStructure<Dual>>(std::move(*one)), 0.4));
    const auto empty = XvaEngine::snapshot_credit_curves(single).value().at(acme);
    EXPECT_TRUE(empty.dates.empty() && empty.values.empty() && empty.labels.empty());
}

// A fixed sigma is put on the tape without being listed as an input, while calibrated pieces are
// tied one to one to their volatility pillars, which are listed.
TEST(XvaSigma, PiecesAndPillarsPairUp) {
    // The fields are, in order, the sigma schedule, the volatility pillars, the driver and lambda.
    LgmResolvedParams fixed{{{0.0, 0.01}}, std::nullopt, std::nullopt, 0.03};
    std::vector<LabelledInput> inputs;
    {
        // Must be alive before the schedule is built, or the sigmas would get no tape node. Its
        // destructor rewinds the tape, so adjoints are read inside this scope.
        xva_testing::Recording tape;
        const auto schedule = fixed.dualfwd_schedule(A, inputs).value();
        ASSERT_EQ(schedule.size(), 1u);
        EXPECT_EQ(schedule[0].first, 0.0);
        EXPECT_EQ(schedule[0].second.value(), 0.01);
        EXPECT_TRUE(schedule[0].second.has_node());
        EXPECT_TRUE(inputs.empty());

        // Each pillar holds a label, a quoted volatility and the derivative of its sigma piece to
        // that volatility: 0.9 for the first, 0.8 for the second.
        LgmResolvedParams calibrated{{{0.0, 0.008}, {1.0, 0.011}},
                                     std::vector<VolPillar>{{"SWPT_1Y", 0.010, 0.9}, {"SWPT_2Y", 0.013, 0.8}},
                                     std::nullopt, 0.03};
        const auto pieces = calibrated.dualfwd_schedule(A, inputs).value();
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_EQ(inputs[1].first, "SWPT_2Y");
        // The value is the calibrated sigma 0.011 from the schedule, not the pillar's 0.013; the
        // pillar supplies only the derivative.
        EXPECT_EQ(pieces[1].second.value(), 0.011);
        // The mark is set after the pieces were recorded, so the link from piece to pillar lies
        // before it. The sweep therefore needs two steps: back to the mark, then from the mark to
        // the start of the tape.
        set_mark_fwd();
        ASSERT_TRUE(pieces[1].second.backward_to_mark());
        propagate_mark_to_start_fwd();
        // The second piece has derivative 0.8 to its own pillar and exactly 0 to the other, which
        // shows that the pairing goes by position.
        EXPECT_DOUBLE_EQ(xva_testing::adjoint_of(inputs[1].second), 0.8);
        EXPECT_EQ(xva_testing::adjoint_of(inputs[0].second), 0.0);
        // Clears the mark so that a later test on this thread does not start with it.
        reset_mark_fwd();
    }
    // Two pieces against one pillar cannot be paired by position, so the schedule is refused as a
    // whole.
    LgmResolvedParams unpaired{{{0.0, 0.008}, {1.0, 0.011}}, std::vector<VolPillar>{{"SWPT_1Y", 0.010, 0.9}},
                               std::nullopt, 0.03};
    EXPECT_EQ(unpaired.dualfwd_schedule(A, inputs).error(),
              RVError::unexpected("Calibration of SOFR gave 2 sigma pieces but 1 volatility pillars"));
}

// An engine of snapshots alone, for the chunk set-up.
XvaEngine frozen(const std::vector<std::pair<MarketIndex, LgmResolvedParams>>& models,
                 std::vector<FxModelConfig> fx = {}) {
    // Filled by hand, without a pricing context, so a test can leave out exactly the curve,
    // parameters or spot whose absence it checks.
    XvaEngine engine;
    engine.base_index = A;
    engine.base_currency = Currency::USD;
    engine.evaluation_date = testing::today;
    engine.n_paths = 4;
    for (const auto& [index, params] : models) {
        CurveSnapshot s;
        // Two nodes are enough for a curve: 1.0 today and 0.7 after 3650 days. The single pillar
        // is labelled after the index, as in SOFR_10Y, so the tests can tell the curves' inputs
        // apart.
        s.dates = {testing::today, testing::today + 3650};
        s.discount_factors = {1.0, 0.7};
        s.pillar_labels = {index.to_string() + "_10Y"};
        s.pillar_values = {0.035};
        engine.curve_snapshots.emplace(index, s);
        engine.lgm_params.emplace(index, params);
    }
    engine.fx_configs = std::move(fx);
    // Set even when no FX model is given; the test of a missing spot clears it again.
    engine.fx_spots[Currency::EUR] = 1.1;
    return engine;
}

// Plain copies of what the chunk body sees, so that nothing checked after build depends on the
// tape, which is rewound when build returns.
struct Built {
    std::vector<std::string> labels;
    std::vector<MarketIndex> rate_models;
    std::map<Currency, MarketIndex> currencies;
    std::size_t fx = 0;
};

// Runs the set-up for a two-date grid with a body that only looks at the model. An error of the
// set-up leaves through RV_CHECK, so the caller sees it unchanged.
Result<Built> build(const XvaEngine& engine) {
    Built out;
    const std::vector<Date> grid{testing::today, testing::today + 90};
    xva_testing::Recording tape;
    RV_CHECK(InternalModelSetup(engine).with_model(grid, [&](ChunkMarket& market) -> Result<ChunkResult> {
        for (const auto& [label, leaf] : market.inputs) out.labels.push_back(label);
        // A cast to a reference throws if the set-up made another kind of model, so the test fails
        // here instead of reading a wrong type.
        const auto& model = dynamic_cast<const LgmMarketModel&>(market.model);
        for (const auto& [index, factor] : model.rate_models) out.rate_models.push_back(index);
        // Sorted so that the comparison does not depend on the iteration order of the model's
        // container.
        std::sort(out.rate_models.begin(), out.rate_models.end(), MarketIndexOrder{});
        out.currencies.insert(model.currency_rate_indices.begin(), model.currency_rate_indices.end());
        out.fx = model.fx_models.size();
        // One base discount factor is expected for each of the two grid dates.
        EXPECT_EQ(market.base_discount_factors.size(), 2u);
        return ChunkResult{};
    }));
    return out;
}

const LgmResolvedParams own{{{0.0, 0.01}}, std::nullopt, std::nullopt, 0.03};

TEST(ChunkModelSetup, OneFactorPerCurveAndOneComponentPerFxModel) {
    // Same sigma and lambda as the others, but with SOFR as driver; it still gets a factor of its
    // own in the model.
    LgmResolvedParams follows = own;
    follows.driver = A;
    const auto plain = build(frozen({{A, own}, {B, follows}, {C, own}})).value();
    EXPECT_EQ(plain.rate_models, (std::vector<MarketIndex>{A, B, C}));
    EXPECT_EQ(plain.fx, 0u);
    // Curve pillars in index order; no FX inputs.
    EXPECT_EQ(plain.labels, (std::vector<std::string>{"SOFR_10Y", "TermSOFR3m_10Y", "ESTR_10Y"}));
    // A currency's index: its first curve in index order that follows no driver.
    EXPECT_EQ(plain.currencies.at(Currency::USD), A);
    EXPECT_EQ(plain.currencies.at(Currency::EUR), C);

    // The FX model adds two inputs after the curve pillars, its spot and its volatility. The third
    // parameter, 0.3, adds no label.
    const auto with_fx = build(frozen({{A, own}, {C, own}}, {{Currency::EUR, 0.1, 0.3}})).value();
    EXPECT_EQ(with_fx.fx, 1u);
    EXPECT_EQ(with_fx.labels,
              (std::vector<std::string>{"SOFR_10Y", "ESTR_10Y", "FX.EURUSD.spot", "FX.EURUSD.vol"}));
}

// Each engine has what the earlier checks need and lacks one thing.
TEST(ChunkModelSetup, ChecksInOrder) {
    LgmResolvedParams follows_missing = own;
    follows_missing.driver = MarketIndex(Kind::SONIA);
    XvaEngine no_params = frozen({{A, own}});
    // ESTR gets a curve but no model parameters. Copying the SOFR snapshot is enough, as the test
    // is about the missing parameters.
    no_params.curve_snapshots.emplace(C, no_params.curve_snapshots.at(A));
    XvaEngine no_spot = frozen({{A, own}, {C, own}}, {{Currency::EUR, 0.1, 0.0}});
    no_spot.fx_spots.clear();
    // The only curve is ESTR, a EUR index, so there is no factor for the USD base although the
    // foreign side is present.
    XvaEngine no_domestic = frozen({{C, own}}, {{Currency::EUR, 0.1, 0.0}});
    // In the case without a foreign curve the EUR spot is still set, and in the case without a
    // spot both curves exist, so each message has a single possible cause.
    const struct {
        const char* name;
        XvaEngine engine;
        RVError error;
    } cases[] = {
        {"a curve without model", std::move(no_params), RVError::not_found("Model config missing for curve ESTR")},
        {"a driver without curve", frozen({{A, own}, {B, follows_missing}}),
         RVError::not_found("Sigma schedule missing for model SONIA (curve TermSOFR3m)")},
        {"no domestic factor", std::move(no_domestic), RVError::not_found("Domestic rate model not found for FX")},
        {"FX on the base currency", frozen({{A, own}}, {{Currency::USD, 0.1, 0.0}}),
         RVError::invalid_value("FX model for USD is on the base currency")},
        {"no curve of the foreign currency", frozen({{A, own}}, {{Currency::EUR, 0.1, 0.0}}),
         RVError::not_found("Foreign rate model not found for FX")},
        {"no spot", std::move(no_spot), RVError::not_found("FX spot missing for currency EUR")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = build(c.engine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error.to_string());
    }
}

}  // namespace
}  // namespace ravelind
