// Market snapshots: capturing a context's inputs, rebuilding a context from
// them, the archive's selection rules and its records.

#include "market/market_snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "context_support.hpp"
#include "utils/json_record.hpp"

namespace ravelind {
namespace {

using namespace testing;
using Rule = SnapshotSelectionRule;

// Captures a pricing context's inputs as a timestamped snapshot, stores snapshots by instant, and
// builds new contexts from them. The store keeps its entries in time order and refuses a second
// one for the same instant. A request names an instant, a selection rule and a quote level; the
// chosen snapshot then gives a context that still has to be initialized before its curves can be
// read. The same store can be read from and written to JSON, with errors that give the position
// and field at fault. The helpers below build minimal snapshots for the tests.
DateTime instant(const std::string& text) { return DateTime::from_str(text).value(); }

// Quotes are always dated today, whatever the timestamp. The fields not set here keep their
// defaults, among them USD as base currency, which a later test relies on.
MarketSnapshot empty_snapshot(const std::string& at) {
    MarketSnapshot snapshot;
    snapshot.timestamp = instant(at);
    snapshot.quotes = QuoteStore(today);
    return snapshot;
}

// The instants may come in any order but must be distinct, since the result is unwrapped without a
// check.
MarketSnapshotStore store_of(const std::vector<std::string>& instants) {
    std::vector<MarketSnapshot> snapshots;
    for (const auto& at : instants) snapshots.push_back(empty_snapshot(at));
    return MarketSnapshotStore::try_from(std::move(snapshots)).value();
}

TEST(SnapshotSelection, RulesAndMessages) {
    const std::vector<std::string> day{"2025-01-10T10:00:00Z", "2025-01-10T12:00:00Z"};
    const std::vector<std::string> centuries{"1900-01-01T00:00:00Z", "2600-01-01T00:00:00Z"};
    struct Case {
        std::vector<std::string> stored;
        std::string at;
        Rule rule;
        // The instant chosen, or the error.
        std::string expected;
    };
    // Previous accepts an exact match as well as an earlier snapshot. In the fourth case 10:00 is
    // an hour plus one nanosecond away and 12:00 an hour less one nanosecond, so distances must be
    // kept to the nanosecond for the later one to win.
    const Case cases[] = {
        {day, "2025-01-10T11:00:00Z", Rule::Closest, "2025-01-10T10:00:00+00:00"},  // a tie: the earlier
        {day, "2025-01-10T11:00:00Z", Rule::Previous, "2025-01-10T10:00:00+00:00"},
        {day, "2025-01-10T11:00:00Z", Rule::Exact,
         "Not found error: No market snapshot for 2025-01-10T11:00:00+00:00 using Exact"},
        {day, "2025-01-10T11:00:00.000000001Z", Rule::Closest, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T11:30:00Z", Rule::Closest, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T11:30:00Z", Rule::Previous, "2025-01-10T10:00:00+00:00"},
        {day, "2025-01-10T09:00:00Z", Rule::Closest, "2025-01-10T10:00:00+00:00"},
        {day, "2025-01-10T09:00:00Z", Rule::Previous,
         "Not found error: No market snapshot for 2025-01-10T09:00:00+00:00 using Previous"},
        {day, "2025-01-10T13:00:00Z", Rule::Closest, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T13:00:00Z", Rule::Previous, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T12:00:00Z", Rule::Exact, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T12:00:00Z", Rule::Closest, "2025-01-10T12:00:00+00:00"},
        {day, "2025-01-10T12:00:00Z", Rule::Previous, "2025-01-10T12:00:00+00:00"},
        // One instant seen at another offset.
        {day, "2025-01-10T11:00:00+01:00", Rule::Exact, "2025-01-10T10:00:00+00:00"},
        {{}, "2025-01-10T12:00:00Z", Rule::Previous,
         "Not found error: No market snapshot for 2025-01-10T12:00:00+00:00 using Previous"},
        {{}, "2025-01-10T12:00:00Z", Rule::Closest,
         "Not found error: No market snapshot for 2025-01-10T12:00:00+00:00 using Closest"},
        // 349 years after against 351 before: more nanoseconds than 64 bits hold.
        {centuries, "2251-01-01T00:00:00Z", Rule::Closest, "2600-01-01T00:00:00+00:00"},
        {centuries, "2249-01-01T00:00:00Z", Rule::Closest, "1900-01-01T00:00:00+00:00"},
        // 300 years before does not fit in 64 signed bits, 200 after does.
        {{"1700-01-01T00:00:00Z", "2200-01-01T00:00:00Z"}, "2000-01-01T00:00:00Z", Rule::Closest,
         "2200-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} of {}", c.at, c.rule, c.stored.size()));
        const MarketSnapshotStore store = store_of(c.stored);
        const auto chosen = store.select({instant(c.at), c.rule, Level::Mid});
        // Success and failure are both reduced to text, so one expected column serves for both.
        // The timestamp is printed in UTC with +00:00 even when the request used Z or another
        // offset.
        const std::string got = chosen ? chosen->get().timestamp.to_string() : chosen.error().to_string();
        EXPECT_EQ(got, c.expected);
        const auto context =
            store.pricing_context({instant(c.at), c.rule, Level::Mid}, std::make_shared<const FixingStore>());
        // Building a context goes by the same selection, so it must succeed and fail on the same
        // requests.
        EXPECT_EQ(context.has_value(), chosen.has_value());
    }
}

TEST(SnapshotStore, ARepeatedInstantIsRefusedAndTheFirstKept) {
    MarketSnapshotStore store = store_of({"2025-01-10T10:00:00Z"});
    // 11:00 at +01:00 is 10:00 UTC. The text differs from the stored one but the instant does not.
    MarketSnapshot again = empty_snapshot("2025-01-10T11:00:00+01:00");
    // Differs from the stored snapshot's USD, so that an overwrite would show in the last check on
    // this store.
    again.base_currency = Currency::EUR;
    const auto inserted = store.insert(again);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error(), RVError::invalid_value("Market snapshot already exists at 2025-01-10T10:00:00+00:00"));
    ASSERT_EQ(store.timestamps(), std::vector<DateTime>{instant("2025-01-10T10:00:00Z")});
    EXPECT_EQ(store.snapshots().begin()->second.base_currency, Currency::USD);

