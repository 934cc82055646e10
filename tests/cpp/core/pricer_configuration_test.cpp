/*
 * Checks the rules a pricer configuration follows: which pricer an instrument type accepts, the
 * order in which validation looks for faults, the spelling of debug text, and how JSON is read and
 * written. Names are written out by hand in tables indexed by enumerator number, so the enum order
 * is pinned along with the names. The record tests send literal JSON through helpers that read it
 * and write it again, returning either the full written form or the failure with its path, so one
 * string comparison covers both outcomes. Reading and validating are separate steps: a
 * configuration that validate() refuses can still be read and written.
 */
#include "core/pricer_configuration.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using Kind = PricerImplementation::Kind;

// The accepted implementations of every instrument type, written out by name.
const std::pair<const char*, std::set<std::string>> accepted_by_name[] = {
    {"FixedRateBond", {"Bond"}},
    {"SteppedCouponBond", {"TreeBased", "BackwardFourierEvolution"}},
    {"FloatingRateNote", {"DiscountedCashflow"}},
    {"FixedRateDeposit", {"DiscountedCashflow"}},
    {"Loan", {"Loan"}},
    {"Swap", {"DiscountedCashflow"}},
    {"OIS", {"DiscountedCashflow"}},
    {"BasisSwap", {"DiscountedCashflow"}},
    {"FloatFloatCrossCurrencySwap", {"DiscountedCashflow"}},
    {"FixFloatCrossCurrencySwap", {"DiscountedCashflow"}},
    {"FxForward", {"FxForward"}},
    {"FxEuropeanOption", {"BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm"}},
    {"EquityEuropeanOption", {"BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm"}},
    {"CreditDefaultSwap", {"CreditDefaultSwap"}},
    {"CapFloor", {"BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm"}},
    {"CapletFloorlet", {"BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm"}},
    {"EuropeanSwaption", {"BlackClosedForm", "HullWhiteClosedForm"}},
    {"RateFutures", {"RateFutures"}},
};

// The position here is the numeric value of Kind: the first test casts k to Kind and expects
// debug_name to give entry k. A new kind goes at the same place as in the enum, and the loop bound
// of 11, written separately, goes up with it.
const char* const implementation_names[] = {
    "DiscountedCashflow", "Bond", "Loan", "TreeBased", "BackwardFourierEvolution", "BlackClosedForm",
    "BlackMonteCarlo", "HullWhiteClosedForm", "FxForward", "CreditDefaultSwap", "RateFutures",
};

// Leaving out the models gives an empty list, which passes the duplicate check, so tests of the
// other rules are decided by the type and the pricer alone.
PricerConfiguration config(InstrumentType type, PricerImplementation pricer,
                           std::vector<PricingModelConfiguration> models = {}) {
    return {type, std::move(pricer), std::move(models)};
}

// Folds a validation result into one string so that a table can hold success and failure in the
// same column: "ok", or the full error text with its kind in front, such as "Invalid value error:
// ".
std::string failure(const Result<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

// Runs all 18 × 11 = 198 pairs, so a pair accepted by mistake fails just as one refused by mistake
// does. Both accepts() and validate() are held against the same hand-written table, which keeps
// the two from drifting apart.
TEST(PricerConfiguration, EveryPairOfTypeAndImplementationFollowsTheCompatibilityTable) {
    // The loop indexes the table up to 17, so a table of another size must stop the test here,
    // before a read past its end.
    ASSERT_EQ(std::size(accepted_by_name), 18u);
    for (std::size_t t = 0; t < 18; ++t) {
        const auto type = static_cast<InstrumentType>(t);
        // Rows are looked up by the enumerator's number and must stand in its order. A mismatch
        // stops the test, since each later expectation would be taken from the wrong row.
        ASSERT_EQ(debug_name(type), accepted_by_name[t].first);
        for (std::size_t k = 0; k < 11; ++k) {
            const auto kind = static_cast<Kind>(k);
            ASSERT_EQ(debug_name(kind), implementation_names[k]);
            const bool listed = accepted_by_name[t].second.contains(implementation_names[k]);
            SCOPED_TRACE(std::string(debug_name(type)) + " with " + implementation_names[k]);
            EXPECT_EQ(accepts(type, kind), listed);
            // of() supplies default settings for kinds that have any. Those defaults must be valid
            // themselves, because a listed pair has to pass the whole of validate() and not only
            // the compatibility check.
            const auto pricer = PricerImplementation::of(kind);
            const auto r = config(type, pricer).validate();
            if (listed) {
                EXPECT_TRUE(r.has_value()) << failure(r);
            } else {
                // Must be an ASSERT: the lines below read r.error(), which is there only after a
                // failure.
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().tag(), ErrorKind::InvalidValue);
                // The message carries the pricer's whole debug text, so for TreeBased it includes
                // the grid settings and not just the name. A change to debug() therefore changes
                // this error too.
                EXPECT_EQ(r.error().to_string(), "Invalid value error: Pricer " + pricer.debug() +
                                                     " is incompatible with instrument type " +
                                                     accepted_by_name[t].first);
            }
        }
    }
}

