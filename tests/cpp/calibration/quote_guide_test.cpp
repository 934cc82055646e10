// The quote guide, docs/quotes.md, held to the code: every quote kind has one
// row of the Kinds table whose example parses into that kind and builds what
// the row says; the worked examples give the fields and dates the grammar and
// the builders give; the OIS optional fields sit at the parts the guide
// names; the index-convention table is the code's table. When the index
// table is out of date, the failure prints it as the code has it.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calibration/calibration_instrument.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/rates/ois_conventions.hpp"
#include "utils/json_record.hpp"
#include "utils/text.hpp"

namespace ravelind {
namespace {

// The macro must expand to a string literal, since it is joined to the literal beside it. Building
// the path from it keeps the test independent of the directory it is run from.
constexpr std::string_view guide_path = RAVELIND_SOURCE_DIR "/docs/quotes.md";
constexpr std::string_view none = "\u2014";  // an em dash: nothing

// ---------------------------------------------------------------- reading the guide

std::string guide_text() {
    // A file that cannot be opened gives empty text and no error here. The failure then appears in
    // table_after, which reports that there is no table under the heading.
    std::ifstream in{std::string(guide_path)};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strips spaces only; tabs and carriage returns stay. For "  5Y " the first kept character is at 2
// and the last at 3, so the length is 3 - 2 + 1 = 2. Text made up of spaces alone has no such
// characters and gives an empty string.
std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// The texts between backticks.
std::vector<std::string> code_spans(std::string_view cell) {
    std::vector<std::string> spans;
    // Each round looks for an opening backtick from where the last span ended, so "`a` or `b`"
    // gives a and b. A backtick that is never closed ends the search, and the text after it is
    // ignored.
    for (std::size_t open = cell.find('`'); open != std::string_view::npos; open = cell.find('`', open)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string_view::npos) break;
        spans.emplace_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return spans;
}

// A cell that is one code span, without its backticks; any other cell as it is.
std::string plain(std::string_view cell) {
    const auto spans = code_spans(cell);
    // The size test tells a cell that is nothing but a span from one with words around it:
    // "`Swap`" has 6 characters and its span 4, and 6 = 4 + 2. "`Swap` or so" is longer and is
    // returned unchanged.
    if (spans.size() == 1 && cell.size() == spans[0].size() + 2) return spans[0];
    return std::string(cell);
}

struct Row {
    // Counted from the top of the whole guide, not of the table, so that a message can point into
    // the file.
    std::size_t line;  // one-based, for messages
    std::vector<std::string> cells;
};

struct Table {
    std::vector<std::string> header;
    std::vector<Row> rows;

    // The column of a header, failing the test when there is none.
    std::size_t column(std::string_view name) const {
        // Columns are found by header text, so the guide may reorder them freely but not rename
        // them. After a missing header the caller goes on with column 0, and the further
        // mismatches it reports then follow from that first failure.
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        ADD_FAILURE() << guide_path << ": no column \"" << name << "\"";
        return 0;
    }
};

std::vector<std::string> split_cells(std::string_view line) {
    std::vector<std::string> cells;
    // The line must start with a bar, which table_after has checked. A cell is taken when the bar
    // after it is found, so a row needs its closing bar: "| a | b |" gives a and b, but "| a | b"
    // gives a alone. There is no escape for a bar inside a cell.
    std::string_view rest = line.substr(1);  // after the leading '|'
    for (std::size_t bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
        cells.push_back(trimmed(rest.substr(0, bar)));
        rest.remove_prefix(bar + 1);
    }
    return cells;
}

// The first table after the line "## <heading>".
Table table_after(const std::string& text, std::string_view heading) {
    Table table;
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    bool in_section = false;
    while (std::getline(lines, line)) {
        ++number;
        if (!in_section) {
            // The heading has to match the whole line exactly. Everything before it is skipped,
            // tables included.
            in_section = line == fmt::format("## {}", heading);
            continue;
        }
        if (line.starts_with('|')) {
            // The first line with a bar becomes the header. Later lines with three dashes in a row
            // are taken for the separator under it, so a data row must not contain "---" anywhere.
            if (table.header.empty()) table.header = split_cells(line);
            else if (line.find("---") == std::string::npos) table.rows.push_back({number, split_cells(line)});
        } else if (!table.header.empty() || line.starts_with("## ")) {
            // Once the header is read, any line without a leading bar ends the table. Before that,
            // text between heading and table is passed over, but the next "## " heading stops the
            // search, so that a section without a table does not borrow one from the next section.
            // A "### " heading does not stop it.
            break;
        }
    }
    EXPECT_FALSE(table.header.empty()) << guide_path << ": no table under \"## " << heading << "\"";
    // Rows of the wrong width are reported here and still returned. Callers that index cells by
    // column therefore compare the sizes again and skip such rows, or they would read past the
    // end.
    for (const Row& row : table.rows)
        EXPECT_EQ(row.cells.size(), table.header.size()) << guide_path << ":" << row.line << ": wrong number of cells";
    return table;
}

std::string where(const Row& row) { return fmt::format("{}:{}", guide_path, row.line); }

// ---------------------------------------------------------------- what the code gives

const Date kinds_reference = Date::from_ymd(2025, 1, 10);

// One mid value serves every kind of quote. The tests look at names, dates and day counters, so
// the number matters only in that Level::Mid has something to read.
Quote quote_of(const QuoteDetails& details) { return Quote{details, QuoteLevels{0.04, std::nullopt, std::nullopt}}; }

// Coupon dates over every leg, or a contract's own dates; nothing for an
// instrument with neither.
struct InstrumentDates {
    // Across all coupons, start is the earliest accrual start, maturity the latest accrual end and
    // last_payment the latest payment date. Maturity and last payment differ when coupons are paid
    // some days after they accrue.
    std::optional<Date> start, maturity, last_payment;
};

template <class LegT>
void add_coupons(InstrumentDates& dates, const LegT& leg) {
    // Keeps the later of two dates and takes the first one as it is, since there is nothing yet to
    // compare it with.
    const auto later = [](std::optional<Date>& kept, const Date& d) { kept = kept ? std::max(*kept, d) : d; };
    for (const auto& flow : leg.cashflows)
        std::visit(
            [&](const auto& cashflow) {
                // Flows that lack any of the three dates, such as exchanges of notional, are
                // passed over. The check is made at compile time for each type of flow, so a
                // coupon type that renames one of these members would drop out silently.
                if constexpr (requires { cashflow.accrual_start_date, cashflow.accrual_end_date, cashflow.payment_date; }) {
                    dates.start = dates.start ? std::min(*dates.start, cashflow.accrual_start_date)
                                              : cashflow.accrual_start_date;
                    later(dates.maturity, cashflow.accrual_end_date);
                    later(dates.last_payment, cashflow.payment_date);
                }
            },
            flow.variant());
}

InstrumentDates dates_of(const CalibrationInstrumentType& instrument) {
    return std::visit(
        [](const auto& x) {
            // The first shape that fits is used: several legs, one leg, a bond holding a leg, or a
            // contract with its own start and end. The last sets no payment date, so the guide
            // must show a dash there. An instrument of any other shape keeps all three dates
            // unset.
            InstrumentDates dates;
            if constexpr (requires { x.legs(); }) {
                for (const auto& leg : x.legs()) add_coupons(dates, leg);
            } else if constexpr (requires { x.leg(); }) {
                add_coupons(dates, x.leg());
            } else if constexpr (requires { x.bond.leg(); }) {
                add_coupons(dates, x.bond.leg());
            } else if constexpr (requires { x.start_date(), x.end_date(); }) {
                dates.start = x.start_date();
                dates.maturity = x.end_date();
            }
            return dates;
        },
        instrument.variant());
}

// An unset date becomes the same dash the guide uses, so cells can be compared as plain text
// without a case for missing dates.
std::string shown(const std::optional<Date>& date) { return date ? date->to_string() : std::string(none); }

// A record value as the guide writes it: texts bare, anything else as JSON.
std::string json_shown(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// ---------------------------------------------------------------- the Kinds table

TEST(QuoteGuide, EveryKindHasOneRowWhoseExampleParsesIntoItAndBuildsWhatTheRowSays) {
    const Table table = table_after(guide_text(), "Kinds");
    const std::size_t kind_column = table.column("Kind"), pattern_column = table.column("Identifier pattern"),
                      example_column = table.column("Example"), builds_column = table.column("Builds");
    // Filled from the Kind cells and compared with the code's variants at the end, in both
    // directions: a kind without a row fails, and so does a row without a kind.
    std::set<std::string> listed;
    for (const Row& row : table.rows) {
        if (row.cells.size() != table.header.size()) continue;
        const std::string kind = plain(row.cells[kind_column]);
        // The kind is recorded before its example is parsed, so a row with a broken example is
        // reported for that alone and not also as missing from the table.
        EXPECT_TRUE(listed.insert(kind).second) << where(row) << ": a second row for " << kind;
        const std::string example = plain(row.cells[example_column]);
        const auto details = QuoteDetails::parse(example);
        if (!details) {
            ADD_FAILURE() << where(row) << ": the example " << example << " does not parse: " << details.error().to_string();
            continue;
        }
        EXPECT_EQ(record::variant_name(details->instrument), kind) << where(row) << ": the example " << example;

        // The pattern (the cell's first code span) starts with the keyword
        // the example is written with.
        const auto pattern_spans = code_spans(row.cells[pattern_column]);
        const std::string pattern = pattern_spans.empty() ? row.cells[pattern_column] : pattern_spans[0];
        // The keyword is the text before the first underscore, so Swap_USD_SOFR_5Y gives Swap.
        // Without an underscore, find returns npos and the whole text is compared. Letter case is
        // ignored.
        EXPECT_TRUE(ascii_iequals(pattern.substr(0, pattern.find('_')), example.substr(0, example.find('_'))))
            << where(row) << ": the pattern " << pattern << " and the example " << example << " differ in keyword";

        // Builds names the calibration instrument in its first code span, or
        // starts with a dash when the kind builds none.
        const std::string& builds = row.cells[builds_column];
        // A build that fails is a valid outcome for some kinds, so the result is not asserted. It
        // decides which form the Builds cell must take: the instrument's name as its first code
        // span, or a leading dash.
        const auto instrument = quote_of(*details).build_instrument(kinds_reference, Level::Mid);
        if (instrument) {
            const auto spans = code_spans(builds);
            EXPECT_TRUE(!spans.empty() && spans[0] == instrument->name())
                << where(row) << ": " << example << " builds " << instrument->name() << ", the row says: " << builds;
        } else {
            EXPECT_TRUE(builds.starts_with(none))
                << where(row) << ": " << example << " builds nothing (" << instrument.error().to_string()
                << "), the row says: " << builds;
        }
    }
    // Going through the traits' variants means that a kind added to the code fails here until the
    // guide has a row for it.
    for (const auto& variant : record::EnumTraits<QuoteInstrument>::variants)
        EXPECT_TRUE(listed.contains(std::string(variant.name)))
            << guide_path << ": no row for the quote kind " << variant.name << " in the Kinds table";
    for (const std::string& kind : listed) {
        bool known = false;
        for (const auto& variant : record::EnumTraits<QuoteInstrument>::variants) known |= variant.name == kind;
        EXPECT_TRUE(known) << guide_path << ": the Kinds table lists " << kind << ", which is no quote kind";
    }
}

// ---------------------------------------------------------------- cross-currency day counters

// What the Conventions cell gives the floating coupons of a leg whose
// identifier part is empty, in the words after `clause`: a day counter it
// names ("..., else Actual360") or the leg's own index's ("..., else the
// index's", "..., else each index's").
struct StatedDefault {
    // When stated is false, the cell's wording was not understood and the other two fields mean
    // nothing. When own_index is true, named is just the initial value and must not be read.
    bool stated = false;
    bool own_index = false;
    DayCounter named = DayCounter::Actual360;
};

StatedDefault default_floating_day_counter(const std::string& cell, std::string_view clause) {
    // The clause has to appear in the cell word for word, since it is what locates the default.
    // Rewording the guide there gives an unstated default, which the test reports.
    const std::size_t at = cell.find(clause);
    if (at == std::string::npos) return {};
    const std::string_view said = std::string_view(cell).substr(at + clause.size());
    if (said.starts_with("the index's") || said.starts_with("each index's")) return {.stated = true, .own_index = true};
    // Matches the start of the remaining text, so words may follow the name in the cell. The first
    // matching variant wins.
    for (const auto& variant : record::EnumTraits<DayCounter>::variants)
        if (said.starts_with(variant.name)) return {.stated = true, .named = variant.value};
    return {};
}

DayCounter own_day_counter(const MarketIndex& index) {
    // Both results are unwrapped unchecked, so the index must be a rate index with details, as
    // SONIA and SOFR are.
    return index.rate_index_details().value().rate_definition().day_counter;
}

// The floating coupons of the two cross-currency kinds accrue as their rows
// say when the identifier names no day counter, and as it names otherwise:
// legs on SONIA (Actual365) and SOFR (Actual360) tell the index's own day
// counter from a fixed default.
TEST(QuoteGuide, CrossCurrencyFloatingLegsAccrueAsTheirRowsSay) {
    const Table table = table_after(guide_text(), "Kinds");
    const std::size_t kind_column = table.column("Kind"), conventions_column = table.column("Conventions");
    struct Case {
        std::string_view kind;
        std::string_view clause;  // the words before the default in the Conventions cell
        std::string_view identifier;
        // The day counters set by the identifier, by index name; an index not
        // listed takes the row's default.
        std::map<std::string, DayCounter> named;
    };
    // The underscores place the day counter at the part the clause names. The fix-float identifier
    // has 5 parts, so four underscores put Thirty360 at part 9. The float-float one has 6, so
    // three underscores reach part 9, for the SONIA leg, and four reach part 10, for the SOFR leg.
    // In these last two cases the leg not named must still take the row's default.
    const Case cases[] = {
        {"FixFloatCrossCurrencySwap", "floating part 9, else ", "FixFloatCrossCurrencySwap_USD_SONIA_GBP_5Y", {}},
        {"FixFloatCrossCurrencySwap", "floating part 9, else ", "FixFloatCrossCurrencySwap_USD_SONIA_GBP_5Y____Thirty360",
         {{"SONIA", DayCounter::Thirty360}}},
        {"FloatFloatCrossCurrencySwap", "parts 9 and 10, else ", "FloatFloatCrossCurrencySwap_GBP_SONIA_SOFR_USD_5Y", {}},
        {"FloatFloatCrossCurrencySwap", "parts 9 and 10, else ",
         "FloatFloatCrossCurrencySwap_GBP_SONIA_SOFR_USD_5Y___Thirty360", {{"SONIA", DayCounter::Thirty360}}},
        {"FloatFloatCrossCurrencySwap", "parts 9 and 10, else ",
         "FloatFloatCrossCurrencySwap_GBP_SONIA_SOFR_USD_5Y____ActualActual", {{"SOFR", DayCounter::ActualActual}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier));
        // Points into the table, which outlives the loop. It stays null when no full-width row has
        // this kind, and the assertion below then ends the test before it is dereferenced.
        const Row* row = nullptr;
        for (const Row& r : table.rows)
            if (r.cells.size() == table.header.size() && plain(r.cells[kind_column]) == c.kind) row = &r;
        ASSERT_NE(row, nullptr) << guide_path << ": no row for " << c.kind;
        const auto said = default_floating_day_counter(row->cells[conventions_column], c.clause);
        ASSERT_TRUE(said.stated) << where(*row) << ": the Conventions cell gives no day counter after \""
                                      << c.clause << "\"";
        const auto details = QuoteDetails::parse(c.identifier);
        ASSERT_TRUE(details.has_value()) << details.error().to_string();
        const auto instrument = quote_of(*details).build_instrument(kinds_reference, Level::Mid);
        ASSERT_TRUE(instrument.has_value()) << instrument.error().to_string();
        // Counts the floating coupons examined. Without the check at the end, an instrument whose
        // legs were no longer recognised would pass with nothing compared.
        std::size_t floating = 0;
        std::visit(
            [&](const auto& x) {
                if constexpr (requires { x.legs(); }) {
                    for (const auto& leg : x.legs())
                        for (const auto& flow : leg.cashflows) {
                            const auto* coupon = std::get_if<FloatingRateCoupon<double>>(&flow.variant());
                            if (coupon == nullptr) continue;
                            ++floating;
                            const std::string index = coupon->index.to_string();
                            const auto named = c.named.find(index);
                            // The identifier comes first, then the row: either the day counter of
                            // the coupon's own index or the fixed one the row names. For a row
                            // saying "the index's", a SONIA coupon is expected on Actual365 and a
                            // SOFR coupon on Actual360.
                            const DayCounter expected = named != c.named.end() ? named->second
                                                        : said.own_index ? own_day_counter(coupon->index)
                                                                         : said.named;
                            if (coupon->day_counter == expected) continue;
                            ADD_FAILURE() << where(*row) << ": a coupon on " << index << " accrues "
                                          << record::variant_name(coupon->day_counter) << ", the row says "
                                          << record::variant_name(expected);
                            // Leaves the loop over this leg's flows, so one wrong setting is not
                            // reported for each coupon. The other leg is still checked.
                            break;  // once per leg
                        }
                }
            },
            instrument->variant());
        EXPECT_GT(floating, 0u) << c.identifier << " builds no floating coupon";
    }
}

// ---------------------------------------------------------------- worked examples

TEST(QuoteGuide, WorkedExamplesGiveTheFieldsAndDatesOfTheGrammarAndTheBuilders) {
    const Table table = table_after(guide_text(), "Worked examples");
    const std::size_t identifier_column = table.column("Identifier"), reference_column = table.column("Reference date"),
                      reads_column = table.column("Reads as"), start_column = table.column("Start"),
                      maturity_column = table.column("Maturity"), payment_column = table.column("Last payment"),
                      pillar_column = table.column("Pillar");
    // With no rows the loop below would do nothing and the test would pass, so an empty table is a
    // failure in itself.
    EXPECT_FALSE(table.rows.empty());
    for (const Row& row : table.rows) {
        if (row.cells.size() != table.header.size()) continue;
        const std::string identifier = plain(row.cells[identifier_column]);
        const auto details = QuoteDetails::parse(identifier);
        if (!details) {
            ADD_FAILURE() << where(row) << ": " << identifier << " does not parse: " << details.error().to_string();
            continue;
        }
        const Json record = to_json(*details);
        // Each code span in this cell is one key=value claim, checked against the parsed details
        // as a JSON record. A row may name just the fields it wants to show; the others are not
        // checked.
        for (const std::string& pair : code_spans(row.cells[reads_column])) {
            const std::size_t equals = pair.find('=');
            const std::string key = pair.substr(0, equals);
            // The tests run in this order so that the key is looked up only when it is there. A
            // field that is present but null counts as not read, since the identifier did not set
            // it.
            if (equals == std::string::npos || !record.contains(key) || record[key].is_null()) {
                ADD_FAILURE() << where(row) << ": " << identifier << " reads no " << pair;
                continue;
            }
            EXPECT_EQ(json_shown(record[key]), pair.substr(equals + 1)) << where(row) << ": " << identifier << ", " << key;
        }

        // The cell is parsed as it stands, so a date in backticks would be refused. The assertion
        // is fatal because the date is needed for everything below, and it ends the test for the
        // remaining rows too.
        const auto reference = Date::from_str(row.cells[reference_column], "%Y-%m-%d");
        ASSERT_TRUE(reference.has_value()) << where(row) << ": reference date " << row.cells[reference_column];
        const Quote quote = quote_of(*details);
        const auto instrument = quote.build_instrument(*reference, Level::Mid);
        InstrumentDates dates;
        std::optional<Date> pillar;
        // When nothing is built, the dates and the pillar stay unset and the guide must show a
        // dash in all four columns.
        if (instrument) {
            dates = dates_of(*instrument);
            // The pillar comes from the quote and the instrument together, not from the coupon
            // dates gathered above, so it has its own column and may differ from both maturity and
            // last payment.
            const auto placed = quote.calibration_pillar_date(*instrument);
            ASSERT_TRUE(placed.has_value()) << where(row) << ": " << placed.error().to_string();
            pillar = *placed;
        }
        EXPECT_EQ(row.cells[start_column], shown(dates.start)) << where(row) << ": start of " << identifier;
        EXPECT_EQ(row.cells[maturity_column], shown(dates.maturity)) << where(row) << ": maturity of " << identifier;
        EXPECT_EQ(row.cells[payment_column], shown(dates.last_payment)) << where(row) << ": last payment of " << identifier;
        EXPECT_EQ(row.cells[pillar_column], shown(pillar)) << where(row) << ": pillar of " << identifier;
    }
}

// ---------------------------------------------------------------- OIS optional fields

TEST(QuoteGuide, OisOptionalFieldsSitAtTheirParts) {
    const Table table = table_after(guide_text(), "OIS optional fields");
    const std::size_t part_column = table.column("Part"), example_column = table.column("Example");
    const std::string base = "OIS_USD_SOFR_5Y";
    // The conventions that apply to a SOFR swap when the identifier sets no optional field. The
    // base identifier names the same index, so a difference from these must come from the field
    // under test.
    const OisConventions defaults = OisConventions::for_index(MarketIndex(MarketIndex::Kind::SOFR));
    // OIS, USD, SOFR and 5Y are parts 1 to 4, so the first optional field is part 5.
    std::size_t expected_part = 5;
    for (const Row& row : table.rows) {
        if (row.cells.size() != table.header.size()) continue;
        EXPECT_EQ(row.cells[part_column], std::to_string(expected_part)) << where(row) << ": parts in order from 5";
        // One underscore leads to part 5 and each further one skips an empty field: at part 7
        // there are 7 - 4 = 3, giving OIS_USD_SOFR_5Y___ and then the example.
        const std::string identifier = base + std::string(expected_part - 4, '_') + plain(row.cells[example_column]);
        const auto details = QuoteDetails::parse(identifier);
        if (!details) {
            ADD_FAILURE() << where(row) << ": " << identifier << " does not parse: " << details.error().to_string();
        } else {
            // Parsing alone would not show that the field had an effect. Each example in the guide
            // must therefore be a value other than the SOFR default, or it fails here.
            EXPECT_NE(details->ois_conventions().value(), defaults)
                << where(row) << ": " << identifier << " leaves the conventions as they were";
        }
        // After the loop this is one past the last listed part. With rows for parts 5 to 7 it ends
        // at 8, and the four underscores added below open parts 5 to 8, the last of which must be
        // refused.
        ++expected_part;
    }
    // One part after the last row, even an empty one, is one optional field too many.
    const auto beyond = QuoteDetails::parse(base + std::string(expected_part - 4, '_'));
    EXPECT_FALSE(beyond.has_value()) << "the OIS grammar takes a field at part " << expected_part
                                     << ", which the guide does not list";
}

// ---------------------------------------------------------------- index conventions

std::string rate_shown(const RateDefinition& definition) {
    // Simple and continuous rates have no compounding frequency to speak of, so the frequency is
    // left out for them and shown for the rest.
    if (definition.compounding == Compounding::Simple || definition.compounding == Compounding::Continuous)
        return fmt::format("{} {}", record::variant_name(definition.day_counter),
                           record::variant_name(definition.compounding));
    return fmt::format("{} {} {}", record::variant_name(definition.day_counter),
                       record::variant_name(definition.compounding), record::variant_name(definition.frequency));
}

std::string fixed_frequency_shown(const RateIndexConventions& row) {
    // There is no default case; a rule added without a text here falls through to the empty
    // string, which will not match a filled cell in the guide. The wording must be the guide's
    // own, as the cells are compared literally.
    switch (row.fixed_leg_rule) {
        case FixedLegRule::Constant: return std::string(record::variant_name(row.swap.fixed_leg_frequency));
        case FixedLegRule::QuarterlyBelowFourYears:
            return fmt::format("Quarterly below 4Y, {} from 4Y", record::variant_name(row.swap.fixed_leg_frequency));
    }
    return {};
}

// The guide's row of one index, cell by cell.
std::vector<std::string> index_row(MarketIndex::Kind kind) {
    const RateIndexConventions& row = rate_index_conventions(kind);
    // The OIS builder takes daily overnight indices only.
    const bool overnight = row.in_arrears && row.frequency == Frequency::Daily;
    // Worked out for every index, term ones included, so for_index has to accept them all. The
    // result is shown for daily overnight indices only; the others get a dash in the last two
    // cells.
    const OisConventions ois = OisConventions::for_index(MarketIndex(kind));
    // The cells are in the guide's column order, and the test compares them by position. A column
    // added, removed or moved in the guide needs the same change here. The backticks are part of
    // the cell text.
    return {
        fmt::format("`{}`", variant_name(kind)),
        std::string(as_str(row.currency)),
        fmt::format("`{}`", row.calendar),
        rate_shown(row.rate_definition),
        std::to_string(row.fixing_lag),
        std::string(record::variant_name(row.frequency)),
        rate_shown(row.swap.fixed_rate_definition),
        std::to_string(row.swap.settlement_days),
        fixed_frequency_shown(row),
        std::string(record::variant_name(row.swap.floating_leg_frequency)),
        std::string(record::variant_name(row.swap.floating_day_counter)),
        std::string(record::variant_name(row.swap.business_day_convention)),
        overnight ? std::to_string(ois.settlement_days) : std::string(none),
        overnight ? std::to_string(ois.payment_lag) : std::string(none),
    };
}

std::string markdown_row(const std::vector<std::string>& cells) {
    // Writes the form split_cells reads, so {"a", "b"} becomes "| a | b |" and splits back into
    // the same two cells. That is why printed rows can be pasted into the guide.
    std::string line = "|";
    for (const std::string& cell : cells) line += fmt::format(" {} |", cell);
    return line;
}

TEST(QuoteGuide, IndexConventionsAreTheCodesTable) {
    const Table table = table_after(guide_text(), "Index conventions");
    // Keyed by the first cell as written, backticks included, to match the first cell of
    // index_row. The pointers stay valid because the table is const and outlives the map.
    std::map<std::string, const Row*> by_index;
    for (const Row& row : table.rows) {
        if (!row.cells.empty()) {
            // When an index is listed twice, emplace keeps the first row. That one is compared
            // with the code, and the second is just reported.
            EXPECT_TRUE(by_index.emplace(row.cells[0], &row).second) << where(row) << ": twice";
        }
    }

    std::string expected;
    bool stale = false;
    // Casts 0 up to the count to kinds, which relies on the rate indices being the first values of
    // the enum, without gaps.
    for (std::size_t i = 0; i < MarketIndex::rate_index_count; ++i) {
        const std::vector<std::string> cells = index_row(static_cast<MarketIndex::Kind>(i));
        // Gathered for every index, whether or not its row matches, so that the text printed at
        // the end is the complete set of rows and not just the changed ones.
        expected += markdown_row(cells) + "\n";
        const auto found = by_index.find(cells[0]);
        if (found == by_index.end()) {
            stale = true;
            ADD_FAILURE() << guide_path << ": no row for " << cells[0];
            continue;
        }
        // Compares the whole row, so a row with too few or too many cells is found out of date as
        // well.
        if (found->second->cells != cells) {
            stale = true;
            ADD_FAILURE() << where(*found->second) << ": the code has\n" << markdown_row(cells);
        }
        // Matched rows are taken out as they are found. What is left after the loop are rows whose
        // first cell names no rate index.
        by_index.erase(found);
    }
    for (const auto& [index, row] : by_index) {
        stale = true;
        ADD_FAILURE() << where(*row) << ": " << index << " is no rate index";
    }
    // The full table is printed once and only when a row is missing, different or unknown; a table
    // that agrees with the code prints nothing.
    if (stale) ADD_FAILURE() << "the rows of the index table as the code has them:\n" << expected;
}

}  // namespace
}  // namespace ravelind
