// The construction configurations a pricing context holds, as records: the
// defaults a minimal map takes and writes back in order, which keys are
// refused or ignored, missing fields, the positional form and exact names.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calibration/credit_curve_configuration.hpp"
#include "core/model_configuration.hpp"
#include "models/simulation_configuration.hpp"
#include "utils/json_record.hpp"
#include "volatility/volatility_surface_configuration.hpp"

namespace ravelind {
namespace {

// One JSON text and its expected outcome. A case that should fail gives its message and leaves the
// last member out; a case that should read passes an empty message and the exact text written
// back.
struct Case {
    std::string json;
    // Empty: the record reads, and is written back as `written`.
    std::string error;
    std::string written = {};
};

// T appears in no argument, so callers name it, while the array length is deduced. A fatal
// assertion leaves this function at once, so the cases after the first such failure are not run.
template <class T, std::size_t N>
void check_cases(const Case (&cases)[N]) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = record::read_json<T>(Json::parse(c.json));
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            // Comparing text and not values pins the order of the keys and the fact that defaulted
            // fields are written out.
            EXPECT_EQ(to_json_text(*r), c.written);
            // Reading the written text again must give an equal record, so nothing is lost on the
            // way out, including what came from the positional form.
            EXPECT_EQ(from_json_text<T>(to_json_text(*r)).value(), *r);
        } else {
            ASSERT_FALSE(r.has_value());
            // The whole message is compared, so a change of wording in the record reader has to be
            // carried over here.
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(CreditCurveConfigurationRecord, DefaultsUnknownKeysAndPositions) {
    // The first four keys have no default and must be given; the five after them may be left out.
    // The short keyed form and the four-element array must both end up as this text.
    const std::string all_defaults =
        R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4,)"
        R"("day_counter":"Actual360","premium_frequency":"Quarterly","interpolator":"LogLinear",)"
        R"("enable_extrapolation":true,"quotes":[]})";
    // An array may stop anywhere after its required elements: four are enough, three are refused,
    // and the message still names the full count of nine. A tenth element is an error, although an
    // unknown key in the object form is not.
    const Case cases[] = {
        {R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4})", "",
         all_defaults},
        // Unknown keys are ignored and not written back.
        {R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4,"extra":1})", "",
         all_defaults},
        {R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR"})", "missing field `recovery`"},
        {R"({"market_index":{"Credit":"ACME"},"currency":"USD","recovery":0.4})", "missing field `discount_index`"},
        {R"([{"Credit":"ACME"},"USD","SOFR",0.4])", "", all_defaults},
        {R"([{"Credit":"ACME"},"USD","SOFR",0.4,"Actual365","Annual","Linear",false,["CDS_ACME_5Y"]])", "",
         R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4,)"
         R"("day_counter":"Actual365","premium_frequency":"Annual","interpolator":"Linear",)"
         R"("enable_extrapolation":false,"quotes":["CDS_ACME_5Y"]})"},
        {R"([{"Credit":"ACME"},"USD","SOFR"])",
         "invalid length 3, expected struct CreditCurveConfiguration with 9 elements"},
        {R"([{"Credit":"ACME"},"USD","SOFR",0.4,"Actual360","Quarterly","LogLinear",true,[],1])",
         "invalid length 10, expected fewer elements in array"},
        {R"("ACME")", "invalid type: string \"ACME\", expected struct CreditCurveConfiguration"},
        {R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4,)"
         R"("premium_frequency":"quarterly"})",
         "unknown variant `quarterly`, expected one of `NoFrequency`, `Once`, `Annual`, `Semiannual`, "
         "`EveryFourthMonth`, `Quarterly`, `Bimonthly`, `Monthly`, `EveryFourthWeek`, `Biweekly`, `Weekly`, "
         "`Daily`, `OtherFrequency`"},
    };
    check_cases<CreditCurveConfiguration>(cases);
}

// Surface and cube configurations differ here only in the type name that appears in length and
// type errors, so the name is passed in and the rest is shared.
template <class T>
void check_volatility_configuration(const std::string& name) {
    const std::string defaults =
        R"({"market_index":"SOFR","volatility_type":"Black","smile_type":"Strike","quotes":["Q1"],)"
        R"("extrapolation_policy":"Reject"})";
    // An unknown key is refused here, and the message lists the accepted ones in the order in
    // which they are written.
    const std::string expected_fields =
        "one of `market_index`, `volatility_type`, `smile_type`, `quotes`, `extrapolation_policy`";
    // By key, only the index and the quotes are required. By position, the quotes come fourth, so
    // the two types before them must be given although they have defaults. With both required keys
    // absent, the index is reported first. An empty quote list is accepted, but null is not the
    // same as leaving a key out: it is an error and does not select the default.
    const Case cases[] = {
        {R"({"market_index":"SOFR","quotes":["Q1"]})", "", defaults},
        {R"({"market_index":"SOFR","quotes":["Q1"],"smiletype":"Strike"})",
         "unknown field `smiletype`, expected " + expected_fields},
        {R"({"volatility_type":"Black"})", "missing field `market_index`"},
        {R"({"market_index":"SOFR"})", "missing field `quotes`"},
        {R"({"market_index":"SOFR","quotes":[],"volatility_type":"Normal"})", "",
         R"({"market_index":"SOFR","volatility_type":"Normal","smile_type":"Strike","quotes":[],)"
         R"("extrapolation_policy":"Reject"})"},
        {R"({"market_index":"SOFR","quotes":[],"volatility_type":"NORMAL"})",
         "unknown variant `NORMAL`, expected `Black` or `Normal`"},
        {R"({"market_index":"SOFR","quotes":[],"volatility_type":null})",
         "invalid type: null, expected enum VolatilityType"},
        {R"(["SOFR","Black","Strike",["Q1"]])", "", defaults},
        {R"(["SOFR","Black","Strike"])", "invalid length 3, expected struct " + name + " with 5 elements"},
        {R"(["SOFR","Black","Strike",["Q1"],"Flat",1])", "invalid length 6, expected fewer elements in array"},
        {R"(12)", "invalid type: integer `12`, expected struct " + name},
    };
    check_cases<T>(cases);
}

