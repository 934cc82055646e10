// Credit curves stripped from par CDS spreads: the survival of a hand-solved
// one-period CDS, pillar order and labels, the triangular spread matrix,
// riskless segments, and every refusal in the order the strip checks them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bootstrap_support.hpp"
#include "calibration/constructed_element_store.hpp"
#include "calibration/credit_curve_configuration.hpp"
#include "curves/discount_term_structure.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;

// E is the date from which flat_discounting measures time and the date passed to the quote stores.
// The maturities and day counts written by hand below (365, 730 and 1095 days) all start from it,
// so moving it, for instance across a 29 February, breaks the expected values.
const Date E = Date::from_ymd(2025, 1, 15);
const MarketIndex acme = MarketIndex::credit("ACME");
// The same index serves as the discount_index in acme_curve and as the key in flat_discounting. If
// the two differed, strips would end with the discount curve not found.
const MarketIndex sofr = MarketIndex::Kind::SOFR;

// Discount factors exp(-3% t) out to 30 years, with labels and no chain to quotes.
ConstructedElementStore flat_discounting() {
    // The factors are built from plain doubles, so they bring no quote sensitivities into the
    // credit curve. The node at year 0 is E itself, with factor exp(0) = 1.
    std::vector<Date> dates;
    std::vector<Dual> factors;
    for (int years : {0, 1, 2, 5, 10, 30}) {
        const Date d = E.advance(years, TimeUnit::Years).value();
        dates.push_back(d);
        factors.emplace_back(std::exp(-0.03 * year_fraction(DayCounter::Actual365, E, d)));
    }
    // Log-linear interpolation between points of exp(-0.03 t) gives exp(-0.03 t) again, so the
    // curve is flat between its six nodes as well as on them.
    auto curve = DiscountTermStructure<Dual>::make(dates, factors, DayCounter::Actual365, Interpolator::LogLinear, true)
                     .value();
    ConstructedElementStore store;
    put_element(store.discount_curves, sofr,
                DiscountCurveElement(sofr, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve))));
    return store;
}

// Nothing is checked here, so the refusal cases can pass an empty quote list or a recovery such as
// NaN straight through to the strip. The premium frequency keeps its default unless a test sets it
// afterwards.
CreditCurveConfiguration acme_curve(std::vector<std::string> quotes, double recovery = 0.4) {
    CreditCurveConfiguration c;
    c.market_index = acme;
    c.currency = Currency::USD;
    c.discount_index = sofr;
    c.recovery = recovery;
    c.quotes = std::move(quotes);
    return c;
}

// Strips a single configuration and returns its element by value, since the collection of results
// is local to this call. A failure is passed on unchanged, which lets the tests compare the full
// message. The default discounting store is built afresh for each call.
Result<CreditCurveElement> strip(const CreditCurveConfiguration& c, const QuoteStore& quotes,
                                 const ConstructedElementStore& elements = flat_discounting(), Level level = Level::Mid) {
    auto built = CreditCurveBootstrapper({c}).bootstrap(quotes, level, elements);
    if (!built) return Unexpected(built.error());
    return built->at(c.market_index);
}

// The credit curve holds survival probabilities where a discount curve holds factors. The first
// value() unwraps the result of the lookup and the second drops the derivatives, leaving a plain
// double.
double survival(const CreditCurveElement& element, const Date& date) {
    return element.curve()->discount_factor(date).value().value();
}

