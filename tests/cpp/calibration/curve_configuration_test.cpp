/*
 * Tests how a curve configuration is read from and written to JSON, checked for consistency,
 * resolved against a store of quotes, and ordered for building among other curves. The steps build
 * on one another: resolve turns quote identifiers into calibration instruments sorted by pillar
 * date, dependencies reads those instruments with a discount policy to name the curves needed, and
 * dependency_order combines the answers for a map of configurations. Composite curves have no
 * instruments and depend on their two component indices instead. Many refusals are compared as
 * whole error values, context included, so a change of wording or wrapping fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bootstrap_support.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;

// The text has to be well-formed JSON, because the result is unwrapped without a check. The
// refusals tested below are therefore refusals of the record's shape, not of its syntax.
Json parse(std::string_view text) { return record::parse_json(text).value(); }

TEST(CurveConfigurationRecord, OneKeyReadsDefaultsAndWritesFiveKeys) {
    const auto read = from_json<CurveConfiguration>(parse(R"({"market_index": "SOFR"})"));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->market_index, MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(read->day_counter, DayCounter::Actual360);
    EXPECT_EQ(read->interpolator, Interpolator::LogLinear);
    EXPECT_TRUE(read->enable_extrapolation);
    EXPECT_TRUE(read->quotes.empty());
    EXPECT_TRUE(read->reference_date().is_empty());
    // The keys are collected in the order they are written, so this pins the order as well as the
    // names. The two composite indices are unset here and are left out, rather than written as
    // null.
    const Json written = to_json(*read);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"market_index", "day_counter", "interpolator", "enable_extrapolation",
                                              "quotes"}));
    const auto composite = CurveConfiguration::composite(MarketIndex::Kind::ESTR, MarketIndex::Kind::SOFR,
                                                         MarketIndex::Kind::SONIA);
    const Json full = to_json(composite);
    // A composite sets both component indices, which adds two keys to the five above: 5 + 2 = 7.
    // Reading the result back must give an equal configuration.
    EXPECT_EQ(full.size(), 7u);
    EXPECT_EQ(from_json<CurveConfiguration>(full).value(), composite);
    // Null composite indices read as absent.
    const auto nulls = from_json<CurveConfiguration>(parse(R"({"market_index": "SOFR", "base_index": null})"));
    EXPECT_FALSE(nulls.value().base_index.has_value());
}

TEST(CurveConfigurationRecord, RefusedRecords) {
    const auto extra = from_json<CurveConfiguration>(parse(R"({"market_index": "SOFR", "tenor": "1Y"})"));
    ASSERT_FALSE(extra);
    // The message has to name the unknown field and also list the fields that are accepted.
    // Finding "quotes" in it, a key the input does not have, shows that the list is there.
    EXPECT_NE(extra.error().to_string().find("unknown field `tenor`"), std::string::npos) << extra.error().to_string();
    EXPECT_NE(extra.error().to_string().find("quotes"), std::string::npos);
    const auto missing = from_json<CurveConfiguration>(parse(R"({"quotes": []})"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `market_index`"), std::string::npos);
    // An array is read by position, so an empty one lacks the market index, which has no default.
    // The message gives the full length, 7, although shorter arrays are accepted.
    const auto empty = from_json<CurveConfiguration>(parse("[]"));
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().to_string().find("struct CurveConfiguration with 7 elements"), std::string::npos)
        << empty.error().to_string();
    // Eight elements, one more than the record has fields. The first seven are acceptable by
    // themselves, so the extra 1 at the end is what gets the array refused.
    const auto long_array = from_json<CurveConfiguration>(
        parse(R"(["SOFR", null, null, "Actual360", "LogLinear", true, [], 1])"));
    EXPECT_FALSE(long_array);
    const auto scalar = from_json<CurveConfiguration>(parse("3"));
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().to_string().find("struct CurveConfiguration"), std::string::npos);
}

TEST(CurveConfigurationRecord, ArrayFormsTakeTrailingDefaults) {
    struct Case {
        const char* json;
        DayCounter day_counter;
        bool extrapolation;
        std::size_t quotes;
    };
    // Positions follow the field order: the market index first, then the two composite indices,
    // the day counter, the interpolator, the extrapolation flag and the quotes. To set the day
    // counter, at position 4, the two composite places must be filled, hence the two nulls.
    // Whatever is cut off at the end takes the same defaults as a missing key in the object form.
    const Case cases[] = {
        {R"(["SOFR"])", DayCounter::Actual360, true, 0},
        {R"(["SOFR", null, null, "Actual365"])", DayCounter::Actual365, true, 0},
        {R"(["SOFR", null, null, "Actual365", "Linear", false])", DayCounter::Actual365, false, 0},
        {R"(["SOFR", null, null, "Actual360", "LogLinear", true, ["OIS_USD_SOFR_1Y"]])", DayCounter::Actual360, true, 1},
    };
    for (const auto& c : cases) {
        const auto read = from_json<CurveConfiguration>(parse(c.json));
        // Fatal on purpose: the lines below dereference the result. A failure here ends the test,
        // so the cases after it are not run, and the JSON text in the message tells which one it
        // was.
        ASSERT_TRUE(read) << c.json << ": " << read.error().to_string();
        EXPECT_EQ(read->day_counter, c.day_counter) << c.json;
        EXPECT_EQ(read->enable_extrapolation, c.extrapolation) << c.json;
        EXPECT_EQ(read->quotes.size(), c.quotes) << c.json;
    }
}

TEST(CurveConfigurationDefinition, CompositeChecks) {
    using K = MarketIndex::Kind;
    // The first argument is the index of the curve itself and the other two are the curves it is
    // made of. Three different indices and no quotes make a valid definition.
    EXPECT_TRUE(CurveConfiguration::composite(K::ESTR, K::SOFR, K::SONIA).validate_definition());
    struct Case {
        CurveConfiguration configuration;
        std::string message;
    };
    // Either component alone is refused, and with the same message, so the check must look at both
    // fields and not just at one of them.
    CurveConfiguration base_only(K::ESTR);
    base_only.base_index = K::SOFR;
    CurveConfiguration spread_only(K::ESTR);
    spread_only.spread_index = K::SOFR;
    CurveConfiguration with_quotes = CurveConfiguration::composite(K::ESTR, K::SOFR, K::SONIA);
    // Quotes are added after construction because the factory takes indices only. The definition
    // is then contradictory: a composite is derived from other curves and has nothing to calibrate
    // to.
    with_quotes.quotes = {"OIS_USD_SOFR_1Y"};
    // The last two cases put the curve's own index, ESTR, first in one component place and then in
    // the other, so that both are compared with it.
    const Case cases[] = {
        {base_only, "Composite curves require both base_index and spread_index"},
        {spread_only, "Composite curves require both base_index and spread_index"},
        {with_quotes, "Composite curves cannot supply quote identifiers"},
        {CurveConfiguration::composite(K::ESTR, K::ESTR, K::SONIA), "Circular dependency: composite curve ESTR references itself"},
        {CurveConfiguration::composite(K::ESTR, K::SOFR, K::ESTR), "Circular dependency: composite curve ESTR references itself"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.configuration.validate_definition().error(), RVError::invalid_value(c.message)) << c.message;
}

TEST(BootstrapDiscountPolicyTest, CurrenciesAndLegs) {
    // The policy answers SOFR for its own currency, USD. For another currency it answers that
    // currency's curve collateralised in USD, so EUR gives COLL:EUR/USD, with the discounted
    // currency before the slash and the collateral currency after it.
    const BootstrapDiscountPolicy policy = usd_policy();
    EXPECT_EQ(policy.discount_index_for_currency(Currency::USD), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(policy.discount_index_for_currency(Currency::EUR), MarketIndex::collateral(Currency::EUR, Currency::USD));
    EXPECT_EQ(fmt::format("{}", policy.discount_index_for_currency(Currency::EUR)), "COLL:EUR/USD");
    const CurrencyDiscountable jpy(Currency::JPY);
    EXPECT_EQ(jpy.asset_class(), AssetClass::Fx);
    EXPECT_FALSE(jpy.discount_index());
    EXPECT_EQ(jpy.currency(), Currency::JPY);

    // The legs differ in asset class, own discount index and currency, which is what the choice
    // depends on. Rates and FX legs without an index are discounted by currency. A fixed income
    // leg uses the index it carries and gets no fallback by currency: the same EUR leg gives ESTR
    // with an index and an error without one. Equity is refused although its currency, USD, has a
    // curve.
    const Leg<double> usd_rates(AssetClass::InterestRate, std::nullopt, Currency::USD);
    const Leg<double> eur_fx(AssetClass::Fx, std::nullopt, Currency::EUR);
    const Leg<double> own_index(AssetClass::FixedIncome, MarketIndex::Kind::ESTR, Currency::EUR);
    const Leg<double> no_index(AssetClass::FixedIncome, std::nullopt, Currency::EUR);
    const Leg<double> equity(AssetClass::Equity, std::nullopt, Currency::USD);
    EXPECT_EQ(policy.leg_discount_index(usd_rates).value(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(policy.leg_discount_index(eur_fx).value(), MarketIndex::collateral(Currency::EUR, Currency::USD));
    EXPECT_EQ(policy.leg_discount_index(own_index).value(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(policy.leg_discount_index(no_index).error(),
              RVError::invalid_value("No discount curve configured for currency EUR"));
    EXPECT_EQ(policy.leg_discount_index(equity).error(),
              RVError::invalid_value("Unsupported asset class for discounting: Equity"));
}

TEST(CurveResolution, InstrumentsSortedByPillarWithTheirValues) {
    // The spellings differ in case from the configured ones: the store has swap_usd_sofr_10y and
    // the configuration asks for SWAP_USD_SOFR_10Y. The lookup has to ignore case, and the labels
    // below come out in the store's spelling.
    const QuoteStore quotes = store({{"swap_usd_sofr_10y", 0.04}, {"Swap_USD_SOFR_2Y", 0.041},
                                     {"Swap_USD_SOFR_5Y", 0.042}, {"OIS_USD_SOFR_5Y", 0.039}});
    // Configured as 10Y, 2Y, 5Y, so an implementation that kept the configured order would fail
    // the label check, which expects 2Y, 5Y, 10Y.
    CurveConfiguration c = configuration(MarketIndex::Kind::SOFR,
                                         {"SWAP_USD_SOFR_10Y", "Swap_USD_SOFR_2Y", "Swap_USD_SOFR_5Y"});
    ASSERT_TRUE(c.resolve(quotes, Level::Mid));
    EXPECT_EQ(c.reference_date(), reference);
    EXPECT_EQ(c.pillar_labels(), (std::vector<std::string>{"Swap_USD_SOFR_2Y", "Swap_USD_SOFR_5Y", "swap_usd_sofr_10y"}));
    const auto& instruments = *c.calibration_instruments();
    // 0.041 is the value of the 2Y quote, which was configured second and is now first. Values
    // have to move with their instruments when these are sorted.
    EXPECT_EQ(instruments[0].value, 0.041);
    EXPECT_EQ(instruments[0].level, Level::Mid);
    EXPECT_LT(instruments[0].pillar_date, instruments[1].pillar_date);
    // The SOFR swap projects and discounts on the same curve, so the set has one member: the curve
    // itself. A curve's dependencies include its own index.
    EXPECT_EQ(c.dependencies(usd_policy()).value(), (std::unordered_set<MarketIndex>{MarketIndex::Kind::SOFR}));

    // Equal pillar dates keep the configured order.
    CurveConfiguration equal = configuration(MarketIndex::Kind::SOFR, {"Swap_USD_SOFR_5Y", "OIS_USD_SOFR_5Y"});
    // Both quotes end at 5Y and share a pillar date, so the sort must be stable. Neither may be
    // dropped as a duplicate either, hence the size check.
    ASSERT_TRUE(equal.resolve(quotes, Level::Mid));
    const auto& pair = *equal.calibration_instruments();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(equal.pillar_labels(), (std::vector<std::string>{"Swap_USD_SOFR_5Y", "OIS_USD_SOFR_5Y"}));
}

TEST(CurveResolution, Failures) {
    // These quotes carry a mid and no bid, which the Bid case below relies on.
    const QuoteStore quotes = store({{"Swap_USD_SOFR_5Y", 0.04}, {"Cds_Acme_USD_5Y", 0.01},
                                     {"ZeroRate_USD_SOFR_2030-01-10", 0.03}});
    struct Case {
        std::vector<std::string> ids;
        Level level;
        RVError error;
    };
    // An unknown identifier gives a bare not-found error. Failures in reading the level or
    // building the instrument are wrapped in a context naming the quote and the curve. The last
    // two cases hold the same two quotes in both orders, because the check for a single quote
    // family must not depend on which quote comes first.
    const Case cases[] = {
        {{"Swap_USD_SOFR_7Y"}, Level::Mid, RVError::not_found("Quote Swap_USD_SOFR_7Y not found in quotes.")},
        {{"Swap_USD_SOFR_5Y"}, Level::Bid,
         RVError::not_found("No bid quote available").context("reading Bid quote 'Swap_USD_SOFR_5Y' for curve SOFR")},
        {{"Cds_Acme_USD_5Y"}, Level::Mid,
         RVError::not_implemented(
             "CDS quotes are consumed by the credit curve bootstrapper, not the calibration-instrument builder")
             .context("building calibration instrument 'Cds_Acme_USD_5Y' for curve SOFR")},
        {{"Swap_USD_SOFR_5Y", "ZeroRate_USD_SOFR_2030-01-10"}, Level::Mid,
         RVError::invalid_value(
             "Curve SOFR requires one direct quote family with matching currency and rate conventions")},
        {{"ZeroRate_USD_SOFR_2030-01-10", "Swap_USD_SOFR_5Y"}, Level::Mid,
         RVError::invalid_value(
             "Curve SOFR requires one direct quote family with matching currency and rate conventions")},
    };
    for (const auto& c : cases) {
        CurveConfiguration config = configuration(MarketIndex::Kind::SOFR, c.ids);
        EXPECT_EQ(config.resolve(quotes, c.level).error(), c.error) << c.ids.front();
        // A failed resolve leaves no instruments behind, not even those built before the failing
        // quote, such as the swap in the fourth case.
        EXPECT_FALSE(config.calibration_instruments().has_value());
    }
    // A pillar date that cannot be found is labelled with the quote and curve.
    const QuoteStore custom = store({{"OIS_USD_SOFR_1Y" + std::string(23, '_') + "CustomDate(2030-01-01)", 0.04}});
    // The custom pillar sits far along the identifier: 1Y is part 4, and 23 underscores leave
    // parts 5 to 26 empty and put CustomDate at part 27. The key is read back from the store,
    // which holds this one quote, so that the long text is not built twice.
    CurveConfiguration config = configuration(MarketIndex::Kind::SOFR, identifiers({{custom.quotes().begin()->first, 0}}));
    const auto error = config.resolve(custom, Level::Mid).error();
    // Checks the first context and not the underlying error, so the reason why the date could not
    // be placed may change without failing here.
    EXPECT_EQ(error.contexts().front(),
              "resolving pillar date for quote '" + custom.quotes().begin()->first + "' on curve SOFR");
}

TEST(CurveDependencies, ByKindOfConfiguration) {
    using K = MarketIndex::Kind;
    const BootstrapDiscountPolicy policy = usd_policy();
    const QuoteStore quotes = store({{"FixedRateDeposit_USD_TermSOFR3m_3M", 0.043},
                                     {"Swap_USD_TermSOFR3m_5Y", 0.04},
                                     {"BasisSwap_USD_SOFR_TermSOFR3m_5Y", 0.001},
                                     {"Future_USD_TermSOFR3m_H5", 96.5},
                                     {"DiscountFactor_USD_TermSOFR3m_2026-01-10", 0.96},
                                     {"FxForward_EURUSD_1Y_AnchorForwardPoints", 0.01},
                                     {"FxCall_EURUSD_6M_Absolute_1.1", 0.1},
                                     {"CapFloor_USD_TermSOFR3m_5Y_ATM_Normal", 0.01}});
    // Resolves a TermSOFR3m curve on the given quotes and returns what it depends on. EXPECT is
    // used because ASSERT returns without a value and cannot be used in a lambda that returns one.
    const auto deps = [&](std::vector<std::string> ids) {
        CurveConfiguration c = configuration(K::TermSOFR3m, std::move(ids));
        EXPECT_TRUE(c.resolve(quotes, Level::Mid));
        return c.dependencies(policy);
    };
    using Set = std::unordered_set<MarketIndex>;
    EXPECT_EQ(deps({"FixedRateDeposit_USD_TermSOFR3m_3M"}).value(), (Set{K::TermSOFR3m}));
    // The swap is projected on TermSOFR3m but its USD legs are discounted on SOFR, which adds a
    // second curve. The deposit above needs no curve besides its own.
    EXPECT_EQ(deps({"Swap_USD_TermSOFR3m_5Y"}).value(), (Set{K::TermSOFR3m, K::SOFR}));
    // SOFR is needed twice, as the index of one leg and as the USD discount curve, and the set
    // keeps it once.
    EXPECT_EQ(deps({"BasisSwap_USD_SOFR_TermSOFR3m_5Y"}).value(), (Set{K::TermSOFR3m, K::SOFR}));
    EXPECT_EQ(deps({"Future_USD_TermSOFR3m_H5"}).value(), (Set{K::TermSOFR3m}));
    EXPECT_EQ(deps({"DiscountFactor_USD_TermSOFR3m_2026-01-10"}).value(), (Set{K::TermSOFR3m}));
    // Both currencies' curves, whatever the curve being solved.
    EXPECT_EQ(deps({"FxForward_EURUSD_1Y_AnchorForwardPoints"}).value(),
              (Set{K::TermSOFR3m, K::SOFR, MarketIndex::collateral(Currency::EUR, Currency::USD)}));
    // Options are accepted here and refused when bootstrapped; they need no curve.
    EXPECT_EQ(deps({"FxCall_EURUSD_6M_Absolute_1.1", "CapFloor_USD_TermSOFR3m_5Y_ATM_Normal"}).value(),
              (Set{K::TermSOFR3m}));
    CurveConfiguration composite = CurveConfiguration::composite(K::ESTR, K::SOFR, K::SONIA);
    // Resolving a composite succeeds without any quotes. Its dependencies then come from the
    // definition: its own index and the two components.
    ASSERT_TRUE(composite.resolve(quotes, Level::Mid));
    EXPECT_EQ(composite.dependencies(policy).value(), (Set{K::ESTR, K::SOFR, K::SONIA}));
    EXPECT_TRUE(composite.pillar_labels().empty());

    // Not resolved and resolved to nothing are different errors. Here resolve was never called, so
    // the value is not set; below it succeeds on an empty list, and asking for dependencies then
    // reports that there are no instruments.
    const CurveConfiguration unresolved = configuration(K::SOFR, {"Swap_USD_TermSOFR3m_5Y"});
    EXPECT_EQ(unresolved.dependencies(policy).error(),
              RVError::value_not_set("Calibration instruments of curve SOFR not constructed."));
    CurveConfiguration empty = configuration(K::SOFR, {});
    ASSERT_TRUE(empty.resolve(quotes, Level::Mid));
    EXPECT_TRUE(empty.pillar_labels().empty());
    EXPECT_EQ(empty.dependencies(policy).error(),
              RVError::not_found("Curve for index SOFR has no calibration instruments."));
}

// A cross-currency quote's notionals are equal at the spot only on the
// collateral curve of the currency it pays against the one it receives.
TEST(CurveResolution, CrossCurrencyQuotesCalibrateOnlyTheCollateralCurveOfTheirCurrencies) {
    using K = MarketIndex::Kind;
    const std::string fix = "FixFloatCrossCurrencySwap_EUR_SOFR_USD_5Y";
    const std::string flt = "FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_5Y";
    const QuoteStore quotes = store({{fix, 0.03}, {flt, 0.001}, {"FloatFloatCrossCurrencySwap_USD_SOFR_SOFR_USD_5Y", 0.0}});
    const MarketIndex eur_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);
    for (const std::string& id : {fix, flt}) {
        // Resolves one quote on a curve that must not take it, and checks the whole error and that
        // no instruments are left. The spot of 0.9 is passed here too, so a missing spot cannot be
        // the reason for the refusal.
        const auto refused = [&](const MarketIndex& curve, const std::string& message) {
            CurveConfiguration c = configuration(curve, {id});
            EXPECT_EQ(c.resolve(quotes, Level::Mid, 0.9).error(),
                      RVError::invalid_value(message).context(
                          fmt::format("building calibration instrument '{}' for curve {}", id, curve)))
                << id << " on " << curve.to_string();
            EXPECT_FALSE(c.calibration_instruments().has_value());
        };
        refused(K::SOFR, fmt::format("Cross-currency quote '{}' calibrates only a collateral curve, not SOFR", id));
        refused(K::ESTR, fmt::format("Cross-currency quote '{}' calibrates only a collateral curve, not ESTR", id));
        // A collateral curve is not enough; its currencies must match in order. Both quotes pay
        // EUR and receive USD, so COLL:USD/EUR is refused for being reversed and COLL:EUR/GBP for
        // its second currency.
        refused(MarketIndex::collateral(Currency::USD, Currency::EUR),
                fmt::format("Cross-currency quote '{}' must pay USD and receive EUR to calibrate curve COLL:USD/EUR", id));
        refused(MarketIndex::collateral(Currency::EUR, Currency::GBP),
                fmt::format("Cross-currency quote '{}' must pay EUR and receive GBP to calibrate curve COLL:EUR/GBP", id));
        CurveConfiguration right = configuration(eur_usd, {id});
        ASSERT_TRUE(right.resolve(quotes, Level::Mid, 0.9)) << id;
        // The spot handed over is the domestic notional.
        const auto& built = right.calibration_instruments()->front().instrument;
        // The explicit return type is needed because std::visit requires the same type from every
        // alternative, including those that reach the throw. Cross-currency swaps are told apart
        // by having a domestic leg.
        const auto& legs = std::visit(
            [](const auto& swap) -> const std::array<Leg<double>, 2>& {
                if constexpr (requires { swap.domestic_leg(); }) return swap.legs();
                else throw std::logic_error("not a cross-currency swap");
            },
            built.variant());
        // The first flow of the first leg is the initial exchange of notional. Its amount equals
        // the 0.9 passed to resolve, and std::get throws if the flow is of another type.
        EXPECT_EQ(std::get<Disbursement>(legs[0].cashflows.front().variant()).amount, 0.9) << id;
    }
    // One currency twice needs no spot and is no cross-currency calibration.
    CurveConfiguration same = configuration(K::SOFR, {"FloatFloatCrossCurrencySwap_USD_SOFR_SOFR_USD_5Y"});
    EXPECT_TRUE(same.resolve(quotes, Level::Mid));
}

TEST(CurveDependencies, CrossCurrencySwapsNeedBothLegsDiscountCurvesAndTheirIndices) {
    using K = MarketIndex::Kind;
    using Set = std::unordered_set<MarketIndex>;
    const QuoteStore quotes = store({{"FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_5Y", 0.03},
                                     {"FloatFloatCrossCurrencySwap_EUR_EURIBOR3m_TermSOFR3m_USD_5Y", 0.001}});
    const MarketIndex eur_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);
    // No spot is passed, as the dependencies follow from the legs' currencies and indices and not
    // from the size of the notional.
    const auto deps = [&](const std::string& id, const BootstrapDiscountPolicy& policy) {
        CurveConfiguration c = configuration(eur_usd, {id});
        EXPECT_TRUE(c.resolve(quotes, Level::Mid));
        return c.dependencies(policy).value();
    };
    // Under USD: the EUR leg on the curve itself, the USD leg on SOFR.
    EXPECT_EQ(deps("FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_5Y", usd_policy()),
              (Set{eur_usd, K::SOFR, K::TermSOFR3m}));
    EXPECT_EQ(deps("FloatFloatCrossCurrencySwap_EUR_EURIBOR3m_TermSOFR3m_USD_5Y", usd_policy()),
              (Set{eur_usd, K::SOFR, K::TermSOFR3m, K::EURIBOR3m}));
    // Under EUR: the EUR leg on ESTR, the USD leg on USD collateralised in EUR.
    const BootstrapDiscountPolicy eur(K::ESTR, Currency::EUR);
    // With EUR as collateral the roles swap: EUR legs discount on ESTR and USD legs on
    // COLL:USD/EUR. COLL:EUR/USD stays in the expected sets because it is the curve being solved,
    // although no leg is discounted on it.
    const MarketIndex usd_eur = MarketIndex::collateral(Currency::USD, Currency::EUR);
    EXPECT_EQ(deps("FixFloatCrossCurrencySwap_EUR_TermSOFR3m_USD_5Y", eur),
              (Set{eur_usd, K::ESTR, usd_eur, K::TermSOFR3m}));
    EXPECT_EQ(deps("FloatFloatCrossCurrencySwap_EUR_EURIBOR3m_TermSOFR3m_USD_5Y", eur),
              (Set{eur_usd, K::ESTR, usd_eur, K::TermSOFR3m, K::EURIBOR3m}));
}

TEST(CurveDependencyOrder, OrderCycleAndMissingCurve) {
    using K = MarketIndex::Kind;
    const BootstrapDiscountPolicy policy = usd_policy();
    const QuoteStore quotes = store({{"FixedRateDeposit_USD_SOFR_1D", 0.043}, {"Swap_USD_TermSOFR3m_5Y", 0.04},
                                     {"FixedRateDeposit_USD_TermSOFR3m_3M", 0.04}});
    // The order is worked out from calibration instruments, so a configuration has to be resolved
    // before it goes into a map. An unresolved one would give an error about its instruments
    // instead of the result under test.
    const auto resolved = [&](MarketIndex index, std::vector<std::string> ids) {
        CurveConfiguration c = configuration(index, std::move(ids));
        EXPECT_TRUE(c.resolve(quotes, Level::Mid));
        return c;
    };
    EXPECT_TRUE(dependency_order({}, policy).value().empty());

    std::unordered_map<MarketIndex, CurveConfiguration> map;
    map.emplace(K::TermSOFR3m, resolved(K::TermSOFR3m, {"Swap_USD_TermSOFR3m_5Y"}));
    map.emplace(K::SOFR, resolved(K::SOFR, {"FixedRateDeposit_USD_SOFR_1D"}));
    // TermSOFR3m discounts on SOFR, so SOFR must come first. Each curve also lists itself among
    // its dependencies, and that must not count as a cycle.
    EXPECT_EQ(dependency_order(map, policy).value(), (std::vector<MarketIndex>{K::SOFR, K::TermSOFR3m}));

    // A discount curve that is not configured is named with its dependent.
    map.erase(K::SOFR);
    EXPECT_EQ(dependency_order(map, policy).error(),
              RVError::not_found("Curve TermSOFR3m requires SOFR for discounting but no curve configuration was "
                                 "provided for it. Add market data (pillars) and configuration for SOFR."));

    // Composites naming each other form a cycle.
    std::unordered_map<MarketIndex, CurveConfiguration> cycle;
    // ESTR is built from SONIA and SONIA from ESTR, so neither can come first. Each composite
    // passes its own definition check, as it does not name itself; the loop shows only when the
    // map is taken as a whole.
    for (auto [a, b] : {std::pair{K::ESTR, K::SONIA}, std::pair{K::SONIA, K::ESTR}}) {
        CurveConfiguration c = CurveConfiguration::composite(a, b, K::SOFR);
        ASSERT_TRUE(c.resolve(quotes, Level::Mid));
        cycle.emplace(a, c);
    }
    // SOFR is the other component of both composites. Without it the map would also lack a
    // required curve, and that error could be reported in place of the cycle.
    cycle.emplace(K::SOFR, resolved(K::SOFR, {"FixedRateDeposit_USD_SOFR_1D"}));
    EXPECT_EQ(dependency_order(cycle, policy).error(),
              RVError::invalid_value("Circular dependency detected among curve specifications"));

    // Independent curves all come back, each once.
    std::unordered_map<MarketIndex, CurveConfiguration> independent;
    independent.emplace(K::SOFR, resolved(K::SOFR, {"FixedRateDeposit_USD_SOFR_1D"}));
    independent.emplace(K::TermSOFR3m, resolved(K::TermSOFR3m, {"FixedRateDeposit_USD_TermSOFR3m_3M"}));
    auto order = dependency_order(independent, policy).value();
    // Neither curve needs the other, so either order is right, and the map is unordered. Sorting
    // by kind makes the comparison repeatable; comparing the full vector still catches a curve
    // that is missing or repeated.
    std::sort(order.begin(), order.end(), [](const MarketIndex& a, const MarketIndex& b) { return a.kind() < b.kind(); });
    EXPECT_EQ(order, (std::vector<MarketIndex>{K::SOFR, K::TermSOFR3m}));
}

}  // namespace
}  // namespace ravelind
