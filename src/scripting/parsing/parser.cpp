/*
 * Turns the token list of a script into a tree of `Node`s by recursive descent. Node::try_from
 * cuts the text into tokens and hands them to a Parser, whose parse() gathers statements into one
 * block; statements get their values from parse_expr, which climbs the operator levels in
 * parse_level and fetches operands from parse_var_const_func. The methods share a cursor, the line
 * and column quoted in errors, and a nesting depth bounded through Nesting guards. On success a
 * method leaves the cursor on the first token it did not consume. The first failure travels up as
 * an error result, and no partial tree is returned.
 */
#include "scripting/parsing/parser.hpp"

#include <utility>

#include <fmt/format.h>

#include "currencies/currency.hpp"
#include "time/day_counter.hpp"
#include "utils/float_text.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

// The token list carries no final Eof, so token_at hands out this one for positions past the end.
// It is static because token_at returns a reference, which must outlive the call.
const Token& eof_token() {
    static const Token eof = Token::of(TokenKind::Eof);
    return eof;
}

// One function callable by name. Both argument bounds are inclusive.
struct Builtin {
    std::string_view name;
    NodeKind kind;
    std::size_t min_args;
    std::size_t max_args;
};

// Each name here must also stand in `reserved_`. Otherwise a script could assign to it, while
// reading it back would still be parsed as a call. The array size has to follow the number of
// rows, since a size too large would leave rows with an empty name.
constexpr std::array<Builtin, 8> builtins{{
    {"exp", NodeKind::Exp, 1, 1},
    {"ln", NodeKind::Ln, 1, 1},
    {"pow", NodeKind::Pow, 2, 2},
    {"min", NodeKind::Min, 2, 100},
    {"max", NodeKind::Max, 2, 100},
    {"cvg", NodeKind::Cvg, 3, 3},
    {"fif", NodeKind::Fif, 4, 4},
    {"range", NodeKind::Range, 2, 2},
}};

const Builtin* find_builtin(std::string_view name) {
    for (const Builtin& b : builtins)
        if (b.name == name) return &b;
    return nullptr;
}

// Gives nothing for a token that is not a comparison. binary_kind dereferences the result
// unchecked, so it may only be reached with tokens that level_of ranks above 0.
std::optional<NodeKind> comparison_kind(TokenKind kind) {
    switch (kind) {
        case TokenKind::Equal: return NodeKind::Equal;
        case TokenKind::NotEqual: return NodeKind::NotEqual;
        case TokenKind::Superior: return NodeKind::Superior;
        case TokenKind::SuperiorOrEqual: return NodeKind::SuperiorOrEqual;
        case TokenKind::Inferior: return NodeKind::Inferior;
        case TokenKind::InferiorOrEqual: return NodeKind::InferiorOrEqual;
        default: return std::nullopt;
    }
}

}  // namespace

// A lexer error returns here before a Parser exists, so it does not pass through the position
// texts built below.
Result<Node> Node::try_from(std::string_view text) {
    auto tokens = RV_TRY(tokenize(text));
    return Parser(std::move(tokens)).parse();
}

Parser::Parser(std::vector<Token> tokens)
    : reserved_{"if", "else", "and", "or", "true", "false", "Spot", "RateIndex", "Df", "pays",
                "exp", "ln", "pow", "min", "max", "cvg", "fif", "in", "range"},
      tokens_(std::move(tokens)) {}

// Takes one more level for this guard. A guard may enter repeatedly, as the loops over operators
// and postfix forms do, so `levels_` keeps its own count beside the parser's total.
Result<void> Parser::Nesting::enter() {
    // The test comes before both increments, so a refused level changes neither counter.
    if (parser_.depth_ >= max_nesting)
        return Unexpected(parser_.invalid_syntax_err(fmt::format("Script nesting exceeds {} levels", max_nesting)));
    ++parser_.depth_;
    ++levels_;
    return {};
}

// ---- cursor and errors ----

const Token& Parser::token_at(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : eof_token(); }

// Returns a copy; the methods below use token_at(cursor_) instead, which avoids copying the text.
Token Parser::current_token() const { return token_at(cursor_); }