// One period: s a (1 + S) / 2 = (1 - R)(1 - S), whatever the discount factor.
TEST(CreditStrip, OnePeriodSurvivalSolvesTheParCondition) {
    // The accrual is the year fraction of the single premium period, written out by hand so that
    // the expected survival does not depend on the library's day counting.
    struct Case {
        const char* what;
        std::string quote;
        Frequency frequency;
        double recovery;
        Date maturity;
        double accrual;
    };
    // Each case has exactly one premium period, which the closed form needs. With Annual that
    // means a 1Y quote; the 2Y quote works only because Once pays a single premium over 730 days.
    const Case cases[] = {
        {"annual, configured day counter", "Cds_ACME_USD_1Y", Frequency::Annual, 0.4, Date::from_ymd(2026, 1, 15),
         365.0 / 360.0},
        {"the quote's own day counter", "Cds_ACME_USD_1Y_Actual365", Frequency::Annual, 0.4,
         Date::from_ymd(2026, 1, 15), 1.0},
        {"no recovery", "Cds_ACME_USD_1Y", Frequency::Annual, 0.0, Date::from_ymd(2026, 1, 15), 365.0 / 360.0},
        {"a negative recovery: no range below 1", "Cds_ACME_USD_1Y", Frequency::Annual, -0.5,
         Date::from_ymd(2026, 1, 15), 365.0 / 360.0},
        {"Once: one period to maturity", "Cds_ACME_USD_2Y", Frequency::Once, 0.4, Date::from_ymd(2027, 1, 15),
         730.0 / 360.0},
    };
    const double s = 0.01;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreditCurveConfiguration config = acme_curve({c.quote}, c.recovery);
        // The frequency must be set before the strip, because it decides how many periods the
        // quote is split into.
        config.premium_frequency = c.frequency;
        const auto element = strip(config, store({{c.quote, s}}, E));
        ASSERT_TRUE(element) << element.error().to_string();
        // Half of the full premium: the par condition charges the average of the survival at the
        // start, 1, and at the end, S.
        const double half = s * c.accrual / 2;
        // The par condition solved for S. With s = 0.01, accrual 365/360 and recovery 0.4, half is
        // 0.005069 and S = 0.594931 / 0.605069, about 0.98324. The Once case has half = 0.010139
        // and S about 0.96677.
        const double expected = (1 - c.recovery - half) / (1 - c.recovery + half);
        // The strip finds its root by iteration, so it meets the closed form only within a
        // tolerance.
        EXPECT_NEAR(survival(*element, c.maturity), expected, 1e-11);
        EXPECT_EQ(element->recovery(), c.recovery);
        EXPECT_EQ(element->market_index(), acme);
    }
}

TEST(CreditStrip, PillarsInMaturityOrderAndATriangularSpreadMatrix) {
    // The 5Y quote comes first on purpose of the check: the order seen below must come from
    // sorting by maturity, not from the configuration.
    const std::vector<std::pair<std::string, double>> quotes{
        {"Cds_ACME_USD_5Y", 0.015}, {"Cds_ACME_USD_1Y", 0.008}, {"Cds_ACME_USD_3Y", 0.012}};
    const auto element = strip(acme_curve(identifiers(quotes)), store(quotes, E));
    ASSERT_TRUE(element) << element.error().to_string();
    const auto curve = element->curve();
    EXPECT_EQ(curve->pillar_labels(), (std::vector<std::string>{"Cds_ACME_USD_1Y", "Cds_ACME_USD_3Y", "Cds_ACME_USD_5Y"}));
    // Each pillar must keep its own quote through the sort: 0.008 belongs to 1Y and 0.015 to 5Y,
    // although 5Y was listed first.
    const PillarList<Dual> pillars = curve->pillars();
    EXPECT_EQ(pillars[0].second.get().value(), 0.008);
    EXPECT_EQ(pillars[2].second.get().value(), 0.015);
    // The flat curve carries no quotes of its own: three columns.
    const SensitivityMatrix& m = *curve->ift_sensitivities();
    ASSERT_EQ(m.size(), 3u);
    // Row k is a pillar and column j a quote, both in maturity order. A pillar is solved from its
    // own quote and the survivals already found before it, so later quotes have exactly zero
    // effect and the comparison needs no tolerance.
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(m[k].size(), 3u);
        for (std::size_t j = k + 1; j < 3; ++j) EXPECT_EQ(m[k][j], 0.0) << k << "," << j;
        EXPECT_LT(m[k][k], 0.0) << "a wider spread lowers the survival at its own pillar";
    }
    // Survival falls between pillars and the curve is flat in hazard there.
    const double s1 = survival(*element, Date::from_ymd(2026, 1, 15));
    const double s3 = survival(*element, Date::from_ymd(2028, 1, 15));
    EXPECT_GT(s1, s3);
    const double mid = survival(*element, Date::from_ymd(2027, 1, 15));
    // Times are in Actual/360, but the basis cancels in the ratio below: (730 - 365) / (1095 -
    // 365) = 0.5, so the survival at two years is the geometric mean of those at one and three.
    const double t1 = 365.0 / 360.0, t2 = 730.0 / 360.0, t3 = 1095.0 / 360.0;
    EXPECT_NEAR(std::log(mid), std::log(s1) + (std::log(s3) - std::log(s1)) * (t2 - t1) / (t3 - t1), 1e-14);
}

TEST(CreditStrip, SpreadsNotAboveZeroGiveARisklessSegment) {
    // Zero and a negative spread must give the same first segment, as the expected survival does
    // not depend on s.
    for (const double s : {0.0, -0.002}) {
        SCOPED_TRACE(s);
        const std::vector<std::pair<std::string, double>> quotes{{"Cds_ACME_USD_1Y", s}, {"Cds_ACME_USD_2Y", 0.01}};
        const auto element = strip(acme_curve(identifiers(quotes)), store(quotes, E));
        ASSERT_TRUE(element) << element.error().to_string();
        // The segment gets a hazard of 1e-12 instead of zero, so survival is about 1 - 1.01e-12.
        // The tolerance of 1e-15 is tight enough to tell this from exactly 1.
        EXPECT_NEAR(survival(*element, Date::from_ymd(2026, 1, 15)), std::exp(-1e-12 * 365.0 / 360.0), 1e-15);
        // The riskless first year does not stop the strip: the 2Y spread of 1% must then be earned
        // by defaults in the second year alone, which brings survival to roughly 0.97.
        EXPECT_LT(survival(*element, Date::from_ymd(2027, 1, 15)), 0.99);
    }
}

