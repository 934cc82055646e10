/*
 * Checks how tokenize turns script text into tokens and how it reports text it cannot read.
 * Successful results are compared through their debug texts, joined into one line by texts, which
 * covers kind, payload and order at once. Failures are compared by the full message, so wording
 * and position are both fixed. Further tests cover the NUL as end of text, numbers beyond the
 * range of a double, and token equality.
 */
#include "scripting/parsing/lexer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ravelind {
namespace {

std::string texts(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += " ";
        out += t.debug_text();
    }
    return out;
}

TEST(Lexer, TokenListsOfScripts) {
    struct Case {
        std::string text;
        std::string tokens;
    };
    // Operators take the longest match, but there is no token for "**=", so it splits into Power
    // and Assign. A comment stops before its line break, which still yields a Newline. Numbers
    // have no exponent form, so "1e5" is 1 followed by a name. A backslash in a string is an
    // ordinary character. The empty text gives no tokens at all, not even an end marker. Some
    // literals are split in two because a hex escape would swallow a following b or d.
    const Case cases[] = {
        {"", ""},
        {"x = 1;", "Identifier(\"x\") Assign Value(Some(1.0), None) Semicolon"},
        {"a\r\nb", "Identifier(\"a\") Newline Identifier(\"b\")"},
        {"# note\nx", "Newline Identifier(\"x\")"},
        {"// note\nx", "Newline Identifier(\"x\")"},
        {"2**3", "Value(Some(2.0), None) Power Value(Some(3.0), None)"},
        {"2*=3", "Value(Some(2.0), None) MultiplyAssign Value(Some(3.0), None)"},
        {"2*3", "Value(Some(2.0), None) Multiply Value(Some(3.0), None)"},
        {"x **= 2", "Identifier(\"x\") Power Assign Value(Some(2.0), None)"},
        {"a<=b", "Identifier(\"a\") InferiorOrEqual Identifier(\"b\")"},
        {"a< =b", "Identifier(\"a\") Inferior Assign Identifier(\"b\")"},
        {"x != y", "Identifier(\"x\") NotEqual Identifier(\"y\")"},
        {"+= -= /= == >= > / - +", "PlusAssign MinusAssign DivideAssign Equal SuperiorOrEqual Superior Divide Minus Plus"},
        {"(){}[],.;", "OpenParen CloseParen OpenCurlyParen CloseCurlyParen OpenBracket CloseBracket Comma Dot Semicolon"},
        {"x_1 x_", "Identifier(\"x_1\") Identifier(\"x_\")"},
        {"\xC3\xA9t\xC3\xA9", "Identifier(\"\xC3\xA9t\xC3\xA9\")"},
        {"7.", "Value(Some(7.0), None)"},
        {"1e5", "Value(Some(1.0), None) Identifier(\"e5\")"},
        {"0.00001 12345678901234567", "Value(Some(1e-5), None) Value(Some(1.2345678901234568e16), None)"},
        {"\"a\\nb\"", "String(\"a\\\\nb\")"},
        {"\"two\nlines\"", "String(\"two\\nlines\")"},
        {"true false True", "Value(None, Some(true)) Value(None, Some(false)) Identifier(\"True\")"},
        {"if then else end not and or pays on in for",
         "If Then Else End Not And Or Pays On In For"},
        {"a\xC2\xA0\xE2\x80\x83" "b\tc\x0B\x0C" "d", "Identifier(\"a\") Identifier(\"b\") Identifier(\"c\") Identifier(\"d\")"},
        {"# only comments\n// and more", "Newline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto tokens = tokenize(c.text);
        ASSERT_TRUE(tokens) << tokens.error().to_string();
        EXPECT_EQ(texts(*tokens), c.tokens);
    }
}

TEST(Lexer, NulEndsTheText) {
    // The length 11 keeps what follows the NUL. Both the dollar sign and the open quote there
    // would be errors if they were read; only the four tokens before the NUL come back.
    const std::string text("x = 1;\0 $ \"", 11);
    auto tokens = tokenize(text);
    ASSERT_TRUE(tokens) << tokens.error().to_string();
    EXPECT_EQ(tokens->size(), 4u);
}

TEST(Lexer, FailuresWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count characters, not bytes: after a two-byte letter the dollar sign is in column 2.
    // A bad number or an open string is reported where it starts, not where reading stopped. A NUL
    // inside quotes ends the text, so that string is unterminated. A byte that is not UTF-8 is
    // shown as the replacement character U+FFFD.
    const Case cases[] = {
        {"x ! y", "Parsing error: Invalid character: ! at line 1, column 3"},
        {"x !", "Parsing error: Invalid character: ! at line 1, column 3"},
        {"_x", "Parsing error: Invalid character: _ at line 1, column 1"},
        {"\xC3\xA9$", "Parsing error: Invalid character: $ at line 1, column 2"},
        {"x = 1;\ny = 2 + z;$", "Parsing error: Invalid character: $ at line 2, column 11"},
        {"1.2.3", "Parsing error: Invalid numeric literal '1.2.3': invalid float literal at line 1, column 1"},
        {"x = 1..2", "Parsing error: Invalid numeric literal '1..2': invalid float literal at line 1, column 5"},
        {"a\nb\nc = \"open", "Parsing error: Unterminated string literal at line 3, column 5"},
        {std::string("\"ab\0c\"", 6), "Parsing error: Unterminated string literal at line 1, column 1"},
        {"a & b", "Parsing error: Invalid character: & at line 1, column 3"},
        {"\xFF", "Parsing error: Invalid character: \xEF\xBF\xBD at line 1, column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto tokens = tokenize(c.text);
        ASSERT_FALSE(tokens);
        EXPECT_EQ(tokens.error().to_string(), c.message);
        EXPECT_EQ(tokens.error().kind().code, "parsing");
    }
}

TEST(Lexer, NumbersOutOfRangeReadAsInfinityOrTheNearestDouble) {
    // 400 nines exceed the largest double, about 1.8e308, and become infinity instead of an error.
    auto huge = tokenize(std::string(400, '9'));
    ASSERT_TRUE(huge);
    EXPECT_TRUE(std::isinf(*(*huge)[0].number));
    EXPECT_EQ((*huge)[0].debug_text(), "Value(Some(inf), None)");
    // A value of 1e-401 lies far below half the least subnormal, so it rounds to zero.
    auto tiny = tokenize("0." + std::string(400, '0') + "1");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*(*tiny)[0].number, 0.0);
    auto subnormal = tokenize("0." + std::string(323, '0') + "5");  // 5e-324, the least subnormal
    ASSERT_TRUE(subnormal);
    EXPECT_EQ(*(*subnormal)[0].number, 5e-324);
}

TEST(Lexer, TokenEqualityComparesPayloads) {
    // Equality needs the same kind and the same payload, so an identifier and a string with the
    // same letters differ.
    EXPECT_EQ(Token::number_value(1.0), Token::number_value(1.0));
    EXPECT_NE(Token::number_value(1.0), Token::number_value(2.0));
    EXPECT_NE(Token::number_value(1.0), Token::truth_value(true));
    EXPECT_NE(Token::identifier("a"), Token::identifier("b"));
    EXPECT_NE(Token::identifier("a"), Token::string("a"));
    EXPECT_EQ(Token::of(TokenKind::Semicolon), Token::of(TokenKind::Semicolon));
    EXPECT_EQ(Token::of(TokenKind::Eof).debug_text(), "EOF");
}

}  // namespace
}  // namespace ravelind
