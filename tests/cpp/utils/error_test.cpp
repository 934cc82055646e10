/*
 * Pins what callers can observe of RVError: its text, its stable code and native type name, and
 * how contexts stack around it. Errors are built by named factories, wrapped with context(), then
 * read back through to_string(), kind(), tag(), contexts() and root(). Two small functions, half
 * and quarter, carry such errors through Result and the RV_TRY macros, so propagation is checked
 * on real calls. The last test covers stop(), which throws instead of returning a Result.
 */
#include "utils/error.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

// One row of the kinds table. display owns its text so that a prefix can be joined to it with +,
// while the two views point at string literals, which outlive the table.
struct KindCase {
    RVError error;
    std::string display;
    std::string_view code;
    std::string_view native_type;
};

TEST(RVError, DisplayCodeAndNativeTypeOfEveryKind) {
    // Codes cannot be derived from factory names: make_schedule reports schedule and value_not_set
    // reports missing_value. Each row therefore spells out all three texts, and a new kind needs
    // its own row to be covered.
    const KindCase cases[] = {
        {RVError::invalid_type("Date", "int"), "Invalid type error: expected Date, got int", "invalid_type",
         "InvalidTypeErr"},
        {RVError::io("disk full"), "I/O error: disk full", "io", "IoErr"},
        {RVError::not_found("x"), "Not found error: x", "not_found", "NotFoundErr"},
        {RVError::date_parsing(DateParseFailure::TooShort), "Date parsing error: premature end of input",
         "date_parsing", "DateParsingErr"},
        {RVError::period_parsing("x"), "Period parsing error: x", "period_parsing", "PeriodParsingErr"},
        {RVError::parsing("x"), "Parsing error: x", "parsing", "ParsingErr"},
        {RVError::period_operation("x"), "Period operation error: x", "period_operation", "PeriodOperationErr"},
        {RVError::make_schedule("x"), "MakeSchedule error: x", "schedule", "MakeScheduleErr"},
        {RVError::evaluation("x"), "Evaluation error: x", "evaluation", "EvaluationErr"},
        {RVError::serialization("x"), "Serialization error: x", "serialization", "SerializationErr"},
        {RVError::deserialization("x"), "Deserialization error: x", "deserialization", "DeserializationErr"},
        {RVError::value_not_set("x"), "Value not set error: x", "missing_value", "ValueNotSetErr"},
        {RVError::invalid_value("x"), "Invalid value error: x", "invalid_value", "InvalidValueErr"},
        {RVError::solver("x"), "Solver error: x", "solver", "SolverErr"},
        {RVError::not_implemented("x"), "Not implemented: x", "not_implemented", "NotImplementedErr"},
        {RVError::interpolation("x"), "Interpolation error: x", "interpolation", "InterpolationErr"},
        {RVError::node("x"), "Node error: x", "node", "NodeError"},
        {RVError::tape("x"), "Tape error: x", "tape", "TapeError"},
        {RVError::dual_forward("x"), "AD Real error: x", "dual_forward", "DualFwdError"},
        {RVError::node_not_indexed_in_tape(), "Node not indexed in tape", "node_not_indexed",
         "NodeNotIndexedInTapeErr"},
        {RVError::unexpected("x"), "Unexpected error: x", "unexpected", "UnexpectedErr"},
        {RVError::quote_parsing("x"), "Quote parsing error: x", "quote_parsing", "QuoteParsingErr"},
        {RVError::unresolved_product("x"), "Unresolved product: x", "unresolved_product", "UnresolvedProductErr"},
        {RVError::instrument_resolution("x"), "Instrument resolution error: x", "instrument_resolution",
         "InstrumentResolutionErr"},
    };
    for (const auto& c : cases) {
        // EXPECT failures do not end the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.to_string(), c.display);
        // Formatting through fmt must give the same text as to_string().
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.kind().code, c.code);
        EXPECT_EQ(c.error.kind().native_type, c.native_type);
        EXPECT_TRUE(c.error.contexts().empty());
        // A context reports the wrapped error's code and native type.
        auto wrapped = c.error.context("step");
        // For the io row this gives "step: I/O error: disk full".
        EXPECT_EQ(wrapped.to_string(), "step: " + c.display);
        EXPECT_EQ(wrapped.kind(), c.error.kind());
        // tag() describes the outermost layer, unlike kind(), which looks through it. Code that
        // branches on the tag of a possibly wrapped error has to go through root() first.
        EXPECT_EQ(wrapped.tag(), ErrorKind::Context);
    }
}

