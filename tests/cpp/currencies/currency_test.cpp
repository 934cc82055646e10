/*
 * Fixes the currency table, the parsing of currency codes and the behaviour of currency pairs.
 * Free-text parsing trims white space and then demands upper case, while JSON reading demands the
 * exact name. Pairs build on the currency parser and pass its errors on. Pair creation by checked
 * function or from text refuses two equal currencies, but direct construction and JSON reading do
 * not.
 */
#include "currencies/currency.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "currencies/fx_pair.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

struct CurrencyCase {
    Currency currency;
    std::string_view code, name, symbol;
    int numeric_code, precision;
};

TEST(Currency, AllTwentyFiveWithTheirFields) {
    // Row order matters, because the loop compares each row's index with the enum value. Symbols
    // and numeric codes are not unique: "$" stands for USD, CLP and COP, and 156 for both CNY and
    // CNH, so only the letter code can identify a currency.
    const CurrencyCase cases[] = {
        {Currency::USD, "USD", "US Dollar", "$", 840, 2},
        {Currency::EUR, "EUR", "Euro", "€", 978, 2},
        {Currency::JPY, "JPY", "Japanese Yen", "¥", 392, 0},
        {Currency::ZAR, "ZAR", "South African Rand", "R", 710, 2},
        {Currency::CLP, "CLP", "Chilean Peso", "$", 152, 0},
        {Currency::CLF, "CLF", "Chilean Unidad de Fomento", "UF", 990, 4},
        {Currency::CHF, "CHF", "Swiss Franc", "Fr", 756, 2},
        {Currency::BRL, "BRL", "Brazilian Real", "R$", 986, 2},
        {Currency::COP, "COP", "Colombian Peso", "$", 170, 2},
        {Currency::MXN, "MXN", "Mexican Peso", "Mex$", 484, 2},
        {Currency::AUD, "AUD", "Australian Dollar", "A$", 36, 2},
        {Currency::CAD, "CAD", "Canadian Dollar", "Can$", 124, 2},
        {Currency::CNY, "CNY", "Chinese Yuan", "¥", 156, 2},
        {Currency::GBP, "GBP", "British Pound", "£", 826, 2},
        {Currency::NZD, "NZD", "New Zealand Dollar", "NZ$", 554, 2},
        {Currency::NOK, "NOK", "Norwegian Krone", "kr", 578, 2},
        {Currency::SEK, "SEK", "Swedish Krona", "kr", 752, 2},
        {Currency::PEN, "PEN", "Peruvian Sol", "S/.", 604, 2},
        {Currency::CNH, "CNH", "Chinese Yuan (offshore)", "¥", 156, 2},
        {Currency::INR, "INR", "Indian Rupee", "₹", 356, 2},
        {Currency::TWD, "TWD", "New Taiwan Dollar", "NT$", 901, 2},
        {Currency::HKD, "HKD", "Hong Kong Dollar", "HK$", 344, 2},
        {Currency::KRW, "KRW", "South Korean Won", "₩", 410, 0},
        {Currency::DKK, "DKK", "Danish Krone", "kr", 208, 2},
        {Currency::IDR, "IDR", "Indonesian Rupiah", "Rp", 360, 2},
    };
    int position = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Enum values must run from 0 without gaps in table order; inserting a currency in the
        // middle would shift the values after it and fail here.
        EXPECT_EQ(static_cast<int>(c.currency), position++);
        EXPECT_EQ(as_str(c.currency), c.code);
        EXPECT_EQ(name(c.currency), c.name);
        EXPECT_EQ(symbol(c.currency), c.symbol);
        EXPECT_EQ(numeric_code(c.currency), c.numeric_code);
        EXPECT_EQ(precision(c.currency), c.precision);
        EXPECT_EQ(fmt::format("{}", c.currency), c.code);
        // The code has to survive both directions, as free text here and as JSON below.
        EXPECT_EQ(currency_from_str(c.code).value(), c.currency);
        EXPECT_EQ(to_json(c.currency), Json(std::string(c.code)));
        EXPECT_EQ(from_json<Currency>(Json(std::string(c.code))).value(), c.currency);
    }
    // Guards the row count, so a row dropped from the end of this table does not go unnoticed.
    EXPECT_EQ(position, 25);
}

TEST(Currency, ParsingTrimsButKeepsUpperCase) {
    // Trimming goes beyond ASCII: the last text has an ideographic space in front and a no-break
    // space behind.
    for (std::string_view text : {"EUR", " EUR", "EUR\n", "\u3000EUR\u00a0"})
        EXPECT_EQ(currency_from_str(text).value(), Currency::EUR) << text;
    // The second text is what the message shows, namely the input after trimming: " usd " is
    // reported as usd, still in lower case.
    const std::pair<std::string_view, std::string_view> failures[] = {
        {"eur", "eur"}, {"EURO", "EURO"}, {"", ""}, {" usd ", "usd"}, {"XXX", "XXX"}};
    for (const auto& [text, shown] : failures)
        EXPECT_EQ(currency_from_str(text).error().to_string(), fmt::format("Invalid value error: Invalid currency: {}", shown));
}