TEST(VolatilityConfigurationRecords, SurfaceAndCubeShareOneFormat) {
    check_volatility_configuration<VolatilitySurfaceConfiguration>("VolatilitySurfaceConfiguration");
    check_volatility_configuration<VolatilityCubeConfiguration>("VolatilityCubeConfiguration");
    const auto surface = from_json_text<VolatilitySurfaceConfiguration>(R"({"market_index":"SOFR","quotes":["A"]})");
    const auto cube = from_json_text<VolatilityCubeConfiguration>(R"({"market_index":"SOFR","quotes":["A"]})");
    // The two configurations are distinct types, so they are compared through the base that holds
    // their shared fields. The casts are to references, so nothing is copied.
    EXPECT_EQ(static_cast<const VolatilityConfigurationFields&>(*surface),
              static_cast<const VolatilityConfigurationFields&>(*cube));
}

TEST(SimulationConfigurationRecord, DefaultsUnknownKeysAndPositions) {
    // The model is kept as one piece of text because it is nested unchanged in both the inputs and
    // the expected output.
    const char* model = R"({"HullWhite":{"alpha":0.1,"parameter_source":{"Fixed":{"sigma":0.01}}}})";
    const std::string defaults = std::string(R"({"market_index":"SOFR","model":)") + model +
                                 R"(,"n_paths":1000,"seed":42,"horizon":"5Y","frequency":"Monthly",)"
                                 R"("day_counter":"Actual365"})";
    // A raw literal and a character pointer cannot be joined with +, so the cases below need the
    // model as a std::string.
    const std::string m = model;
    // By key, the index, the model and the horizon are required. By position, the horizon is
    // fifth, so the path count and the seed before it must be written out although they have
    // defaults: five elements read, four are refused. Variant names must match in case as well, so
    // a lower-case model name is unknown.
    const Case cases[] = {
        {(R"({"market_index":"SOFR","horizon":"5Y","model":)" + m + "}"), "", defaults},
        // Unknown keys are ignored here, refused inside the model.
        {(R"({"market_index":"SOFR","horizon":"5Y","paths":5,"model":)" + m + "}"), "", defaults},
        {R"({"market_index":"SOFR","horizon":"5Y","model":{"Lgm":{"lambda":0.02,"parameter_source":)"
         R"({"Fixed":{"sigma":0.01}},"beta":1}}})",
         "unknown field `beta`, expected `lambda` or `parameter_source`"},
        {(R"({"market_index":"SOFR","model":)" + m + "}"), "missing field `horizon`"},
        {(R"(["SOFR",)" + m + R"(,1000,42,"5Y"])"), "", defaults},
        {(R"(["SOFR",)" + m + R"(,1000,42])"),
         "invalid length 4, expected struct SimulationConfiguration with 7 elements"},
        {(R"(["SOFR",)" + m + R"(,1000,42,"5Y","Monthly","Actual365",1])"),
         "invalid length 8, expected fewer elements in array"},
        {R"({"market_index":"SOFR","horizon":"5Y","model":{"hullwhite":{"alpha":0.1,"parameter_source":)"
         R"({"Fixed":{"sigma":0.01}}}}})",
         "unknown variant `hullwhite`, expected one of `HullWhite`, `BrownianMotion`, `Lgm`"},
    };
    check_cases<SimulationConfiguration>(cases);
}

TEST(GaussianRateModelParameters, ValidateRefusesNegativeAndNonFiniteSigma) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Sigma {
        double sigma;
        bool accepted;
        // A null pointer means that the printed number is not compared, only the text before it.
        const char* printed;  // the end of the message, when fixed here
    };
    // Negative zero passes because it does not compare below zero, and -1e-300 fails because there
    // is no tolerance around zero. NaN compares false with everything, so a check for negative
    // values alone would let it through; the finiteness condition is what refuses it.
    const Sigma cases[] = {
        {0.0, true, nullptr},      {-0.0, true, nullptr}, {1e300, true, nullptr},       {-1.0, false, "-1"},
        {-1e-300, false, nullptr}, {inf, false, "inf"},   {std::nan(""), false, "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigma);
        const auto r = GaussianRateModelParameters{c.sigma}.validate();
        ASSERT_EQ(r.has_value(), c.accepted);
        // An accepted value has no error to read, so the checks below must not be reached.
        if (c.accepted) continue;
        // The kind is taken from an error made by the factory, so this compares the category and
        // not the text.
        EXPECT_EQ(r.error().kind(), RVError::invalid_value("").kind());
        const std::string prefix = "Gaussian short-rate sigma must be finite and non-negative, got ";
        // Searching backwards from position 0 finds the prefix only at the very start, so this is
        // a starts-with test. It has to hold before the prefix is cut off below, since cutting
        // beyond the end of a shorter text throws.
        ASSERT_EQ(r.error().detail().rfind(prefix, 0), 0u) << r.error().detail();
        if (c.printed != nullptr) {
            EXPECT_EQ(r.error().detail().substr(prefix.size()), c.printed);
        }
    }
}

}  // namespace
}  // namespace ravelind