TEST(RVError, DateParsingMessagesOfTheFacility) {
    // The date parsing factory takes a failure value instead of free text, so these sentences are
    // fixed by the library and a changed word shows up here.
    const std::pair<DateParseFailure, std::string_view> cases[] = {
        {DateParseFailure::OutOfRange, "input is out of range"},
        {DateParseFailure::Impossible, "no possible date and time matching input"},
        {DateParseFailure::NotEnough, "input is not enough for unique date and time"},
        {DateParseFailure::Invalid, "input contains invalid characters"},
        {DateParseFailure::TooShort, "premature end of input"},
        {DateParseFailure::TooLong, "trailing input"},
        {DateParseFailure::BadFormat, "bad or unsupported format string"},
    };
    for (const auto& [failure, message] : cases)
        EXPECT_EQ(RVError::date_parsing(failure).to_string(), fmt::format("Date parsing error: {}", message));
}

TEST(RVError, ContextChainsListOutermostFirst) {
    // The context added last is the outermost, so adding b and then a reads "a: b: ...".
    auto error = RVError::invalid_value("x").context("b").context("a");
    EXPECT_EQ(error.to_string(), "a: b: Invalid value error: x");
    EXPECT_EQ(error.kind().code, "invalid_value");
    EXPECT_EQ(error.kind().native_type, "InvalidValueErr");
    const auto contexts = error.contexts();
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0], "a");
    EXPECT_EQ(contexts[1], "b");
    EXPECT_EQ(error.root().tag(), ErrorKind::InvalidValue);
}

TEST(RVError, SolverErrorInBootstrapLabel) {
    auto error = RVError::solver("Singular Jacobian").context("bootstrapping discount curves");
    EXPECT_EQ(error.to_string(), "bootstrapping discount curves: Solver error: Singular Jacobian");
    EXPECT_EQ(error.kind().code, "solver");
}

TEST(RVError, EmptyTextsAndEmptyContext) {
    // Empty parts keep their separators, so the text ends in "got " with its trailing space.
    EXPECT_EQ(RVError::invalid_type("", "").to_string(), "Invalid type error: expected , got ");
    EXPECT_EQ(RVError::node_not_indexed_in_tape().context("c").to_string(), "c: Node not indexed in tape");
    // An empty context is still a layer and leaves its ": " in front.
    EXPECT_EQ(RVError::solver("s").context("").to_string(), ": Solver error: s");
}

TEST(RVError, InvalidTypePayloadIsFoundThroughContexts) {
    auto error = RVError::invalid_type("Date", "int").context("outer");
    // Stops the test on null, since the next lines dereference the payload.
    ASSERT_NE(error.expected_text(), nullptr);
    EXPECT_EQ(*error.expected_text(), "Date");
    EXPECT_EQ(*error.got_text(), "int");
    EXPECT_EQ(RVError::invalid_value("x").expected_text(), nullptr);
}

TEST(RVError, CopiesAreDeepAndEqual) {
    auto original = RVError::tape("t").context("a");
    RVError copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.to_string(), original.to_string());
    // Equal content but different wrapped() results: a copy that shared the inner error with its
    // original would fail here.
    EXPECT_NE(copy.wrapped(), original.wrapped());
}

// Fails on odd input, negative ones included, since x % 2 is then nonzero; the value is named in
// the error.
Result<int> half(int x) {
    if (x % 2) return Unexpected(RVError::invalid_value(fmt::format("odd {}", x)));
    return x / 2;
}

// The first step passes a failure on unchanged, the second adds a context to it. 8 goes through 4
// to 2, 3 fails in the first step, and 6 becomes 3 and fails in the second.
Result<int> quarter(int x) {
    int h = RV_TRY(half(x));
    return RV_TRY_CTX("second half", half(h));
}

TEST(RVError, PropagationHelpers) {
    EXPECT_EQ(quarter(8).value(), 2);
    // Inputs 3 and 6 both end in "odd 3", so only the prefix tells which step failed.
    EXPECT_EQ(quarter(3).error().to_string(), "Invalid value error: odd 3");
    EXPECT_EQ(quarter(6).error().to_string(), "second half: Invalid value error: odd 3");
}

TEST(InternalFault, StopThrowsTheOneFaultType) {
    try {
        stop("Invalid date: {}-{}-{}", 2023, 2, 29);
        // Reached only if stop() returns. An exception of another type would miss the catch and
        // fail the test as well.
        FAIL();
    } catch (const InternalFault& fault) {
        // The numbers are formatted without padding, so the month reads 2 and not 02.
        EXPECT_STREQ(fault.what(), "Invalid date: 2023-2-29");
    }
}

}  // namespace
}  // namespace ravelind
