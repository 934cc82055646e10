// XVA configuration records read from JSON, and the CSA checks.

#include "xva/xva_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json_record.hpp"

namespace ravelind {
namespace {

// Reads CSA terms and engine settings from JSON text and checks the defaults, the error for a
// missing or unknown key, and the limits that CsaTerms::validate sets. Reading and validation are
// separate steps: a record can read well and still be refused later, by validate or by the engine.
// A note key passes in a CSA record, while the model records refuse it. The error cases are tables
// of one input and one expected message, and the wording is tested, so a changed message means a
// changed table.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(CsaTermsRecord, TheFourRequiredKeysGiveTheDefaults) {
    // A comment key is skipped: CSA records carry notes.
    const auto csa = from_json_text<CsaTerms>(
        R"({"collateral_index":"SOFR","collateral_currency":"USD","credit_spread":0.01,"recovery":0.4,"note":"x"})");
    ASSERT_TRUE(csa) << csa.error().to_string();
    EXPECT_EQ(csa->collateral_index, MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(csa->collateral_currency, Currency::USD);
    EXPECT_FALSE(csa->variation_margin);
    EXPECT_EQ(csa->counterparty_threshold, 0.0);
    EXPECT_EQ(csa->own_threshold, 0.0);
    EXPECT_EQ(csa->minimum_transfer_amount, 0.0);
    EXPECT_EQ(csa->funding_spread, 0.0);
    EXPECT_EQ(csa->credit_spread, 0.01);
    EXPECT_EQ(csa->recovery, 0.4);
    // Absent is not the same as zero for these three: an index that is set makes the factory
    // builders look for that curve and fail without it.
    EXPECT_FALSE(csa->funding_spread_curve);
    EXPECT_FALSE(csa->funding_index);
    EXPECT_FALSE(csa->credit_index);
}

TEST(CsaTermsRecord, ReadsTheOptionalFields) {
    const auto csa = from_json_text<CsaTerms>(
        R"({"collateral_index":"ESTR","collateral_currency":"EUR","credit_spread":0.01,"recovery":0.4,)"
        R"("variation_margin":true,"counterparty_threshold":1e6,"own_threshold":5e5,"minimum_transfer_amount":1e5,)"
        R"("funding_spread":0.002,"funding_index":"SOFR","credit_index":{"Credit":"ACME"},)"
        R"("funding_spread_curve":{"reference_date":"2025-01-01","dates":["2026-01-01"],"rates":[0.01],)"
        R"("rate_definition":{"day_counter":"Actual365","compounding":"Continuous","frequency":"Annual"},)"
        R"("interpolator":"Linear","enable_extrapolation":true}})");
    ASSERT_TRUE(csa) << csa.error().to_string();
    EXPECT_TRUE(csa->variation_margin);
    EXPECT_EQ(csa->counterparty_threshold, 1e6);
    EXPECT_EQ(csa->own_threshold, 5e5);
    EXPECT_EQ(csa->minimum_transfer_amount, 1e5);
    // An index is written either as a bare name or, for a credit name, as a tagged object with the
    // key Credit.
    EXPECT_EQ(csa->funding_index, MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(csa->credit_index, MarketIndex::credit("ACME"));
    ASSERT_TRUE(csa->funding_spread_curve);
    EXPECT_EQ(csa->funding_spread_curve->rates(), std::vector<double>{0.01});
}

TEST(XvaRecords, ReportTheFirstMissingKeyInFieldOrder) {
    // Several cases lack more than one key, which is what shows the order: the first has only the
    // currency, so three required keys are absent, and collateral_index is the one reported.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"collateral_currency":"USD"})", "missing field `collateral_index`"},
        {R"({"collateral_index":"SOFR","recovery":0.4})", "missing field `collateral_currency`"},
        {R"({"collateral_index":"SOFR","collateral_currency":"USD"})", "missing field `credit_spread`"},
        {R"({"collateral_index":"SOFR","collateral_currency":"USD","credit_spread":0.01})",
         "missing field `recovery`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<CsaTerms>(c.json);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().detail().find(c.message), std::string::npos) << r.error().detail();
    }
    // The engine's keys are asked for in the order model_configs, n_paths, seed, frequency. A
    // missing fx_configs is not reported because it is optional, and the last three cases show
    // that keys inside the nested records are required in the same way.
    const struct {
        const char* json;
        const char* message;
    } engine_cases[] = {
        {R"({"seed":1})", "missing field `model_configs`"},
        {R"({"model_configs":[],"frequency":"Annual"})", "missing field `n_paths`"},
        {R"({"model_configs":[],"n_paths":10})", "missing field `seed`"},
        {R"({"model_configs":[],"n_paths":10,"seed":1})", "missing field `frequency`"},
        {R"({"model_configs":[{"lambda":0.01}],"n_paths":10,"seed":1,"frequency":"Annual"})",
         "missing field `market_index`"},
        {R"({"model_configs":[],"fx_configs":[{"fx_vol":0.1}],"n_paths":10,"seed":1,"frequency":"Annual"})",
         "missing field `foreign_currency`"},
        {R"({"model_configs":[],"fx_configs":[{"foreign_currency":"EUR"}],"n_paths":10,"seed":1,"frequency":"Annual"})",
         "missing field `fx_vol`"},
    };
    for (const auto& c : engine_cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<XvaEngineConfig>(c.json);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().detail().find(c.message), std::string::npos) << r.error().detail();
    }
}

TEST(XvaRecords, ModelRecordsRefuseKeysThatAreNotTheirs) {
    // The expected names in each message are the keys the record accepts, in the order in which
    // missing ones are reported. The last two cases put -1 and 1.5 where a count belongs and look
    // only for the field's name.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"model_configs":[{"market_index":"SOFR","note":1}],"n_paths":1,"seed":1,"frequency":"Annual"})",
         "unknown field `note`, expected one of `market_index`, `lambda`, `parameter_source`, `driver`"},
        {R"({"model_configs":[],"fx_configs":[{"foreign_currency":"EUR","fx_vol":0.1,"corr":0}],)"
         R"("n_paths":1,"seed":1,"frequency":"Annual"})",
         "unknown field `corr`, expected one of `foreign_currency`, `fx_vol`, `rho`"},
        {R"({"model_configs":[],"n_paths":1,"seed":1,"frequency":"Annual","paths":2})",
         "unknown field `paths`, expected one of `model_configs`, `fx_configs`, `n_paths`, `seed`, `frequency`"},
        {R"({"model_configs":[],"n_paths":-1,"seed":1,"frequency":"Annual"})", "n_paths"},
        {R"({"model_configs":[],"n_paths":1.5,"seed":1,"frequency":"Annual"})", "n_paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = from_json_text<XvaEngineConfig>(c.json);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().detail().find(c.message), std::string::npos) << r.error().detail();
    }
}

TEST(XvaRecords, EngineDefaultsAndModelSources) {
    const auto config = from_json_text<XvaEngineConfig>(
        R"({"model_configs":[{"market_index":"SOFR","lambda":0.03,"parameter_source":{"Fixed":{"sigma":0.01}}},)"
        R"({"market_index":"ESTR","driver":"SOFR","lambda":0.01}],)"
        R"("fx_configs":[{"foreign_currency":"EUR","fx_vol":0.1}],"n_paths":1000,"seed":7,"frequency":"Quarterly"})");
    ASSERT_TRUE(config) << config.error().to_string();
    ASSERT_EQ(config->model_configs.size(), 2u);
    const LgmModelConfig& sofr = config->model_configs[0];
    EXPECT_EQ(sofr.lambda, 0.03);
    ASSERT_TRUE(sofr.parameter_source);
    // fixed() gives a pointer, tested before the dereference on the next line; it is set here
    // because the source was tagged Fixed.
    ASSERT_NE(sofr.parameter_source->fixed(), nullptr);
    EXPECT_EQ(sofr.parameter_source->fixed()->sigma, 0.01);
    // Driver with lambda reads; the set-up refuses the combination.
    EXPECT_EQ(config->model_configs[1].driver, MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(config->fx_configs.at(0).rho, 0.0);
    EXPECT_EQ(config->n_paths, 1000u);
    EXPECT_EQ(config->seed, 7u);
    EXPECT_EQ(config->frequency, Frequency::Quarterly);
    // The reader accepts zero paths and an empty model list. The path count is refused only when
    // the engine runs.
    const auto bare = from_json_text<XvaEngineConfig>(R"({"model_configs":[],"n_paths":0,"seed":0,"frequency":"Once"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->fx_configs.empty());
}

TEST(CsaTermsValidate, AmountsThenCreditAndFundingInOrder) {
    // Taken together the cases fix the order of the checks: counterparty threshold, own threshold,
    // transfer amount, credit spread, recovery, funding spread. A record with two bad fields
    // reports the earlier one. Fields not named keep the record's defaults, which pass.
    const struct {
        const char* name;
        // Built as a literal, so NaN and infinity, which JSON cannot express, can be tested. NaN
        // compares false with every bound, so a test for below zero alone would let it through;
        // minus zero equals zero and passes.
        CsaTerms csa;
        const char* message;  // null: accepted
    } cases[] = {
        {"defaults", CsaTerms{.recovery = 0.4}, nullptr},
        {"negative zero thresholds", CsaTerms{.counterparty_threshold = -0.0, .own_threshold = -0.0}, nullptr},
        {"negative spreads stay allowed", CsaTerms{.credit_spread = -0.01, .funding_spread = -0.002}, nullptr},
        {"NaN own threshold", CsaTerms{.own_threshold = nan}, "CSA own_threshold must be finite and non-negative"},
        {"both thresholds negative", CsaTerms{.counterparty_threshold = -1, .own_threshold = -1},
         "CSA counterparty_threshold must be finite and non-negative"},
        {"infinite transfer amount", CsaTerms{.minimum_transfer_amount = inf},
         "CSA minimum_transfer_amount must be finite and non-negative"},
        {"amounts before the spread", CsaTerms{.minimum_transfer_amount = -1, .credit_spread = nan},
         "CSA minimum_transfer_amount must be finite and non-negative"},
        {"thresholds before the transfer amount", CsaTerms{.own_threshold = -1, .minimum_transfer_amount = nan},
         "CSA own_threshold must be finite and non-negative"},
        {"NaN credit spread", CsaTerms{.credit_spread = nan}, "CSA credit_spread must be finite"},
        {"recovery of one", CsaTerms{.recovery = 1.0}, "CSA recovery must be finite and in [0, 1)"},
        {"recovery above one", CsaTerms{.recovery = 1.2}, "CSA recovery must be finite and in [0, 1)"},
        {"negative recovery", CsaTerms{.recovery = -0.1}, "CSA recovery must be finite and in [0, 1)"},
        {"NaN recovery", CsaTerms{.recovery = nan}, "CSA recovery must be finite and in [0, 1)"},
        {"spread before recovery", CsaTerms{.credit_spread = inf, .recovery = 2}, "CSA credit_spread must be finite"},
        {"infinite funding spread", CsaTerms{.funding_spread = -inf}, "CSA funding_spread must be finite"},
        {"spread before funding", CsaTerms{.credit_spread = nan, .funding_spread = nan},
         "CSA credit_spread must be finite"},
        {"recovery before funding", CsaTerms{.recovery = 1.0, .funding_spread = inf},
         "CSA recovery must be finite and in [0, 1)"},
    };
    // Recovery stops short of 1 because the hazard rate is the credit spread divided by 1 -
    // recovery: 0.012 / 0.6 is 0.02, while a recovery of 1 would divide by zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.csa.validate();
        if (!c.message) {
            // The error text is evaluated only if the expectation fails, so error() is not called
            // on a success.
            EXPECT_TRUE(r) << r.error().to_string();
            continue;
        }
        ASSERT_FALSE(r);
        // The whole error is compared here, its kind as well as its text.
        EXPECT_EQ(r.error(), RVError::invalid_value(c.message));
    }
    // The amounts alone, as the margin account tests them again.
    EXPECT_TRUE((CsaTerms{.recovery = 1.5}).validate_amounts());
}

}  // namespace
}  // namespace ravelind
