/*
 * Covers parsing, printing and JSON forms of strikes, volatility types and smile types. Free text
 * is matched without regard to case, while JSON names must match exactly. Table rows hold either a
 * parsed value or no value, and the latter sends the loop to the error check.
 */
#include "core/strike.hpp"

#include <gtest/gtest.h>

#include "core/smile_type.hpp"
#include "core/volatility_type.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

TEST(VolatilityType, TextIgnoresAsciiCaseOnly) {
    struct Case {
        std::string_view text;
        std::optional<VolatilityType> parsed;
    };
    // Only case is forgiven: surrounding space is not trimmed, and a longer word containing a
    // valid name is rejected.
    const Case cases[] = {
        {"black", VolatilityType::Black}, {"BLACK", VolatilityType::Black}, {"Normal", VolatilityType::Normal},
        {"nOrMaL", VolatilityType::Normal}, {" black", std::nullopt},     {"lognormal", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = volatility_type_from_str(c.text);
        if (c.parsed) {
            EXPECT_EQ(parsed.value(), *c.parsed);
        } else {
            // The message quotes the input exactly as given, including its leading space or its
            // emptiness.
            EXPECT_EQ(parsed.error().to_string(), fmt::format("Invalid value error: Unknown volatility type: {}", c.text));
        }
    }
}

TEST(VolatilityType, RecordFormsMatchCaseExactly) {
    EXPECT_EQ(from_json<VolatilityType>(Json("Black")).value(), VolatilityType::Black);
    // A variant without data may also be written as a one-key object whose value is null.
    EXPECT_EQ(from_json<VolatilityType>(Json::parse(R"({"Normal": null})")).value(), VolatilityType::Normal);
    EXPECT_FALSE(from_json<VolatilityType>(Json("black")).has_value());
    EXPECT_EQ(to_json(SmileType::LogMoneyness), Json("LogMoneyness"));
    EXPECT_EQ(from_json<SmileType>(Json::parse(R"({"Delta": null})")).value(), SmileType::Delta);
}

// The text carries a kind but no number, so absolute and relative strikes start at 0.0.
// Abbreviations such as "rel" are refused.
TEST(Strike, KindsFromText) {
    EXPECT_EQ(Strike::from_str("ATM").value(), Strike::atm());
    EXPECT_EQ(Strike::from_str("absolute").value(), Strike::absolute(0.0));
    EXPECT_EQ(Strike::from_str("Relative").value(), Strike::relative(0.0));
    EXPECT_EQ(Strike::from_str("rel").error().to_string(), "Invalid value error: Unknown strike type: rel");
}

TEST(Strike, DebugTextIsTheShortestRoundTrip) {
    EXPECT_EQ(Strike::atm().debug(), "Atm");
    EXPECT_EQ(Strike::absolute(0.01).debug(), "Absolute(0.01)");
    EXPECT_EQ(Strike::relative(-0.01).debug(), "Relative(-0.01)");
    EXPECT_EQ(Strike::absolute(1.0).debug(), "Absolute(1.0)");
    // The sum 0.1 + 0.2 is not the double nearest to 0.3, so all 17 digits are needed to read the
    // same value back. Whole numbers keep their ".0", as in 1.0 above.
    EXPECT_EQ(Strike::absolute(0.1 + 0.2).debug(), "Absolute(0.30000000000000004)");
}

TEST(Strike, RecordForms) {
    struct Case {
        std::string_view json;
        std::optional<Strike> read;
        std::string_view error;
    };
    // An integer is accepted where a number is expected, so 2 reads as 2.0. Absolute and Relative
    // need a value, whereas Atm accepts none except null. A failure inside the value is prefixed
    // with the variant name, which tells it apart from an unknown variant.
    const Case cases[] = {
        {R"("Atm")", Strike::atm(), ""},
        {R"({"Atm": null})", Strike::atm(), ""},
        {R"({"Relative": -0.01})", Strike::relative(-0.01), ""},
        {R"({"Absolute": 2})", Strike::absolute(2.0), ""},
        {R"("Relative")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
        {R"("atm")", std::nullopt, "unknown variant `atm`, expected one of `Absolute`, `Atm`, `Relative`"},
        {R"({"Absolute": "x"})", std::nullopt, "Absolute: invalid type: string \"x\", expected f64"},
        {R"({"Atm": 1})", std::nullopt, "Atm: invalid type: integer `1`, expected unit variant"},
        {"5", std::nullopt, "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = from_json_text<Strike>(c.json);
        if (c.read) {
            EXPECT_EQ(read.value(), *c.read);
        } else {
            EXPECT_EQ(read.error().to_string(), fmt::format("Deserialization error: {}", c.error));
        }
    }
    // Both the bare string and the null object can be read for Atm, but writing produces the bare
    // string.
    EXPECT_EQ(to_json(Strike::atm()), Json("Atm"));
    EXPECT_EQ(to_json(Strike::absolute(0.02)), Json::parse(R"({"Absolute": 0.02})"));
}

}  // namespace
}  // namespace ravelind