    // The first and third entries collide with another one between them, so comparing neighbours
    // in the input would miss it. The whole build fails, and no store with the first two is
    // returned.
    const auto built = MarketSnapshotStore::try_from({empty_snapshot("2025-01-10T12:00:00Z"),
                                                      empty_snapshot("2025-01-10T10:00:00Z"),
                                                      empty_snapshot("2025-01-10T12:00:00Z")});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().detail(), "Market snapshot already exists at 2025-01-10T12:00:00+00:00");
    // Given later instant first; the store returns them in ascending order.
    EXPECT_EQ(store_of({"2025-01-10T12:00:00Z", "2025-01-10T10:00:00Z"}).timestamps(),
              (std::vector<DateTime>{instant("2025-01-10T10:00:00Z"), instant("2025-01-10T12:00:00Z")}));
}

// The three-curve context with FX spots beside the curves; with `extras` a
// credit curve and a EUR CSA policy too (then nothing can be built).
PricingContext full_context(bool extras = false) {
    PricingContext context = three_curve_context();
    FxStore fx;
    // The spots are added out of order on purpose, because the capture test expects them sorted.
    // EXPECT is used since ASSERT needs a function that returns void.
    EXPECT_TRUE(fx.add_fx_rate(Currency::USD, Currency::JPY, Dual(150.0)));
    EXPECT_TRUE(fx.add_fx_rate(Currency::GBP, Currency::USD, Dual(1.25)));
    EXPECT_TRUE(fx.add_fx_rate(Currency::EUR, Currency::USD, Dual(1.1)));
    EXPECT_TRUE(fx.add_fx_rate(Currency::EUR, Currency::GBP, Dual(0.86)));
    CreditCurveConfiguration credit;
    credit.market_index = MarketIndex::credit("ACME");
    credit.recovery = 0.4;
    credit.quotes = {"Cds_USD_ACME_5Y"};
    context.with_fx_store(std::move(fx));
    if (extras)
        context.with_credit_curve_configurations({credit})
            .with_csa_policy(SingleCurveCSADiscountPolicy(MarketIndex::Kind::ESTR, Currency::EUR));
    return context;
}

