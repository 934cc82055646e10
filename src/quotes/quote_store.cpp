/*
 * Keeps market quotes under their exact identifiers while finding them without regard to case. One
 * map holds the quotes by exact spelling, and a second leads from the lower-cased spelling to the
 * exact one; add_quote changes both together, so a lookup can go through the second map to the
 * first. Building from records and reading the stored form both end in add_quote. The stored form
 * is first decoded into a plain list, where identifiers that differ only in case are refused, and
 * it is written back in sorted order.
 */
#include "quotes/quote_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace ravelind {

Result<QuoteIdentifier> QuoteIdentifier::parse(std::string_view identifier) {
    auto details = QuoteDetails::parse(identifier, '_');
    if (!details)
        return Unexpected(std::move(details).error().context(fmt::format("quote identifier `{}`", identifier)));
    return QuoteIdentifier{std::move(*details)};
}

QuoteStore QuoteStore::try_from(const QuoteStoreRecords& records) {
    QuoteStore store(records.reference_date);
    // The levels come from the record, and the details are taken as already parsed. If two records
    // share an identifier apart from case, the later one replaces the earlier.
    for (const QuoteRecord& record : records.quotes)
        store.add_quote(Quote{record.identifier.details, QuoteLevels{record.mid, record.bid, record.ask}});
    return store;
}

// The pointer refers to the stored element, so it must not be used after add_quote replaces that
// quote; select returns a copy instead.
const Quote* QuoteStore::quote(std::string_view identifier) const {
    const auto folded = folded_.find(ascii_lower(identifier));
    if (folded == folded_.end()) return nullptr;
    const auto found = quotes_.find(folded->second);
    return found == quotes_.end() ? nullptr : &found->second;
}

void QuoteStore::add_quote(Quote quote) {
    // Copied before `quote` is moved into the map at the end.
    std::string exact = quote.details.identifier;
    auto [entry, inserted] = folded_.try_emplace(ascii_lower(exact), exact);
    if (!inserted) {
        // The old spelling may differ from the new one, as with "swap_A" and "SWAP_a", and
        // insert_or_assign would then leave both quotes in the map. The erase has to come before
        // the next line overwrites the old spelling.
        quotes_.erase(entry->second);
        entry->second = exact;
    }
    quotes_.insert_or_assign(std::move(exact), std::move(quote));
}

std::optional<Quote> QuoteStore::select(std::string_view identifier) const {
    if (const Quote* found = quote(identifier)) return *found;
    return std::nullopt;
}

namespace {

// The stored form's `quotes` map, its entries in the order the reader gives them.
struct StoredQuoteEntries {
    std::vector<Quote> quotes;
};

struct StoredQuotes {
    Date reference_date;
    StoredQuoteEntries quotes;
};

}  // namespace

template <>
struct record::Codec<StoredQuoteEntries> {
    static ReadResult<StoredQuoteEntries> read(Source& s) {
        if (s.kind() != ValueKind::Map) return std::unexpected(s.invalid_type("a map"));
        StoredQuoteEntries out;
        std::unordered_map<std::string, bool> seen;
        for (std::size_t i = 0, n = s.size(); i < n; ++i) {
            auto key = s.key(i);
            if (!key) return std::unexpected(std::move(key).error());
            // The key is not used: a quote is stored under its own identifier.
            auto quote = read_value<Quote>(s, i, *key);
            if (!quote) return std::unexpected(std::move(quote).error());
            std::string folded = ascii_lower(quote->details.identifier);
            // Checked here because add_quote would quietly replace the first quote with the
            // second.
            if (!seen.try_emplace(folded, true).second)
                return std::unexpected(s.error(fmt::format("duplicate quote identifier (case insensitive): {}", folded)));
            out.quotes.push_back(std::move(*quote));
        }
        return out;
    }
    static void write(Sink&, const StoredQuoteEntries&) {}
};

template <>
struct record::RecordTraits<StoredQuotes> {
    static constexpr std::string_view name = "StoredQuotes";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("reference_date", &StoredQuotes::reference_date),
        field("quotes", &StoredQuotes::quotes),
    };
};

namespace record {

ReadResult<QuoteStore> Codec<QuoteStore>::read(Source& s) {
    auto stored = record::read<StoredQuotes>(s);
    if (!stored) return std::unexpected(std::move(stored).error());
    // The store needs its date at construction, so the whole record is decoded before any quote is
    // added.
    QuoteStore store(stored->reference_date);
    for (Quote& quote : stored->quotes.quotes) store.add_quote(std::move(quote));
    return store;
}

void Codec<QuoteStore>::write(Sink& sink, const QuoteStore& store) {
    sink.begin_map();
    // Both keys have to match the field names in RecordTraits<StoredQuotes>, which the reader
    // uses.
    sink.key("reference_date");
    record::write(sink, store.reference_date());
    sink.key("quotes");
    sink.begin_map();
    // In identifier order, so that one market always gives the same text.
    std::vector<const QuoteStore::QuoteMap::value_type*> entries;
    entries.reserve(store.size());
    for (const auto& entry : store.quotes()) entries.push_back(&entry);
    // Sorts pointers, so no quote is copied; the order is that of the exact spelling, in which
    // upper-case ASCII letters come before lower-case ones.
    std::ranges::sort(entries, [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        sink.key(entry->first);
        record::write(sink, entry->second);
    }
    sink.end_map();
    sink.end_map();
}

}  // namespace record

}  // namespace ravelind
