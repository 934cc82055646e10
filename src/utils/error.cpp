/*
 * Builds, copies, compares and prints the library's error values. An error is either a leaf, whose
 * tag selects a row of a fixed table holding its message prefix and codes, or a Context that owns
 * the error it wraps, so labels added on the way up form a chain. Questions about the kind or the
 * payload walk down to the leaf first, while printing and comparison go through the whole chain.
 * Misuse ends in `stop`, which throws instead of returning an error.
 */
#include "utils/error.hpp"

#include <array>

namespace ravelind {

namespace {

// Rows are found by casting an ErrorKind to an index, so a new kind needs its row at the same
// position. Context comes last in the enumeration, at index 24, one past the end, and must be
// turned away before the lookup.
struct KindRow {
    // Ends with its own separator, since the detail text is appended directly.
    std::string_view prefix;
    std::string_view code;
    std::string_view native_type;
};

// In declaration order of ErrorKind, Context excluded.
constexpr std::array<KindRow, 24> kind_rows{{
    {"Invalid type error: ", "invalid_type", "InvalidTypeErr"},
    {"I/O error: ", "io", "IoErr"},
    {"Not found error: ", "not_found", "NotFoundErr"},
    {"Date parsing error: ", "date_parsing", "DateParsingErr"},
    {"Period parsing error: ", "period_parsing", "PeriodParsingErr"},
    {"Parsing error: ", "parsing", "ParsingErr"},
    {"Period operation error: ", "period_operation", "PeriodOperationErr"},
    {"MakeSchedule error: ", "schedule", "MakeScheduleErr"},
    {"Evaluation error: ", "evaluation", "EvaluationErr"},
    {"Serialization error: ", "serialization", "SerializationErr"},
    {"Deserialization error: ", "deserialization", "DeserializationErr"},
    {"Value not set error: ", "missing_value", "ValueNotSetErr"},
    {"Invalid value error: ", "invalid_value", "InvalidValueErr"},
    {"Solver error: ", "solver", "SolverErr"},
    {"Not implemented: ", "not_implemented", "NotImplementedErr"},
    {"Interpolation error: ", "interpolation", "InterpolationErr"},
    {"Node error: ", "node", "NodeError"},
    {"Tape error: ", "tape", "TapeError"},
    {"AD Real error: ", "dual_forward", "DualFwdError"},
    {"Node not indexed in tape", "node_not_indexed", "NodeNotIndexedInTapeErr"},
    {"Unexpected error: ", "unexpected", "UnexpectedErr"},
    {"Quote parsing error: ", "quote_parsing", "QuoteParsingErr"},
    {"Unresolved product: ", "unresolved_product", "UnresolvedProductErr"},
    {"Instrument resolution error: ", "instrument_resolution", "InstrumentResolutionErr"},
}};

// Indexed by DateParseFailure, so the order must match that enumeration.
constexpr std::array<std::string_view, 7> date_parse_messages{
    "input is out of range",
    "no possible date and time matching input",
    "input is not enough for unique date and time",
    "input contains invalid characters",
    "premature end of input",
    "trailing input",
    "bad or unsupported format string",
};

}  // namespace

std::string_view date_parse_message(DateParseFailure failure) {
    return date_parse_messages[static_cast<std::size_t>(failure)];
}

std::string_view prefix_of(ErrorKind kind) {
    if (kind == ErrorKind::Context) return {};
    return kind_rows[static_cast<std::size_t>(kind)].prefix;
}

ErrorCode code_of(ErrorKind kind) {
    if (kind == ErrorKind::Context) stop("code_of: a context has no code of its own");
    const auto& row = kind_rows[static_cast<std::size_t>(kind)];
    return {row.code, row.native_type};
}

// Each error solely owns the one it wraps, so a copy clones the whole chain recursively.
RVError::RVError(const RVError& other)
    : tag_(other.tag_),
      first_(other.first_),
      second_(other.second_),
      inner_(other.inner_ ? std::make_unique<RVError>(*other.inner_) : nullptr) {}

RVError& RVError::operator=(const RVError& other) {
    // The full copy is made before anything is overwritten: a failed allocation leaves this error
    // intact, and `other` may even be an error wrapped inside this one.
    if (this != &other) *this = RVError(other);
    return *this;
}

RVError RVError::invalid_type(std::string expected, std::string got) {
    return RVError(ErrorKind::InvalidType, std::move(expected), std::move(got));
}

// Keeps only the system's text; the numeric code can't be recovered later.
RVError RVError::io(const std::error_code& error) { return RVError(ErrorKind::Io, error.message()); }

RVError RVError::io(std::string message) { return RVError(ErrorKind::Io, std::move(message)); }

RVError RVError::date_parsing(DateParseFailure failure) {
    return RVError(ErrorKind::DateParsing, std::string(date_parse_message(failure)));
}

RVError RVError::node_not_indexed_in_tape() { return RVError(ErrorKind::NodeNotIndexedInTape, {}); }

RVError RVError::make(ErrorKind kind, std::string detail) {
    switch (kind) {
        case ErrorKind::InvalidType:
        case ErrorKind::NodeNotIndexedInTape:
        case ErrorKind::Context:
            // InvalidType needs two texts, NodeNotIndexedInTape has none, and a Context without a
            // wrapped error would break the walk in `root`.
            stop("RVError::make: this kind does not carry a single detail text");
        default:
            return RVError(kind, std::move(detail));
    }
}

RVError RVError::context(std::string message) && {
    RVError wrapper(ErrorKind::Context, std::move(message));
    // Moves this error to the heap, leaving the caller's object moved-from; the wrapper takes over
    // its chain without cloning it.
    wrapper.inner_ = std::make_unique<RVError>(std::move(*this));
    return wrapper;
}

// Wraps a copy, so the original stays usable.
RVError RVError::context(std::string message) const& { return RVError(*this).context(std::move(message)); }

// Relies on every Context having a non-null `inner_`. The reference points into this error's chain
// and dies with it.
const RVError& RVError::root() const {
    const RVError* e = this;
    while (e->tag_ == ErrorKind::Context) e = e->inner_.get();
    return *e;
}

ErrorCode RVError::kind() const { return code_of(root().tag_); }

// The views refer to the strings inside this error, so they must not outlive it or a change to it.
std::vector<std::string_view> RVError::contexts() const {
    std::vector<std::string_view> out;
    for (const RVError* e = this; e->tag_ == ErrorKind::Context; e = e->inner_.get()) out.push_back(e->first_);
    return out;
}

const std::string* RVError::expected_text() const {
    const RVError& r = root();
    return r.tag_ == ErrorKind::InvalidType ? &r.first_ : nullptr;
}

const std::string* RVError::got_text() const {
    const RVError& r = root();
    return r.tag_ == ErrorKind::InvalidType ? &r.second_ : nullptr;
}

// Appends to one shared buffer while recursing from the outermost label inwards: an invalid value
// "x" wrapped in "leg" and then "swap" prints "swap: leg: Invalid value error: x".
void RVError::write(std::string& out) const {
    switch (tag_) {
        case ErrorKind::Context:
            out += first_;
            out += ": ";
            inner_->write(out);
            return;
        case ErrorKind::InvalidType:
            // Spells out the prefix also held in the table; a change to one must be made in both.
            out += "Invalid type error: expected ";
            out += first_;
            out += ", got ";
            out += second_;
            return;
        case ErrorKind::NodeNotIndexedInTape:
            // The prefix is the entire message here, hence no separator in its row.
            out += prefix_of(tag_);
            return;
        default:
            out += prefix_of(tag_);
            out += first_;
    }
}

std::string RVError::to_string() const {
    std::string out;
    write(out);
    return out;
}

// Equality covers labels and texts at every level, so an error differs from the same error wrapped
// in a context.
bool operator==(const RVError& a, const RVError& b) {
    if (a.tag_ != b.tag_ || a.first_ != b.first_ || a.second_ != b.second_) return false;
    if (a.inner_ && b.inner_) return *a.inner_ == *b.inner_;
    return !a.inner_ && !b.inner_;
}

void stop(std::string message) { throw InternalFault(message); }

}  // namespace ravelind