// Whatever its kind, a quote with a tenor is taken for a CDS spread.
TEST(CreditStrip, AnyQuoteWithATenorIsReadAsASpread) {
    const auto as_swap = strip(acme_curve({"Swap_USD_SOFR_1Y"}), store({{"Swap_USD_SOFR_1Y", 0.01}}, E));
    const auto as_cds = strip(acme_curve({"Cds_ACME_USD_1Y"}), store({{"Cds_ACME_USD_1Y", 0.01}}, E));
    ASSERT_TRUE(as_swap && as_cds);
    // Exact equality holds because both strips run the same arithmetic on the same tenor and
    // value; only the quote's name differs.
    EXPECT_EQ(survival(*as_swap, Date::from_ymd(2026, 1, 15)), survival(*as_cds, Date::from_ymd(2026, 1, 15)));
}

TEST(CreditStrip, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last two members have defaults, so most cases leave them out. A case that sets the level
    // must also spell out discounting, which comes before it.
    struct Case {
        const char* what;
        CreditCurveConfiguration config;
        std::vector<std::pair<std::string, double>> quotes;
        ErrorKind kind;
        std::string message;
        bool discounting = true;
        Level level = Level::Mid;
    };
    // Takes the configuration by value and returns the changed copy, so a field that acme_curve
    // has no parameter for can be set inside the initializer list.
    auto with = [](CreditCurveConfiguration c, auto change) {
        change(c);
        return c;
    };
    // The tail of the solver message. In the case using it, a 3Y spread of 5.0 earns a premium of
    // about 5 in the first year alone, while protection pays at most 1 - 0.4 = 0.6. No hazard in
    // the bracket balances the two, so there is no sign change.
    const std::string bisection = "Solver error: Bisection requires a sign change over the bracket.";
    // Some cases carry two faults at once and so fix the order of the checks. A missing discount
    // curve is reported before an empty quote list, and an empty quote list before a bad frequency
    // or recovery. Reordering the checks in the strip changes these messages.
    const Case cases[] = {
        {"no discount curve, even without quotes", acme_curve({}), {}, ErrorKind::NotFound,
         "Not found error: Discount curve SOFR required by credit curve CREDIT:ACME", false},
        {"a missing quote", acme_curve({"Cds_ACME_USD_2Y"}), {}, ErrorKind::NotFound,
         "Not found error: CDS quote Cds_ACME_USD_2Y"},
        {"a quote without tenor", acme_curve({"DiscountFactor_USD_SOFR_2026-01-15"}),
         {{"DiscountFactor_USD_SOFR_2026-01-15", 0.97}}, ErrorKind::InvalidValue,
         "Invalid value error: CDS quote DiscountFactor_USD_SOFR_2026-01-15 has no tenor"},
        {"a level the quote lacks", acme_curve({"Cds_ACME_USD_1Y"}), {{"Cds_ACME_USD_1Y", 0.01}},
         ErrorKind::NotFound, "Not found error: No bid quote available", true, Level::Bid},
        {"a NaN spread", acme_curve({"Cds_ACME_USD_1Y"}), {{"Cds_ACME_USD_1Y", nan}}, ErrorKind::InvalidValue,
         "Invalid value error: Mid value of quote 'Cds_ACME_USD_1Y' for curve CREDIT:ACME is not finite"},
        {"an infinite spread", acme_curve({"Cds_ACME_USD_1Y"}),
         {{"Cds_ACME_USD_1Y", std::numeric_limits<double>::infinity()}}, ErrorKind::InvalidValue,
         "Invalid value error: Mid value of quote 'Cds_ACME_USD_1Y' for curve CREDIT:ACME is not finite"},
        {"a tenor beyond the calendar", acme_curve({"Cds_X_USD_2147483647Y"}), {{"Cds_X_USD_2147483647Y", 0.01}},
         ErrorKind::InvalidValue,
         "Invalid value error: Tenor 2147483647Y of Cds_X_USD_2147483647Y is outside the supported date range"},
        {"12M and 1Y", acme_curve({"Cds_ACME_USD_1Y", "Cds_ACME_USD_12M"}),
         {{"Cds_ACME_USD_1Y", 0.01}, {"Cds_ACME_USD_12M", 0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME has duplicate pillar maturities"},
        {"no quotes", acme_curve({}), {}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME has no quotes"},
        {"no quotes before a frequency without period",
         with(acme_curve({}), [](auto& c) { c.premium_frequency = Frequency::OtherFrequency; }), {},
         ErrorKind::InvalidValue, "Invalid value error: Credit curve CREDIT:ACME has no quotes"},
        {"a frequency without period",
         with(acme_curve({"Cds_ACME_USD_1Y"}), [](auto& c) { c.premium_frequency = Frequency::OtherFrequency; }),
         {{"Cds_ACME_USD_1Y", 0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Payment frequency OtherFrequency has no tenor to generate a schedule"},
        // The recovery is checked before the strip, whether or not a spread
        // would be solved: one of 1 leaves nothing to protect, and a curve
        // of negative spreads (which stay negative when bumped for the
        // sensitivities) never reaches the solve.
        {"recovery 1", acme_curve({"Cds_ACME_USD_1Y"}, 1.0), {{"Cds_ACME_USD_1Y", 0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got 1"},
        {"recovery 1 under a negative spread", acme_curve({"Cds_ACME_USD_1Y"}, 1.0), {{"Cds_ACME_USD_1Y", -0.01}},
         ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got 1"},
        {"recovery 1.5 under negative spreads", acme_curve({"Cds_ACME_USD_1Y", "Cds_ACME_USD_3Y"}, 1.5),
         {{"Cds_ACME_USD_1Y", -0.01}, {"Cds_ACME_USD_3Y", -0.02}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got 1.5"},
        {"a NaN recovery under a negative spread", acme_curve({"Cds_ACME_USD_1Y"}, nan), {{"Cds_ACME_USD_1Y", -0.01}},
         ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got NaN"},
        {"an infinite recovery", acme_curve({"Cds_ACME_USD_1Y"}, std::numeric_limits<double>::infinity()),
         {{"Cds_ACME_USD_1Y", -0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got inf"},
        {"a recovery of minus infinity", acme_curve({"Cds_ACME_USD_1Y"}, -std::numeric_limits<double>::infinity()),
         {{"Cds_ACME_USD_1Y", 0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got -inf"},
        {"no quotes before a NaN recovery", acme_curve({}, nan), {}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME has no quotes"},
        {"a spread beyond hazard 20 at the second pillar", acme_curve({"Cds_ACME_USD_1Y", "Cds_ACME_USD_3Y"}),
         {{"Cds_ACME_USD_1Y", 0.01}, {"Cds_ACME_USD_3Y", 5.0}}, ErrorKind::Solver,
         "Solver error: Credit strip failed at pillar 1 (2028-01-15): " + bisection},
        {"a NaN recovery", acme_curve({"Cds_ACME_USD_1Y"}, nan), {{"Cds_ACME_USD_1Y", 0.01}}, ErrorKind::InvalidValue,
         "Invalid value error: Credit curve CREDIT:ACME recovery must be finite and below 1, got NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty store stands for missing discounting; the other cases get the flat curve, so
        // their refusal has to come from the quotes, the level or the configuration.
        const auto r = strip(c.config, store(c.quotes, E), c.discounting ? flat_discounting() : ConstructedElementStore{},
                             c.level);
        ASSERT_FALSE(r);
        // The kind is read from the root of the error, so context added on the way up, such as the
        // failing pillar (counted from 0), does not hide the original cause.
        EXPECT_EQ(r.error().root().tag(), c.kind);
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

// The first failing configuration ends the call; a later one of the same
// index replaces an earlier one.
TEST(CreditStrip, ConfigurationsInListOrder) {
    const QuoteStore quotes = store({{"Cds_ACME_USD_1Y", 0.01}, {"Cds_ACME_USD_2Y", 0.02}}, E);
    // Both configurations are for ACME and both can be stripped, so the result has one entry for
    // the index and the later one, 2Y, is what remains.
    const auto replaced = CreditCurveBootstrapper({acme_curve({"Cds_ACME_USD_1Y"}), acme_curve({"Cds_ACME_USD_2Y"})})
                              .bootstrap(quotes, Level::Mid, flat_discounting());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->at(acme).curve()->pillar_labels(), std::vector<std::string>{"Cds_ACME_USD_2Y"});
    // The second configuration would succeed alone, yet the call returns only the error of the
    // first and no partial result.
    const auto failed = CreditCurveBootstrapper({acme_curve({}), acme_curve({"Cds_ACME_USD_1Y"})})
                            .bootstrap(quotes, Level::Mid, flat_discounting());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Invalid value error: Credit curve CREDIT:ACME has no quotes");
}

}  // namespace
}  // namespace ravelind