// Configurations that break two rules show which one is reported: compatibility first, then the
// time grid, then the Fourier grid. The first row pairs Swap with a tree it does not accept and a
// grid of 0 steps, and gets the compatibility message.
TEST(PricerConfiguration, ValidationStopsAtTheFirstFailureInItsOrder) {
    // Each of these two grids has one zero count and one good one, which shows that either zero
    // alone is enough to be refused.
    const TimeGridConfiguration no_steps{0, 2048, DayCounter::Actual365};
    const TimeGridConfiguration no_max{48, 0, DayCounter::Actual365};
    const std::string grid = "Invalid value error: Time-grid steps_per_year and max_steps must be positive";
    struct Case {
        const char* name;
        PricerConfiguration configuration;
        std::string want;
    };
    // Both Fourier rows use 12 points, which is no power of two. With no_max the time grid is
    // reported and the 12 goes unmentioned; with the default time grid the same 12 reaches the
    // Fourier check. The row with counts of 1 and 1 marks the smallest grid that passes.
    const Case cases[] = {
        {"compatibility comes before the grid", config(InstrumentType::Swap, PricerImplementation::tree_based(no_steps)),
         "Invalid value error: Pricer TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 0, max_steps: "
         "2048, day_counter: Actual365 } } is incompatible with instrument type Swap"},
        {"the time grid before the Fourier grid",
         config(InstrumentType::SteppedCouponBond,
                PricerImplementation::backward_fourier_evolution(no_max, FourierGridConfiguration{12, 10.0})),
         grid},
        {"then the Fourier grid",
         config(InstrumentType::SteppedCouponBond,
                PricerImplementation::backward_fourier_evolution({}, FourierGridConfiguration{12, 10.0})),
         "Invalid value error: Fourier grid points must be a power of two and at least 8"},
        {"tree without steps", config(InstrumentType::SteppedCouponBond, PricerImplementation::tree_based(no_steps)),
         grid},
        {"tree without max steps", config(InstrumentType::SteppedCouponBond, PricerImplementation::tree_based(no_max)),
         grid},
        {"one step is enough",
         config(InstrumentType::SteppedCouponBond,
                PricerImplementation::tree_based(TimeGridConfiguration{1, 1, DayCounter::Thirty360})),
         "ok"},
        {"loan settings are not examined",
         config(InstrumentType::Loan, PricerImplementation::loan({MarketIndex::other(""), true})), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.configuration.validate()), c.want);
    }
}