// Moves to the next token that is not a Newline, which lets a statement run over several lines
// without the grammar methods having to test for line feeds. At the end of the list the cursor
// stays put and token_at yields Eof.
void Parser::advance() {
    if (cursor_ < tokens_.size()) ++cursor_;
    while (cursor_ < tokens_.size() && tokens_[cursor_].is(TokenKind::Newline)) {
        ++line_;
        column_ = 1;
        ++cursor_;
    }
    // Columns are counted in debug texts, not in script characters: arriving at `=` adds 6, the
    // length of "Assign". Renaming a token kind therefore shifts the reported columns.
    column_ += code_point_count(token_at(cursor_).debug_text());
}

// Only tests the current token; the caller must still call advance() to consume it.
Result<void> Parser::expect_token(const Token& expected) const {
    if (token_at(cursor_) == expected) return {};
    return Unexpected(unexpected_token_err(expected, token_at(cursor_)));
}

// The expected token is built without a payload, so this suits punctuation and keywords. Where an
// Identifier or String is needed, callers test the kind with current_is instead.
Result<void> Parser::expect_kind(TokenKind kind) const { return expect_token(Token::of(kind)); }

// The comparison is exact, so "Spot" is refused while "spot" remains free as a variable name.
Result<void> Parser::expect_not_reserved(std::string_view name) const {
    for (std::string_view r : reserved_)
        if (r == name) return Unexpected(invalid_syntax_err("Reserved keyword"));
    return {};
}

// Quotes the position of the cursor at the time of the call, so whether an error is made before or
// after advance() decides which token it points at.
RVError Parser::invalid_syntax_err(std::string_view message) const {
    return RVError::parsing(fmt::format("Error at line {}, column {}: {}", line_, column_, message));
}

RVError Parser::unexpected_token_err(const Token& expected, const Token& found) const {
    return invalid_syntax_err(fmt::format("Expected token {}, found {}", expected.debug_text(), found.debug_text()));
}

// Adds the script position to errors from the date, currency and day counter readers, which see
// only a string. The literal has been consumed by then, so the position is that of a later token.
RVError Parser::parsing_context(RVError error, std::string_view label) const {
    return std::move(error).context(fmt::format("{} at line {}, column {}", label, line_, column_));
}

Result<Date> Parser::read_date(const std::string& text) const {
    auto date = Date::from_str(text, "%Y-%m-%d");
    if (!date) return Unexpected(parsing_context(std::move(date).error(), "parsing date"));
    return *date;
}

// ---- statements ----

Result<Node> Parser::parse() {
    // Each parse_expression call either consumes a token or fails, so the loop ends. An empty
    // script gives a block without statements.
    std::vector<Node> statements;
    for (;;) {
        if (current_is(TokenKind::Eof)) return Node::block(std::move(statements));
        // Only the first token of a script can be a Newline at this point, as advance() skips the
        // later ones.
        if (current_is(TokenKind::Newline)) {
            advance();
            continue;
        }
        statements.push_back(RV_TRY(parse_expression()));
    }
}

// Consumes both braces. The body may be empty, and each nested statement is parsed by the same
// parse_expression that serves the top level.
Result<std::vector<Node>> Parser::parse_braced_statements(std::string_view end_message) {
    RV_CHECK(expect_kind(TokenKind::OpenCurlyParen));
    advance();
    std::vector<Node> statements;
    while (!current_is(TokenKind::CloseCurlyParen)) {
        // Tested before parsing a statement, so that an unclosed body is reported with the
        // caller's message rather than as a missing expression.
        if (current_is(TokenKind::Eof)) return Unexpected(invalid_syntax_err(end_message));
        statements.push_back(RV_TRY(parse_expression()));
    }
    advance();
    return statements;
}

