/*
 * Checks how typed values are turned into JSON and back, and how input that does not fit is
 * refused. The sample structs get a RecordTraits specialisation whose field tuple drives both
 * reading and writing. Most tests parse a text, read it into a struct, and compare either the
 * fields and the rewritten text or the error's message and path. Repeated keys need a hand-written
 * Source that hands the reader its entries by index. The helpers that build name lists and path
 * texts are also called directly, apart from any reading.
 */
#include "utils/record.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "currencies/fx_pair.hpp"
#include "time/date.hpp"
#include "time/frequency.hpp"
#include "utils/json_record.hpp"

namespace ravelind {

// A record with every kind of field, declared the way library records are.
struct SampleRecord {
    std::string name;
    double notional = 0;
    std::optional<Date> start;
    std::vector<FxPair> pairs;
    Frequency frequency = Frequency::Annual;
    // Eight bits wide, so that 300 is a well-formed integer that still has to be refused.
    std::uint8_t lag = 0;
};

template <>
struct record::RecordTraits<SampleRecord> {
    static constexpr std::string_view name = "SampleRecord";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    // The order of this tuple matters: it fixes the key order of written text, the slots of the
    // array form and the order of names in the unknown-field message. `lag` is the one defaulted
    // entry and stands last, which is what lets the array form stop one element early.
    static constexpr auto fields =
        std::tuple{field("name", &SampleRecord::name),         field("notional", &SampleRecord::notional),
                   field("start", &SampleRecord::start),       field("pairs", &SampleRecord::pairs),
                   field("frequency", &SampleRecord::frequency), defaulted("lag", &SampleRecord::lag)};
};

// Optional keys left out of the written record while absent.
struct SparseRecord {
    std::string name;
    std::optional<double> spread;
    std::optional<std::vector<std::string>> labels;
};

template <>
struct record::RecordTraits<SparseRecord> {
    static constexpr std::string_view name = "SparseRecord";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    // `spread` and `labels` are both optionals, so the difference in how they are written when
    // absent comes from the helper chosen here, not from the member type.
    static constexpr auto fields =
        std::tuple{field("name", &SparseRecord::name), field("spread", &SparseRecord::spread),
                   omitted_when_absent("labels", &SparseRecord::labels)};
};

// Second names, one listed before its field and one after.
struct AliasedRecord {
    std::string name;
    Date date;
};

template <>
struct record::RecordTraits<AliasedRecord> {
    static constexpr std::string_view name = "AliasedRecord";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    // Without a second argument also_named lists the alias ahead of the field name, giving
    // `identifier`, `name`; AfterName gives `date`, `event_date`. The choice affects the wording
    // of errors, while reading accepts either spelling.
    static constexpr auto fields =
        std::tuple{field("name", &AliasedRecord::name).also_named("identifier"),
                   field("date", &AliasedRecord::date).also_named("event_date", AliasListing::AfterName)};
};

namespace {

TEST(Record, OmittedFieldsAreWrittenOnlyWhenPresent) {
    SparseRecord r{"c", std::nullopt, std::nullopt};
    // An ordinary optional writes null; an omitted one writes no key.
    EXPECT_EQ(to_json_text(r), R"({"name":"c","spread":null})");
    r.labels = std::vector<std::string>{"q0", "q1"};
    EXPECT_EQ(to_json_text(r), R"({"name":"c","spread":null,"labels":["q0","q1"]})");
    // An empty list is a present value, and both forms read back.
    r.labels = std::vector<std::string>{};
    EXPECT_EQ(to_json_text(r), R"({"name":"c","spread":null,"labels":[]})");
    // Null reads as absent even though an absent `labels` is written as no key at all. The text
    // also lacks `spread`, which an optional field allows.
    const auto back = from_json_text<SparseRecord>(R"({"name":"c","labels":null})").value();
    EXPECT_EQ(back.labels, std::nullopt);
    EXPECT_EQ(from_json_text<SparseRecord>(to_json_text(r)).value().labels, std::vector<std::string>{});
}

// The keys run in exact reverse of the declared order, so a reader that depended on position would
// fail on this text.
const char* const good = R"({"lag": 2, "frequency": "Monthly", "pairs": [{"base": "USD", "quote": "EUR"}],
                             "start": "2024-03-05", "notional": 1e6, "name": "leg"})";

