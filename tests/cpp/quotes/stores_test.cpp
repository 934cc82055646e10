/*
 * Exercises the stores for exchange rates, index fixings and quotes. For exchange rates it checks
 * direct, inverted and chained lookups, and that derivatives flow back to the stored rates once
 * these are on the tape. For fixings it checks exact-date lookup, independence of copies and
 * refusal of non-finite values. For quotes it checks case-insensitive identifiers and two JSON
 * forms, a caller's list and the stored map, which treat duplicates differently. Many expectations
 * compare exact doubles or whole messages, so the order of arithmetic and the wording both count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "ad/tape.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/quote_store.hpp"
#include "utils/json_record.hpp"

#include <fmt/format.h>

namespace ravelind {
namespace {

using C = Currency;

// The result is unwrapped without a check, so the text must be well-formed JSON even where the
// record inside it is meant to be refused.
Json parse(std::string_view text) { return record::parse_json(text).value(); }

// ---------------------------------------------------------------- FX store

FxStore fx_store(const std::vector<FxRateRecord>& records) { return FxStore::from_records(records).value(); }

// A rate is found as a stored pair, as the inverse of one, or as a chain of such steps through
// other currencies.
TEST(FxStore, DirectInvertedAndChainedRates) {
    // A currency against itself is 1 even in an empty store, where any other pair has no path.
    EXPECT_EQ(FxStore{}.get_fx_rate(C::USD, C::USD).value().value(), 1.0);
    EXPECT_EQ(FxStore{}.get_fx_rate(C::USD, C::EUR).error(),
              RVError::not_found("No exchange rate path between USD and EUR"));

    const FxStore store = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::JPY, 150.0}});
    EXPECT_EQ(store.get_fx_rate(C::EUR, C::USD).value().value(), 1.1);
    EXPECT_EQ(store.get_fx_rate(C::USD, C::EUR).value().value(), 1.0 / 1.1);
    // EUR to USD to JPY multiplies the two rates: 1.1 * 150 = 165.
    EXPECT_EQ(store.get_fx_rate(C::EUR, C::JPY).value().value(), 165.0);
    // Against the stored direction each step divides. The walk starts with 1 / 150 and then
    // divides by 1.1; the exact comparison fixes that order.
    EXPECT_EQ(store.get_fx_rate(C::JPY, C::EUR).value().value(), (1.0 / 150.0) / 1.1);
    EXPECT_EQ(store.get_fx_rate(C::GBP, C::JPY).error(),
              RVError::not_found("No exchange rate path between GBP and JPY"));
    // A chain never uses the same currency twice, whatever else is stored.
    const FxStore longer = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::JPY, 150.0}, {C::GBP, C::CHF, 1.1}, {C::JPY, C::KRW, 9.0}});
    // Three reverse steps in a row: KRW to JPY, JPY to USD, USD to EUR.
    EXPECT_EQ(longer.get_fx_rate(C::KRW, C::EUR).value().value(), ((1.0 / 9.0) / 150.0) / 1.1);
    // CHF is linked to GBP alone, so the search must run out of currencies and end with an error
    // instead of circling among the connected ones.
    EXPECT_EQ(longer.get_fx_rate(C::EUR, C::CHF).error(),
              RVError::not_found("No exchange rate path between EUR and CHF"));
}

// A direct entry takes precedence over anything that could be computed from the others.
TEST(FxStore, StoredPairsBeatChainsAndReversePairsAreIndependent) {
    const FxStore store = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::JPY, 150.0}, {C::EUR, C::JPY, 160.0}});
    // The chain through USD would give 165; the stored 160 wins.
    EXPECT_EQ(store.get_fx_rate(C::EUR, C::JPY).value().value(), 160.0);
    const FxStore both = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::EUR, 0.8}});
    EXPECT_EQ(both.get_fx_rate(C::EUR, C::USD).value().value(), 1.1);
    // The stored 0.8 is returned, not 1 / 1.1, so the two directions need not be reciprocal.
    EXPECT_EQ(both.get_fx_rate(C::USD, C::EUR).value().value(), 0.8);
    // A later record for the same ordered pair replaces the earlier one.
    const FxStore twice = fx_store({{C::EUR, C::USD, 1.1}, {C::EUR, C::USD, 1.2}});
    // The replaced pair leaves one entry, not two.
    EXPECT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice.get_fx_rate(C::EUR, C::USD).value().value(), 1.2);
}

// Zero, negative, infinite and NaN rates are refused by both ways of filling a store. Inversion
// divides by the rate, so a zero would spoil the lookup in the other direction.
TEST(FxStore, RatesThatCannotBePricesAreRefused) {
    struct Case {
        double rate;
        const char* shown;
    };
    // The second column is the spelling expected in the message; negative zero keeps its sign
    // there.
    const Case cases[] = {{0.0, "0"},
                          {-1.0, "-1"},
                          {-0.0, "-0"},
                          {std::numeric_limits<double>::infinity(), "inf"},
                          {-std::numeric_limits<double>::infinity(), "-inf"},
                          {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
    for (const auto& c : cases) {
        const RVError expected =
            RVError::invalid_value(fmt::format("FX rate EUR/USD must be finite and positive, got {}", c.shown));
        // The valid USD/JPY record comes first, which shows that one bad record fails the whole
        // build.
        const auto from_records = FxStore::from_records({{C::USD, C::JPY, 150.0}, {C::EUR, C::USD, c.rate}});
        ASSERT_FALSE(from_records.has_value()) << c.shown;
        EXPECT_EQ(from_records.error(), expected) << c.shown;
        // The pair already holds 1.1, so a refused update that still overwrote it would be
        // noticed.
        FxStore store = fx_store({{C::EUR, C::USD, 1.1}});
        EXPECT_EQ(store.add_fx_rate(C::EUR, C::USD, Dual::constant(nested_constant(c.rate))).error(), expected);
        // A refused rate leaves the store as it was.
        EXPECT_EQ(store.get_fx_rate(C::EUR, C::USD).value().value(), 1.1);
    }
}

// Follows rate records from JSON into the store and out again as labels, pillars and records.
TEST(FxStore, RecordsAndPillarLabels) {
    // Keys may come in any order, the unknown key source is skipped, and the integer 150 is read
    // as a floating-point rate.
    const auto records = from_json<std::vector<FxRateRecord>>(parse(
        R"([{"base": "EUR", "quote": "USD", "rate": 1.1, "source": "x"}, {"quote": "JPY", "base": "USD", "rate": 150}])"));
    ASSERT_TRUE(records.has_value()) << records.error().to_string();
    const FxStore store = FxStore::from_records(*records).value();
    auto labels = store.pillar_labels();
    // Labels and pillars are compared as sets, so the test does not depend on the order in which
    // the store lists them.
    EXPECT_EQ((std::set<std::string>(labels.begin(), labels.end())), (std::set<std::string>{"EUR/USD", "USD/JPY"}));
    std::set<std::pair<std::string, double>> pillars;
    for (const auto& [label, rate] : store.pillars()) pillars.emplace(label, rate.get().value());
    EXPECT_EQ(pillars, (std::set<std::pair<std::string, double>>{{"EUR/USD", 1.1}, {"USD/JPY", 150.0}}));

    auto written = store.records();
    // Sorting makes the comparison independent of the store's order. The currency type places USD
    // before EUR, so written[1] is the EUR record used below.
    std::sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    EXPECT_EQ(written, (std::vector<FxRateRecord>{{C::USD, C::JPY, 150.0}, {C::EUR, C::USD, 1.1}}));
    EXPECT_EQ(to_json_text(written[1]), R"({"base":"EUR","quote":"USD","rate":1.1})");
    EXPECT_EQ(from_json<FxRateRecord>(parse(R"({"base": "EUR", "rate": 1.1})")).error().detail(),
              "missing field `quote`");

    // Derivative parts are not written.
    FxStore with_directions;
    // The number carries a value of 1.25 and a derivative part of 3. The record keeps the value
    // and drops the derivative.
    NestedFwd directed = nested_constant(1.25);
    directed.val.der = 3.0;
    ASSERT_TRUE(with_directions.add_fx_rate(C::GBP, C::USD, Dual::constant(directed)));
    EXPECT_EQ(with_directions.records(), (std::vector<FxRateRecord>{{C::GBP, C::USD, 1.25}}));
}

// Gives each test a recording tape and clears it afterwards. The tape is reached through free
// functions, so anything left on it would carry over into the next test.
class FxStoreOnTape : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    // Recording is stopped before the rewind, undoing SetUp in reverse.
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

// Finds a pillar by its label and returns a reference to the number inside the store, which must
// outlive it. An unknown label throws, which fails the calling test instead of returning a
// dangling reference.
const Dual& stored(const FxStore& store, const std::string& label) {
    for (const auto& [l, rate] : store.pillars())
        if (l == label) return rate.get();
    throw std::logic_error("no pillar " + label);
}

// Rates have no tape node until put_pillars_on_tape is called; after that, a computed rate can be
// differentiated with respect to each stored one.
TEST_F(FxStoreOnTape, RatesEnterAsConstantsAndChainsDifferentiateToEachStoredRate) {
    FxStore store = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::JPY, 150.0}});
    ASSERT_TRUE(store.add_fx_rate(C::GBP, C::USD, Dual(1.25)));
    // Recording is already on and GBP/USD was given as a Dual, yet none of the stored numbers has
    // a node at this point.
    for (const auto& [label, rate] : store.pillars()) EXPECT_FALSE(rate.get().has_node()) << label;

    // This must come before the lookup below, so that the product is recorded against the nodes of
    // the stored rates.
    store.put_pillars_on_tape();
    const Dual& eurusd = stored(store, "EUR/USD");
    const Dual& usdjpy = stored(store, "USD/JPY");
    ASSERT_TRUE(eurusd.has_node());
    // A stored pair comes back as the stored number itself.
    EXPECT_EQ(store.get_fx_rate(C::EUR, C::USD).value().node(), eurusd.node());

    // The chain is EUR/USD * USD/JPY, so the derivative to each factor is the other factor: 150
    // and 1.1.
    const Dual eurjpy = store.get_fx_rate(C::EUR, C::JPY).value();
    ASSERT_TRUE(eurjpy.backward_to_mark());
    // The adjoint is itself a nested number; val.val picks its innermost plain value, the first
    // derivative.
    EXPECT_DOUBLE_EQ(eurusd.adjoint().value().val.val, 150.0);
    EXPECT_DOUBLE_EQ(usdjpy.adjoint().value().val.val, 1.1);
    // GBP/USD is on the tape but not on the path, so its adjoint is zero, not missing.
    EXPECT_EQ(stored(store, "GBP/USD").adjoint().value().val.val, 0.0);
}

// Both steps of JPY to EUR run against the stored direction, so the derivatives pass through two
// divisions.
TEST_F(FxStoreOnTape, InvertedChainsDifferentiateThroughTheQuotients) {
    FxStore store = fx_store({{C::EUR, C::USD, 1.1}, {C::USD, C::JPY, 150.0}});
    store.put_pillars_on_tape();
    const Dual jpyeur = store.get_fx_rate(C::JPY, C::EUR).value();
    ASSERT_TRUE(jpyeur.backward_to_mark());
    // d/dx (1/(y x)) = -1/(y x^2) with x = EUR/USD, y = USD/JPY.
    EXPECT_DOUBLE_EQ(stored(store, "EUR/USD").adjoint().value().val.val, -1.0 / (150.0 * 1.1 * 1.1));
    // This is about -1 / 24750. EXPECT_DOUBLE_EQ tolerates a few units in the last place, needed
    // because the expected value is computed in a different order from the chain.
    EXPECT_DOUBLE_EQ(stored(store, "USD/JPY").adjoint().value().val.val, -1.0 / (150.0 * 150.0 * 1.1));
}

// ---------------------------------------------------------------- fixing store

const MarketIndex sofr{MarketIndex::Kind::SOFR};

// Fixings are found by exact index and date, with no fallback to an earlier day.
TEST(FixingStore, ExactDateLookupsAndMessages) {
    FixingStore store;
    store.add_fixing(sofr, Date::from_ymd(2024, 3, 15), 0.051);
    // Adding the same date again replaces 0.051 with 0.052.
    store.add_fixing(sofr, Date::from_ymd(2024, 3, 15), 0.052);
    store.add_fixing(sofr, Date::from_ymd(2024, 3, 12), 0.049);
    store.add_fixing(sofr, Date::from_ymd(2024, 3, 14), 0.050);
    EXPECT_EQ(store.fixing(sofr, Date::from_ymd(2024, 3, 15)).value(), 0.052);
    std::vector<Date> dates;
    // The dates were added out of order and come back ascending.
    for (const auto& [date, value] : store.fixings(sofr).value().get()) dates.push_back(date);
    EXPECT_EQ(dates, (std::vector<Date>{Date::from_ymd(2024, 3, 12), Date::from_ymd(2024, 3, 14),
                                        Date::from_ymd(2024, 3, 15)}));
    // The 15th is stored, but asking for the 16th is an error. The message names index and date,
    // while an index with no entry at all gets a shorter message.
    EXPECT_EQ(store.fixing(sofr, Date::from_ymd(2024, 3, 16)).error(),
              RVError::not_found("Fixings of index SOFR for date 2024-03-16 not found in fixings data."));
    EXPECT_EQ(store.fixing(MarketIndex(MarketIndex::Kind::ESTR), Date::from_ymd(2024, 3, 15)).error(),
              RVError::not_found("Index ESTR not found in fixings data."));
    EXPECT_EQ(store.fixings(MarketIndex::equity("abc")).error(),
              RVError::not_found("Index EQ:abc not found in fixings data."));
    // Names are compared byte for byte.
    store.add_fixing(MarketIndex::equity("ABC"), Date::from_ymd(2024, 3, 15), 100.0);
    EXPECT_FALSE(store.fixings(MarketIndex::equity("abc")).has_value());
    // SOFR and EQ:ABC are the two entries; the failed lookups of ESTR and EQ:abc added none.
    EXPECT_EQ(store.values().size(), 2u);
}

// Copying gives value semantics: an addition to either store after the copy stays invisible to the
// other.
TEST(FixingStore, CopiesDoNotSeeEachOthersAdditions) {
    FixingStore first;
    first.add_fixing(sofr, Date::from_ymd(2024, 3, 14), 0.050);
    FixingStore copy = first;
    first.add_fixing(sofr, Date::from_ymd(2024, 3, 15), 0.052);
    copy.add_fixing(sofr, Date::from_ymd(2024, 3, 13), 0.048);
    EXPECT_FALSE(copy.fixing(sofr, Date::from_ymd(2024, 3, 15)).has_value());
    EXPECT_FALSE(first.fixing(sofr, Date::from_ymd(2024, 3, 13)).has_value());
    // Each store has the common 14th plus its own later addition, which makes two.
    EXPECT_EQ(first.fixings(sofr).value().get().size(), 2u);
    EXPECT_EQ(copy.fixings(sofr).value().get().size(), 2u);
    // A store no one shares changes in place and keeps its own fixings.
    FixingStore alone;
    // Covers the store without a copy, where the second addition must keep the first.
    alone.add_fixing(sofr, Date::from_ymd(2024, 3, 14), 0.050);
    alone.add_fixing(sofr, Date::from_ymd(2024, 3, 15), 0.051);
    EXPECT_EQ(alone.fixings(sofr).value().get().size(), 2u);
}

// A fixing that is not finite is refused however the store is built, named
// by its index and date; a refused add leaves the store as it was.
TEST(FixingStore, NonFiniteFixingsAreRefused) {
    const Date day = Date::from_ymd(2024, 3, 15);
    // The second element is the spelling of the value expected in the message.
    for (const auto& [value, shown] : {std::pair{std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}}) {
        const RVError refused = RVError::invalid_value(
            fmt::format("Fixing of index SOFR for date 2024-03-15 must be finite, got {}", shown));
        FixingStore store;
        ASSERT_TRUE(store.add_fixing(sofr, day, 0.05));
        // Holding a copy lets the test see whether a refused addition leaks into either of the two
        // stores.
        const FixingStore shared = store;
        EXPECT_EQ(store.add_fixing(sofr, day, value).error(), refused) << shown;
        EXPECT_EQ(store.fixing(sofr, day).value(), 0.05);
        // The first refusal hits an existing date and this one a new date, so the size must stay
        // at 1.
        EXPECT_FALSE(store.add_fixing(sofr, Date::from_ymd(2024, 3, 18), value));
        EXPECT_EQ(store.fixings(sofr).value().get().size(), 1u);
        EXPECT_EQ(shared.fixings(sofr).value().get().size(), 1u);
        FixingStore::Values values;
        // One good fixing beside the bad one shows that from_values refuses the whole set, naming
        // the bad date.
        values[sofr] = {{Date::from_ymd(2024, 3, 14), 0.05}, {day, value}};
        EXPECT_EQ(FixingStore::from_values(values).error(), refused) << shown;
    }
}

// The stored form maps index names to objects that map dates to numbers; unknown keys beside
// values are skipped.
TEST(FixingStore, RecordsKeyIndicesByName) {
    const auto store = from_json<FixingStore>(
        parse(R"({"values": {"SOFR": {"2024-03-15": 0.052, "2024-03-14": 0.05}, "ESTR": {}}, "extra": 1})"));
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    EXPECT_EQ(store->fixing(sofr, Date::from_ymd(2024, 3, 14)).value(), 0.05);
    // An index listed with no fixings is known and gives an empty series, unlike an index that is
    // absent.
    EXPECT_TRUE(store->fixings(MarketIndex(MarketIndex::Kind::ESTR)).value().get().empty());
    EXPECT_TRUE(from_json<FixingStore>(parse(R"({"values": {}})")).value().values().empty());

    struct Case {
        const char* json;
        const char* detail;
    };
    // A null detail means that only the refusal is checked. Equity and Collateral are refused as
    // bare names because those variants carry data of their own. The other failures are a
    // lowercase name, month 13 and a fixing given as text.
    const Case cases[] = {
        {R"({})", "missing field `values`"},
        {R"({"values": {"sofr": {}}})", nullptr},
        {R"({"values": {"Equity": {}}})", "values.Equity: invalid type: unit variant, expected newtype variant"},
        {R"({"values": {"Collateral": {}}})", "values.Collateral: invalid type: unit variant, expected tuple variant"},
        {R"({"values": {"SOFR": {"2024-13-01": 0.05}}})", nullptr},
        {R"({"values": {"SOFR": {"2024-03-15": "x"}}})", nullptr},
    };
    for (const auto& c : cases) {
        const auto read = from_json<FixingStore>(parse(c.json));
        ASSERT_FALSE(read.has_value()) << c.json;
        if (c.detail) {
            EXPECT_EQ(read.error().detail(), c.detail) << c.json;
        }
    }
    const auto lower = from_json<FixingStore>(parse(R"({"values": {"sofr": {}}})"));
    // Only the start of the message is compared, which avoids repeating the long list of index
    // names.
    EXPECT_TRUE(lower.error().detail().starts_with("values.sofr: unknown variant `sofr`, expected one of `FedFunds`, "))
        << lower.error().detail();
}

// ---------------------------------------------------------------- quote store

Quote quote(const std::string& id, QuoteLevels levels = {0.04, std::nullopt, std::nullopt}) {
    return Quote{QuoteDetails::parse(id).value(), levels};
}

// Identifiers that differ in ASCII case name the same quote, and adding one again replaces the
// entry with its spelling.
TEST(QuoteStore, LookupsFoldAsciiCaseAndTheLastAddWins) {
    QuoteStore store(Date::from_ymd(2025, 1, 10));
    store.add_quote(quote("Swap_USD_SOFR_5Y", {0.04, std::nullopt, std::nullopt}));
    ASSERT_NE(store.quote("swap_usd_sofr_5y"), nullptr);
    ASSERT_NE(store.quote("SWAP_USD_SOFR_5Y"), nullptr);
    // An unknown identifier gives a null pointer, so the result must be checked before use.
    EXPECT_EQ(store.quote("Swap_USD_SOFR_10Y"), nullptr);

    store.add_quote(quote("SWAP_usd_SOFR_5y", {0.05, std::nullopt, std::nullopt}));
    ASSERT_EQ(store.size(), 1u);
    // The key takes the spelling of the latest addition, and that spelling is also the one written
    // to JSON below.
    EXPECT_EQ(store.quotes().begin()->first, "SWAP_usd_SOFR_5y");
    EXPECT_EQ(store.quote("swap_usd_sofr_5y")->levels.mid, 0.05);
    const Json written = to_json(store);
    EXPECT_TRUE(written.at("quotes").contains("SWAP_usd_SOFR_5y"));
    EXPECT_EQ(written.at("quotes").size(), 1u);

    // Non-ASCII letters are not folded.
    store.add_quote(quote("Cds_\xC3\x89tat_EUR_5Y"));
    // The ASCII letters around the two-byte character are folded while its bytes must agree
    // exactly, so the uppercase form is found and the lowercase one in the next check is not.
    EXPECT_NE(store.quote("cds_\xC3\x89tat_eur_5y"), nullptr);
    EXPECT_EQ(store.quote("Cds_\xC3\xA9tat_EUR_5Y"), nullptr);

    // The same lookup through the base interface, where a missing quote is an empty result instead
    // of a null pointer.
    const QuoteSelector& selector = store;
    EXPECT_EQ(selector.reference_date(), Date::from_ymd(2025, 1, 10));
    EXPECT_EQ(selector.select("swap_usd_sofr_5Y")->details.identifier, "SWAP_usd_SOFR_5y");
    EXPECT_FALSE(selector.select("OIS_USD_SOFR_5Y").has_value());
}

// The caller's form is a flat list of identifiers with levels. Details come from parsing the
// identifier, and a later entry replaces an earlier one that differs in case.
TEST(QuoteStore, BuiltFromCallerRecords) {
    const auto records = from_json<QuoteStoreRecords>(parse(R"({"reference_date": "2025-01-10", "quotes": [
        {"identifier": "Swap_USD_SOFR_5Y", "mid": 0.04},
        {"identifier": "OIS_USD_SOFR_5Y", "bid": 0.039, "ask": 0.041, "note": "x"},
        {"identifier": "swap_usd_sofr_5y", "mid": 0.045, "bid": null}]})"));
    ASSERT_TRUE(records.has_value()) << records.error().to_string();
    // The identifiers were already parsed while the records were read, so this step gives a store
    // directly.
    const QuoteStore store = QuoteStore::try_from(*records);
    EXPECT_EQ(store.reference_date(), Date::from_ymd(2025, 1, 10));
    // Three records make two quotes: the third has the same identifier as the first apart from
    // case.
    EXPECT_EQ(store.size(), 2u);
    // The replacement is complete, spelling included; the old mid of 0.04 is gone.
    EXPECT_EQ(store.quote("Swap_USD_SOFR_5Y")->levels, (QuoteLevels{0.045, std::nullopt, std::nullopt}));
    EXPECT_EQ(store.quote("Swap_USD_SOFR_5Y")->details.identifier, "swap_usd_sofr_5y");
    const Quote* ois = store.quote("OIS_USD_SOFR_5Y");
    // The record names no instrument, so OIS comes from the identifier.
    EXPECT_EQ(ois->details.instrument, QuoteInstrument::OIS);
    EXPECT_EQ(ois->levels.value(Level::Mid).error(), RVError::not_found("No mid quote available"));

    const QuoteStore empty = QuoteStore::try_from({Date::from_ymd(2025, 1, 10), {}});
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.reference_date(), Date::from_ymd(2025, 1, 10));
    EXPECT_EQ(from_json<QuoteStoreRecords>(parse(R"({"quotes": []})")).error().detail(),
              "missing field `reference_date`");
}

// The identifiers are parsed as the records are read: the first one the
// grammar refuses fails the whole reading at its path, with the grammar's
// error named after the identifier.
TEST(QuoteStore, CallerRecordsNameTheIdentifierTheGrammarRefuses) {
    struct Case {
        const char* identifier;
        RVError error;
    };
    // The errors come from different stages of the grammar: the number of parts, a tenor, and the
    // instrument name, which the message shows in lower case.
    const Case cases[] = {
        {"Swap_USD", RVError::invalid_value("Identifier has fewer than 3 parts: Swap_USD")},
        {"Swap_USD_SOFR_7YY", RVError::period_operation("Missing period length")},
        {"SwapX_USD_SOFR_5Y", RVError::invalid_value("Unknown instrument type in identifier: swapx")},
    };
    for (const Case& c : cases) {
        // Doubled braces are how fmt writes a literal brace. The bad identifier is the third
        // record, hence quotes[2] in the path, and the final record, also unusable, must not be
        // the one reported.
        const std::string text = fmt::format(R"({{"reference_date": "2025-01-10", "quotes": [
            {{"identifier": "Swap_USD_SOFR_5Y", "mid": 0.04}}, {{"identifier": "OIS_USD_SOFR_5Y", "mid": 0.04}},
            {{"identifier": "{}", "mid": 0.04}}, {{"identifier": "Bar", "mid": 1.0}}]}})",
                                             c.identifier);
        const auto records = from_json<QuoteStoreRecords>(parse(text));
        ASSERT_FALSE(records.has_value()) << c.identifier;
        EXPECT_EQ(records.error(),
                  RVError::deserialization(fmt::format("quotes[2].identifier: quote identifier `{}`: {}", c.identifier,
                                                       c.error.to_string())))
            << c.identifier;
        // Parsing the identifier directly gives the same inner error with the same context,
        // without the JSON path.
        EXPECT_EQ(QuoteIdentifier::parse(c.identifier).error(),
                  RVError(c.error).context(fmt::format("quote identifier `{}`", c.identifier)))
            << c.identifier;
    }
}

// The stored form is a map of whole quotes, each with details and levels, and it is stricter about
// duplicates than add_quote or the caller's list.
TEST(QuoteStore, StoredFormRoundTripsAndRefusesCaseDuplicates) {
    QuoteStore store(Date::from_ymd(2025, 1, 10));
    // The three quotes have three levels, one level and none, so empty levels take part in the
    // round trip too.
    store.add_quote(quote("Swap_USD_SOFR_5Y", {0.04, 0.039, 0.041}));
    store.add_quote(quote("FixedRateBond_USD_SOFR_10Y_Semiannual_0.04_AnchorYield", {99.5, std::nullopt, std::nullopt}));
    store.add_quote(quote("ZeroRate_EUR_ESTR_2Y", {std::nullopt, std::nullopt, std::nullopt}));
    const auto back = from_json_text<QuoteStore>(to_json_text(store, 2));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->reference_date(), store.reference_date());
    EXPECT_EQ(back->quotes(), store.quotes());

    // These details hold two keys and no currency, although the identifier mentions USD, which
    // lets the check below tell reading from parsing.
    const std::string details = R"({"identifier": "Swap_USD_SOFR_5Y", "instrument": "Swap"})";
    // The map key is not used: the quote's own identifier is.
    const auto rekeyed = from_json<QuoteStore>(parse(
        R"({"reference_date": "2025-01-10", "quotes": {"anything": {"details": )" + details + R"(, "levels": {}}}})"));
    ASSERT_TRUE(rekeyed.has_value()) << rekeyed.error().to_string();
    EXPECT_EQ(rekeyed->quotes().begin()->first, "Swap_USD_SOFR_5Y");
    // Details are not parsed again.
    EXPECT_FALSE(rekeyed->quotes().begin()->second.details.currency.has_value());

    // The map keys a and b differ, but the identifiers inside are equal once case is folded. The
    // read fails instead of letting the last one win, and the message gives the folded spelling.
    const auto duplicate = from_json<QuoteStore>(parse(R"({"reference_date": "2025-01-10", "quotes": {
        "a": {"details": {"identifier": "Swap_USD_SOFR_5Y", "instrument": "Swap"}, "levels": {}},
        "b": {"details": {"identifier": "swap_usd_SOFR_5Y", "instrument": "Swap"}, "levels": {}}}})"));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().detail(), "quotes: duplicate quote identifier (case insensitive): swap_usd_sofr_5y");
    EXPECT_EQ(from_json<QuoteStore>(parse(R"({"reference_date": "2025-01-10"})")).error().detail(),
              "missing field `quotes`");
}

}  // namespace
}  // namespace ravelind