TEST(SnapshotCapture, CopiesTheInputsAndSortsTheFxRecords) {
    PricingContext context = full_context();
    // Runs before the capture so that the context holds built curves, which the snapshot must
    // neither copy nor reject.
    const auto initialized = context.initialize();
    ASSERT_TRUE(initialized) << initialized.error().to_string();
    ASSERT_FALSE(context.constructed_elements().discount_curves.empty());
    // Constructed objects are not supplied ones: the context can be captured.
    const auto snapshot = MarketSnapshot::from_context(instant("2025-01-10T17:00:00Z"), context);
    ASSERT_TRUE(snapshot) << snapshot.error().to_string();
    EXPECT_EQ(snapshot->timestamp, instant("2025-01-10T17:00:00Z"));
    EXPECT_EQ(snapshot->quotes.size(), 4u);
    EXPECT_EQ(snapshot->quotes.reference_date(), today);
    EXPECT_EQ(snapshot->curves, three_curves());
    // Left uninitialized, which is enough: capturing reads only the inputs.
    const PricingContext extras = full_context(true);
    const auto other = MarketSnapshot::from_context(snapshot->timestamp, extras).value();
    EXPECT_EQ(other.credit_curves, extras.credit_curve_configurations());
    // The base currency and index follow the CSA policy given to the context, here EUR and ESTR.
    EXPECT_EQ(other.base_currency, Currency::EUR);
    EXPECT_EQ(other.base_index, MarketIndex(MarketIndex::Kind::ESTR));
    // Ordered by base currency and then by quote currency. The record holds plain numbers, not the
    // Dual values the FX store was filled with.
    const std::vector<FxRateRecord> sorted{{Currency::EUR, Currency::GBP, 0.86},
                                           {Currency::EUR, Currency::USD, 1.1},
                                           {Currency::GBP, Currency::USD, 1.25},
                                           {Currency::USD, Currency::JPY, 150.0}};
    EXPECT_EQ(std::vector<FxRateRecord>(snapshot->fx.begin(), snapshot->fx.end()), sorted);
}

TEST(SnapshotCapture, SuppliedObjectsAreRefused) {
    PricingContext context = three_curve_context();
    ConstructedElementStore supplied;
    // One supplied curve is enough for a refusal. It comes without the configuration from which a
    // rebuilt context could construct it again.
    put_element(supplied.discount_curves, C, curve_element(C, today));
    context.with_constructed_elements(supplied);
    const auto snapshot = MarketSnapshot::from_context(instant("2025-01-10T17:00:00Z"), context);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(),
              RVError::invalid_value(
                  "Snapshots require construction configurations instead of supplied runtime market objects"));
}

