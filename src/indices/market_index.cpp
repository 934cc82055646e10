/*
 * Builds, parses, prints, stores and hashes market index keys. An index is a kind plus payload
 * fields, and the factories fill just the fields their kind uses, leaving the others at their
 * defaults; equality and hashing cover all the fields, so that rule keeps equal keys equal. Free
 * text goes through from_str, which falls back to Other, while records go through the codec, which
 * reports an error for an unknown name. One name table, indexed by the kind's value, serves
 * parsing, printing and the codec.
 */
#include "indices/market_index.hpp"

#include <array>

#include "utils/text.hpp"

namespace ravelind {

namespace {

using Kind = MarketIndex::Kind;

// Variant names in declaration order; the first 50 are the plain indices.
constexpr std::array<std::string_view, MarketIndex::variant_count> index_names{
    "FedFunds",   "CDI",        "DESTR",       "KOFR",        "ZARONIA",     "BBSW1m",     "BBSW2m",
    "BBSW3m",     "BBSW4m",     "BBSW6m",      "BKBM1m",      "BKBM2m",      "BKBM3m",     "BKBM4m",
    "BKBM6m",     "NIBOR1m",    "NIBOR3m",     "NIBOR6m",     "NIBOR12m",    "SHIBOR1d",   "SHIBOR1w",
    "SHIBOR2w",   "SHIBOR1m",   "SHIBOR3m",    "SHIBOR6m",    "SHIBOR12m",   "EURIBOR1w",  "SOFR",
    "SOFRCompounded", "TermSOFR1m", "TermSOFR3m", "TermSOFR6m", "TermSOFR12m", "ESTR",  "EURIBOR1m",
    "EURIBOR3m",  "EURIBOR6m",  "EURIBOR12m",  "SONIA",       "TONAR",       "TIBOR3m",    "TIBOR6m",
    "SARON",      "CORRA",      "AONIA",       "NZONIA",      "NOWA",        "SWESTR",     "ICP",
    "VIX",        "Equity",     "FxPair",      "Collateral",  "Credit",      "Other",
};
// An array initialiser with too few names compiles and leaves empty views at the end, so these
// checks pin positions 48, 49 and 54. A dropped or added name shifts the later ones and fails
// here; two names swapped between the pins would not.
static_assert(index_names[static_cast<std::size_t>(Kind::ICP)] == "ICP");
static_assert(index_names[static_cast<std::size_t>(Kind::VIX)] == "VIX");
static_assert(index_names[static_cast<std::size_t>(Kind::Other)] == "Other");

// The text between `prefix` and a final ")", when the text has that shape.
std::optional<std::string_view> bracketed(std::string_view text, std::string_view prefix) {
    // The length test keeps the subtraction below from wrapping. "FxPair(USDEUR)" has 14
    // characters and its prefix 7, which leaves 14 - 7 - 1 = 6 for "USDEUR"; "FxPair()" gives an
    // empty view, not nullopt.
    if (text.size() < prefix.size() + 1 || !text.starts_with(prefix) || !text.ends_with(')')) return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

}  // namespace

// The lookup has no range check, so the kind must be a declared enumerator. The view points at a
// string literal and stays valid for the whole run.
std::string_view variant_name(MarketIndex::Kind kind) { return index_names[static_cast<std::size_t>(kind)]; }

MarketIndex::MarketIndex(Kind plain) : kind_(plain) {
    if (plain > Kind::VIX) stop("MarketIndex: {} carries data", variant_name(plain));
}

// The extra int argument picks the private constructor, which skips the plain-kind check that
// would stop here. The other factories do the same.
MarketIndex MarketIndex::equity(std::string name) {
    MarketIndex index(Kind::Equity, 0);
    index.name_ = std::move(name);
    return index;
}

MarketIndex MarketIndex::fx_pair(const ravelind::FxPair& pair) {
    MarketIndex index(Kind::FxPair, 0);
    index.pair_ = pair;
    return index;
}

MarketIndex MarketIndex::collateral(Currency currency, Currency collateral_currency) {
    MarketIndex index(Kind::Collateral, 0);
    index.currency_ = currency;
    index.collateral_currency_ = collateral_currency;
    return index;
}

// The name is kept as given. Trimming happens in from_str alone, so a record holding "ABC " yields
// a different key from "Credit(ABC )" parsed as text.
MarketIndex MarketIndex::credit(std::string name) {
    MarketIndex index(Kind::Credit, 0);
    index.name_ = std::move(name);
    return index;
}

// An Other named "SOFR" prints like the plain index but is not equal to it, because the kinds
// differ.
MarketIndex MarketIndex::other(std::string name) {
    MarketIndex index(Kind::Other, 0);
    index.name_ = std::move(name);
    return index;
}

MarketIndex MarketIndex::from_str(std::string_view text) {
    // Plain names are tried first and ignore ASCII case, whereas the bracketed prefixes further
    // down must match exactly.
    for (std::size_t i = 0; i < plain_count; ++i)
        if (ascii_iequals(index_names[i], text)) return MarketIndex(static_cast<Kind>(i));
    // The euro short-term rate is also written with the euro sign.
    if (ascii_iequals(text, "\u20acSTR")) return MarketIndex(Kind::ESTR);

    if (auto inner = bracketed(text, "FxPair(")) {
        auto pair = ravelind::FxPair::from_str(*inner);
        // A pair that does not parse keeps the whole text, brackets included, as the name of an
        // Other.
        return pair ? fx_pair(*pair) : other(std::string(text));
    }
    if (auto inner = bracketed(text, "Credit(")) return credit(std::string(trim_unicode(*inner)));
    if (auto inner = bracketed(text, "Collateral(")) {
        // The split is at the first slash: "Collateral(USD/EUR)" gives USD as the currency and EUR
        // as the collateral currency. Any further slash stays in the second part.
        const std::size_t slash = inner->find('/');
        if (slash == std::string_view::npos) return other(std::string(text));
        auto currency = currency_from_str(trim_unicode(inner->substr(0, slash)));
        auto collateral_currency = currency_from_str(trim_unicode(inner->substr(slash + 1)));
        if (!currency || !collateral_currency) return other(std::string(text));
        return collateral(*currency, *collateral_currency);
    }
    return other(std::string(text));
}

std::string MarketIndex::to_string() const {
    switch (kind_) {
        case Kind::Equity: return "EQ:" + name_;
        case Kind::FxPair: return fmt::format("FxPair({})", pair_.to_string());
        case Kind::Collateral: return fmt::format("COLL:{}/{}", as_str(currency_), as_str(collateral_currency_));
        case Kind::Credit: return "CREDIT:" + name_;
        case Kind::Other: return name_;
        default: return std::string(variant_name(kind_));
    }
}

std::string MarketIndex::debug() const {
    switch (kind_) {
        case Kind::Equity:
        case Kind::Credit:
        case Kind::Other: return fmt::format("{}({})", variant_name(kind_), debug_quoted(name_));
        case Kind::FxPair: return fmt::format("FxPair({})", pair_.debug());
        case Kind::Collateral: return fmt::format("Collateral({}, {})", as_str(currency_), as_str(collateral_currency_));
        default: return std::string(variant_name(kind_));
    }
}

namespace record {

// Reads the variant name first, then the payload that the kind calls for. Names must match the
// table exactly, with neither the case folding nor the euro-sign alias of from_str.
ReadResult<MarketIndex> Codec<MarketIndex>::read(Source& s) {
    auto tag = read_variant_name(s, "string or map");
    if (!tag) return std::unexpected(std::move(tag).error());
    // Leaves the map entry of a tagged form before returning.
    auto finish = [&](ReadResult<MarketIndex> result) {
        // The result is built before this call, so an error is composed while the source is still
        // at the payload. Each return made while a payload is open has to pass through here, or
        // the source would stay inside the map entry.
        if (tag->payload) s.leave();
        return result;
    };
    std::optional<Kind> kind;
    for (std::size_t i = 0; i < index_names.size(); ++i)
        if (index_names[i] == tag->name) kind = static_cast<Kind>(i);
    if (!kind) return finish(std::unexpected(unknown_variant(s, tag->name, index_names)));

    if (*kind <= Kind::VIX) {
        // A plain index may also come as a map entry with a null value, so {"SOFR": null} reads
        // the same as "SOFR".
        if (tag->payload && s.kind() != ValueKind::Null) return finish(std::unexpected(s.invalid_type("unit variant")));
        return finish(MarketIndex(*kind));
    }
    if (!tag->payload) {
        const std::string_view shape = *kind == Kind::Collateral ? "tuple variant" : "newtype variant";
        // There is no map entry to leave in this branch, hence the direct return without finish.
        return std::unexpected(s.error(fmt::format("invalid type: unit variant, expected {}", shape)));
    }
    switch (*kind) {
        case Kind::Equity:
        case Kind::Credit:
        case Kind::Other: {
            auto name = Codec<std::string>::read(s);
            if (!name) return finish(std::unexpected(std::move(name).error()));
            if (*kind == Kind::Equity) return finish(MarketIndex::equity(std::move(*name)));
            if (*kind == Kind::Credit) return finish(MarketIndex::credit(std::move(*name)));
            return finish(MarketIndex::other(std::move(*name)));
        }
        case Kind::FxPair: {
            auto pair = Codec<FxPair>::read(s);
            if (!pair) return finish(std::unexpected(std::move(pair).error()));
            return finish(MarketIndex::fx_pair(*pair));
        }
        default: break;
    }
    // Collateral: the currency, then the collateral currency.
    constexpr std::string_view expected = "tuple variant MarketIndex::Collateral with 2 elements";
    if (s.kind() != ValueKind::Sequence) return finish(std::unexpected(s.invalid_type(expected)));
    const std::size_t n = s.size();
    // Both length checks come before any element is read, so a list of one or three currencies is
    // rejected whole.
    if (n < 2) return finish(std::unexpected(detail::invalid_length(s, n, expected)));
    if (n > 2) return finish(std::unexpected(detail::invalid_length(s, n, "fewer elements in array")));
    auto currency = read_item<Currency>(s, 0);
    if (!currency) return finish(std::unexpected(std::move(currency).error()));
    auto collateral_currency = read_item<Currency>(s, 1);
    if (!collateral_currency) return finish(std::unexpected(std::move(collateral_currency).error()));
    return finish(MarketIndex::collateral(*currency, *collateral_currency));
}

// A plain index becomes a bare string and any other a map with one entry, the two shapes that read
// accepts. Collateral writes its currency before the collateral currency, matching items 0 and 1
// there.
void Codec<MarketIndex>::write(Sink& sink, const MarketIndex& index) {
    const Kind kind = index.kind();
    if (index.is_plain()) {
        sink.string(variant_name(kind));
        return;
    }
    sink.begin_map();
    sink.key(variant_name(kind));
    switch (kind) {
        case Kind::FxPair: Codec<FxPair>::write(sink, index.pair()); break;
        case Kind::Collateral:
            sink.begin_sequence();
            Codec<Currency>::write(sink, index.currency());
            Codec<Currency>::write(sink, index.collateral_currency());
            sink.end_sequence();
            break;
        default: sink.string(index.name()); break;
    }
    sink.end_map();
}

}  // namespace record

}  // namespace ravelind

// Mixes the same fields that the defaulted equality compares, so equal indices hash alike. A field
// added to the class joins the equality by itself but has to be added here by hand to affect the
// hash.
std::size_t std::hash<ravelind::MarketIndex>::operator()(const ravelind::MarketIndex& index) const noexcept {
    std::size_t h = static_cast<std::size_t>(index.kind());
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(index.name()));
    mix(std::hash<ravelind::FxPair>{}(index.pair()));
    // The shift keeps the order of the two currencies significant: values 3 and 5 give 3 * 256 + 5
    // = 773, and swapped they give 1283.
    mix(static_cast<std::size_t>(index.currency()) << 8 | static_cast<std::size_t>(index.collateral_currency()));
    return h;
}