TEST(Record, ReadsFieldsInAnyOrderAndWritesInDeclarationOrder) {
    const auto r = from_json_text<SampleRecord>(good).value();
    EXPECT_EQ(r.name, "leg");
    EXPECT_EQ(r.notional, 1e6);
    EXPECT_EQ(r.start, Date::from_ymd(2024, 3, 5));
    ASSERT_EQ(r.pairs.size(), 1u);
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between macro arguments.
    EXPECT_EQ(r.pairs[0], (FxPair{Currency::USD, Currency::EUR}));
    EXPECT_EQ(r.frequency, Frequency::Monthly);
    EXPECT_EQ(r.lag, 2);
    // The double is written with a fraction, so 1e6 becomes 1000000.0, while the integer `lag`
    // stays 2.
    EXPECT_EQ(to_json_text(r),
              R"({"name":"leg","notional":1000000.0,"start":"2024-03-05","pairs":[{"base":"USD","quote":"EUR"}],)"
              R"("frequency":"Monthly","lag":2})");
    // What is written reads back to the same text.
    EXPECT_EQ(to_json_text(from_json<SampleRecord>(to_json(r)).value()), to_json_text(r));
}

TEST(Record, OptionalAndDefaultedFieldsMayBeMissing) {
    // Both `start` and `lag` are missing here, and `notional` is given as the integer 1, which a
    // double field accepts.
    const auto r = from_json_text<SampleRecord>(R"({"name":"x","notional":1,"pairs":[],"frequency":"Once"})").value();
    EXPECT_EQ(r.start, std::nullopt);
    EXPECT_EQ(r.lag, 0);
    EXPECT_EQ(to_json(r)["start"], Json(nullptr));
}

TEST(Record, OnlyDefaultedFieldsMayBeLeftOffThePositionalForm) {
    // Array elements are matched to the field tuple by position: name, notional, start, pairs,
    // frequency. Five elements are enough because the sixth slot, `lag`, is defaulted; null fills
    // the slot of the optional `start`.
    const auto r = from_json_text<SampleRecord>(R"(["x", 1, null, [], "Once"])").value();
    EXPECT_EQ(r.frequency, Frequency::Once);
    EXPECT_EQ(r.lag, 0);
    EXPECT_EQ(from_json_text<SampleRecord>(R"(["x", 1, null, [], "Once", 3])").value().lag, 3);
    // An optional field is not a defaulted one: its position must be filled.
    const auto short_by_two = record::read_json<SampleRecord>(Json::parse(R"(["x", 1, null, []])"));
    ASSERT_FALSE(short_by_two.has_value());
    // The message gives the number of elements received and the full field count, so it says 6
    // even though 5 would have been accepted.
    EXPECT_EQ(short_by_two.error().message, "invalid length 4, expected struct SampleRecord with 6 elements");
    // Here the first unfilled slot is the optional `start`, and the refusal still reports the
    // array's length instead of naming a field.
    const auto no_start = record::read_json<SampleRecord>(Json::parse(R"(["x", 1])"));
    ASSERT_FALSE(no_start.has_value());
    EXPECT_EQ(no_start.error().message, "invalid length 2, expected struct SampleRecord with 6 elements");
}

TEST(Record, NonFiniteNumbersAreWrittenAsNull) {
    SampleRecord r;
    // JSON has no notation for NaN or infinity, so the writer needs a substitute to keep the text
    // valid.
    r.notional = std::nan("");
    EXPECT_EQ(to_json(r)["notional"], Json(nullptr));
    r.notional = INFINITY;
    EXPECT_EQ(to_json(r)["notional"], Json(nullptr));
    // The same rule holds for elements inside a list, and the finite neighbour is unaffected.
    EXPECT_EQ(to_json_text(std::vector<double>{1.5, -INFINITY}), "[1.5,null]");
}

struct FailureCase {
    std::string_view json;
    std::string_view message;
    // A single dot stands for the top-level value. Otherwise keys are joined with dots and array
    // positions go in brackets, as in pairs[0].quote.
    std::string_view path;
};

