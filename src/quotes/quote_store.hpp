#pragma once
// The quotes of a valuation by identifier, found without regard to ASCII
// letter case, with the date on which they were observed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quotes/quote.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// How consumers of quotes read them: the store itself, or a market view that
// answers with shocked quotes.
class QuoteSelector {
public:
    virtual ~QuoteSelector() = default;
    // A copy of the quote that answers to the identifier, or none.
    virtual std::optional<Quote> select(std::string_view identifier) const = 0;
    virtual Date reference_date() const = 0;
};

// A caller's quote identifier, parsed as it is read, so that an identifier
// the grammar refuses fails the record at its own path, among hundreds.
struct QuoteIdentifier {
    QuoteDetails details;

    // The grammar's error named after the identifier: a Context
    // "quote identifier `{}`" around it.
    static Result<QuoteIdentifier> parse(std::string_view identifier);
};

// One quote as a caller supplies it.
struct QuoteRecord {
    QuoteIdentifier identifier;
    std::optional<double> mid;
    std::optional<double> bid;
    std::optional<double> ask;
};

// A whole store as a caller supplies it, its identifiers parsed.
struct QuoteStoreRecords {
    Date reference_date;
    std::vector<QuoteRecord> quotes;
};

class QuoteStore final : public QuoteSelector {
public:
    using QuoteMap = std::unordered_map<std::string, Quote>;

    explicit QuoteStore(Date reference_date) : reference_date_(reference_date) {}

    // The records' quotes in list order: a later record replaces an earlier
    // one differing only in case.
    static QuoteStore try_from(const QuoteStoreRecords& records);

    // The quote whose identifier equals this one ignoring ASCII case.
    const Quote* quote(std::string_view identifier) const;
    // Stores the quote under its identifier, replacing one that differs from
    // it at most in ASCII case.
    void add_quote(Quote quote);

    // By exact identifier; the iteration order is unspecified.
    const QuoteMap& quotes() const { return quotes_; }
    std::size_t size() const { return quotes_.size(); }

    std::optional<Quote> select(std::string_view identifier) const override;
    Date reference_date() const override { return reference_date_; }

private:
    QuoteMap quotes_;
    // Identifier folded to lower case -> the exact key in quotes_.
    std::unordered_map<std::string, std::string> folded_;
    Date reference_date_;
};

template <>
struct record::TextTraits<QuoteIdentifier> {
    static Result<QuoteIdentifier> parse(std::string_view text) { return QuoteIdentifier::parse(text); }
    static const std::string& text(const QuoteIdentifier& id) { return id.details.identifier; }
    static constexpr std::string_view expected = "a string";
};

template <>
struct record::RecordTraits<QuoteRecord> {
    static constexpr std::string_view name = "QuoteRecord";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("identifier", &QuoteRecord::identifier),
        field("mid", &QuoteRecord::mid),
        field("bid", &QuoteRecord::bid),
        field("ask", &QuoteRecord::ask),
    };
};

template <>
struct record::RecordTraits<QuoteStoreRecords> {
    static constexpr std::string_view name = "QuoteStoreRecords";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("reference_date", &QuoteStoreRecords::reference_date),
        field("quotes", &QuoteStoreRecords::quotes),
    };
};

// The stored form: `reference_date` and `quotes`, a map from identifier to
// quote record. Reading takes each quote's details as they stand and refuses
// two identifiers equal ignoring case.
template <>
struct record::Codec<QuoteStore> {
    static ReadResult<QuoteStore> read(Source& s);
    static void write(Sink& sink, const QuoteStore& store);
};

}  // namespace ravelind