// Picks the statement form from the first token and, for a name, from the one after it. Only a
// bare name can be assigned to: in `a[0] = 1;` the second token is `[`, so it is read as an
// expression and fails at `=`, where a semicolon is expected.
Result<Node> Parser::parse_expression() {
    const TokenKind kind = token_at(cursor_).kind;
    if (kind == TokenKind::Pays) {
        Node pays = RV_TRY(parse_pays());
        if (current_is(TokenKind::Semicolon)) advance();
        return pays;
    }
    if (kind == TokenKind::If) {
        // Held until the whole statement is parsed, so ifs nested in either body add up.
        Nesting nesting(*this);
        RV_CHECK(nesting.enter());
        advance();
        auto conditions = RV_TRY(parse_conditions());
        std::vector<Node> children = std::move(conditions);
        auto then_body = RV_TRY(parse_braced_statements("Unexpected end of input in if body"));
        // The children lie in one flat list: the condition, the then statements, the else
        // statements. `else_start` is the index of the first else statement, so with one condition
        // and two then statements it is 3. Without an else it keeps its default.
        IfData data;
        for (Node& s : then_body) children.push_back(std::move(s));
        if (current_is(TokenKind::Else)) {
            advance();
            data.else_start = children.size();
            // An else body needs its own braces, so `else if` without them is refused.
            auto else_body = RV_TRY(parse_braced_statements("Unexpected end of input in else body"));
            for (Node& s : else_body) children.push_back(std::move(s));
        }
        return Node::if_node(std::move(data), std::move(children));
    }
    if (kind == TokenKind::For) return parse_for();
    if (kind == TokenKind::Identifier) {
        // The token right after the name, Newline included: a line feed
        // between a name and its `=` makes an expression statement.
        const TokenKind next = token_at(cursor_ + 1).kind;
        switch (next) {
            case TokenKind::PlusAssign:
            case TokenKind::MinusAssign:
            case TokenKind::MultiplyAssign:
            case TokenKind::DivideAssign: {
                Node target = RV_TRY(parse_variable());
                return parse_compound_assign(std::move(target));
            }
            case TokenKind::Assign: {
                Node target = RV_TRY(parse_variable());
                return parse_assign(std::move(target));
            }
            // `x pays 10;` becomes x = x + (pays 10), so the payment is also added to the
            // variable.
            case TokenKind::Pays: {
                Node target = RV_TRY(parse_variable());
                Node pays = RV_TRY(parse_pays());
                if (current_is(TokenKind::Semicolon)) advance();
                // The target is needed twice in the tree. The copy is made in its own statement
                // because the order in which call arguments are evaluated is not fixed, and
                // `target` is moved from in the next one.
                Node copy = target;
                return Node::binary(NodeKind::Assign, std::move(target),
                                    Node::binary(NodeKind::Add, std::move(copy), std::move(pays)));
            }
            default: break;
        }
    }
    Node expression = RV_TRY(parse_expr());
    RV_CHECK(expect_kind(TokenKind::Semicolon));
    advance();
    return expression;
}

Result<Node> Parser::parse_assign(Node target) {
    RV_CHECK(expect_kind(TokenKind::Assign));
    advance();
    Node value = RV_TRY(parse_expr());
    RV_CHECK(expect_kind(TokenKind::Semicolon));
    advance();
    return Node::binary(NodeKind::Assign, std::move(target), std::move(value));
}

// Rewrites `x *= 2 + 3;` as x = x * (2 + 3). The right side is parsed whole before it is combined,
// so its looser operators stay grouped.
Result<Node> Parser::parse_compound_assign(Node target) {
    NodeKind op = NodeKind::Add;
    switch (token_at(cursor_).kind) {
        case TokenKind::PlusAssign: op = NodeKind::Add; break;
        case TokenKind::MinusAssign: op = NodeKind::Sub; break;
        case TokenKind::MultiplyAssign: op = NodeKind::Mul; break;
        case TokenKind::DivideAssign: op = NodeKind::Div; break;
        default: return Unexpected(unexpected_token_err(Token::of(TokenKind::PlusAssign), token_at(cursor_)));
    }
    advance();
    Node value = RV_TRY(parse_expr());
    RV_CHECK(expect_kind(TokenKind::Semicolon));
    advance();
    Node copy = target;
    return Node::binary(NodeKind::Assign, std::move(target), Node::binary(op, std::move(copy), std::move(value)));
}

// Returns exactly one node, whatever the number of joined conditions, so the body statements of an
// if start at child 1. "and" and "or" rank the same and group from the left: `a or b and c` is (a
// or b) and c.
Result<std::vector<Node>> Parser::parse_conditions() {
    Nesting nesting(*this);
    Node left = RV_TRY(parse_condition_element());
    while (current_is(TokenKind::And) || current_is(TokenKind::Or)) {
        const NodeKind kind = current_is(TokenKind::And) ? NodeKind::And : NodeKind::Or;
        // The loop does not recurse, but each operator makes the tree one level deeper, so it
        // counts against the limit.
        RV_CHECK(nesting.enter());
        advance();
        Node right = RV_TRY(parse_condition_element());
        left = Node::binary(kind, std::move(left), std::move(right));
    }
    std::vector<Node> out;
    out.push_back(std::move(left));
    return out;
}

