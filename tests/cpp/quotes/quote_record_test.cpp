/*
 * Checks how quotes and their details are turned into JSON and read back. Cases build a value from
 * a JSON literal or from a parsed identifier, pass it through to_json and from_json, and compare
 * the result or the exact error text. They pin down which keys are written and in what order, how
 * absent and non-finite numbers appear, and which unknown keys, missing keys and variant names are
 * refused. Since whole messages are compared, renaming or reordering a field changes the expected
 * strings here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quotes/quote.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

// Unwraps the parse result at once, so the literals passed in must be well-formed JSON; cases
// about refused input fail later, in from_json.
Json parse(std::string_view text) { return record::parse_json(text).value(); }

// Of the 32 keys the reader knows, 23 are written even when unset. With identifier and instrument
// given, 23 - 2 = 21 of them are null, and the nine convention keys are left out.
TEST(QuoteRecords, TwoKeyDetailsWriteBackTwentyThreeKeysTwentyOneNull) {
    const auto details = from_json<QuoteDetails>(parse(R"({"identifier": "Swap_USD_SOFR_5Y", "instrument": "Swap"})"));
    ASSERT_TRUE(details.has_value()) << details.error().to_string();
    EXPECT_EQ(*details, (QuoteDetails{.identifier = "Swap_USD_SOFR_5Y", .instrument = QuoteInstrument::Swap}));
    const Json written = to_json(*details);
    ASSERT_EQ(written.size(), 23u);
    std::size_t nulls = 0;
    // is_null() gives a bool, which adds 0 or 1 to the count.
    for (const auto& [key, value] : written.items()) nulls += value.is_null();
    EXPECT_EQ(nulls, 21u);
    // Checking both ends shows that keys keep their declared order. In a JSON object sorted by
    // name, bond_calibration_strategy would come before identifier.
    EXPECT_EQ(written.begin().key(), "identifier");
    EXPECT_EQ((--written.end()).key(), "receive_leg_frequency");
}

// Three of the nine convention fields are set, so the object grows from 23 keys to 23 + 3 = 26.
TEST(QuoteRecords, ConventionKeysAreWrittenOnlyWhenPresent) {
    QuoteDetails d{.identifier = "x", .instrument = QuoteInstrument::Swap};
    // Zero is a present value: the key must be written because the optional is filled, not because
    // the number is nonzero.
    d.settlement_days = 0;
    d.yield_day_counter = DayCounter::Actual360;
    d.frequency = Frequency::Quarterly;
    const Json written = to_json(d);
    EXPECT_EQ(written.size(), 26u);
    EXPECT_EQ(written.at("settlement_days"), Json(0));
    EXPECT_EQ(written.at("yield_day_counter"), Json("Actual360"));
    EXPECT_EQ(written.at("frequency"), Json("Quarterly"));
    // These six are the unset conventions. They must be missing altogether, not written as null
    // like the unset keys among the first 23.
    for (const char* absent : {"fixed_day_counter", "day_counter", "floating_day_counter", "pay_day_counter",
                               "receive_day_counter", "compounding"})
        EXPECT_FALSE(written.contains(absent)) << absent;
    // Keys keep table order: the three present conventions come last, in order.
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    // The slice takes the last three keys, so it relies on the object having at least three.
    EXPECT_EQ((std::vector<std::string>(keys.end() - 3, keys.end())),
              (std::vector<std::string>{"settlement_days", "yield_day_counter", "frequency"}));
}

// Covers both routes back, through a Json value and through text, for identifiers whose parsing
// fills different sets of fields.
TEST(QuoteRecords, ParsedQuotesRoundTripField) {
    for (const char* id : {"Swap_USD_SOFR_5Y_Annual_Quarterly_2_Thirty360_Actual360",
                           "ZeroRate_EUR_ESTR_2030-06-30_Simple_Annual_Actual365",
                           "FxCall_EURUSD_6M_Relative_0.01", "EquityPut_USD_XYZ_1Y_Absolute_95",
                           "CapletFloorlet_EUR_EURIBOR6m_6M_1Y_Absolute_0.03_Straddle_Normal",
                           "FixedRateBond_USD_SOFR_10Y_Semiannual_0.04_AnchorYield_Thirty360_Actual365",
                           "FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR_5Y", "Future_USD_SOFR_H5",
                           "Cds_Xyz Holdings_USD_5Y", "Swaption_USD_SOFR_1Y_5Y_ATM_Normal"}) {
        // The levels are given as mid, bid, ask. Leaving bid empty makes the round trip carry an
        // absent level next to two present ones.
        const Quote quote{QuoteDetails::parse(id).value(), QuoteLevels{0.01, std::nullopt, 0.03}};
        const auto back = from_json<Quote>(to_json(quote));
        // Stops the test before the dereference below when reading failed.
        ASSERT_TRUE(back.has_value()) << id << ": " << back.error().to_string();
        EXPECT_EQ(*back, quote) << id;
        const auto from_text = from_json_text<Quote>(to_json_text(quote, 2));
        ASSERT_TRUE(from_text.has_value()) << id;
        EXPECT_EQ(*from_text, quote) << id;
    }
}

// JSON has no spelling for NaN or infinity, so this round trip loses information on purpose: such
// a number is written as null and read back as an absent value.
TEST(QuoteRecords, NumbersThatAreNotFiniteBecomeNullInJson) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Quote quote{QuoteDetails{.identifier = "x", .instrument = QuoteInstrument::Swap}, QuoteLevels{nan, -inf, 1.5}};
    quote.details.rate = inf;
    // A finite rate beside the infinite one shows that only the offending field turns into null.
    quote.details.coupon_rate = 0.04;
    const Json written = to_json(quote);
    EXPECT_TRUE(written.at("levels").at("mid").is_null());
    EXPECT_TRUE(written.at("levels").at("bid").is_null());
    EXPECT_TRUE(written.at("details").at("rate").is_null());
    const Quote back = from_json<Quote>(written).value();
    // NaN and -inf both come back as empty, while the finite ask of 1.5 survives.
    EXPECT_EQ(back.levels, (QuoteLevels{std::nullopt, std::nullopt, 1.5}));
    EXPECT_FALSE(back.details.rate.has_value());
    EXPECT_EQ(back.details.coupon_rate, 0.04);
}

// A quote with no levels is valid data. The error appears when a particular level is asked for,
// and it names that level.
TEST(QuoteRecords, EmptyLevelsFailOnlyWhenRead) {
    const auto quote =
        from_json<Quote>(parse(R"({"details": {"identifier": "x", "instrument": "OIS"}, "levels": {}})"));
    ASSERT_TRUE(quote.has_value()) << quote.error().to_string();
    EXPECT_EQ(quote->levels.value(Level::Mid).error(), RVError::not_found("No mid quote available"));
    EXPECT_EQ(quote->levels.value(Level::Bid).error(), RVError::not_found("No bid quote available"));
    EXPECT_EQ(quote->levels.value(Level::Ask).error(), RVError::not_found("No ask quote available"));
    // Bid and ask can be read although mid is absent, so one missing level does not block the
    // others.
    const QuoteLevels levels{std::nullopt, 0.01, 0.02};
    EXPECT_EQ(levels.value(Level::Bid).value(), 0.01);
    EXPECT_EQ(levels.value(Level::Ask).value(), 0.02);
}

// Strictness depends on the place: an extra key inside details fails the read, while the same key
// at the top or inside levels is ignored.
TEST(QuoteRecords, UnknownKeysAreRefusedInsideDetailsAndSkippedElsewhere) {
    const auto inside = from_json<Quote>(
        parse(R"({"details": {"identifier": "x", "instrument": "OIS", "notional": 1}, "levels": {}})"));
    ASSERT_FALSE(inside.has_value());
    // The message starts with the path of the object holding the key and then lists the accepted
    // fields in table order, conventions last.
    EXPECT_EQ(inside.error().detail(),
              "details: unknown field `notional`, expected one of `identifier`, `instrument`, `market_index`, "
              "`option_strategy`, `bond_calibration_strategy`, `fx_forward_calibration_strategy`, `vol_type`, "
              "`rate`, `price`, `coupon_rate`, `pay_currency`, `receive_currency`, `strike`, `maturity`, `tenor`, "
              "`vol_shift`, `currency`, `secondary_market_index`, `option_expiry`, `contract_code`, `index_tenor`, "
              "`pay_leg_frequency`, `receive_leg_frequency`, `settlement_days`, `fixed_day_counter`, `day_counter`, "
              "`floating_day_counter`, `pay_day_counter`, `receive_day_counter`, `yield_day_counter`, "
              "`compounding`, `frequency`");
    // The key notional appears here twice, beside details and inside levels, and mid must still be
    // read as 0.5.
    const auto beside = from_json<Quote>(parse(
        R"({"notional": 1, "details": {"identifier": "x", "instrument": "OIS"}, "levels": {"mid": 0.5, "notional": 1}})"));
    ASSERT_TRUE(beside.has_value()) << beside.error().to_string();
    EXPECT_EQ(beside->levels.mid, 0.5);
}

// Runs a table of documents through the quote reader and compares the full error detail, path
// included.
TEST(QuoteRecords, RequiredKeysAndExactVariantNames) {
    struct Case {
        const char* json;
        const char* detail;  // empty: reads
    };
    // Shared tail of the two instrument errors; the names follow the order in which the reader
    // lists its variants.
    const std::string one_of =
        "expected one of `DiscountFactor`, `ZeroRate`, `FixedRateDeposit`, `FixedRateBond`, `BasisSwap`, `OIS`, "
        "`Swap`, `EquityCall`, `EquityPut`, `FxCall`, `FxPut`, `FixFloatCrossCurrencySwap`, "
        "`FloatFloatCrossCurrencySwap`, `FxForward`, `Future`, `ConvexityAdjustment`, `CapletFloorlet`, "
        "`EuropeanSwaption`, `CapFloor`, `Cds`";
    // Swaption is accepted as the first part of an identifier, as the round-trip test shows, but
    // the JSON variant is called EuropeanSwaption and the short form is refused.
    const std::string swaption = "details.instrument: unknown variant `Swaption`, " + one_of;
    const std::string lower = "details.instrument: unknown variant `europeanswaption`, " + one_of;
    // Variant names must match in full and in case. A choice of two is worded as A or B, a longer
    // one as one of a list. A missing key is reported with the path of its parent, which is empty
    // at the top. The last case shows that an explicit null reads like an absent optional key.
    const Case cases[] = {
        {R"({"details": {"identifier": "x", "instrument": "EuropeanSwaption"}, "levels": {}})", ""},
        {R"({"details": {"identifier": "x", "instrument": "Swaption"}, "levels": {}})", swaption.c_str()},
        {R"({"details": {"identifier": "x", "instrument": "europeanswaption"}, "levels": {}})", lower.c_str()},
        {R"({"details": {"identifier": "x", "instrument": "OIS", "bond_calibration_strategy": "anchorprice"}, "levels": {}})",
         "details.bond_calibration_strategy: unknown variant `anchorprice`, expected `AnchorPrice` or `AnchorYield`"},
        {R"({"details": {"identifier": "x", "instrument": "OIS", "option_strategy": "Strad"}, "levels": {}})",
         "details.option_strategy: unknown variant `Strad`, expected one of `Straddle`, `Strangle`, `RiskReversal`, `Butterfly`"},
        {R"({"details": {"identifier": "x", "instrument": "OIS", "fx_forward_calibration_strategy": "AnchorPoints"}, "levels": {}})",
         "details.fx_forward_calibration_strategy: unknown variant `AnchorPoints`, expected `AnchorForwardPoints` or `AnchorOutrightPrice`"},
        {R"({"details": {"identifier": "x"}, "levels": {}})", "details: missing field `instrument`"},
        {R"({"details": {"instrument": "OIS"}, "levels": {}})", "details: missing field `identifier`"},
        {R"({"details": {"identifier": "x", "instrument": "OIS"}})", "missing field `levels`"},
        {R"({"levels": {}})", "missing field `details`"},
        {R"({"details": {"identifier": "x", "instrument": "OIS", "tenor": null, "settlement_days": null}, "levels": {"mid": null}})", ""},
    };
    for (const auto& c : cases) {
        const auto quote = from_json<Quote>(parse(c.json));
        // The streamed text, with its call to error(), is evaluated only if the expectation fails,
        // so it is not reached for a quote that was read.
        if (std::string(c.detail).empty()) {
            EXPECT_TRUE(quote.has_value()) << c.json << ": " << quote.error().to_string();
        } else {
            ASSERT_FALSE(quote.has_value()) << c.json;
            EXPECT_EQ(quote.error().detail(), c.detail) << c.json;
        }
    }
}

// The identifier text is not used to fill or check the other fields. Here it describes a USD swap
// while the record says FxForward, and the record wins.
TEST(QuoteRecords, DetailsAreTakenAsTheyStand) {
    const Json record = parse(R"({"identifier": "Swap_USD_SOFR_5Y", "instrument": "FxForward", "tenor": "6M"})");
    const QuoteDetails d = from_json<QuoteDetails>(record).value();
    EXPECT_EQ(d.instrument, QuoteInstrument::FxForward);
    // The tenor is stored as text in JSON and becomes a Period of six months.
    EXPECT_EQ(d.tenor, Period(6, TimeUnit::Months));
    // Parsing the identifier would have supplied USD; reading the record leaves the currency
    // empty.
    EXPECT_FALSE(d.currency.has_value());
    EXPECT_EQ(from_json<QuoteDetails>(to_json(d)).value(), d);
}

}  // namespace
}  // namespace ravelind
