/*
 * Checks the value type that identifies a market index, either a plain named kind or a variant
 * carrying data such as a currency pair or a name. An index has a display text, a debug text and a
 * JSON record, and the tests pin how these are written and which can be read back. Parsing text
 * does not fail: input that matches no known form becomes an Other index holding that text.
 * Reading a record is strict and reports an error instead. Equality and hashing cover both variant
 * and data, which the sets used here rely on.
 */
#include "indices/market_index.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

#include "indices/rate_index_details.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

// The order matters: USD is the base and EUR the quote, and the swapped pair is a different index.
const FxPair usd_eur{Currency::USD, Currency::EUR};

// The record is the form that must read back to the same index here. The display text of a variant
// with data need not: EQ:ABC, for instance, parses as an Other index, as the parsing test shows.
TEST(MarketIndex, TextDebugAndRecordFormsOfEveryVariantWithData) {
    struct Case {
        MarketIndex index;
        std::string_view text;
        std::string_view debug;
        std::string_view record;
    };
    // The last row holds quotation marks to show where escaping happens: the display text keeps
    // them raw, while the debug and record forms escape them.
    const Case cases[] = {
        {MarketIndex(Kind::SOFR), "SOFR", "SOFR", "\"SOFR\""},
        {MarketIndex(Kind::EURIBOR6m), "EURIBOR6m", "EURIBOR6m", "\"EURIBOR6m\""},
        {MarketIndex(Kind::TermSOFR12m), "TermSOFR12m", "TermSOFR12m", "\"TermSOFR12m\""},
        {MarketIndex(Kind::VIX), "VIX", "VIX", "\"VIX\""},
        {MarketIndex::equity("ABC"), "EQ:ABC", "Equity(\"ABC\")", "{\"Equity\":\"ABC\"}"},
        {MarketIndex::fx_pair(usd_eur), "FxPair(USDEUR)", "FxPair(FxPair { base: USD, quote: EUR })",
         "{\"FxPair\":{\"base\":\"USD\",\"quote\":\"EUR\"}}"},
        {MarketIndex::collateral(Currency::USD, Currency::EUR), "COLL:USD/EUR", "Collateral(USD, EUR)",
         "{\"Collateral\":[\"USD\",\"EUR\"]}"},
        {MarketIndex::credit("ABC"), "CREDIT:ABC", "Credit(\"ABC\")", "{\"Credit\":\"ABC\"}"},
        {MarketIndex::other("my \"idx\""), "my \"idx\"", "Other(\"my \\\"idx\\\"\")", "{\"Other\":\"my \\\"idx\\\"\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.index.to_string(), c.text);
        EXPECT_EQ(c.index.debug(), c.debug);
        EXPECT_EQ(to_json_text(c.index), c.record);
        EXPECT_EQ(from_json_text<MarketIndex>(c.record), c.index);
    }
}

// Walks the kinds by number, which relies on the plain kinds being numbered from zero without gaps
// and coming before those that carry data.
TEST(MarketIndex, EveryPlainIndexRoundTripsThroughTextAndRecord) {
    std::unordered_set<MarketIndex> seen;
    for (std::size_t i = 0; i < MarketIndex::plain_count; ++i) {
        const MarketIndex index(static_cast<Kind>(i));
        const std::string text = index.to_string();
        SCOPED_TRACE(text);
        EXPECT_EQ(text, variant_name(index.kind()));
        EXPECT_EQ(index.debug(), text);
        EXPECT_EQ(MarketIndex::from_str(text), index);
        std::string lower = text;
        // The cast to unsigned char is needed because tolower has undefined behaviour for negative
        // values other than EOF, and plain char may be signed.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(MarketIndex::from_str(lower), index);
        EXPECT_EQ(from_json<MarketIndex>(to_json(index)), index);
        // Insertion reports true only for a new element, so this proves that no two plain kinds
        // compare equal.
        EXPECT_TRUE(seen.insert(index).second);
    }
}

TEST(MarketIndex, Parsing) {
    struct Case {
        std::string_view text;
        // Rows give a bare Kind here and rely on its implicit conversion to an index.
        MarketIndex expected;
    };
    const Case cases[] = {
        {"sofr", Kind::SOFR},
        {"Sofr", Kind::SOFR},
        {"eurIBOR6M", Kind::EURIBOR6m},
        {"termsofr12m", Kind::TermSOFR12m},
        {"SOFRcompounded", Kind::SOFRCompounded},
        {"\u20acSTR", Kind::ESTR},
        {"\u20acstr", Kind::ESTR},
        {"ESTR", Kind::ESTR},
        {"vix", Kind::VIX},
        {" SOFR", MarketIndex::other(" SOFR")},
        {"SOFR ", MarketIndex::other("SOFR ")},
        {"", MarketIndex::other("")},
        {"FxPair(USDEUR)", MarketIndex::fx_pair(usd_eur)},
        {"FxPair(  USDEUR )", MarketIndex::fx_pair(usd_eur)},
        {"FXPAIR(USDEUR)", MarketIndex::other("FXPAIR(USDEUR)")},
        {"fxpair(USDEUR)", MarketIndex::other("fxpair(USDEUR)")},
        {"FxPair(usdeur)", MarketIndex::other("FxPair(usdeur)")},
        {"FxPair(USDUSD)", MarketIndex::other("FxPair(USDUSD)")},
        {"FxPair(USD)", MarketIndex::other("FxPair(USD)")},
        {"FxPair()", MarketIndex::other("FxPair()")},
        {"FxPair(U\u20acUR)", MarketIndex::other("FxPair(U\u20acUR)")},
        {"FxPair(USDEUR", MarketIndex::other("FxPair(USDEUR")},
        {"Credit( ABC )", MarketIndex::credit("ABC")},
        {"Credit()", MarketIndex::credit("")},
        {"credit(ABC)", MarketIndex::other("credit(ABC)")},
        {"Collateral(USD/EUR)", MarketIndex::collateral(Currency::USD, Currency::EUR)},
        {"Collateral( USD / EUR )", MarketIndex::collateral(Currency::USD, Currency::EUR)},
        {"Collateral(USD)", MarketIndex::other("Collateral(USD)")},
        {"Collateral(USD/EUR/GBP)", MarketIndex::other("Collateral(USD/EUR/GBP)")},
        {"Collateral(usd/eur)", MarketIndex::other("Collateral(usd/eur)")},
        {"Equity(ABC)", MarketIndex::other("Equity(ABC)")},
        {"Other(ABC)", MarketIndex::other("Other(ABC)")},
        {"EQ:ABC", MarketIndex::other("EQ:ABC")},
        {"COLL:USD/EUR", MarketIndex::other("COLL:USD/EUR")},
        {"CREDIT:ABC", MarketIndex::other("CREDIT:ABC")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The debug form is printed because display text can hide the difference: a plain SOFR and
        // an Other index holding SOFR both display as SOFR.
        EXPECT_EQ(MarketIndex::from_str(c.text), c.expected) << MarketIndex::from_str(c.text).debug();
    }
}

// The same text under two variants gives two different indices, and data is compared with regard
// to case and order. Equal indices must hash alike; unequal ones are merely required to stay
// separate in a set.
TEST(MarketIndex, EqualityAndHashCoverVariantAndData) {
    EXPECT_NE(MarketIndex::credit("ABC"), MarketIndex::other("ABC"));
    EXPECT_NE(MarketIndex::other("abc"), MarketIndex::other("ABC"));
    EXPECT_NE(MarketIndex::fx_pair(usd_eur), MarketIndex::fx_pair({Currency::EUR, Currency::USD}));
    EXPECT_NE(MarketIndex::collateral(Currency::USD, Currency::EUR),
              MarketIndex::collateral(Currency::EUR, Currency::USD));
    const std::hash<MarketIndex> hash;
    EXPECT_EQ(hash(MarketIndex::equity("X")), hash(MarketIndex::equity("X")));
    std::unordered_set<MarketIndex> keys{MarketIndex::credit("ABC"), MarketIndex::other("ABC"),
                                         MarketIndex::equity("ABC"), MarketIndex(Kind::SOFR)};
    EXPECT_EQ(keys.size(), 4u);
    // A key parsed from text has to find the entry built by the factory function, which needs hash
    // and equality to agree.
    EXPECT_TRUE(keys.contains(MarketIndex::from_str("Credit(ABC)")));
}

// Relies on the rate indices being the first kinds by number. VIX is a plain kind beyond that
// range, and the Other index whose text is SOFR with a trailing space shows that resembling a rate
// index is not enough.
TEST(MarketIndex, RateIndexDetailsOnlyForRateIndices) {
    for (std::size_t i = 0; i < MarketIndex::rate_index_count; ++i) {
        const MarketIndex index(static_cast<Kind>(i));
        SCOPED_TRACE(index.to_string());
        EXPECT_TRUE(index.rate_index_details());
    }
    const MarketIndex others[] = {MarketIndex(Kind::VIX), MarketIndex::equity("A"), MarketIndex::fx_pair(usd_eur),
                                  MarketIndex::collateral(Currency::USD, Currency::EUR), MarketIndex::credit("A"),
                                  MarketIndex::other("SOFR ")};
    for (const auto& index : others) {
        SCOPED_TRACE(index.debug());
        const auto r = index.rate_index_details();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Invalid value error: Index is not rate index");
    }
}

// Variant names in records are case-sensitive, so sofr is refused here although text parsing
// accepts it. Errors inside a variant start with the path to the bad value, such as Collateral[1]
// for the second currency.
TEST(MarketIndex, RecordReadingFailures) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\"sofr\"", "unknown variant `sofr`, expected one of `FedFunds`, `CDI`, `DESTR`"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"{\"Collateral\":[\"USD\"]}",
         "Collateral: invalid length 1, expected tuple variant MarketIndex::Collateral with 2 elements"},
        {"{\"Collateral\":[\"USD\",\"usd\"]}", "Collateral[1]: unknown variant `usd`"},
        {"{\"FxPair\":{\"base\":\"USD\"}}", "FxPair: missing field `quote`"},
        {"{\"Equity\":1}", "Equity: invalid type: integer `1`, expected a string"},
        {"{\"SOFR\":null,\"ESTR\":null}", "invalid length 2, expected map with a single key"},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        const auto r = from_json_text<MarketIndex>(json);
        ASSERT_FALSE(r);
        // The expected text is only part of the message, so the search lets other words stand
        // around it.
        EXPECT_NE(r.error().to_string().find(message), std::string::npos) << r.error().to_string();
    }
    const auto unknown = from_json_text<MarketIndex>("\"Nope\"");
    ASSERT_FALSE(unknown);
    // The first row above checks the start of the list of names and this checks its end, where the
    // variants with data follow the plain kinds.
    EXPECT_NE(unknown.error().to_string().find("`SWESTR`, `ICP`, `VIX`, `Equity`, `FxPair`, `Collateral`, `Credit`, `Other`"),
              std::string::npos);
    EXPECT_EQ(from_json_text<MarketIndex>("{\"FxPair\":{\"base\":\"USD\",\"quote\":\"EUR\"}}"),
              MarketIndex::fx_pair(usd_eur));
}

}  // namespace
}  // namespace ravelind