Result<Node> Parser::parse_for() {
    Nesting nesting(*this);
    RV_CHECK(nesting.enter());
    RV_CHECK(expect_kind(TokenKind::For));
    advance();
    if (!current_is(TokenKind::Identifier)) return Unexpected(invalid_syntax_err("Expected variable name"));
    std::string name = token_at(cursor_).text;
    // The loop name is subject to the same rule as an assigned variable, so `for min in ...` fails
    // here.
    RV_CHECK(expect_not_reserved(name));
    advance();
    if (!current_is(TokenKind::In)) return Unexpected(invalid_syntax_err("Expected 'in' after variable"));
    advance();
    // The iterable ends by itself at `{`, which is no operator and has level 0.
    Node iterable = RV_TRY(parse_expr());
    auto body = RV_TRY(parse_braced_statements("Unexpected end of input in for body"));
    return Node::for_node(std::move(name), std::move(iterable), std::move(body));
}

// Amounts follow one another without a separator: `pays 1 2` has two children, but `pays 1 - 2`
// has one, since the minus is read as subtraction. `pays;` has none. The "on" date must come
// before the "in" currency.
Result<Node> Parser::parse_pays() {
    RV_CHECK(expect_kind(TokenKind::Pays));
    advance();
    std::vector<Node> amounts;
    for (;;) {
        const TokenKind k = token_at(cursor_).kind;
        // The stop tokens are left for the caller. CloseParen is among them so that `(pays 3) + 1`
        // works; without the parentheses the amount would be 3 + 1.
        if (k == TokenKind::Eof || k == TokenKind::Semicolon || k == TokenKind::CloseParen || k == TokenKind::On ||
            k == TokenKind::In)
            break;
        amounts.push_back(RV_TRY(parse_expr()));
    }
    PaysData data;
    if (current_is(TokenKind::On)) {
        advance();
        const std::string text = RV_TRY(read_string_text());
        data.date = RV_TRY(read_date(text));
    }
    if (current_is(TokenKind::In)) {
        advance();
        const std::string text = RV_TRY(read_string_text());
        auto currency = currency_from_str(text);
        if (!currency) return Unexpected(parsing_context(std::move(currency).error(), "parsing currency"));
        data.currency = *currency;
    }
    return Node::pays(data, std::move(amounts));
}

// ---- expressions ----

// The two-operand levels, loosest first: 1 "and", "or"; 2 one comparison;
// 3 + -; 4 * /; 5 **. Every level groups from the left. One loop climbs them
// (instead of one function per level) so that each parenthesis costs a few
// stack frames only.
namespace {

// Level 0 marks a token that is not a two-operand operator, which ends the loop in parse_level.
int level_of(TokenKind kind) {
    switch (kind) {
        case TokenKind::And:
        case TokenKind::Or: return 1;
        case TokenKind::Equal:
        case TokenKind::NotEqual:
        case TokenKind::Superior:
        case TokenKind::SuperiorOrEqual:
        case TokenKind::Inferior:
        case TokenKind::InferiorOrEqual: return 2;
        case TokenKind::Plus:
        case TokenKind::Minus: return 3;
        case TokenKind::Multiply:
        case TokenKind::Divide: return 4;
        case TokenKind::Power: return 5;
        default: return 0;
    }
}

NodeKind binary_kind(TokenKind kind) {
    switch (kind) {
        case TokenKind::And: return NodeKind::And;
        case TokenKind::Or: return NodeKind::Or;
        case TokenKind::Plus: return NodeKind::Add;
        case TokenKind::Minus: return NodeKind::Sub;
        case TokenKind::Multiply: return NodeKind::Mul;
        case TokenKind::Divide: return NodeKind::Div;
        case TokenKind::Power: return NodeKind::Pow;
        default: return *comparison_kind(kind);
    }
}

}  // namespace