TEST(SnapshotRebuild, ANewContextOverTheInputsAtTheSelectedLevel) {
    const DateTime at = instant("2025-01-10T17:00:00Z");
    PricingContext original = full_context(true);
    // Set to the opposite of what the rebuilt context is expected to have, which shows that this
    // flag is not carried by the snapshot.
    original.anchor_fixings = false;
    const MarketSnapshotStore store =
        MarketSnapshotStore::try_from({MarketSnapshot::from_context(at, original).value()}).value();
    auto fixings = std::make_shared<const FixingStore>();

    // The level comes from the request, so one snapshot can serve bid, mid or ask contexts.
    const PricingContext rebuilt = store.pricing_context({at, Rule::Exact, Level::Bid}, fixings).value();
    EXPECT_EQ(rebuilt.snapshot_timestamp(), at);
    EXPECT_EQ(rebuilt.quote_level(), Level::Bid);
    // Pointers are compared: the fixing store is shared with the caller, not copied.
    EXPECT_EQ(rebuilt.fixing_store(), fixings);
    EXPECT_TRUE(rebuilt.anchor_fixings);
    EXPECT_EQ(rebuilt.base_currency(), Currency::EUR);
    EXPECT_EQ(rebuilt.base_index(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(rebuilt.curve_configurations(), three_curves());
    // The spots allow two routes from JPY to GBP with different results: through USD alone 1 / 150
    // / 1.25 is about 0.005333, while through USD and EUR 1 / 150 / 1.1 × 0.86 is about 0.005212.
    // Equality therefore also requires both stores to take the same route.
    EXPECT_EQ(rebuilt.fx_store().get_fx_rate(Currency::JPY, Currency::GBP).value().value(),
              original.fx_store().get_fx_rate(Currency::JPY, Currency::GBP).value().value());
    // Building the curves is left to the caller's initialize.
    EXPECT_TRUE(rebuilt.constructed_elements().discount_curves.empty());

    // Captured again at the same instant: the same record, the level aside.
    const auto again = MarketSnapshot::from_context(at, rebuilt).value();
    // Comparing the JSON texts covers every recorded field at once, including ones added to the
    // record later.
    EXPECT_EQ(to_json_text(again), to_json_text(store.snapshots().begin()->second));
    // The rebuilt market gives the original's numbers.
    PricingContext before = full_context();
    // Uses the context without extras, because both sides have to initialize. The store is a
    // temporary that is gone after this statement, so the context needs its own hold on its
    // inputs.
    PricingContext after = MarketSnapshotStore::try_from({MarketSnapshot::from_context(at, before).value()})
                               ->pricing_context({at, Rule::Exact, Level::Mid}, fixings)
                               .value();
    ASSERT_TRUE(before.initialize());
    ASSERT_TRUE(after.initialize());
    // Compared without a tolerance: equal inputs put through the same construction must give the
    // same bits.
    EXPECT_EQ(df(after.constructed_elements(), B, Date::from_ymd(2025, 12, 1)),
              df(before.constructed_elements(), B, Date::from_ymd(2025, 12, 1)));
}

TEST(SnapshotRecord, ListsDefaultToEmptyAndRequiredFieldsAreNamed) {
    // Carries only the required fields and one unknown key, which must be ignored.
    const std::string minimal =
        R"({"timestamp":"2025-01-10T10:00:00Z","quotes":{"reference_date":"2025-01-10","quotes":{}},)"
        R"("base_currency":"USD","base_index":"SOFR","unknown":1})";
    const auto read = from_json_text<MarketSnapshot>(minimal);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(read->fx.empty());
    EXPECT_TRUE(read->curves.empty() && read->credit_curves.empty() && read->volatility_surfaces.empty() &&
                read->volatility_cubes.empty() && read->simulations.empty() && read->pricers.empty());
    // Writing does not mirror the input: all the lists appear even when empty, the unknown key is
    // gone and Z has become +00:00.
    EXPECT_EQ(to_json_text(*read),
              R"({"timestamp":"2025-01-10T10:00:00+00:00","quotes":{"reference_date":"2025-01-10","quotes":{}},)"
              R"("fx":[],"curves":[],"credit_curves":[],"volatility_surfaces":[],"volatility_cubes":[],)"
              R"("simulations":[],"pricers":[],"base_currency":"USD","base_index":"SOFR"})");

    struct Case {
        std::string json;
        std::string error;
    };
    const std::string quotes = R"("quotes":{"reference_date":"2025-01-10","quotes":{}})";
    // Error paths count from zero, so fx[1] is the second rate, and the valid one before it is not
    // mentioned. A rate of 0 is refused because it must be positive, and an unknown interpolator
    // is answered with the accepted names.
    const Case cases[] = {
        {R"({"timestamp":"2025-01-10T10:00:00Z",)" + quotes + R"(,"base_currency":"USD"})",
         "Deserialization error: missing field `base_index`"},
        {R"({"timestamp":"2025-01-10T10:00:00Z",)" + quotes +
             R"(,"fx":[{"base":"EUR","quote":"USD","rate":1.1},{"base":"GBP","quote":"USD","rate":0}],)"
             R"("base_currency":"USD","base_index":"SOFR"})",
         "Deserialization error: fx[1]: FX rate GBP/USD must be finite and positive, got 0"},
        {R"({"timestamp":"2025-01-10T10:00:00Z",)" + quotes +
             R"(,"curves":[{"market_index":"SOFR","interpolator":"Cubic"}],"base_currency":"USD","base_index":"SOFR"})",
         "Deserialization error: curves[0].interpolator: unknown variant `Cubic`, expected one of `Linear`, "
         "`LogLinear`, `CubicSpline`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto failed = from_json_text<MarketSnapshot>(c.json);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), c.error);
    }
}

TEST(SnapshotArchive, ReadingInsertsInOrderAndReportsTheRepeatedPosition) {
    // Builds a JSON list of minimal snapshots. While the text is still just "[" its size is 1 and
    // no comma is written; every later entry gets one in front.
    const auto archive = [](const std::vector<std::string>& instants) {
        std::string text = "[";
        for (const auto& at : instants)
            text += fmt::format(R"({}{{"timestamp":"{}","quotes":{{"reference_date":"2025-01-10","quotes":{{}}}},)"
                                R"("base_currency":"USD","base_index":"SOFR"}})",
                                text.size() > 1 ? "," : "", at);
        return text + "]";
    };
    const auto read = from_json_text<MarketSnapshotStore>(archive({"2025-01-10T12:00:00Z", "2025-01-10T10:00:00Z"}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->timestamps(),
              (std::vector<DateTime>{instant("2025-01-10T10:00:00Z"), instant("2025-01-10T12:00:00Z")}));
    // 13:00 at +01:00 is 12:00 UTC and repeats the first entry. The reported [2] is the position
    // in the text, not in the sorted store, where the clash is with the later of the two instants.
    const auto repeated = from_json_text<MarketSnapshotStore>(
        archive({"2025-01-10T12:00:00Z", "2025-01-10T10:00:00Z", "2025-01-10T13:00:00+01:00"}));
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().to_string(),
              "Deserialization error: [2]: Market snapshot already exists at 2025-01-10T12:00:00+00:00");
    // A store is written as a bare list, so an object wrapped around it is refused.
    const auto not_a_list = from_json_text<MarketSnapshotStore>(R"({"snapshots":[]})");
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().to_string(), "Deserialization error: invalid type: map, expected a sequence");
}

TEST(SnapshotArchive, FileTextKeepsFieldOrderAndRefusesNumbersJsonCannotHold) {
    MarketSnapshot snapshot = empty_snapshot("2025-01-10T10:00:00Z");
    snapshot.fx.push_back({Currency::EUR, Currency::USD, 1.1});
    const MarketSnapshotStore store = MarketSnapshotStore::try_from({snapshot}).value();
    // The text is compared character by character: fields come in the record's own order and not
    // alphabetically, nesting is indented by two spaces, and empty lists and maps stay on one
    // line.
    EXPECT_EQ(store.to_json_text().value(), R"([
  {
    "timestamp": "2025-01-10T10:00:00+00:00",
    "quotes": {
      "reference_date": "2025-01-10",
      "quotes": {}
    },
    "fx": [
      {
        "base": "EUR",
        "quote": "USD",
        "rate": 1.1
      }
    ],
    "curves": [],
    "credit_curves": [],
    "volatility_surfaces": [],
    "volatility_cubes": [],
    "simulations": [],
    "pricers": [],
    "base_currency": "USD",
    "base_index": "SOFR"
  }
])");
    // An empty store gives a list without line breaks.
    EXPECT_EQ(MarketSnapshotStore().to_json_text().value(), "[]");

    CreditCurveConfiguration credit;
    credit.market_index = MarketIndex::credit("ACME");
    // JSON has no way to write NaN, so a snapshot can hold this value in memory but cannot be
    // saved.
    credit.recovery = std::numeric_limits<double>::quiet_NaN();
    MarketSnapshot later = empty_snapshot("2025-01-10T11:00:00Z");
    // Holds the bad record twice to show that the first one found, at credit_curves[0], is the one
    // reported.
    later.credit_curves = {credit, credit};
    // The earlier snapshot can be written and takes position 0, which puts the faulty one at [1].
    const MarketSnapshotStore broken = MarketSnapshotStore::try_from({snapshot, later}).value();
    const auto text = broken.to_json_text();
    // One unwritable number fails the whole text, so no partial archive is returned.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(),
              "Serialization error: the number NaN at [1].credit_curves[0].recovery cannot be written as JSON");
}

}  // namespace
}  // namespace ravelind
