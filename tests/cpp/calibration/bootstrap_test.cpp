/*
 * Bootstraps small sets of curves and checks the solved discount factors, their sensitivities and
 * the errors of builds that must fail. A successful build yields two maps under the same indices:
 * elements that compute with Dual numbers, and plain companions that return doubles and carry the
 * sensitivity rows. Derivatives are taken by recording the build, putting the pillars on the tape,
 * evaluating a discount factor and sweeping back; they are then compared with a closed formula or
 * with central differences of full rebuilds. The tape is shared by the tests, so recording has to
 * be stopped and the tape rewound before the next one starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "bootstrap_support.hpp"
#include "curves/discount_term_structure.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;
using K = MarketIndex::Kind;

// The adjoint is itself a nested number, and the two val steps reach the plain double inside it.
// The call to value() needs an adjoint to be present, so a sweep has to come first.
double plain_adjoint(const Dual& x) { return x.adjoint().value().val.val; }

class Bootstrap : public ::testing::Test {
protected:
    // Done here and not at the end of the test bodies because a failed ASSERT returns early;
    // TearDown still runs then, and the next test does not inherit a recording tape.
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// The FX store is always empty here, so tests that need a spot set up their own bootstrapper.
// Configurations are taken by value and arrive unresolved; the caller's copies stay as they were.
// Failures come back in the Result for the tests to compare.
Result<std::pair<CurveElementMap, BootstrappedCurveMap>> build(const QuoteStore& quotes,
                                                              std::vector<CurveConfiguration> configurations,
                                                              FixingStore fixings = FixingStore()) {
    return MultiCurveBootstrapper(std::move(configurations), usd_policy())
        .with_market_stores(FxStore(), std::move(fixings))
        .bootstrap_with_snapshots(quotes, Level::Mid);
}

// With a single deposit all expected values have a closed form: tau is 0.25, the factor is 1 /
// 1.0125 = 0.987654, and its derivative to the rate is -tau * df * df = -0.243865.
TEST_F(Bootstrap, OneDepositReproducesItsRateAndSensitivity) {
    start_recording_fwd();
    const std::string id = "FixedRateDeposit_USD_SOFR_3M";
    const auto built = build(store({{id, 0.05}}), {configuration(K::SOFR, {id})});
    ASSERT_TRUE(built) << built.error().to_string();
    const BootstrappedCurve& curve = built->second.at(K::SOFR);
    const double tau = 90.0 / 360.0;  // 10 January to 10 April, Actual360
    const double df = 1.0 / (1.0 + 0.05 * tau);
    // The first factor belongs to the reference date, so one quote gives two factors and the
    // solved one has index 1.
    ASSERT_EQ(curve.discount_factors.size(), 2u);
    EXPECT_NEAR(curve.discount_factors[1], df, 1e-12);
    ASSERT_TRUE(curve.ift_sensitivities);
    // Rows leave out the reference date: row 0 belongs to discount_factors[1]. Columns follow
    // pillar_values, here the one quote.
    EXPECT_NEAR((*curve.ift_sensitivities)[0][0], -tau * df * df, 1e-9);
    EXPECT_EQ(*curve.pillar_labels, std::vector<std::string>{id});
    ASSERT_EQ(curve.pillar_values->size(), 1u);
    EXPECT_EQ((*curve.pillar_values)[0].value(), 0.05);
    // The solved factor is one tape node over its own input and the quote.
    const Dual& factor = (*curve.dual_discount_factors)[1];
    EXPECT_NEAR(factor.value(), df, 1e-12);
    ASSERT_NE(factor.node(), nullptr);
    EXPECT_EQ(factor.node()->arity, 2u);
    ASSERT_TRUE(factor.backward_to_mark());
    // The sweep over the tape has to give the same number as the stored sensitivity row, since the
    // factor's node carries that derivative.
    EXPECT_NEAR(plain_adjoint((*curve.pillar_values)[0]), -tau * df * df, 1e-9);
    // The element prices like its companion and carries the same labels.
    const auto element = built->first.at(K::SOFR).curve();
    EXPECT_NEAR(element->discount_factor(Date::from_ymd(2025, 4, 10)).value().value(), df, 1e-12);
    EXPECT_EQ(element->pillar_labels(), std::vector<std::string>{id});
}

// The SOFR OIS curve and a 3M term curve of a deposit and swaps discounted on SOFR.
const std::vector<std::pair<std::string, double>> sofr = sofr_quotes({"1M", "3M", "6M", "1Y", "2Y", "5Y"});
// The deposit fixes the short end without any discounting; the three swaps are what tie this curve
// to SOFR.
const std::vector<std::pair<std::string, double>> term = {{"FixedRateDeposit_USD_TermSOFR3m_3M", 0.0435},
                                                          {"Swap_USD_TermSOFR3m_1Y", 0.0425},
                                                          {"Swap_USD_TermSOFR3m_2Y", 0.0415},
                                                          {"Swap_USD_TermSOFR3m_5Y", 0.0405}};

// No identifier occurs in both lists, so the joined list can be bumped by position and looked up
// by name without two quotes falling together.
std::vector<std::pair<std::string, double>> all_quotes() {
    auto q = sofr;
    q.insert(q.end(), term.begin(), term.end());
    return q;
}

// The term curve is listed ahead of the SOFR curve it needs, so these tests also depend on the
// bootstrapper sorting by dependency.
std::vector<CurveConfiguration> two_curves() {
    return {configuration(K::TermSOFR3m, identifiers(term)), configuration(K::SOFR, identifiers(sofr))};
}

// The dates lie between pillars and before the 5Y end of both curves, so interpolation is
// exercised and extrapolation is not.
const std::vector<Date> probe_dates = {Date::from_ymd(2025, 2, 20), Date::from_ymd(2025, 9, 1),
                                       Date::from_ymd(2026, 6, 15), Date::from_ymd(2028, 3, 1),
                                       Date::from_ymd(2029, 12, 31)};

// A weighted sum of discount factors of both curves, so one sweep checks every entry.
double weighted_value(const BootstrappedCurveMap& curves) {
    // The weights run 1, 1.5, 2, 2.5, 3 on SOFR and twice that on the term curve. Unequal weights
    // keep errors at different dates from simply cancelling. The Dual sum in the sensitivity test
    // repeats this formula and must change with it.
    double v = 0.0, w = 1.0;
    for (const Date& d : probe_dates) {
        v += w * curves.at(K::SOFR).discount_factor(d).value();
        v += 2.0 * w * curves.at(K::TermSOFR3m).discount_factor(d).value();
        w += 0.5;
    }
    return v;
}

// Compares one backward sweep over the recorded build with two complete rebuilds per quote, which
// also move the term curve through its SOFR parent.
TEST_F(Bootstrap, QuoteSensitivitiesAgreeWithRebootstraps) {
    start_recording_fwd();
    auto built = build(store(all_quotes()), two_curves());
    ASSERT_TRUE(built) << built.error().to_string();
    // The term curve depends on SOFR: its pillar values are its own quotes,
    // then SOFR's, labelled with both.
    const BootstrappedCurve& term_curve = built->second.at(K::TermSOFR3m);
    std::vector<std::string> expected_labels = identifiers(term);
    for (const auto& q : sofr) expected_labels.push_back(q.first);
    EXPECT_EQ(*term_curve.pillar_labels, expected_labels);
    EXPECT_EQ(built->second.at(K::SOFR).pillar_labels->size(), sofr.size());

    Dual v(0.0);
    {
        std::vector<BorrowMut<ADCurveElement>> borrows;
        // The pillars go on the tape before v is formed, because a sweep from v reaches only what
        // was recorded before it. The mutable borrow is a temporary that ends with each statement,
        // so none is held when curve() is called below.
        for (auto& [index, element] : built->first) element.curve_mut()->put_pillars_on_tape();
        double w = 1.0;
        const auto sofr_curve = built->first.at(K::SOFR).curve();
        const auto term_element = built->first.at(K::TermSOFR3m).curve();
        for (const Date& d : probe_dates) {
            v = v + w * sofr_curve->discount_factor(d).value() + 2.0 * w * term_element->discount_factor(d).value();
            w += 0.5;
        }
        // Elements and companions must agree in value first; otherwise the two derivatives would
        // belong to different functions.
        ASSERT_NEAR(v.value(), weighted_value(built->second), 1e-12);
        ASSERT_TRUE(v.backward_to_mark());
        std::map<std::string, double> ad;
        // A SOFR quote is a pillar of the SOFR element and also of the term element, which lists
        // its parent's quotes. Its total effect on v is the sum of both adjoints, hence the += by
        // label.
        for (const auto& [index, element] : built->first)
            for (const auto& [label, number] : element.curve()->pillars()) ad[label] += plain_adjoint(number.get());
        // Recording stops before the loop because the 22 rebuilds for the 11 quotes need values
        // alone and would otherwise go on the tape too.
        stop_recording_fwd();

        const auto quotes = all_quotes();
        std::vector<double> fd(quotes.size());
        double largest = 0.0;
        for (std::size_t i = 0; i < quotes.size(); ++i) {
            // A step of 1e-5 is a tenth of a basis point. The difference is central, so its error
            // shrinks with the square of h.
            const double h = 1e-5;
            auto up = quotes, down = quotes;
            up[i].second += h;
            down[i].second -= h;
            const auto plus = build(store(up), two_curves());
            const auto minus = build(store(down), two_curves());
            ASSERT_TRUE(plus && minus);
            fd[i] = (weighted_value(plus->second) - weighted_value(minus->second)) / (2 * h);
            largest = std::max(largest, std::abs(fd[i]));
        }
        for (std::size_t i = 0; i < quotes.size(); ++i) {
            // The tolerance is normally relative to the quote's own derivative. Where that is
            // below a millionth of the largest one, it is mostly rounding and solver noise, so the
            // largest derivative sets the scale. This needs the first loop to have finished.
            const double scale = std::abs(fd[i]) < 1e-6 * largest ? largest : std::abs(fd[i]);
            EXPECT_NEAR(ad[quotes[i].first], fd[i], 1e-6 * scale) << quotes[i].first;
        }
    }
}

TEST_F(Bootstrap, UnusedCurveLeavesNoDependency) {
    // ESTR is built first (independent) and nothing on the SOFR curve reads it.
    const auto quotes = store({{"FixedRateDeposit_USD_SOFR_3M", 0.05}, {"FixedRateDeposit_EUR_ESTR_3M", 0.03}});
    // No configurations are given because construct_curve receives them directly, one curve at a
    // time, together with the curves built so far.
    MultiCurveBootstrapper bootstrapper({}, usd_policy());
    CurveConfiguration estr = configuration(K::ESTR, {"FixedRateDeposit_EUR_ESTR_3M"});
    CurveConfiguration sofr_config = configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_3M"});
    // Calling construct_curve directly skips the resolution that a full bootstrap performs, so it
    // is done by hand.
    ASSERT_TRUE(estr.resolve(quotes, Level::Mid));
    ASSERT_TRUE(sofr_config.resolve(quotes, Level::Mid));
    const auto first = bootstrapper.construct_curve(estr, {}, {}).value();
    // ESTR is offered to the SOFR build as a finished curve in both maps. Being available must not
    // be enough to make it a parent.
    BootstrappedCurveMap curves{{K::ESTR, first.curve}};
    CurveElementMap elements{{K::ESTR, first.element}};
    const auto second = bootstrapper.construct_curve(sofr_config, elements, curves).value();
    // One pillar value and one column mean that SOFR depends on its own quote alone; an ESTR
    // dependency would have added a second of each.
    EXPECT_EQ(second.curve.pillar_values->size(), 1u);
    EXPECT_EQ((*second.curve.ift_sensitivities)[0].size(), 1u);
}

TEST_F(Bootstrap, StartThatAlreadyRepricesStillGivesSensitivities) {
    const std::string id = "FixedRateDeposit_USD_SOFR_3M";
    const double tau = 90.0 / 360.0;
    // The rate is worked back from the factor: (1 / 0.99 - 1) / 0.25 is about 0.040404, which the
    // factor 0.99 reprices. The expected derivative is then -0.25 * 0.9801 = -0.245025.
    const auto built = build(store({{id, (1.0 / 0.99 - 1.0) / tau}}), {configuration(K::SOFR, {id})});
    ASSERT_TRUE(built);
    const BootstrappedCurve& curve = built->second.at(K::SOFR);
    EXPECT_NEAR(curve.discount_factors[1], 0.99, 1e-15);
    EXPECT_NEAR((*curve.ift_sensitivities)[0][0], -tau * 0.99 * 0.99, 1e-9);
}

TEST_F(Bootstrap, ParentWithoutSensitivityRowsIsSkipped) {
    // A SOFR curve given as plain factors without rows discounts the term swap.
    BootstrappedCurve sofr_curve;
    // Two points are enough: exp(-0.4) at ten years is a continuously compounded 4%, and the span
    // covers the payments of the two-year swap. The sensitivity rows, pillar labels and pillar
    // values are left unset.
    sofr_curve.times = {0.0, 10.0};
    sofr_curve.discount_factors = {1.0, std::exp(-0.4)};
    sofr_curve.reference_date = reference;
    sofr_curve.day_counter = DayCounter::Actual365;
    const std::string id = "Swap_USD_TermSOFR3m_2Y";
    CurveConfiguration term_config = configuration(K::TermSOFR3m, {id});
    ASSERT_TRUE(term_config.resolve(store({{id, 0.04}}), Level::Mid));
    MultiCurveBootstrapper bootstrapper({}, usd_policy());
    const auto curve = bootstrapper.bootstrap_next_curve(K::TermSOFR3m, term_config, {{K::SOFR, sofr_curve}});
    ASSERT_TRUE(curve) << curve.error().to_string();
    // SOFR discounts the swap but has no rows to chain through, so it adds no pillar values and
    // the swap's own quote is the only one left.
    EXPECT_EQ(curve->pillar_values->size(), 1u);
    EXPECT_EQ(*curve->pillar_labels, std::vector<std::string>{id});
    // Without the SOFR curve the swap cannot be discounted.
    EXPECT_EQ(bootstrapper.bootstrap_next_curve(K::TermSOFR3m, term_config, {}).error().root(),
              RVError::not_found("Missing discount curve SOFR"));
}

// SONIA has no quotes of its own here: its discount factor is the product of those of SOFR and
// ESTR. It is listed first, so its components have to be built ahead of it.
TEST_F(Bootstrap, CompositeCurves) {
    const auto quotes = store({{"FixedRateDeposit_USD_SOFR_1Y", 0.05}, {"FixedRateDeposit_EUR_ESTR_1Y", 0.03}});
    auto configs = std::vector<CurveConfiguration>{CurveConfiguration::composite(K::SONIA, K::SOFR, K::ESTR),
                                                   configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_1Y"}),
                                                   configuration(K::ESTR, {"FixedRateDeposit_EUR_ESTR_1Y"})};
    const auto built = build(quotes, configs);
    ASSERT_TRUE(built) << built.error().to_string();
    const Date d = Date::from_ymd(2025, 9, 1);
    const auto& curves = built->second;
    EXPECT_NEAR(curves.at(K::SONIA).discount_factor(d).value(),
                curves.at(K::SOFR).discount_factor(d).value() * curves.at(K::ESTR).discount_factor(d).value(), 1e-15);
    // The composite takes over its components' pillars, base first and spread second.
    EXPECT_EQ(*curves.at(K::SONIA).pillar_labels,
              (std::vector<std::string>{"FixedRateDeposit_USD_SOFR_1Y", "FixedRateDeposit_EUR_ESTR_1Y"}));
    const auto element = built->first.at(K::SONIA).curve();
    EXPECT_NEAR(element->discount_factor(d).value().value(), curves.at(K::SONIA).discount_factor(d).value(), 1e-12);

    // Handed over without its spread, or against a curve of another day counter.
    MultiCurveBootstrapper bootstrapper({}, usd_policy());
    // The build above worked on copies, so this configuration is still unresolved and has to be
    // resolved before it is handed over.
    CurveConfiguration composite = configs[0];
    ASSERT_TRUE(composite.resolve(quotes, Level::Mid));
    // The plain curves passed along still contain ESTR; the error shows that the component is
    // looked up among the elements.
    CurveElementMap base_only{{K::SOFR, built->first.at(K::SOFR)}};
    EXPECT_EQ(bootstrapper.construct_curve(composite, base_only, curves).error(),
              RVError::not_found("Composite component ESTR"));
    CurveConfiguration other_basis = configs[2];
    // The SOFR element keeps the default day counter, so changing it on ESTR alone produces the
    // mismatch. The curve itself builds without trouble, and the composite is what refuses it.
    other_basis.day_counter = DayCounter::Actual365;
    ASSERT_TRUE(other_basis.resolve(quotes, Level::Mid));
    const auto estr365 = bootstrapper.construct_curve(other_basis, {}, {}).value();
    CurveElementMap mixed{{K::SOFR, built->first.at(K::SOFR)}, {K::ESTR, estr365.element}};
    EXPECT_EQ(bootstrapper.construct_curve(composite, mixed, curves).error(),
              RVError::invalid_value("Composite curves require matching reference dates and day counters"));

    // A composite whose spread has no configuration fails in the ordering.
    configs.pop_back();
    EXPECT_EQ(build(quotes, configs).error(),
              RVError::not_found("Curve SONIA requires ESTR for discounting but no curve configuration was provided "
                                 "for it. Add market data (pillars) and configuration for ESTR."));
}

TEST_F(Bootstrap, ExtrapolationFollowsTheConfiguration) {
    const std::string id = "FixedRateDeposit_USD_SOFR_1Y";
    CurveConfiguration c = configuration(K::SOFR, {id});
    c.enable_extrapolation = false;
    const auto built = build(store({{id, 0.05}}), {c});
    ASSERT_TRUE(built);
    const auto element = built->first.at(K::SOFR).curve();
    // The date is about a year past the only pillar. The element obeys the flag and returns an
    // error.
    EXPECT_FALSE(element->discount_factor(Date::from_ymd(2027, 1, 10)));
    // The companion always extrapolates.
    EXPECT_TRUE(built->second.at(K::SOFR).discount_factor(Date::from_ymd(2027, 1, 10)));
}

TEST_F(Bootstrap, Failures) {
    const std::string swap = "Swap_USD_SOFR_5Y";
    // The sixteen separators in a row leave fifteen fields empty between the 0 and the final 2.
    // That 2 is the lookback, which makes a swap starting on 10 January read its first fixing from
    // 8 January.
    const std::string ois = "OIS_USD_SOFR_1Y_Annual_Annual_0" + std::string(16, '_') + "2";
    // Fixings two business days before the reference date, where the lookback
    // reaches, so large that their compounding overflows (a store refuses NaN).
    FixingStore huge_fixings;
    // The largest double is still finite, so the store accepts it. Divided by 360 it is about
    // 5e305, and the product of two such growth factors exceeds the range of a double.
    for (const Date& d : {Date::from_ymd(2025, 1, 8), Date::from_ymd(2025, 1, 9)})
        ASSERT_TRUE(huge_fixings.add_fixing(K::SOFR, d, std::numeric_limits<double>::max()));
    struct Case {
        std::vector<std::pair<std::string, double>> quotes;
        std::vector<CurveConfiguration> configurations;
        FixingStore fixings;
        RVError error;
    };
    // The cases stop at different stages: a non-finite quote is reported as a quote error, the
    // overflowing fixings appear only once a residual is computed, and a repeated index is refused
    // although both configurations are identical. The last tenor is the largest signed 32-bit
    // integer, so it parses as a number but leads to no representable date.
    const Case cases[] = {
        {{{swap, std::nan("")}}, {configuration(K::SOFR, {swap})}, FixingStore(),
         RVError::invalid_value("Mid value of quote 'Swap_USD_SOFR_5Y' for curve SOFR is not finite")},
        {{{swap, INFINITY}}, {configuration(K::SOFR, {swap})}, FixingStore(),
         RVError::invalid_value("Mid value of quote 'Swap_USD_SOFR_5Y' for curve SOFR is not finite")},
        {{{ois, 0.04}}, {configuration(K::SOFR, {ois})}, huge_fixings,
         RVError::solver("Residual of calibration instrument '" + ois + "' for curve SOFR is not finite")},
        {{{"FixedRateDeposit_USD_SOFR_1Y", 0.05}},
         {configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_1Y"}),
          configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_1Y"})},
         FixingStore(), RVError::invalid_value("Duplicate curve configuration for SOFR")},
        {{{"DiscountFactor_USD_SOFR_2147483647Y", 0.9}},
         {configuration(K::SOFR, {"DiscountFactor_USD_SOFR_2147483647Y"})}, FixingStore(),
         RVError::invalid_value(
             "Tenor 2147483647Y of DiscountFactor_USD_SOFR_2147483647Y is outside the supported date range")},
    };
    for (const auto& c : cases) {
        const auto built = build(store(c.quotes), c.configurations, c.fixings);
        ASSERT_FALSE(built) << c.error.to_string();
        // The whole error is compared, kind and text alike, so rewording a message means changing
        // this table as well.
        EXPECT_EQ(built.error(), c.error);
    }
    // An option quote reaches the bootstrap and is refused there, named.
    const std::string cap = "CapFloor_USD_SOFR_5Y_ATM_Normal";
    const auto option = build(store({{cap, 0.01}}), {configuration(K::SOFR, {cap})});
    ASSERT_FALSE(option);
    // The expected error includes the added context, which names the quote; the next check uses
    // root() to look beneath such context.
    EXPECT_EQ(option.error(), RVError::invalid_value("Calibration Instrumet of type CalibrationInstrumentType::CapFloor is "
                                                     "not supported for curve bootstrapping.")
                                  .context("pricing calibration instrument '" + cap + "'"));
    // Without the fixings the lookback names the missing one.
    const auto missing = build(store({{ois, 0.04}}), {configuration(K::SOFR, {ois})});
    ASSERT_FALSE(missing);
    // Both 8 and 9 January are absent, and the earlier one is reported.
    EXPECT_EQ(missing.error().root(), RVError::not_found("Missing SOFR overnight fixing for 2025-01-08"));
}

TEST_F(Bootstrap, CurveThatCannotRepriceItsQuoteFails) {
    // A one-year simple rate of -200% needs a negative discount factor: the
    // solve ends in an error, never in a curve (the iterate grows until its
    // Jacobian vanishes).
    const std::string id = "FixedRateDeposit_USD_SOFR_1Y";
    // The factor would have to be 1 / (1 - 2 * tau). With tau slightly above 1 for a year on
    // Actual360, the denominator is below -1 and the factor negative.
    const auto built = build(store({{id, -2.0}}), {configuration(K::SOFR, {id})});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), RVError::solver("Singular Jacobian"));
}

TEST_F(Bootstrap, CurveThatStallsAboveTheToleranceFails) {
    // An overnight rate of 3,000,000% lies on a grid of 2^-38 (one unit in
    // the last place of 30000): no discount factor reprices it to 1e-12, and
    // the Newton steps stall below the factor's own last place until the
    // iteration limit.
    const std::string id = "FixedRateDeposit_USD_SOFR_1D";
    // Since 30000 lies between 2^14 and 2^15, neighbouring doubles there are 2^(14 - 52) = 2^-38
    // apart, about 3.6e-12. A residual that misses by a single step is therefore already above
    // 1e-12.
    const auto built = build(store({{id, 30000.0}}), {configuration(K::SOFR, {id})});
    ASSERT_FALSE(built);
    // Ties the decimal number in the message below to that spacing, so the expected text is
    // derived and not just copied.
    EXPECT_EQ(std::ldexp(1.0, -38), 0.000000000003637978807091713);
    EXPECT_EQ(built.error(), RVError::solver("Curve SOFR did not converge in 200 iterations: residual "
                                             "0.000000000003637978807091713 of 'FixedRateDeposit_USD_SOFR_1D'"));
}

TEST_F(Bootstrap, CollateralCurveWithoutItsFxRateIsStillBuilt) {
    const std::string id = "DiscountFactor_EUR_Collateral(EUR/USD)_1Y";
    const MarketIndex collateral = MarketIndex::collateral(Currency::EUR, Currency::USD);
    const auto built = build(store({{id, 0.97}}), {configuration(collateral, {id})});
    ASSERT_TRUE(built) << built.error().to_string();
    // The comparison is exact because the quote is itself the discount factor at this date, with
    // no rate conversion in between. The FX store was empty during the build.
    EXPECT_EQ(built->second.at(collateral).discount_factor(Date::from_ymd(2026, 1, 10)).value(), 0.97);
}

TEST_F(Bootstrap, UnresolvedConfigurations) {
    MultiCurveBootstrapper bootstrapper({}, usd_policy());
    // Nothing resolves this object, and bootstrap_next_curve does not do so itself: it reports the
    // omission.
    const CurveConfiguration unresolved = configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_1Y"});
    EXPECT_EQ(bootstrapper.bootstrap_next_curve(K::SOFR, unresolved, {}).error(),
              RVError::value_not_set("Curve SOFR configuration not resolved"));
    // No configurations is a valid input that gives empty maps, not an error.
    EXPECT_TRUE(build(store({}), {}).value().first.empty());
    // A failed resolution keeps the date but no instruments.
    CurveConfiguration failed = configuration(K::SOFR, {"FixedRateDeposit_USD_SOFR_1Y"});
    EXPECT_FALSE(failed.resolve(store({}), Level::Mid));
    EXPECT_EQ(bootstrapper.bootstrap_next_curve(K::SOFR, failed, {}).error(),
              RVError::value_not_set("Calibration instruments of curve SOFR not constructed."));
}

FxStore store_of_eur_usd() { return FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value(); }

// A EUR curve collateralised in USD, calibrated to FX forward points against
// the spot, on a USD SOFR curve: its factors move with the stored rate.
const std::vector<std::pair<std::string, double>> fx_forwards{
    {"FxForward_EURUSD_3M_AnchorForwardPoints", 0.0031},
    {"FxForward_EURUSD_6M_AnchorForwardPoints", 0.0062},
    {"FxForward_EURUSD_1Y_AnchorForwardPoints", 0.0121},
    {"FxForward_EURUSD_2Y_AnchorForwardPoints", 0.0233},
};

// The SOFR quotes reach 3Y so that they cover the longest forward, at 2Y. The FX store is a
// parameter because the tests rebuild with a bumped spot.
Result<std::pair<CurveElementMap, BootstrappedCurveMap>> build_fx(const FxStore& fx) {
    const auto sofr = sofr_quotes({"1Y", "2Y", "3Y"});
    auto quotes = sofr;
    quotes.insert(quotes.end(), fx_forwards.begin(), fx_forwards.end());
    const MarketIndex eur = MarketIndex::collateral(Currency::EUR, Currency::USD);
    return MultiCurveBootstrapper({configuration(K::SOFR, identifiers(sofr)), configuration(eur, identifiers(fx_forwards))},
                                  usd_policy())
        .with_market_stores(fx, FixingStore())
        .bootstrap_with_snapshots(store(quotes), Level::Mid);
}

TEST_F(Bootstrap, CurvesOnFxForwardsMoveWithTheSpot) {
    const MarketIndex eur = MarketIndex::collateral(Currency::EUR, Currency::USD);
    const std::vector<Date> probes{Date::from_ymd(2025, 4, 10), Date::from_ymd(2025, 9, 1), Date::from_ymd(2026, 1, 10),
                                   Date::from_ymd(2026, 8, 20)};
    struct Case {
        const char* label;
        FxRateRecord stored;
    };
    // The spot stored either way round; its label is the stored direction.
    const Case cases[] = {{"EUR/USD", {Currency::EUR, Currency::USD, 1.1}},
                          {"USD/EUR", {Currency::USD, Currency::EUR, 1.0 / 1.1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rebuilds the store in the same direction with another rate, so the bump applies to the
        // number as stored. For USD/EUR the derivative is therefore taken to 0.909, not to 1.1.
        const auto store_of = [&](double rate) {
            return FxStore::from_records({{c.stored.base, c.stored.quote, rate}}).value();
        };
        start_recording_fwd();
        const auto built = build_fx(store_of(c.stored.rate));
        ASSERT_TRUE(built) << built.error().to_string();
        const std::vector<std::string>& labels = *built->second.at(eur).pillar_labels;
        EXPECT_EQ(labels.back(), c.label) << "the spot is the last pillar value, after SOFR's";
        // Wide enough that the solver's tolerance does not blur the difference.
        const double h = c.stored.rate * 1e-4;
        const auto plus = build_fx(store_of(c.stored.rate + h));
        const auto minus = build_fx(store_of(c.stored.rate - h));
        ASSERT_TRUE(plus && minus);
        for (const Date& d : probes) {
            SCOPED_TRACE(d.to_string());
            // The mark is set after the three builds and before the pillars go on the tape, so the
            // sweep for this date covers the pillars and one discount factor without running back
            // through the builds.
            set_mark_fwd();
            built->first.at(eur).curve_mut()->put_pillars_on_tape();
            const Dual df = built->first.at(eur).curve()->discount_factor(d).value();
            ASSERT_TRUE(df.backward_to_mark());
            double ad = 0.0;
            // The pillars also include the forward and SOFR quotes; the label picks out the stored
            // rate, whose adjoint is the one that the bump measures.
            for (const auto& [label, number] : built->first.at(eur).curve()->pillars())
                if (label == c.label) ad += plain_adjoint(number.get());
            const double fd = (plus->second.at(eur).discount_factor(d).value() -
                               minus->second.at(eur).discount_factor(d).value()) /
                              (2 * h);
            // Without this, two zeros would agree and the comparison below would prove nothing
            // about the spot.
            EXPECT_NE(fd, 0.0);
            EXPECT_NEAR(ad, fd, 1e-6 * std::abs(fd));
        }
        // Clears the tape between the two cases; TearDown would do so only after both.
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
    // A curve whose residuals read no FX rate leaves the stored rates out.
    const auto built = build_fx(store_of_eur_usd());
    ASSERT_TRUE(built);
    // FX labels such as EUR/USD contain a slash and the SOFR quote identifiers do not, so finding
    // one would mean that the spot had become a pillar.
    for (const std::string& label : *built->second.at(K::SOFR).pillar_labels) EXPECT_EQ(label.find('/'), std::string::npos);
}

// A cross-currency quote's domestic notional is built at the spot and its
// second leg read over it: at par the two cancel, so the collateral curve,
// and the EUR curve discounted on it, do not move with the spot. The stored
// rate's sensitivities, taken through the FX-spot step, say so; bumping only
// the residual's spot would not.
TEST_F(Bootstrap, CurvesOnCrossCurrencyQuotesReportTheirSpotRiskAsFullRebuildsShowIt) {
    const MarketIndex coll = MarketIndex::collateral(Currency::EUR, Currency::USD);
    const std::vector<Date> probes{Date::from_ymd(2025, 7, 10), Date::from_ymd(2026, 3, 1), Date::from_ymd(2027, 1, 10),
                                   Date::from_ymd(2029, 6, 20)};
    struct Case {
        const char* label;
        FxRateRecord stored;
    };
    const Case cases[] = {{"EUR/USD", {Currency::EUR, Currency::USD, 1.1}},
                          {"USD/EUR", {Currency::USD, Currency::EUR, 1.0 / 1.1}}};
    for (const bool fix_float : {false, true}) {
        const CrossCurrencyQuotes set(fix_float);
        // Hides the helper of the same name, which passes an empty FX store, and supplies the spot
        // that these quotes need.
        const auto build = [&](const FxStore& fx) {
            return MultiCurveBootstrapper(set.configurations(), usd_policy())
                .with_market_stores(fx, FixingStore())
                .bootstrap_with_snapshots(store(set.all()), Level::Mid);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", fix_float ? "fix/float" : "float/float", c.label));
            const auto store_of = [&](double rate) {
                return FxStore::from_records({{c.stored.base, c.stored.quote, rate}}).value();
            };
            start_recording_fwd();
            const auto built = build(store_of(c.stored.rate));
            ASSERT_TRUE(built) << built.error().to_string();
            const double h = c.stored.rate * 1e-4;
            const auto plus = build(store_of(c.stored.rate + h));
            const auto minus = build(store_of(c.stored.rate - h));
            ASSERT_TRUE(plus && minus);
            std::vector<MarketIndex> curves{coll};
            // ESTR depends on the spot only in the fix/float set, where it is discounted on the
            // collateral curve. In the other set it comes from its own deposits.
            if (fix_float) curves.push_back(K::ESTR);
            for (const MarketIndex& index : curves)
                for (const Date& d : probes) {
                    SCOPED_TRACE(fmt::format("{} {}", index, d.to_string()));
                    set_mark_fwd();
                    // Re-entering the pillars after the mark has to be repeated for each date and
                    // curve, since each sweep stops at the latest mark.
                    built->first.at(index).curve_mut()->put_pillars_on_tape();
                    const Dual df = built->first.at(index).curve()->discount_factor(d).value();
                    ASSERT_TRUE(df.backward_to_mark());
                    double ad = 0.0;
                    for (const auto& [label, number] : built->first.at(index).curve()->pillars())
                        if (label == c.label) ad += plain_adjoint(number.get());
                    const double fd = (plus->second.at(index).discount_factor(d).value() -
                                       minus->second.at(index).discount_factor(d).value()) /
                                      (2 * h);
                    // The tolerance scales with the discount factor because the derivative is
                    // close to zero here. A bound relative to fd, as in the forward-point test,
                    // would shrink to nothing and fail on rounding.
                    EXPECT_NEAR(ad, fd, 1e-6 * df.value());
                }
            stop_recording_fwd();
            rewind_to_init_fwd();
        }
    }
}

}  // namespace
}  // namespace ravelind
