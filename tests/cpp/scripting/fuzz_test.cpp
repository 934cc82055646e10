// Scripts are outside input: random and mutated texts must give an engine or
// an orderly parsing error, never a crash, a stop or a runaway recursion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "script_support.hpp"

namespace ravelind {
namespace {

using namespace testing_support;

// A fixed seed gives the same cases on each run. The standard fixes the output of mt19937_64 but
// not that of uniform_int_distribution, so one case number may hold a different text under another
// standard library.
constexpr std::uint64_t fuzz_seed = 20261226;

// Some of these scripts are ones the parser rejects, such as the assignment to exp. They are
// checked as they stand and are also the starting texts of mutate, so adding an entry shifts the
// later case numbers and changes which texts are mutated.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> scripts{
        "x = 1; y = x * 2;",
        "x += 2; x -= 1; x *= 3; x /= 4;",
        "v = 0; v pays 100 on \"2030-01-15\" in \"EUR\";",
        "pays 100 in \"EUR\" on \"2030-01-15\";",
        "if x > 1 { y = 1; } else { y = 2; }",
        "if a > 1 and b != 2 or c <= 3 { z = [1, 2, 3][i]; }",
        "for i in range(0, 3) { s += i; }",
        "x = 1 + 2 * 3 ** 2 - -5 / +y;",
        "x = min(a, b, c) + max(1, 2) + exp(1) + ln(2) + pow(2, 3);",
        "x = fif(a, 1, 0, 2) + cvg(\"2024-01-01\", \"2024-07-01\", \"Actual360\");",
        "x = Spot(\"EUR\", \"JPY\", \"2030-01-01\") + Spot(\"EQ1\", \"2030-01-01\") + Spot(\"EUR\");",
        "x = Df(\"2030-06-30\", \"SOFR\") * RateIndex(\"EURIBOR6M\", \"2030-01-01\", \"2030-07-01\");",
        "y.append(5); m = y.mean(); s = y.std(); z = y[0][1];",
        "# comment\n// another\nx = \"text\"; b = true or false;",
        "if c > 0 { x = 1; if d > 0 { y = 2; } } else { z = 3; }",
        "x = [1, 2,]; e = [];",
        "x = 1 < y < 2; exp = 1; max += 1; for 3 in x { }",
    };
    return scripts;
}

// The NUL needs the count constructor, since a literal "\0" would convert to an empty string. The
// byte sequences after it include broken UTF-8: a lone lead byte, a cut three-byte sequence, an
// encoded surrogate and a code point above U+10FFFF.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> p{
        "x", "y", "=", "+=", "-", "+", "*", "/", "**", "(", ")", "[", "]", "{", "}", ",", ".", ";", "\n", "if", "else",
        "for", "in", "pays", "on", "and", "or", "not", "true", "false", "1", "2.5", "1.2.3", "\"a\"", "\"2030-01-01\"",
        "\"EUR\"", "\"\"", "\"", "Spot", "Df", "RateIndex", "exp", "ln", "pow", "min", "max", "cvg", "fif", "range",
        "mean", "std", "append", "==", "!=", ">", ">=", "<", "<=", "!", "_", "$", "#", "//", std::string(1, '\0'),
        "\xC3\xA9", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\r\n", "\t", "\xC2\xA0",
    };
    return p;
}

struct Fuzzer {
    std::mt19937_64 rng;
    // Draws from 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest size_t.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    const std::string& piece() { return pieces()[below(pieces().size())]; }

    std::string random_bytes() {
        std::string s(below(120), ' ');
        for (char& c : s) c = static_cast<char>(below(256));
        return s;
    }
    // Joins up to 59 pieces and leaves out the space after about one in three, so neighbours can
    // fuse: "=" next to "=" reads as "==", and "x" next to "1" as one identifier.
    std::string random_tokens() {
        std::string s;
        for (std::size_t n = below(60); n > 0; --n) s += piece() + (below(3) == 0 ? "" : " ");
        return s;
    }
    std::string mutate(std::string s) {
        for (std::size_t k = 1 + below(4); k > 0; --k) {
            // Both positions may equal s.size(), which insert, erase and substr accept as the end.
            // This also keeps the edits valid once the text has become empty.
            const std::size_t a = below(s.size() + 1), b = below(s.size() + 1);
            const std::size_t lo = std::min(a, b), hi = std::max(a, b);
            switch (below(4)) {
                case 0: s.insert(a, below(2) == 0 ? piece() : std::string(1, static_cast<char>(below(256)))); break;
                case 1: s.erase(lo, std::min<std::size_t>(hi - lo, 8)); break;
                case 2: {  // swap two chunks that do not overlap
                    const std::size_t n = 1 + below(6);
                    // Two chunks of n bytes need 2 * n bytes. A shorter text is left alone, and
                    // the edit still counts as one of the one to four.
                    if (s.size() < 2 * n) break;
                    // The bounds keep both chunks inside the text and apart, as swap_ranges
                    // requires. With 10 bytes and n = 3, i is at most 4; for i = 4 the only j is
                    // 7, so bytes 4 to 6 change places with bytes 7 to 9.
                    const std::size_t i = below(s.size() - 2 * n + 1);
                    const std::size_t j = i + n + below(s.size() - i - 2 * n + 1);
                    std::swap_ranges(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + n),
                                     s.begin() + static_cast<std::ptrdiff_t>(j));
                    break;
                }
                default: {
                    // Up to 12 bytes are repeated 1 to 40 times, so one edit can add 480 bytes and
                    // build nesting out of a single bracket. If both positions are equal the chunk
                    // is empty and nothing changes.
                    const std::string chunk = s.substr(lo, std::min<std::size_t>(hi - lo, 12));
                    std::string repeated;
                    for (std::size_t r = 1 + below(40); r > 0; --r) repeated += chunk;
                    s.insert(lo, repeated);
                    break;
                }
            }
        }
        return s;
    }
};