// Reads one operand, then folds in operators as long as their level is at least `lowest`. The
// right operand is read one level tighter, which gives both precedence and left grouping. In `1 -
// 2 - 3` the right operand of the first minus is parse_level(4), which stops at the second minus,
// so the result is (1 - 2) - 3 = -4.
Result<Node> Parser::parse_level(int lowest) {
    Nesting nesting(*this);
    Node left = RV_TRY(parse_var_const_func());
    // A comparison is not repeatable, and after "and" or "or" only the
    // right operand may hold one.
    bool compared = false, joined = false;
    for (;;) {
        const TokenKind op = token_at(cursor_).kind;
        const int level = level_of(op);
        if (level == 0 || level < lowest) return left;
        // The refused comparison stays at the cursor, so `a == b == c;` fails in the caller, which
        // expects a semicolon there.
        if (level == 2 && (compared || joined)) return left;
        // A chain such as a + b + c deepens the tree with each operator. A comparison adds at most
        // one level per call, as it cannot repeat, and is not counted.
        if (level != 2) RV_CHECK(nesting.enter());
        advance();
        if (level != 2 && current_is(TokenKind::Eof))
            return Unexpected(invalid_syntax_err("Unexpected end of expression"));
        // No operator is tighter than level 5, so its right side is a plain operand. `2 ** 3 ** 2`
        // is therefore (2 ** 3) ** 2 = 64.
        Node right = RV_TRY(level == 5 ? parse_var_const_func() : parse_level(level + 1));
        left = Node::binary(binary_kind(op), std::move(left), std::move(right));
        compared = compared || level == 2;
        joined = joined || level == 1;
    }
}

Result<Node> Parser::parse_expr() { return parse_level(1); }
// Starts above "and" and "or", so it stops at them and leaves the joining to parse_conditions.
Result<Node> Parser::parse_condition_element() { return parse_level(2); }
Result<Node> Parser::parse_arith_expr() { return parse_level(3); }
Result<Node> Parser::parse_expr_l2() { return parse_level(4); }
Result<Node> Parser::parse_expr_l3() { return parse_level(5); }

// The operand parser only dispatches; each nested form has its own function,
// so that the frames on the path of a deep nesting stay small.
Result<Node> Parser::parse_var_const_func() {
    while (current_is(TokenKind::Plus)) advance();  // unary plus leaves no node
    const Token& token = token_at(cursor_);
    switch (token.kind) {
        case TokenKind::OpenParen: return parse_parenthesised();
        case TokenKind::Minus: return parse_negation();
        case TokenKind::OpenBracket: return parse_array_literal();
        case TokenKind::Value: {
            const std::optional<bool> truth = token.truth;
            const double number = token.number.value_or(0.0);
            advance();
            if (truth) return Node(*truth ? NodeKind::True : NodeKind::False);
            return Node::constant(number, plain_double_text(number));
        }
        case TokenKind::String: return parse_string();
        case TokenKind::Identifier: {
            const std::string& name = token.text;
            // Builtins and the three market functions are recognised by name alone, before
            // variables, so such a name without `(` after it is an error and not a variable.
            if (find_builtin(name) != nullptr) return parse_builtin(name);
            if (name == "Spot") return parse_spot();
            if (name == "Df") return parse_df();
            if (name == "RateIndex") return parse_rate_index();
            return parse_variable_operand();
        }
        case TokenKind::Pays: {
            // An amount may itself be a `pays`, so this path can recurse and needs a level. The
            // statement form in parse_expression does not.
            Nesting nesting(*this);
            RV_CHECK(nesting.enter());
            return parse_pays();
        }
        default:
            return Unexpected(invalid_syntax_err(fmt::format("Expected expression, found {}", token.debug_text())));
    }
}

// Parentheses leave no node; the grouping shows in the tree's shape. No postfix is read after
// them, so a `.` or `[` behind the `)` is left to the caller.
Result<Node> Parser::parse_parenthesised() {
    Nesting nesting(*this);
    RV_CHECK(nesting.enter());
    advance();
    Node inner = RV_TRY(parse_expr());
    RV_CHECK(expect_kind(TokenKind::CloseParen));
    advance();
    return inner;
}

// Negation binds tighter than any two-operand operator, since it takes a single operand: `-2 ** 2`
// is (-2) ** 2 = 4. Postfix forms bind tighter still, so `-x[0]` negates the element.
Result<Node> Parser::parse_negation() {
    advance();
    const Token& next = token_at(cursor_);
    // A minus before a number literal is folded into the constant, with no Neg node and no nesting
    // level. `- -2` becomes Neg over the constant -2, and `-true` keeps its Neg node.
    if (next.is(TokenKind::Value) && next.number && !next.truth) {
        const double negated = -*next.number;
        advance();
        return Node::constant(negated, plain_double_text(negated));
    }
    Nesting nesting(*this);
    RV_CHECK(nesting.enter());
    Node operand = RV_TRY(parse_var_const_func());
    return Node::unary(NodeKind::Neg, std::move(operand));
}