// Two separate rules apply to the points: 1, 2 and 4 are powers of two but below the minimum of 8,
// while 12 and 1000 are large enough but no powers of two. Zero needs care, because the usual bit
// test n & (n - 1) gives 0 for it as it does for a power of two.
TEST(FourierGridConfiguration, PointsArePowersOfTwoFromEightAndTheWidthFiniteAndAtLeastFive) {
    // 1 << 40 does not fit in 32 bits, so the count has to stay 64 bits wide throughout the check.
    // The extra parentheses around the braces keep the preprocessor from splitting the macro
    // argument at the comma.
    for (std::uint64_t points : {8ull, 16ull, 1024ull, 1ull << 40})
        EXPECT_TRUE((FourierGridConfiguration{points, 10.0}.validate())) << points;
    for (std::uint64_t points : {0ull, 1ull, 2ull, 4ull, 12ull, 1000ull}) {
        const auto r = FourierGridConfiguration{points, 10.0}.validate();
        ASSERT_FALSE(r) << points;
        // detail() is the message without the "Invalid value error: " that to_string() puts in
        // front; the same fault appears with that prefix in the test of the validation order.
        EXPECT_EQ(r.error().detail(), "Fourier grid points must be a power of two and at least 8");
    }
    // 5.0 itself passes, so the lower limit is inclusive, and 1e300 shows that a large width is
    // accepted as long as it is finite.
    for (double width : {5.0, 10.0, 1e300}) EXPECT_TRUE((FourierGridConfiguration{1024, width}.validate())) << width;
    // Narrower grids cut off the state distribution.
    const std::pair<double, const char*> narrow[] = {
        {std::nextafter(5.0, 0.0), "4.999999999999999"}, {1.0, "1.0"}, {1e-300, "1e-300"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"}};
    // The first width is the largest double below 5, so the comparison has to be exact, with no
    // tolerance. The message shows the shortest digits that read back to the same double, and a
    // whole number keeps its decimal point: 1.0, not 1.
    for (const auto& [width, shown] : narrow) {
        const auto r = FourierGridConfiguration{1024, width}.validate();
        ASSERT_FALSE(r) << width;
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("Invalid value error: Fourier grid standard_deviations must be at least 5 to hold the "
                              "state distribution, got {}",
                              shown));
    }
    // These widths get another message than the merely narrow ones, so this check has to run
    // before the minimum of 5: 0.0 and -1.0 lie below 5 as well. NaN needs it too, because an
    // ordered comparison with NaN is false and a lone test for width < 5 would let it through.
    for (double width : {0.0, -0.0, -1.0, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        const auto r = FourierGridConfiguration{1024, width}.validate();
        ASSERT_FALSE(r) << width;
        EXPECT_EQ(r.error().to_string(),
                  "Invalid value error: Fourier grid standard_deviations must be finite and positive");
    }
}

// Two models built for the same index differ only in sigma, which lets a test tell which
// assignment a lookup returned. The 0.03 is the alpha of the written form.
PricingModelConfiguration hull_white_for(MarketIndex index, double sigma) {
    return {std::move(index),
            ModelConfiguration{HullWhiteConfiguration{0.03, {GaussianRateModelParameters{sigma}}}}};
}

// The index alone is the key: two assignments for it are refused even when their models differ.
// The collateral index shows that an index made of two currencies is compared by its content as
// well.
TEST(PricerConfiguration, OneModelPerIndex) {
    const MarketIndex a = MarketIndex::Kind::SOFR;
    const MarketIndex b = MarketIndex::collateral(Currency::EUR, Currency::USD);
    // EuropeanSwaption accepts HullWhiteClosedForm, so the compatibility check passes and the
    // duplicate rule decides the outcome.
    const auto swaption = [&](std::vector<PricingModelConfiguration> models) {
        return config(InstrumentType::EuropeanSwaption, PricerImplementation::of(Kind::HullWhiteClosedForm),
                      std::move(models));
    };
    // An empty list is valid even for a Hull-White pricer: validate() does not demand that a model
    // be present.
    EXPECT_TRUE(swaption({}).validate());
    EXPECT_TRUE(swaption({hull_white_for(a, 0.01), hull_white_for(b, 0.01)}).validate());
    // The two assignments for a stand at positions 0 and 2 with b between them, so a check of
    // neighbours alone would miss the duplicate.
    const auto twice = swaption({hull_white_for(a, 0.01), hull_white_for(b, 0.01), hull_white_for(a, 0.02)});
    EXPECT_EQ(failure(twice.validate()), "Invalid value error: Duplicate model assignment for index SOFR");
    const auto coll = swaption({hull_white_for(b, 0.01), hull_white_for(b, 0.02)});
    EXPECT_EQ(failure(coll.validate()), "Invalid value error: Duplicate model assignment for index COLL:EUR/USD");

    // The lookup takes the first assignment, validated or not.
    ASSERT_NE(twice.model(a), nullptr);
    // Sigma 0.01 belongs to the first assignment for a and 0.02 to the later one, so equality here
    // proves which was taken. An index with no assignment gives a null pointer, as ESTR does
    // below, so callers must test before they dereference.
    EXPECT_EQ(*twice.model(a), hull_white_for(a, 0.01).model);
    EXPECT_EQ(twice.model(MarketIndex::Kind::ESTR), nullptr);
}

// Kinds without settings print as a bare name and the others as a name with all their fields. An
// optional field prints as None or Some(...), and text inside it is quoted.
TEST(PricerImplementation, DebugForms) {
    // The tree_based() row and the Loan row built with of() pin the default settings. The Fourier
    // row has a width of 2.5, below the 5 that validation demands, and still prints: debug() does
    // not validate.
    const std::pair<PricerImplementation, const char*> cases[] = {
        {PricerImplementation::of(Kind::RateFutures), "RateFutures"},
        {PricerImplementation::tree_based(),
         "TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, day_counter: Actual365 "
         "} }"},
        {PricerImplementation::backward_fourier_evolution({12, 100, DayCounter::Actual360}, {8, 2.5}),
         "BackwardFourierEvolution { time_grid: TimeGridConfiguration { steps_per_year: 12, max_steps: 100, "
         "day_counter: Actual360 }, fourier_grid: FourierGridConfiguration { points: 8, standard_deviations: 2.5 } }"},
        {PricerImplementation::of(Kind::Loan),
         "Loan { refinancing_benchmark_index: None, rebuild_amortization_for_fair_rate: false }"},
        {PricerImplementation::loan({MarketIndex::Kind::SOFR, true}),
         "Loan { refinancing_benchmark_index: Some(SOFR), rebuild_amortization_for_fair_rate: true }"},
        {PricerImplementation::loan({MarketIndex::equity("ABC"), false}),
         "Loan { refinancing_benchmark_index: Some(Equity(\"ABC\")), rebuild_amortization_for_fair_rate: false }"},
    };
    for (const auto& [pricer, want] : cases) EXPECT_EQ(pricer.debug(), want);
    // Numbers keep the shortest form that still shows a floating value: 10.0 has its decimal
    // point, and 1e-7 has no padded exponent, where printf's %g would give 1e-07.
    EXPECT_EQ(FourierGridConfiguration{}.debug(), "FourierGridConfiguration { points: 1024, standard_deviations: 10.0 }");
    EXPECT_EQ((FourierGridConfiguration{16, 1e-7}.debug()),
              "FourierGridConfiguration { points: 16, standard_deviations: 1e-7 }");
}

// ---------------------------------------------------------------- records

struct ReadCase {
    // Also used as the trace label of its row, so a failure in the loop shows the input that
    // caused it.
    const char* json;
    const char* want;  // the written form, or the failure message
};

// Reads the text and writes the result again, so the expected string shows which defaults were
// filled in and in which order the keys come out. A failure becomes "error: ... at ..." instead,
// so an unexpected refusal shows its reason in the comparison.
std::string read_back(const char* json) {
    auto r = record::read_json<PricerConfiguration>(Json::parse(json));
    if (!r) return "error: " + r.error().message + " at " + r.error().path_text();
    return to_json_text(*r);
}

// Several spellings are accepted on input but one is written: keys in a fixed order, defaults
// spelled out, an absent optional as null, and a kind without settings as a plain string.
TEST(PricerConfigurationRecord, ReadsDefaultsAndWritesEveryKey) {
    // In the second row the pricer comes before the type and the grid gives only 12 steps; the
    // output has the type first and 2048 and Actual365 filled in. {"Bond":null} is the map
    // spelling of a kind without settings and is written back as "Bond". A Fixed source given as
    // [0.01] comes back as a map with the key sigma.
    const ReadCase cases[] = {
        {R"({"instrument_type":"Swap","pricer":"DiscountedCashflow"})",
         R"({"instrument_type":"Swap","pricer":"DiscountedCashflow","models":[]})"},
        {R"({"pricer":{"TreeBased":{"time_grid":{"steps_per_year":12}}},"instrument_type":"SteppedCouponBond"})",
         R"({"instrument_type":"SteppedCouponBond","pricer":{"TreeBased":{"time_grid":{"steps_per_year":12,)"
         R"("max_steps":2048,"day_counter":"Actual365"}}},"models":[]})"},
        {R"({"instrument_type":"SteppedCouponBond","pricer":{"BackwardFourierEvolution":{}}})",
         R"({"instrument_type":"SteppedCouponBond","pricer":{"BackwardFourierEvolution":{"time_grid":)"
         R"({"steps_per_year":48,"max_steps":2048,"day_counter":"Actual365"},"fourier_grid":{"points":1024,)"
         R"("standard_deviations":10.0}}},"models":[]})"},
        {R"({"instrument_type":"Loan","pricer":{"Loan":{"refinancing_benchmark_index":null}}})",
         R"({"instrument_type":"Loan","pricer":{"Loan":{"refinancing_benchmark_index":null,)"
         R"("rebuild_amortization_for_fair_rate":false}},"models":[]})"},
        {R"({"instrument_type":"Loan","pricer":{"Loan":{"rebuild_amortization_for_fair_rate":true,)"
         R"("refinancing_benchmark_index":"SOFR"}}})",
         R"({"instrument_type":"Loan","pricer":{"Loan":{"refinancing_benchmark_index":"SOFR",)"
         R"("rebuild_amortization_for_fair_rate":true}},"models":[]})"},
        {R"({"instrument_type":"FixedRateBond","pricer":{"Bond":null}})",
         R"({"instrument_type":"FixedRateBond","pricer":"Bond","models":[]})"},
        {R"({"instrument_type":{"Swap":null},"pricer":"DiscountedCashflow"})",
         R"({"instrument_type":"Swap","pricer":"DiscountedCashflow","models":[]})"},
        // Positional: trailing defaults may be left off, nothing else.
        {R"(["FixedRateBond","Bond"])", R"({"instrument_type":"FixedRateBond","pricer":"Bond","models":[]})"},
        {R"({"instrument_type":"SteppedCouponBond","pricer":{"TreeBased":{"time_grid":[12]}}})",
         R"({"instrument_type":"SteppedCouponBond","pricer":{"TreeBased":{"time_grid":{"steps_per_year":12,)"
         R"("max_steps":2048,"day_counter":"Actual365"}}},"models":[]})"},
        {R"({"instrument_type":"EuropeanSwaption","pricer":"HullWhiteClosedForm","models":[["SOFR",)"
         R"({"HullWhite":{"alpha":0.03,"parameter_source":{"Fixed":[0.01]}}}]]})",
         R"({"instrument_type":"EuropeanSwaption","pricer":"HullWhiteClosedForm","models":[{"market_index":"SOFR",)"
         R"("model":{"HullWhite":{"alpha":0.03,"parameter_source":{"Fixed":{"sigma":0.01}}}}}]})"},
        // Reading does not validate.
        {R"({"instrument_type":"Swap","pricer":{"BackwardFourierEvolution":{"fourier_grid":{"points":3}}}})",
         R"({"instrument_type":"Swap","pricer":{"BackwardFourierEvolution":{"time_grid":{"steps_per_year":48,)"
         R"("max_steps":2048,"day_counter":"Actual365"},"fourier_grid":{"points":3,"standard_deviations":10.0}}},)"
         R"("models":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_back(c.json), c.want);
    }
}

// The path names the value being read when the failure arose. For an unknown or missing field that
// is the enclosing record, so a missing market_index is reported at models[0]; a bad value is
// reported at its own key, so -1 gives pricer.TreeBased.time_grid.max_steps.
TEST(PricerConfigurationRecord, JsonFailures) {
    // The names follow the order of accepted_by_name, which is that of the enum, so adding or
    // moving an instrument type changes this text as well.
    const std::string types =
        "one of `FixedRateBond`, `SteppedCouponBond`, `FloatingRateNote`, `FixedRateDeposit`, `Loan`, `Swap`, `OIS`, "
        "`BasisSwap`, `FloatFloatCrossCurrencySwap`, `FixFloatCrossCurrencySwap`, `FxForward`, `FxEuropeanOption`, "
        "`EquityEuropeanOption`, `CreditDefaultSwap`, `CapFloor`, `CapletFloorlet`, `EuropeanSwaption`, `RateFutures`";
    // Same order as implementation_names. Both lists are part of the message, which is why the
    // rows append them.
    const std::string implementations =
        "one of `DiscountedCashflow`, `Bond`, `Loan`, `TreeBased`, `BackwardFourierEvolution`, `BlackClosedForm`, "
        "`BlackMonteCarlo`, `HullWhiteClosedForm`, `FxForward`, `CreditDefaultSwap`, `RateFutures`";
    struct Case {
        const char* json;
        std::string message;
        // Keys are joined by dots and list positions stand in brackets; a single dot is the
        // document itself.
        const char* path;
    };
    // Names are matched with their case, so "swap" is unknown. A plain string is enough only for a
    // kind without settings: "TreeBased" alone is refused although {"BackwardFourierEvolution":{}}
    // shows that settings may all be left to defaults. An empty map and a map with two keys give
    // the same message, as exactly one key is wanted. Several rows pair Swap with Bond or
    // TreeBased; that plays no part, because reading does not check compatibility.
    const Case cases[] = {
        {R"({"instrument_type":"swap","pricer":"DiscountedCashflow"})", "unknown variant `swap`, expected " + types,
         "instrument_type"},
        {R"({"Instrument_type":"Swap","pricer":"DiscountedCashflow"})",
         "unknown field `Instrument_type`, expected one of `instrument_type`, `pricer`, `models`", "."},
        {R"({"instrument_type":"Swap","pricer":"DiscountedCashflow","pricers":[]})",
         "unknown field `pricers`, expected one of `instrument_type`, `pricer`, `models`", "."},
        {R"({"models":[]})", "missing field `instrument_type`", "."},
        {R"({"instrument_type":"Swap"})", "missing field `pricer`", "."},
        {R"({"instrument_type":"Swap","pricer":"Tree"})", "unknown variant `Tree`, expected " + implementations,
         "pricer"},
        {R"({"instrument_type":"Swap","pricer":"TreeBased"})", "invalid type: unit variant, expected struct variant",
         "pricer"},
        {R"({"instrument_type":"Swap","pricer":{"Bond":5}})", "invalid type: integer `5`, expected unit",
         "pricer.Bond"},
        {R"({"instrument_type":"Swap","pricer":{}})", "invalid value: map, expected map with a single key", "pricer"},
        {R"({"instrument_type":{"Swap":1},"pricer":"Bond"})", "invalid type: integer `1`, expected unit",
         "instrument_type.Swap"},
        {R"({"instrument_type":{},"pricer":"Bond"})", "invalid value: map, expected map with a single key",
         "instrument_type"},
        {R"({"instrument_type":"Swap","pricer":{"Bond":null,"Loan":{}}})",
         "invalid value: map, expected map with a single key", "pricer"},
        {R"({"instrument_type":"Swap","pricer":7})", "invalid type: integer `7`, expected string or map", "pricer"},
        {R"({"instrument_type":["Swap"],"pricer":"Bond"})", "invalid type: sequence, expected string or map",
         "instrument_type"},
        {R"({"instrument_type":"Swap","pricer":{"TreeBased":[]}})",
         "invalid type: sequence, expected struct variant PricerImplementation::TreeBased", "pricer.TreeBased"},
        {R"({"instrument_type":"Swap","pricer":{"TreeBased":{"time_grid":{"max_steps":-1}}}})",
         "invalid value: integer `-1`, expected u64", "pricer.TreeBased.time_grid.max_steps"},
        {R"({"instrument_type":"Swap","pricer":{"TreeBased":{"time_grid":{"steps":1}}}})",
         "unknown field `steps`, expected one of `steps_per_year`, `max_steps`, `day_counter`",
         "pricer.TreeBased.time_grid"},
        {R"({"instrument_type":"Swap","pricer":{"TreeBased":{"time_grid":5}}})",
         "invalid type: integer `5`, expected struct TimeGridConfiguration", "pricer.TreeBased.time_grid"},
        {R"({"instrument_type":"Swap","pricer":{"BackwardFourierEvolution":{"fourier_grid":"x"}}})",
         R"(invalid type: string "x", expected struct FourierGridConfiguration)",
         "pricer.BackwardFourierEvolution.fourier_grid"},
        {R"({"instrument_type":"Swap","pricer":{"Loan":{"rebuild":true}}})",
         "unknown field `rebuild`, expected `refinancing_benchmark_index` or `rebuild_amortization_for_fair_rate`",
         "pricer.Loan"},
        {R"(["FixedRateBond"])", "invalid length 1, expected struct PricerConfiguration with 3 elements", "."},
        {R"(["FixedRateBond","Bond",[],1])", "invalid length 4, expected fewer elements in array", "."},
        {R"({"instrument_type":"Swap","pricer":"Bond","models":[["SOFR"]]})",
         "invalid length 1, expected struct PricingModelConfiguration with 2 elements", "models[0]"},
        {R"({"instrument_type":"Swap","pricer":"Bond","models":[{"model":{"Lgm":{"lambda":0.1,)"
         R"("parameter_source":{"Fixed":{"sigma":0.01}}}}}]})",
         "missing field `market_index`", "models[0]"},
        {R"({"instrument_type":"Swap","pricer":"Bond","models":[{"market_index":"SOFR"}]})", "missing field `model`",
         "models[0]"},
        {R"("Swap")", "invalid type: string \"Swap\", expected struct PricerConfiguration", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Each text is well-formed JSON, so the refusal comes from the record reader and not from
        // the parser.
        auto r = record::read_json<PricerConfiguration>(Json::parse(c.json));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().path_text(), c.path);
    }
}

// Covers both routes out of a configuration and back: through indented text, and through the Json
// value without any text.
TEST(PricerConfigurationRecord, PrettyTextKeepsFieldOrderAndReadsBack) {
    const PricerConfiguration c =
        config(InstrumentType::EuropeanSwaption, PricerImplementation::of(Kind::HullWhiteClosedForm),
               {hull_white_for(MarketIndex::Kind::SOFR, 0.01)});
    // Compared character by character, so the lines of the raw string must start at column zero;
    // source indentation would become part of the expected text.
    EXPECT_EQ(to_json_text(c, 2), R"({
  "instrument_type": "EuropeanSwaption",
  "pricer": "HullWhiteClosedForm",
  "models": [
    {
      "market_index": "SOFR",
      "model": {
        "HullWhite": {
          "alpha": 0.03,
          "parameter_source": {
            "Fixed": {
              "sigma": 0.01
            }
          }
        }
      }
    }
  ]
})");
    // Line breaks and indentation must not matter to the reader. The configurations are compared
    // as values, so the nested model with its alpha and sigma has to survive as well.
    EXPECT_EQ(from_json_text<PricerConfiguration>(to_json_text(c, 2)).value(), c);
    // The benchmark index is left unset on purpose: it is written as null and has to come back as
    // unset, while the flag beside it keeps its non-default true.
    const auto loan = config(InstrumentType::Loan, PricerImplementation::loan({std::nullopt, true}));
    EXPECT_EQ(from_json<PricerConfiguration>(to_json(loan)).value(), loan);
}

// ---------------------------------------------------------------- models and calibration

std::string model_back(const char* json) {
    // Works as read_back does, but on a bare model, so a failure path starts at the variant, as in
    // HullWhite.parameter_source.Fixed.
    auto r = record::read_json<ModelConfiguration>(Json::parse(json));
    if (!r) return "error: " + r.error().message + " at " + r.error().path_text();
    return to_json_text(*r);
}

// A model is a map whose one key is the variant, and parameter_source inside it is again such a
// map, Fixed or Calibrated. Optional parts are spelled out when written: dividend_rate as null,
// the basket as three nulls. The alpha has no default, so leaving it out fails.
TEST(ModelConfigurationRecord, ReadsAndWritesTheOneKeyMaps) {
    // The plain string "HullWhite" is told that a struct variant is expected, while "Calibrated"
    // is told a newtype variant: the first has fields of its own, the second wraps one record. The
    // last row refuses a list for the variant's fields, although the records elsewhere accept the
    // positional form.
    const ReadCase cases[] = {
        {R"({"HullWhite":{"alpha":0.1,"parameter_source":{"Fixed":{"sigma":0.01}}}})",
         R"({"HullWhite":{"alpha":0.1,"parameter_source":{"Fixed":{"sigma":0.01}}}})"},
        {R"({"BrownianMotion":{"parameter_source":{"Fixed":{"volatility":0.2}}}})",
         R"({"BrownianMotion":{"parameter_source":{"Fixed":{"volatility":0.2}},"dividend_rate":null}})"},
        {R"({"Lgm":{"lambda":0.02,"parameter_source":{"Calibrated":{"source":{"Cube":{"market_index":"SOFR"}}}}}})",
         R"({"Lgm":{"lambda":0.02,"parameter_source":{"Calibrated":{"source":{"Cube":{"market_index":"SOFR"}},)"
         R"("calibration_basket":{"expiries":null,"tenors":null,"strike":null}}}}})"},
        {R"({"hullWhite":{"alpha":0.1,"parameter_source":{"Fixed":{"sigma":0.01}}}})",
         "error: unknown variant `hullWhite`, expected one of `HullWhite`, `BrownianMotion`, `Lgm` at ."},
        {R"({"Lgm":{"lambda":0.02,"parameter_source":{"Fixed":{"sigma":0.01}},"beta":1}})",
         "error: unknown field `beta`, expected `lambda` or `parameter_source` at Lgm"},
        {R"({"HullWhite":{"alpha":0.1,"parameter_source":{"Fixed":{"sigma":0.01,"alpha":0.1}}}})",
         "error: unknown field `alpha`, expected `sigma` at HullWhite.parameter_source.Fixed"},
        {R"("HullWhite")", "error: invalid type: unit variant, expected struct variant at ."},
        {R"({"HullWhite":{"alpha":0.1,"parameter_source":"Calibrated"}})",
         "error: invalid type: unit variant, expected newtype variant at HullWhite.parameter_source"},
        {R"({"HullWhite":{"parameter_source":{"Fixed":{"sigma":0.01}}}})", "error: missing field `alpha` at HullWhite"},
        {R"({"HullWhite":[0.1,{"Fixed":{"sigma":0.01}}]})",
         "error: invalid type: sequence, expected struct variant ModelConfiguration::HullWhite at HullWhite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(model_back(c.json), c.want);
    }
}

// Same text form as the two helpers above, so the table below can mix rows that succeed with rows
// that fail.
std::string calibration_back(const char* json) {
    auto r = record::read_json<ModelCalibrationConfiguration>(Json::parse(json));
    if (!r) return "error: " + r.error().message + " at " + r.error().path_text();
    return to_json_text(*r);
}

// Leaving the basket out means no restriction and gives three nulls. Null in its place is an
// error, because only the basket's fields are optional and not the basket itself. The positional
// form follows suit: the trailing basket may be dropped, the source may not.
TEST(ModelCalibrationConfigurationRecord, BasketMayBeLeftOutButNotNull) {
    // Serves as the expected text of three rows and the input of one. Reading it gives the same
    // text again, so the written form is stable.
    const char* const unrestricted = R"({"source":{"Surface":{"market_index":"SOFR"}},)"
                                     R"("calibration_basket":{"expiries":null,"tenors":null,"strike":null}})";
    // The tenor "1Y6M" comes back as "18M": mixed units are merged into months, 12 + 6. The
    // expiries "1Y" and "6M" keep their units and their order, which shows that the list is not
    // sorted.
    const ReadCase cases[] = {
        {R"({"source":{"Surface":{"market_index":"SOFR"}}})", unrestricted},
        {unrestricted, unrestricted},
        {R"([{"Surface":{"market_index":"SOFR"}}])", unrestricted},
        {R"({"source":{"Cube":{"market_index":"SOFR"}},"calibration_basket":{"expiries":["1Y","6M"],)"
         R"("tenors":["1Y6M"],"strike":"Atm"}})",
         R"({"source":{"Cube":{"market_index":"SOFR"}},"calibration_basket":{"expiries":["1Y","6M"],)"
         R"("tenors":["18M"],"strike":"Atm"}})"},
        {R"({"source":{"Surface":{"market_index":"SOFR"}},"calibration_basket":null})",
         "error: invalid type: null, expected struct CalibrationBasket at calibration_basket"},
        {R"([])", "error: invalid length 0, expected struct ModelCalibrationConfiguration with 2 elements at ."},
        {R"([{"Surface":{"market_index":"SOFR"}},{},1])", "error: invalid length 3, expected fewer elements in array at ."},
        {R"({"calibration_basket":{}})", "error: missing field `source` at ."},
        {R"({"source":"Surface"})", "error: invalid type: unit variant, expected struct variant at source"},
        {R"({"source":{"Surface":"SOFR"}})",
         "error: invalid type: string \"SOFR\", expected struct variant CalibrationSource::Surface at source.Surface"},
        {R"({"source":{"Surface":{}}})", "error: missing field `market_index` at source.Surface"},
        {R"({"source":{"Surface":{"market_index":"SOFR"},"Cube":{"market_index":"SOFR"}}})",
         "error: invalid value: map, expected map with a single key at source"},
        {R"({"source":{"Surface":{"market_index":"SOFR"}},"calibration_basket":{"strikes":null}})",
         "error: unknown field `strikes`, expected one of `expiries`, `tenors`, `strike` at calibration_basket"},
        {R"({"source":{"Surface":{"market_index":"SOFR"}},"basket":{}})",
         "error: unknown field `basket`, expected `source` or `calibration_basket` at ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(calibration_back(c.json), c.want);
    }
    // The first read fills in the basket by default and the second finds it spelled out; both must
    // give equal objects.
    const auto read = from_json_text<ModelCalibrationConfiguration>(R"({"source":{"Cube":{"market_index":"SOFR"}}})");
    EXPECT_EQ(from_json_text<ModelCalibrationConfiguration>(to_json_text(*read)).value(), *read);
}

TEST(ModelCalibrationConfigurationRecord, DebugTextNamesEveryFieldInOrder) {
    // Left at its defaults to pin them: a surface source for SOFR and a basket with nothing set.
    ModelCalibrationConfiguration configuration;
    EXPECT_EQ(configuration.debug(),
              "ModelCalibrationConfiguration { source: Surface { market_index: SOFR }, calibration_basket: "
              "CalibrationBasket { expiries: None, tenors: None, strike: None } }");
    configuration.source = CalibrationSource::cube(MarketIndex::equity("ABC"));
    configuration.calibration_basket.expiries = std::vector<Period>{Period(1, TimeUnit::Years), Period(6, TimeUnit::Months)};
    // An empty list is not the same as an unset one: it prints as Some([]) where an unset field
    // prints as None, so the two states must be kept apart.
    configuration.calibration_basket.tenors = std::vector<Period>{};
    configuration.calibration_basket.strike = Strike::relative(-0.01);
    EXPECT_EQ(configuration.debug(),
              "ModelCalibrationConfiguration { source: Cube { market_index: Equity(\"ABC\") }, calibration_basket: "
              "CalibrationBasket { expiries: Some([Period { length: 1, units: Years }, Period { length: 6, units: "
              "Months }]), tenors: Some([]), strike: Some(Relative(-0.01)) } }");
}

}  // namespace
}  // namespace ravelind