std::string runs_of(const std::string& unit, std::size_t n, const std::string& before = "", const std::string& after = "") {
    std::string s = before;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s + after;
}

// An engine, or an error of the parser or of a conversion inside the
// script, labelled with the event and carrying a line and column.
void check(const std::string& text, std::uint64_t case_seed) {
    SCOPED_TRACE(testing::Message() << "fuzz seed " << fuzz_seed << ", case " << case_seed);
    try {
        auto stream = EventStream::try_from({{text, d(2030, 1, 1)}});
        if (!stream) {
            const RVError& e = stream.error();
            // ASSERT returns from check alone, so the remaining cases still run. It has to come
            // before contexts()[0], which needs at least one entry.
            ASSERT_EQ(e.contexts().size() >= 1, true);
            EXPECT_EQ(e.contexts()[0], "parsing script event dated 2030-01-01");
            // Cuts off the event label and its separator, leaving the error below it. Were the
            // message shorter than the label, substr would throw and the handler at the end would
            // report the case.
            const std::string rest = e.to_string().substr(std::string("parsing script event dated 2030-01-01: ").size());
            const bool parsing = rest.starts_with("Parsing error: ") && rest.find("line ") != std::string::npos &&
                                 rest.find("column ") != std::string::npos;
            const bool conversion =
                rest.starts_with("parsing date at line ") || rest.starts_with("parsing currency at line ") ||
                rest.starts_with("parsing day counter at line ");
            EXPECT_TRUE(parsing || conversion) << rest;
            return;
        }
        // Building the engine must succeed for every text that parsed; an error here fails the
        // case.
        auto engine = ScriptEngine::make(std::move(*stream), d(2030, 1, 1), Currency::USD, sofr());
        ASSERT_TRUE(engine) << engine.error().to_string();
        // Loops over large ranges could run long; other trees are evaluated
        // by both evaluators, which may fail but must not stop.
        if (text.find("for") != std::string::npos || text.find("range") != std::string::npos) return;
        auto scenario = engine->scenario_from_responses(responses_for(*engine, {}));
        ASSERT_TRUE(scenario) << scenario.error().to_string();
        // Both evaluators run on the same scenario, and their results are dropped because an
        // evaluation error is an acceptable outcome for a random script.
        SingleScenarioEvaluator exact(engine->n_variables);
        exact.set_scenario(&*scenario);
        (void)exact.visit_events(engine->events.events, engine->variable_indexes);
        FuzzyEvaluator fuzzy(engine->n_variables, engine->max_if_depth);
        fuzzy.set_scenario(&*scenario);
        (void)fuzzy.visit_events(engine->events.events, engine->variable_indexes);
    } catch (const std::exception& e) {
        // Errors are expected as returned values, so even a standard exception with a sensible
        // message counts as a failure.
        ADD_FAILURE() << "threw: " << e.what();
    }
}

TEST(ScriptFuzz, RandomAndMutatedScriptsFailInOrder) {
    std::cout << "script fuzz seed " << fuzz_seed << std::endl;
    // One generator feeds all random cases in turn, so changing a loop count or the number of
    // draws in a helper changes every random text after it. Numbers run on across the groups: 0 to
    // 16 are the corpus, 17 to 10016 bytes, 10017 to 20016 tokens, 20017 to 50016 mutations, and
    // the fixed texts follow.
    Fuzzer fuzzer{std::mt19937_64(fuzz_seed)};
    std::uint64_t n = 0;
    for (const std::string& s : corpus()) check(s, n++);
    for (int i = 0; i < 10000; ++i) check(fuzzer.random_bytes(), n++);
    for (int i = 0; i < 10000; ++i) check(fuzzer.random_tokens(), n++);
    for (int i = 0; i < 30000; ++i) check(fuzzer.mutate(corpus()[fuzzer.below(corpus().size())]), n++);
    // Most of these would recurse thousands of levels in a parser or tree walk without a depth
    // limit. The 255 closed parentheses are a much shallower case, and the run of "x = 1;" is long
    // but flat. The last entry gives an explicit length so that the NUL and three of the
    // parentheses behind it stay in the string.
    const std::string deep[] = {
        runs_of("(", 20000, "x = "),
        runs_of("-", 20000, "x = "),
        runs_of("[", 20000, "x = "),
        runs_of("if x > 1 {", 5000),
        runs_of("if x > 1 { ", 300, "", runs_of("}", 300)),
        runs_of("(", 255, "x = ", "1" + runs_of(")", 255) + ";"),
        runs_of(" + a", 20000, "x = a", ";"),
        runs_of("[0]", 20000, "x = y", ";"),
        runs_of(".append(1)", 20000, "x = y", ";"),
        runs_of("pays ", 20000),
        runs_of("exp(", 20000, "x = "),
        runs_of("a and ", 20000, "if ", "b { }"),
        runs_of("x = 1;", 20000),
        std::string("x = 1;\0((((", 10) + runs_of("(", 1000),
    };
    for (const std::string& text : deep) check(text, n++);
}

}  // namespace
}  // namespace ravelind