TEST(Currency, RecordReadingIsExact) {
    EXPECT_EQ(from_json<Currency>(Json::parse(R"({"USD": null})")).value(), Currency::USD);
    auto error = from_json<Currency>(Json("usd")).error().to_string();
    // Only the first 58 characters are compared, which end just after "expected one"; the two
    // searches below sample the start and end of the long list of names.
    EXPECT_EQ(error.substr(0, 58), "Deserialization error: unknown variant `usd`, expected one");
    EXPECT_NE(error.find("`USD`, `EUR`, `JPY`"), std::string::npos);
    EXPECT_NE(error.find("`DKK`, `IDR`"), std::string::npos);
    EXPECT_FALSE(from_json<Currency>(Json(" USD")).has_value());
}

TEST(FxPair, ParsesSixLetterTexts) {
    // Direct initialisation skips the check for differing currencies that the make function
    // performs.
    const FxPair usd_eur{Currency::USD, Currency::EUR};
    EXPECT_EQ(FxPair::from_str("USDEUR").value(), usd_eur);
    EXPECT_EQ(FxPair::from_str("  USDEUR\t").value(), usd_eur);
    // Order is part of a pair's identity, so the reversed text gives a different pair; the set
    // below likewise keeps both directions and drops only the repeat.
    EXPECT_NE(FxPair::from_str("EURUSD").value(), usd_eur);
    EXPECT_EQ(usd_eur.to_string(), "USDEUR");
    EXPECT_EQ(usd_eur.debug(), "FxPair { base: USD, quote: EUR }");
    std::unordered_set<FxPair> pairs{usd_eur, FxPair{Currency::EUR, Currency::USD}, usd_eur};
    EXPECT_EQ(pairs.size(), 2u);
}

TEST(FxPair, ParseFailures) {
    // The length check comes before the currency codes are parsed, and equality is tested on two
    // valid codes. When both halves are bad, as in "usdeur", the base is the one reported. Length
    // is counted in bytes, so the last row passes with only five characters and then fails on its
    // first three bytes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"USD", "FxPair: expected 6-character ISO pair, got \"USD\""},
        {"USDEURX", "FxPair: expected 6-character ISO pair, got \"USDEURX\""},
        {"", "FxPair: expected 6-character ISO pair, got \"\""},
        {"usdeur", "Invalid currency: usd"},
        {"USDXXX", "Invalid currency: XXX"},
        {"XXXUSD", "Invalid currency: XXX"},
        {"USDUSD", "FxPair: base and quote must differ, got USD/USD"},
        // Six bytes whose middle falls inside a two-byte character.
        {"US\xc3\xa9UR", "Invalid currency: US\xc3"},
    };
    for (const auto& [text, detail] : cases) {
        SCOPED_TRACE(text);
        auto p = FxPair::from_str(text);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(p.error().to_string(), fmt::format("Invalid value error: {}", detail));
    }
    // Building from two currencies gives the same message as parsing "USDUSD", without any text
    // being involved.
    EXPECT_EQ(FxPair::make(Currency::USD, Currency::USD).error().to_string(),
              "Invalid value error: FxPair: base and quote must differ, got USD/USD");
}

TEST(FxPair, TextFormRoundTripsForEveryPair) {
    // Walks the table against itself, so both directions of a pair are tried and a currency also
    // meets itself.
    for (const auto& a : currency_table)
        for (const auto& b : currency_table) {
            auto pair = FxPair::make(a.currency, b.currency);
            if (a.currency == b.currency) {
                EXPECT_FALSE(pair.has_value());
                // A refused pair holds no value, so the loop must move on before the dereference
                // below.
                continue;
            }
            EXPECT_EQ(FxPair::from_str(pair->to_string()).value(), *pair);
        }
}

TEST(FxPair, RecordForms) {
    const FxPair usd_eur{Currency::USD, Currency::EUR};
    EXPECT_EQ(to_json_text(usd_eur), R"({"base":"USD","quote":"EUR"})");
    // Named fields may come in any order, and an unknown one such as "note" is ignored.
    EXPECT_EQ(from_json_text<FxPair>(R"({"quote":"EUR","base":"USD","note":1})").value(), usd_eur);
    // In the array form position decides: base first, then quote.
    EXPECT_EQ(from_json_text<FxPair>(R"(["USD","EUR"])").value(), usd_eur);
    // The record keeps what was stored, even a pair of one currency.
    EXPECT_EQ(from_json_text<FxPair>(R"({"base":"USD","quote":"USD"})").value(), (FxPair{Currency::USD, Currency::USD}));
    EXPECT_EQ(from_json_text<FxPair>(R"({"base":"USD"})").error().to_string(),
              "Deserialization error: missing field `quote`");
    // Too few and too many elements fail with different messages, so one length check with a
    // single text would not satisfy both.
    EXPECT_EQ(from_json_text<FxPair>(R"(["USD"])").error().to_string(),
              "Deserialization error: invalid length 1, expected struct FxPair with 2 elements");
    EXPECT_EQ(from_json_text<FxPair>(R"(["USD","EUR","JPY"])").error().to_string(),
              "Deserialization error: invalid length 3, expected fewer elements in array");
    // The failing field's name comes first, then the currency error; the cut at 61 characters
    // leaves out the list of valid codes.
    EXPECT_EQ(from_json_text<FxPair>(R"({"base":"USD","quote":"eur"})").error().to_string().substr(0, 61),
              "Deserialization error: quote: unknown variant `eur`, expected");
    // The six-letter text belongs to free-text parsing only and is no valid record, although
    // "USDEUR" itself would parse there.
    EXPECT_EQ(from_json_text<FxPair>(R"("USDEUR")").error().to_string(),
              "Deserialization error: invalid type: string \"USDEUR\", expected struct FxPair");
}

}  // namespace
}  // namespace ravelind