TEST(Record, FailuresCarryTheFrameworkMessageAndThePath) {
    // A missing or unknown field is reported at the record concerned, so a second pair without
    // `quote` gives pairs[1], whereas a bad value is reported at the field itself. For `lag`, 300
    // has the right type but is out of range and is an invalid value; 1.0 is an invalid type
    // although it is a whole number.
    const FailureCase cases[] = {
        {R"({"name":"x","pairs":[],"frequency":"Once"})", "missing field `notional`", "."},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":"Once","extra":1})",
         "unknown field `extra`, expected one of `name`, `notional`, `start`, `pairs`, `frequency`, `lag`", "."},
        {R"({"name":"x","notional":"1","pairs":[],"frequency":"Once"})",
         R"(invalid type: string "1", expected f64)", "notional"},
        {R"({"name":"x","notional":1,"pairs":[{"base":"USD","quote":"EUR"},{"base":"USD"}],"frequency":"Once"})",
         "missing field `quote`", "pairs[1]"},
        {R"({"name":"x","notional":1,"pairs":[{"base":"USD","quote":5}],"frequency":"Once"})",
         "invalid type: integer `5`, expected enum Currency", "pairs[0].quote"},
        {R"({"name":"x","notional":1,"start":"2024-02-30","pairs":[],"frequency":"Once"})",
         "Date parsing error: input is out of range", "start"},
        {R"({"name":"x","notional":1,"pairs":{},"frequency":"Once"})", "invalid type: map, expected a sequence", "pairs"},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":"Once","lag":300})",
         "invalid value: integer `300`, expected u8", "lag"},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":"Once","lag":1.0})",
         "invalid type: floating point `1.0`, expected u8", "lag"},
        {R"({"name":null,"notional":1,"pairs":[],"frequency":"Once"})", "invalid type: null, expected a string", "name"},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":{"Once":null,"Daily":null}})",
         "invalid length 2, expected map with a single key", "frequency"},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":{"Once":3}})",
         "invalid type: integer `3`, expected unit variant", "frequency.Once"},
        {R"({"name":"x","notional":1,"pairs":[],"frequency":true})",
         "invalid type: boolean `true`, expected enum Frequency", "frequency"},
        {R"([1])", "invalid type: integer `1`, expected a string", "[0]"},
        {R"(7)", "invalid type: integer `7`, expected struct SampleRecord", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = record::read_json<SampleRecord>(Json::parse(c.json));
        // Fatal on purpose: the checks below read the error, which exists only when the read
        // failed. A row that is accepted by mistake therefore ends the table there.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().path_text(), c.path);
        // Converting to the library-wide error puts the path before the message, as in `lag:
        // invalid value: ...`, but leaves it out at the top level, where a lone dot would tell the
        // user nothing.
        const std::string shown =
            c.path == "." ? std::string(c.message) : fmt::format("{}: {}", c.path, c.message);
        EXPECT_EQ(r.error().to_rverror().to_string(), "Deserialization error: " + shown);
    }
}

TEST(Record, SecondNamesReadTheSameFieldAndAreListedWhereTheFieldSays) {
    const auto a = record::read_json<AliasedRecord>(Json::parse(R"({"identifier":"x","event_date":"2030-01-02"})"));
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->name, "x");
    EXPECT_EQ(a->date, Date::from_ymd(2030, 1, 2));
    // Aliases serve input only; writing goes back to the main names.
    EXPECT_EQ(to_json_text(*a), R"({"name":"x","date":"2030-01-02"})");
    // Matching is case-sensitive, so `Name` is unknown next to `name`. A field and its alias fill
    // one slot, so giving both is a duplicate, reported under the main name whichever spelling
    // came first. The path, by contrast, keeps the spelling found in the input: `event_date`, not
    // `date`.
    const FailureCase cases[] = {
        {R"({"name":"x","date":"2030-01-02","Name":1})",
         "unknown field `Name`, expected one of `identifier`, `name`, `date`, `event_date`", "."},
        {R"({"identifier":"x","name":"y","date":"2030-01-02"})", "duplicate field `name`", "."},
        {R"({"date":"2030-01-02","event_date":"2030-01-02","name":"x"})", "duplicate field `date`", "."},
        {R"({"name":"x","event_date":"2030-02-30"})", "Date parsing error: input is out of range", "event_date"},
        {R"({"name":"x"})", "missing field `date`", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = record::read_json<AliasedRecord>(Json::parse(c.json));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().path_text(), c.path);
    }
}

// Integers are read as the integers they are: unsigned types up to 2^64 - 1,
// and a refusal shows the integer itself.
TEST(Record, IntegersAreReadAndWrittenExactlyToTheirTypesBounds) {
    const auto u64 = [](std::string_view text) { return record::read_json<std::uint64_t>(Json::parse(text)); };
    // 2^63 is the first value past the signed 64-bit range, so it would be lost if integers passed
    // through a signed type.
    EXPECT_EQ(u64("9223372036854775808").value(), std::uint64_t{1} << 63);
    EXPECT_EQ(u64("18446744073709551615").value(), ~std::uint64_t{0});
    EXPECT_EQ(to_json_text(~std::uint64_t{0}), "18446744073709551615");
    EXPECT_EQ(u64("-1").error().message, "invalid value: integer `-1`, expected u64");
    // One more than the largest signed value, 9223372036854775807; it must be refused, not wrapped
    // to a negative number.
    const auto i64 = record::read_json<std::int64_t>(Json::parse("9223372036854775808"));
    ASSERT_FALSE(i64);
    EXPECT_EQ(i64.error().message, "invalid value: integer `9223372036854775808`, expected i64");
    const auto text = record::read_json<std::string>(Json::parse("18446744073709551615"));
    ASSERT_FALSE(text);
    // The digits must also be exact when the type is wrong, not rounded through a double or shown
    // as -1.
    EXPECT_EQ(text.error().message, "invalid type: integer `18446744073709551615`, expected a string");
}

