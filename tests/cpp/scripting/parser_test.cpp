/*
 * Fixes the trees and error messages that the parser produces from script text. Node::try_from
 * does the work, and tree_text prints the resulting tree so that a whole shape is compared as one
 * string. Syntax errors are matched by exact message and position, while failed conversions of
 * dates, currencies and day counters are matched by their context label and error kind. The last
 * tests bound the nesting depth and check that an event stream adds the event date to an error.
 */
#include "scripting/parsing/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/nodes/event.hpp"
#include "tree_text.hpp"

namespace ravelind {
namespace {

using testing_support::tree_text;

// An error comes back as text too, so a case that fails to parse shows its message in the
// comparison instead of stopping the loop.
std::string parsed(const std::string& text) {
    auto node = Node::try_from(text);
    if (!node) return "error: " + node.error().to_string();
    return tree_text(*node);
}

TEST(Parser, StatementShapes) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // Compound assignments are stored as plain ones, so "x += 2" becomes x = x + 2, and "v pays
    // 100" adds the payment to v. The children of an If are the condition, then the statements of
    // both branches in one flat list; the number after else is the index of the first else
    // statement. One then statement puts it at 2, an empty then branch at 1, and an empty else
    // branch still records it. And binds tighter than or.
    const Case cases[] = {
        {"", "Block"},
        {"\n\n", "Block"},
        {"x = 1; y = x * 2;", "Block[Assign[Variable(x), Constant(1)], Assign[Variable(y), Mul[Variable(x), Constant(2)]]]"},
        {"x += 2;", "Block[Assign[Variable(x), Add[Variable(x), Constant(2)]]]"},
        {"x -= 2; x *= 3; x /= 4;",
         "Block[Assign[Variable(x), Sub[Variable(x), Constant(2)]], Assign[Variable(x), Mul[Variable(x), Constant(3)]], "
         "Assign[Variable(x), Div[Variable(x), Constant(4)]]]"},
        {"v pays 100 on \"2030-01-15\" in \"EUR\"", "Block[Assign[Variable(v), Add[Variable(v), Pays[Constant(100)]]]]"},
        {"v pays 100;", "Block[Assign[Variable(v), Add[Variable(v), Pays[Constant(100)]]]]"},
        {"pays 1 2;", "Block[Pays[Constant(1), Constant(2)]]"},
        {"pays;", "Block[Pays]"},
        {"x = pays 100;", "Block[Assign[Variable(x), Pays[Constant(100)]]]"},
        {"if x > 1 { y = 1; }", "Block[If[Superior[Variable(x), Constant(1)], Assign[Variable(y), Constant(1)]]]"},
        {"if x > 1 { y = 1; } else { }", "Block[If(else 2)[Superior[Variable(x), Constant(1)], Assign[Variable(y), Constant(1)]]]"},
        {"if x > 1 { } else { y = 2; z = 3; }",
         "Block[If(else 1)[Superior[Variable(x), Constant(1)], Assign[Variable(y), Constant(2)], Assign[Variable(z), Constant(3)]]]"},
        {"if a > 1 and b > 1 or c > 1 { }",
         "Block[If[Or[And[Superior[Variable(a), Constant(1)], Superior[Variable(b), Constant(1)]], Superior[Variable(c), Constant(1)]]]]"},
        {"for i in range(0, 3) { s += i; }",
         "Block[For(i in Range[Constant(0), Constant(3)])[Assign[Variable(s), Add[Variable(s), Variable(i)]]]]"},
        {"x =\n1;", "Block[Assign[Variable(x), Constant(1)]]"},
        {"x;", "Block[Variable(x)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.tree);
    }
}

TEST(Parser, PaymentDateAndCurrency) {
    // The tree texts of the payments above show neither date nor currency, so these are read from
    // the node itself.
    auto node = Node::try_from("v pays 100 on \"2030-01-15\" in \"EUR\";");
    ASSERT_TRUE(node);
    // The path leads from the block to the assignment, to its right side v + pays, and to the
    // second operand of that sum.
    const Node& pays = node->children()[0].children()[1].children()[1];
    ASSERT_TRUE(pays.is(NodeKind::Pays));
    EXPECT_EQ(pays.pays_data().date, Date::from_ymd(2030, 1, 15));
    EXPECT_EQ(pays.pays_data().currency, Currency::EUR);
    // Parsing leaves the payment field unset.
    EXPECT_FALSE(pays.pays_data().payment);
    auto plain = Node::try_from("pays 1;");
    ASSERT_TRUE(plain);
    // Without an on clause the date is the empty one, and without an in clause the currency is
    // unset, so later steps can tell a missing value from a given one.
    EXPECT_TRUE(plain->children()[0].pays_data().date.is_empty());
    EXPECT_FALSE(plain->children()[0].pays_data().currency);
}

TEST(Parser, ExpressionShapes) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // Powers group from the left, so 2 ** 3 ** 2 is 8 ** 2 = 64, not 512. A leading minus binds
    // tighter than the power, so -2 ** 2 is 4. A minus before a number is folded into the
    // constant, while a plus leaves no node. Trailing commas are accepted in arrays and in min. A
    // single currency in Spot is quoted against USD after trimming spaces, but the match is
    // case-sensitive, so "usd" is taken as an index name.
    const Case cases[] = {
        {"x = 1 + 2 * 3 ** 2;", "Add[Constant(1), Mul[Constant(2), Pow[Constant(3), Constant(2)]]]"},
        {"x = 2 ** 3 ** 2;", "Pow[Pow[Constant(2), Constant(3)], Constant(2)]"},
        {"x = -2 ** 2;", "Pow[Constant(-2), Constant(2)]"},
        {"x = -x ** 2;", "Pow[Neg[Variable(x)], Constant(2)]"},
        {"x = -5;", "Constant(-5)"},
        {"x = - y;", "Neg[Variable(y)]"},
        {"x = --x;", "Neg[Neg[Variable(x)]]"},
        {"x = -true;", "Neg[True]"},
        {"x = +y;", "Variable(y)"},
        {"x = ++-(a + b);", "Neg[Add[Variable(a), Variable(b)]]"},
        {"x = 0.25 + 100000000000000000000;", "Add[Constant(0.25), Constant(100000000000000000000)]"},
        {"x = 0.000000000000001;", "Constant(0.000000000000001)"},
        {"x = a > 1 and b < 2;", "And[Superior[Variable(a), Constant(1)], Inferior[Variable(b), Constant(2)]]"},
        {"x = a + b > 2 * k;", "Superior[Add[Variable(a), Variable(b)], Mul[Constant(2), Variable(k)]]"},
        {"x = a == b or a != b;", "Or[Equal[Variable(a), Variable(b)], NotEqual[Variable(a), Variable(b)]]"},
        {"x = a >= 1; ", "SuperiorOrEqual[Variable(a), Constant(1)]"},
        {"x = a <= 1; ", "InferiorOrEqual[Variable(a), Constant(1)]"},
        {"x = [1, 2,];", "Array[Constant(1), Constant(2)]"},
        {"x = [];", "Array"},
        {"x = [1, 2, 3][i];", "Index(at Variable(i))[Array[Constant(1), Constant(2), Constant(3)]]"},
        {"x = y[0][1];", "Index(at Constant(1))[Index(at Constant(0))[Variable(y)]]"},
        {"x = y.append(1).mean();", "Mean[Append[Variable(y), Constant(1)]]"},
        {"x = y.std();", "Std[Variable(y)]"},
        {"x = exp(1) + ln(2) + pow(2, 3);", "Add[Add[Exp[Constant(1)], Ln[Constant(2)]], Pow[Constant(2), Constant(3)]]"},
        {"x = min(3, 1, 2,);", "Min[Constant(3), Constant(1), Constant(2)]"},
        {"x = fif(a, 1, 0, 2);", "Fif[Variable(a), Constant(1), Constant(0), Constant(2)]"},
        {"x = cvg(\"2024-01-01\", \"2024-07-01\", \"Actual360\");",
         "Cvg[String(\"2024-01-01\"), String(\"2024-07-01\"), String(\"Actual360\")]"},
        {"x = Spot(\"EUR\");", "Spot(EUR/USD)"},
        {"x = Spot(\"EUR\", \"JPY\", \"2030-01-01\");", "Spot(EUR/JPY, 2030-01-01)"},
        {"x = Spot(\"EQ1\", \"2030-01-01\");", "Spot(EQ1, 2030-01-01)"},
        {"x = Spot(\"usd\");", "Spot(usd)"},
        {"x = Spot(\" EUR \");", "Spot(EUR/USD)"},
        {"x = Df(\"2030-06-30\");", "Df(2030-06-30)"},
        {"x = Df(\"2030-06-30\", \"SOFR\");", "Df(2030-06-30, SOFR)"},
        {"x = RateIndex(\"EURIBOR6M\", \"2030-01-01\", \"2030-07-01\");", "RateIndex(EURIBOR6M, 2030-01-01, 2030-07-01)"},
        {"x = range(1, n);", "Range[Constant(1), Variable(n)]"},
        {"x = \"text\";", "String(\"text\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto node = Node::try_from(c.text);
        ASSERT_TRUE(node) << node.error().to_string();
        // Each text is one assignment, whose second child is the expression under test.
        ASSERT_EQ(node->children().size(), 1u);
        EXPECT_EQ(tree_text(node->children()[0].children()[1]), c.tree);
    }
}

TEST(Parser, MaxTakesAtMostAHundredArguments) {
    // The string starts with one argument and the loop adds 99, which makes exactly 100, the most
    // that is accepted. One more gives the error.
    std::string args = "1";
    for (int i = 1; i < 100; ++i) args += ", 1";
    EXPECT_TRUE(Node::try_from("x = max(" + args + ");"));
    auto over = Node::try_from("x = max(" + args + ", 1);");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().to_string().find("Invalid number of arguments"), std::string::npos);
}

TEST(Parser, SyntaxErrorsWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string e = "Parsing error: Error at line ";
    // The column is not a character position. It starts at 1 on each line and grows by the length
    // of the debug text of each token the parser moves on to, the current one included; the first
    // token of the text adds nothing. For "x = 1" it is 1 + 6 for Assign + 22 for Value(Some(1.0),
    // None) + 3 for EOF = 32. Renaming a token kind or changing its debug text therefore changes
    // these numbers. The cases also fix limits of the grammar: no else if, no not in expressions,
    // on before in, and no method call on a parenthesised expression.
    const Case cases[] = {
        {"x = 1 +", e + "1, column 36: Unexpected end of expression"},
        {"x = 1;\ny = 2;\nx = 1 +", e + "3, column 51: Unexpected end of expression"},
        {"x = 1 *", e + "1, column 40: Unexpected end of expression"},
        {"x = 1", e + "1, column 32: Expected token Semicolon, found EOF"},
        {"exp = 1;", e + "1, column 1: Reserved keyword"},
        {"max += 1;", e + "1, column 1: Reserved keyword"},
        {"x\n= 1;", e + "2, column 7: Expected token Semicolon, found Assign"},
        {"x = ;", e + "1, column 16: Expected expression, found Semicolon"},
        {"y = not x;", e + "1, column 10: Expected expression, found Not"},
        {"x = 1 < y < 2;", e + "1, column 60: Expected token Semicolon, found Inferior"},
        {"if x > 1 then { }", e + "1, column 50: Expected token OpenCurlyParen, found Then"},
        {"if x > 1 { } else if y { }", e + "1, column 81: Expected token OpenCurlyParen, found If"},
        {"if x > 1 { y = 1;", e + "1, column 115: Unexpected end of input in if body"},
        {"if x > 1 { } else { y = 1;", e + "1, column 148: Unexpected end of input in else body"},
        {"if x > 1 { };", e + "1, column 84: Expected expression, found Semicolon"},
        {"for 3 in x { }", e + "1, column 23: Expected variable name"},
        {"for i x { }", e + "1, column 31: Expected 'in' after variable"},
        {"for exp in x { }", e + "1, column 18: Reserved keyword"},
        {"for i in range(0, 3) { s += i;", e + "1, column 171: Unexpected end of input in for body"},
        {"pays 100 in \"EUR\" on \"2030-01-15\";", e + "1, column 42: Expected expression, found On"},
        {"pays 100 on 5;", e + "1, column 49: Invalid string, expected string literal"},
        {"x = min(a);", e + "1, column 67: Invalid number of arguments"},
        {"x = exp();", e + "1, column 52: Invalid number of arguments"},
        {"x = fif(a, b, c);", e + "1, column 107: Invalid number of arguments"},
        {"x = exp 1;", e + "1, column 46: Expected token OpenParen, found Value(Some(1.0), None)"},
        {"x = cvg(d1, \"2024-07-01\", \"Actual360\");", e + "1, column 117: Invalid argument, expected string"},
        {"x = Spot(EUR);", e + "1, column 51: Invalid string, expected string literal"},
        {"x = Df(\"2030-06-30\" \"SOFR\");", e + "1, column 66: Expected token CloseParen, found String(\"SOFR\")"},
        {"x = RateIndex(\"EURIBOR6M\", \"2030-01-01\");",
         e + "1, column 93: Expected token Comma, found CloseParen"},
        {"x = Spot(\"EUR\", \"JPY\", \"2030-01-01\", \"x\");", e + "1, column 95: Expected token CloseParen, found Comma"},
        {"x = [1 2];", e + "1, column 62: Expected comma or closing bracket"},
        {"x = f(1 2);", e + "1, column 31: Expected token Semicolon, found OpenParen"},
        {"x = max(1 2);", e + "1, column 77: Expected comma or closing parenthesis"},
        {"x = y.append(1, 2);", e + "1, column 122: append expects one argument"},
        {"x = y.mean(1);", e + "1, column 93: mean expects no arguments"},
        {"x = y.std(1);", e + "1, column 92: std expects no arguments"},
        {"x = y.size();", e + "1, column 71: Unknown method"},
        {"x = y.mean;", e + "1, column 52: Expected token OpenParen, found Semicolon"},
        {"x = y.1;", e + "1, column 47: Expected method name"},
        {"x = (y).mean();", e + "1, column 44: Expected token Semicolon, found Dot"},
        {"x = (1;", e + "1, column 47: Expected token CloseParen, found Semicolon"},
        {";", e + "1, column 1: Expected expression, found Semicolon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto node = Node::try_from(c.text);
        ASSERT_FALSE(node);
        // The whole message is compared, so the first error found is the one that counts.
        EXPECT_EQ(node.error().to_string(), c.message);
        EXPECT_EQ(node.error().kind().code, "parsing");
    }
}

TEST(Parser, ConversionFailuresAreLabelledContexts) {
    struct Case {
        std::string text;
        std::string label;
        std::string code;
    };
    // The label says what was being converted, and the kind stays that of the failed conversion
    // instead of becoming "parsing". The first argument of Spot decides how the second is read:
    // after the currency "EUR" the text "EQ1" is tried as a currency, while after the index "EQ1"
    // the second text is tried as a date.
    const Case cases[] = {
        {"pays 100 on \"15/01/2030\";", "parsing date", "date_parsing"},
        {"pays 100 in \"eur\";", "parsing currency", "invalid_value"},
        {"x = cvg(\"2024-13-01\", \"2024-07-01\", \"Actual360\");", "parsing date", "date_parsing"},
        {"x = cvg(\"2024-01-01\", \"2024-07-01\", \"Act/360\");", "parsing day counter", "invalid_value"},
        {"x = Spot(\"EUR\", \"EQ1\");", "parsing currency", "invalid_value"},
        {"x = Spot(\"EQ1\", \"2030-02-30\");", "parsing date", "date_parsing"},
        {"x = Df(\"2030\");", "parsing date", "date_parsing"},
        {"x = RateIndex(\"E\", \"2030-01-01\", \"x\");", "parsing date", "date_parsing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto node = Node::try_from(c.text);
        ASSERT_FALSE(node);
        // There must be exactly one context, since the position is part of the label and not a
        // layer of its own.
        ASSERT_EQ(node.error().contexts().size(), 1u);
        EXPECT_TRUE(std::string(node.error().contexts()[0]).starts_with(c.label + " at line 1, column "));
        EXPECT_EQ(node.error().kind().code, c.code);
    }
    auto currency = Node::try_from("pays 100 in \"eur\";");
    // The position is that of the token after the string: 1 + 24 for the number + 2 for In + 13
    // for the string + 9 for Semicolon = 49.
    EXPECT_EQ(currency.error().to_string(),
              "parsing currency at line 1, column 49: Invalid value error: Invalid currency: eur");
}

TEST(Parser, NestingBeyondTheBoundIsAnError) {
    const std::string message = "Script nesting exceeds 256 levels";
    // Builds an assignment with n openings around a core and n closings. With an empty closing it
    // gives a run of prefix operators, as used for the minus signs.
    const auto nested = [](const std::string& open, const std::string& core, const std::string& close, int n) {
        std::string s = "x = ";
        for (int i = 0; i < n; ++i) s += open;
        s += core;
        for (int i = 0; i < n; ++i) s += close;
        return s + ";";
    };
    // 200 levels lie under the bound of 256 and must still parse, so the limit cannot be lowered
    // below what this case needs.
    EXPECT_TRUE(Node::try_from(nested("(", "1", ")", 200)));
    // The bound covers depth however it arises, not just brackets. A chain of 300 additions or
    // index steps has no nested brackets, but groups from the left and so would build a tree about
    // 300 levels deep, which any recursive walk would have to descend. The unclosed ifs must
    // report the depth, not the missing braces, so the limit has to act on the way down.
    const std::string deep[] = {
        nested("(", "1", ")", 300),
        nested("-", "x", "", 300),
        nested("[", "1", "]", 300),
        nested("exp(", "1", ")", 300),
        [] {
            std::string s = "x = a";
            for (int i = 0; i < 300; ++i) s += " + a";
            return s + ";";
        }(),
        [] {
            std::string s = "x = y";
            for (int i = 0; i < 300; ++i) s += "[0]";
            return s + ";";
        }(),
        [] {
            std::string s;
            for (int i = 0; i < 300; ++i) s += "if x > 1 { ";
            return s;
        }(),
        [] {
            std::string s = "pays";
            for (int i = 0; i < 300; ++i) s += " pays";
            return s;
        }(),
    };
    for (const std::string& text : deep) {
        // The texts run to thousands of characters, so the trace shows the first 40, enough to
        // tell the cases apart.
        SCOPED_TRACE(text.substr(0, 40));
        auto node = Node::try_from(text);
        ASSERT_FALSE(node);
        // The position stands before this message and differs from case to case, so only the
        // message itself is searched for.
        EXPECT_NE(node.error().to_string().find(message), std::string::npos) << node.error().to_string();
        EXPECT_EQ(node.error().kind().code, "parsing");
    }
}

TEST(Events, ParsingFailureNamesTheEventDate) {
    // One bad event fails the whole stream, although the events before and after it are valid. The
    // date in the message tells which script to look at, since the line and column count from the
    // start of that event's own text.
    const std::vector<CodedEvent> coded{
        {"x = 1;", Date::from_ymd(2030, 1, 1)},
        {"x = ;", Date::from_ymd(2030, 1, 15)},
        {"y = 2;", Date::from_ymd(2030, 2, 1)},
    };
    auto stream = EventStream::try_from(coded);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().to_string(),
              "parsing script event dated 2030-01-15: Parsing error: Error at line 1, column 16: Expected expression, "
              "found Semicolon");
    // An empty script is valid and gives a block without statements.
    auto empty = Event::try_from({"", Date::from_ymd(2030, 1, 1)});
    ASSERT_TRUE(empty);
    EXPECT_EQ(tree_text(empty->node), "Block");
    // An empty list of events is no error either; it gives a stream of size 0.
    auto none = EventStream::try_from({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0u);
}

}  // namespace
}  // namespace ravelind
