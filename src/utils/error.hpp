#pragma once
// The library's one error value and the one internal-fault exception.
//
// Fallible operations return `Result<T>`; misuse that the caller must prevent
// throws `InternalFault` (see `stop`).

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/formatting.hpp"

namespace ravelind {

// Parse failures of the calendar-date facility; their messages reach users
// inside `DateParsing` errors.
enum class DateParseFailure : std::uint8_t {
    OutOfRange,
    Impossible,
    NotEnough,
    Invalid,
    TooShort,
    TooLong,
    BadFormat,
};

std::string_view date_parse_message(DateParseFailure failure);

enum class ErrorKind : std::uint8_t {
    InvalidType,
    Io,
    NotFound,
    DateParsing,
    PeriodParsing,
    Parsing,
    PeriodOperation,
    MakeSchedule,
    Evaluation,
    Serialization,
    Deserialization,
    ValueNotSet,
    InvalidValue,
    Solver,
    NotImplemented,
    Interpolation,
    Node,
    Tape,
    DualForward,
    NodeNotIndexedInTape,
    Unexpected,
    QuoteParsing,
    UnresolvedProduct,
    InstrumentResolution,
    Context,
};

// The pair reported for an error: its snake-case code and its native type name.
struct ErrorCode {
    std::string_view code;
    std::string_view native_type;
    friend bool operator==(const ErrorCode&, const ErrorCode&) = default;
};

class RVError {
public:
    RVError(const RVError& other);
    RVError& operator=(const RVError& other);
    RVError(RVError&&) noexcept = default;
    RVError& operator=(RVError&&) noexcept = default;
    ~RVError() = default;

    static RVError invalid_type(std::string expected, std::string got);
    static RVError io(const std::error_code& error);
    static RVError io(std::string message);
    static RVError date_parsing(DateParseFailure failure);
    static RVError node_not_indexed_in_tape();
    // Any kind whose payload is one detail text (not InvalidType, Io,
    // DateParsing, NodeNotIndexedInTape or Context).
    static RVError make(ErrorKind kind, std::string detail);

    static RVError not_found(std::string d) { return make(ErrorKind::NotFound, std::move(d)); }
    static RVError period_parsing(std::string d) { return make(ErrorKind::PeriodParsing, std::move(d)); }
    static RVError parsing(std::string d) { return make(ErrorKind::Parsing, std::move(d)); }
    static RVError period_operation(std::string d) { return make(ErrorKind::PeriodOperation, std::move(d)); }
    static RVError make_schedule(std::string d) { return make(ErrorKind::MakeSchedule, std::move(d)); }
    static RVError evaluation(std::string d) { return make(ErrorKind::Evaluation, std::move(d)); }
    static RVError serialization(std::string d) { return make(ErrorKind::Serialization, std::move(d)); }
    static RVError deserialization(std::string d) { return make(ErrorKind::Deserialization, std::move(d)); }
    static RVError value_not_set(std::string d) { return make(ErrorKind::ValueNotSet, std::move(d)); }
    static RVError invalid_value(std::string d) { return make(ErrorKind::InvalidValue, std::move(d)); }
    static RVError solver(std::string d) { return make(ErrorKind::Solver, std::move(d)); }
    static RVError not_implemented(std::string d) { return make(ErrorKind::NotImplemented, std::move(d)); }
    static RVError interpolation(std::string d) { return make(ErrorKind::Interpolation, std::move(d)); }
    static RVError node(std::string d) { return make(ErrorKind::Node, std::move(d)); }
    static RVError tape(std::string d) { return make(ErrorKind::Tape, std::move(d)); }
    static RVError dual_forward(std::string d) { return make(ErrorKind::DualForward, std::move(d)); }
    static RVError unexpected(std::string d) { return make(ErrorKind::Unexpected, std::move(d)); }
    static RVError quote_parsing(std::string d) { return make(ErrorKind::QuoteParsing, std::move(d)); }
    static RVError unresolved_product(std::string d) { return make(ErrorKind::UnresolvedProduct, std::move(d)); }
    static RVError instrument_resolution(std::string d) {
        return make(ErrorKind::InstrumentResolution, std::move(d));
    }

    // Wraps this error in a context message; the label of a failing step.
    [[nodiscard]] RVError context(std::string message) &&;
    [[nodiscard]] RVError context(std::string message) const&;

    // The error's own alternative (Context for a wrapper).
    ErrorKind tag() const { return tag_; }
    // The innermost error of a chain of contexts (this error when not a Context).
    const RVError& root() const;
    // Code and native type name; a Context reports those of the error it wraps.
    ErrorCode kind() const;
    // Messages of the contexts at the head of the chain, outermost first.
    std::vector<std::string_view> contexts() const;
    // The detail text (the message for a Context, the expected text for
    // InvalidType, empty for NodeNotIndexedInTape).
    const std::string& detail() const { return first_; }
    // InvalidType payload, looked up through any contexts.
    const std::string* expected_text() const;
    const std::string* got_text() const;
    // The wrapped error of a Context, else null.
    const RVError* wrapped() const { return inner_.get(); }

    std::string to_string() const;
    friend bool operator==(const RVError& a, const RVError& b);

private:
    RVError(ErrorKind tag, std::string first, std::string second = {})
        : tag_(tag), first_(std::move(first)), second_(std::move(second)) {}
    void write(std::string& out) const;

    ErrorKind tag_;
    std::string first_;
    std::string second_;
    std::unique_ptr<RVError> inner_;
};

std::string_view prefix_of(ErrorKind kind);
ErrorCode code_of(ErrorKind kind);

template <class T>
using Result = std::expected<T, RVError>;

using Unexpected = std::unexpected<RVError>;

// The failure of an invalid input, for `return invalid_value_failure("...");`
// in any function returning a Result.
inline Unexpected invalid_value_failure(std::string message) {
    return Unexpected(RVError::invalid_value(std::move(message)));
}

// The one exception of the library: thrown for misuse the caller must
// prevent ("stops with a message"). The Python layer catches it at every entry.
class InternalFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void stop(std::string message);

template <class... Args>
[[noreturn]] void stop(fmt::format_string<Args...> format, Args&&... args) {
    stop(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace ravelind


// Propagation: `auto x = RV_TRY(expr);` yields the value of a successful
// Result or returns its error from the enclosing function; `RV_CHECK(expr)`
// does the same for results whose value is not needed.
#define RV_TRY(...)                                                                \
    ({                                                                             \
        auto&& rv_try_result_ = (__VA_ARGS__);                                     \
        if (!rv_try_result_) return ::std::unexpected(::std::move(rv_try_result_).error()); \
        ::std::move(*rv_try_result_);                                              \
    })

#define RV_CHECK(...)                                                              \
    do {                                                                           \
        auto&& rv_check_result_ = (__VA_ARGS__);                                   \
        if (!rv_check_result_) return ::std::unexpected(::std::move(rv_check_result_).error()); \
    } while (false)

// Like RV_TRY, wrapping a failure in a context message first.
#define RV_TRY_CTX(message, ...)                                                   \
    ({                                                                             \
        auto&& rv_try_result_ = (__VA_ARGS__);                                     \
        if (!rv_try_result_)                                                       \
            return ::std::unexpected(::std::move(rv_try_result_).error().context(message)); \
        ::std::move(*rv_try_result_);                                              \
    })