Result<Node> Parser::parse_array_literal() {
    Nesting nesting(*this);
    RV_CHECK(nesting.enter());
    advance();
    std::vector<Node> elements;
    // `[]` is an empty array, and a trailing comma is accepted: `[1, 2,]` has two elements. If the
    // input ends early, the missing comma or bracket is reported.
    while (!current_is(TokenKind::CloseBracket)) {
        elements.push_back(RV_TRY(parse_expr()));
        if (current_is(TokenKind::CloseBracket)) continue;
        if (!current_is(TokenKind::Comma)) return Unexpected(invalid_syntax_err("Expected comma or closing bracket"));
        advance();
    }
    advance();
    return parse_postfix(Node(NodeKind::Array, {}, std::move(elements)));
}

Result<Node> Parser::parse_variable_operand() {
    Node variable = RV_TRY(parse_variable());
    return parse_postfix(std::move(variable));
}

// `name` must be in the table, as the lookup is dereferenced unchecked; parse_var_const_func has
// tested it.
Result<Node> Parser::parse_builtin(std::string_view name) {
    const Builtin& builtin = *find_builtin(name);
    Nesting nesting(*this);
    RV_CHECK(nesting.enter());
    advance();
    auto args = RV_TRY(parse_function_args());
    RV_CHECK(expect_kind(TokenKind::CloseParen));
    advance();
    // Counted only once the whole call has been read, so the error points at the token after it.
    // `min(1)` fails, and `min` takes at most 100 values.
    if (args.size() < builtin.min_args || args.size() > builtin.max_args)
        return Unexpected(invalid_syntax_err("Invalid number of arguments"));
    if (builtin.kind == NodeKind::Cvg) RV_CHECK(check_cvg_arguments(args));
    Node node(builtin.kind);
    for (Node& a : args) node.add_child(std::move(a));
    return node;
}

// Relies on the count check in parse_builtin for args[0] to args[2]. The parsed dates and the day
// counter are dropped and the node keeps its strings; the point is that a bad literal fails while
// parsing.
Result<void> Parser::check_cvg_arguments(const std::vector<Node>& args) const {
    for (const Node& a : args)
        if (!a.is(NodeKind::String)) return Unexpected(invalid_syntax_err("Invalid argument, expected string"));
    RV_CHECK(read_date(args[0].text()));
    RV_CHECK(read_date(args[1].text()));
    auto counter = day_counter_from_str(args[2].text());
    if (!counter) return Unexpected(parsing_context(std::move(counter).error(), "parsing day counter"));
    return {};
}

// Stops on the closing parenthesis without consuming it, so the caller must check and step over
// it. Like an array, the list may be empty or end in a comma.
Result<std::vector<Node>> Parser::parse_function_args() {
    RV_CHECK(expect_kind(TokenKind::OpenParen));
    advance();
    std::vector<Node> args;
    while (!current_is(TokenKind::CloseParen)) {
        args.push_back(RV_TRY(parse_expr()));
        if (current_is(TokenKind::CloseParen)) continue;
        if (!current_is(TokenKind::Comma)) return Unexpected(invalid_syntax_err("Expected comma or closing parenthesis"));
        advance();
    }
    return args;
}

// Wraps the base anew for each `.method()` or `[position]`, so `x.append(1)[0]` is an index into
// the append node. Each step takes a level, because the tree grows by one.
Result<Node> Parser::parse_postfix(Node base) {
    Nesting nesting(*this);
    for (;;) {
        if (current_is(TokenKind::Dot)) {
            RV_CHECK(nesting.enter());
            advance();
            if (!current_is(TokenKind::Identifier)) return Unexpected(invalid_syntax_err("Expected method name"));
            // Method names have a meaning only after a dot and are not reserved, so a variable may
            // be called `mean`. The parentheses are required even without arguments.
            const std::string method = token_at(cursor_).text;
            advance();
            auto args = RV_TRY(parse_function_args());
            RV_CHECK(expect_kind(TokenKind::CloseParen));
            advance();
            if (method == "std") {
                if (!args.empty()) return Unexpected(invalid_syntax_err("std expects no arguments"));
                base = Node::unary(NodeKind::Std, std::move(base));
            } else if (method == "mean") {
                if (!args.empty()) return Unexpected(invalid_syntax_err("mean expects no arguments"));
                base = Node::unary(NodeKind::Mean, std::move(base));
            } else if (method == "append") {
                if (args.size() != 1) return Unexpected(invalid_syntax_err("append expects one argument"));
                base = Node::binary(NodeKind::Append, std::move(base), std::move(args[0]));
            } else {
                return Unexpected(invalid_syntax_err("Unknown method"));
            }
        } else if (current_is(TokenKind::OpenBracket)) {
            RV_CHECK(nesting.enter());
            advance();
            Node position = RV_TRY(parse_expr());
            RV_CHECK(expect_kind(TokenKind::CloseBracket));
            advance();
            base = Node::index(std::move(base), std::move(position));
        } else {
            return base;
        }
    }
}