// A map source that, unlike JSON objects and dicts, can repeat a key.
class EntryListSource final : public record::Source {
public:
    explicit EntryListSource(std::vector<std::pair<std::string, std::string>> entries) : entries_(std::move(entries)) {}
    // The source is a cursor with two states: it is a map at first, and becomes the string of one
    // entry between do_enter_value and do_leave.
    record::ValueKind kind() const override { return inside_ ? record::ValueKind::String : record::ValueKind::Map; }
    // kind() reports only Map or String, so this and the numeric accessors below just return
    // placeholders to satisfy the interface.
    bool bool_value() const override { return false; }
    std::optional<std::int64_t> int_value() const override { return std::nullopt; }
    std::optional<std::uint64_t> uint_value() const override { return std::nullopt; }
    std::string integer_text() const override { return {}; }
    double float_value() const override { return 0; }
    // Meaningful only after do_enter_value has set current_.
    std::string string_value() const override { return entries_[current_].second; }
    std::size_t size() const override { return entries_.size(); }
    // Keys are handed out by index and not looked up, which is how the same key can appear at two
    // positions.
    record::ReadResult<std::string> key(std::size_t i) override { return entries_[i].first; }

protected:
    void do_enter_item(std::size_t) override {}
    void do_enter_value(std::size_t i) override { inside_ = true, current_ = i; }
    // current_ may stay stale, because the next do_enter_value overwrites it. A single flag is
    // enough since the entries are plain strings with nothing nested inside.
    void do_leave() override { inside_ = false; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    bool inside_ = false;
    std::size_t current_ = 0;
};

TEST(Record, RepeatedKeysAreRefused) {
    // `base` comes at positions 0 and 2. Its second value, JPY, is a valid currency, so the
    // repetition alone causes the refusal.
    EntryListSource source({{"base", "USD"}, {"quote", "EUR"}, {"base", "JPY"}});
    auto r = record::read<FxPair>(source);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "duplicate field `base`");
    EntryListSource fine({{"quote", "EUR"}, {"base", "JPY"}});
    EXPECT_EQ(record::read<FxPair>(fine).value(), (FxPair{Currency::JPY, Currency::EUR}));
}

TEST(Record, MalformedJsonTextIsADeserializationError) {
    // The text stops after the colon. The parse failure has to arrive as an error in the result,
    // like any other bad input.
    auto r = from_json_text<SampleRecord>("{\"name\": ");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind().code, "deserialization");
}

TEST(Record, ExpectedNameLists) {
    const std::string_view names[] = {"a", "b", "c"};
    // The second argument is the wording for an empty list; the other calls pass an empty text
    // because it goes unused once there are names.
    EXPECT_EQ(record::expected_names(std::span(names, 0), "there are no fields"), "there are no fields");
    EXPECT_EQ(record::expected_names(std::span(names, 1), ""), "`a`");
    EXPECT_EQ(record::expected_names(std::span(names, 2), ""), "`a` or `b`");
    EXPECT_EQ(record::expected_names(std::span(names, 3), ""), "one of `a`, `b`, `c`");
}

TEST(Record, PathText) {
    using Seg = record::PathSegment;
    EXPECT_EQ(record::path_text({}), ".");
    // A Key segment takes its text from the second member and an Index segment its number from the
    // third, so the remaining member is filler.
    const Seg path[] = {{Seg::Kind::Key, "quotes", 0}, {Seg::Kind::Index, "", 0}, {Seg::Kind::Key, "mid", 0}};
    EXPECT_EQ(record::path_text(path), "quotes[0].mid");
    // A leading index gets no dot before its bracket, and a segment without a name shows as a
    // question mark.
    const Seg lead_index[] = {{Seg::Kind::Index, "", 3}, {Seg::Kind::Unnamed, "", 0}};
    EXPECT_EQ(record::path_text(lead_index), "[3].?");
}

TEST(Record, MapsKeyedByTextRecords) {
    // Dates become the object's keys as text, and std::map iterates in key order, so the expected
    // text is fixed.
    std::map<Date, double> fixings{{Date::from_ymd(2024, 1, 2), 0.05}, {Date::from_ymd(2024, 1, 3), 0.051}};
    const auto text = to_json_text(fixings);
    EXPECT_EQ(text, R"({"2024-01-02":0.05,"2024-01-03":0.051})");
    EXPECT_EQ((from_json_text<std::map<Date, double>>(text).value()), fixings);
    // Month 13 makes the key itself invalid. The path then shows the raw key text, which points at
    // the offending entry rather than at the whole map.
    auto bad = record::read_json<std::map<Date, double>>(Json::parse(R"({"2024-13-01": 1})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "Date parsing error: input is out of range");
    EXPECT_EQ(bad.error().path_text(), "2024-13-01");
}

}  // namespace
}  // namespace ravelind