// Used where the grammar wants a literal, such as a date, currency or index name; a variable or
// computed string is refused there.
Result<std::string> Parser::read_string_text() {
    if (!current_is(TokenKind::String)) return Unexpected(invalid_syntax_err("Invalid string, expected string literal"));
    std::string text = token_at(cursor_).text;
    advance();
    return text;
}

Result<Node> Parser::parse_string() {
    std::string text = RV_TRY(read_string_text());
    return Node::string(std::move(text));
}

Result<Node> Parser::parse_variable() {
    const Token& token = token_at(cursor_);
    // The name "Any" is only a placeholder, so that the message can show that some identifier was
    // expected.
    if (!token.is(TokenKind::Identifier)) return Unexpected(unexpected_token_err(Token::identifier("Any"), token));
    std::string name = token.text;
    RV_CHECK(expect_not_reserved(name));
    advance();
    return Node::variable(std::move(name));
}

// The first string decides the form. If it reads as a currency, the target is a pair, optionally
// followed by a quote currency and then a date; otherwise it is kept as a name, optionally
// followed by a date.
Result<Node> Parser::parse_spot() {
    advance();  // the name
    RV_CHECK(expect_kind(TokenKind::OpenParen));
    advance();
    const std::string first = RV_TRY(read_string_text());
    SpotData data;
    // A failed currency lookup is no error here, it selects the name form below.
    if (auto base = currency_from_str(first)) {
        // The quote defaults to USD when left out. A date can only come third in this form, so a
        // pair with a date must spell out its quote.
        Currency quote = Currency::USD;
        if (current_is(TokenKind::Comma)) {
            advance();
            const std::string second = RV_TRY(read_string_text());
            auto c = currency_from_str(second);
            if (!c) return Unexpected(parsing_context(std::move(c).error(), "parsing currency"));
            quote = *c;
            if (current_is(TokenKind::Comma)) {
                advance();
                const std::string third = RV_TRY(read_string_text());
                data.date = RV_TRY(read_date(third));
            }
        }
        data.target = CurrencyPair{*base, quote};
    } else {
        data.target = first;
        if (current_is(TokenKind::Comma)) {
            advance();
            const std::string second = RV_TRY(read_string_text());
            data.date = RV_TRY(read_date(second));
        }
    }
    RV_CHECK(expect_kind(TokenKind::CloseParen));
    advance();
    return Node::spot(std::move(data));
}

// Takes a date and an optional index name; `data.index` keeps its default when the name is left
// out.
Result<Node> Parser::parse_df() {
    advance();
    RV_CHECK(expect_kind(TokenKind::OpenParen));
    advance();
    const std::string date_text = RV_TRY(read_string_text());
    DfData data;
    data.date = RV_TRY(read_date(date_text));
    if (current_is(TokenKind::Comma)) {
        advance();
        data.index = RV_TRY(read_string_text());
    }
    RV_CHECK(expect_kind(TokenKind::CloseParen));
    advance();
    return Node::df(std::move(data));
}

Result<Node> Parser::parse_rate_index() {
    advance();
    RV_CHECK(expect_kind(TokenKind::OpenParen));
    advance();
    RateIndexData data;
    data.index = RV_TRY(read_string_text());
    RV_CHECK(expect_kind(TokenKind::Comma));
    advance();
    const std::string start = RV_TRY(read_string_text());
    RV_CHECK(expect_kind(TokenKind::Comma));
    advance();
    const std::string end = RV_TRY(read_string_text());
    RV_CHECK(expect_kind(TokenKind::CloseParen));
    advance();
    // Both dates are converted after the closing parenthesis, so a syntax error in the call is
    // reported before a bad date, and a bad date is placed at the token after the call.
    data.start = RV_TRY(read_date(start));
    data.end = RV_TRY(read_date(end));
    return Node::rate_index(std::move(data));
}

}  // namespace ravelind
