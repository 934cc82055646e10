#pragma once
// Recursive-descent parser of one script's tokens into its syntax tree.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "scripting/parsing/lexer.hpp"
#include "utils/error.hpp"

namespace ravelind {

class Parser {
public:
    // Scripts are outside input: nesting beyond this fails instead of
    // exhausting the stack of the parser or of the passes over the tree.
    static constexpr std::size_t max_nesting = 256;

    explicit Parser(std::vector<Token> tokens);

    Result<Node> parse();

    // Statements.
    Result<Node> parse_expression();
    Result<Node> parse_assign(Node target);
    Result<Node> parse_compound_assign(Node target);
    Result<std::vector<Node>> parse_conditions();
    Result<Node> parse_for();
    Result<Node> parse_pays();

    // Expressions.
    Result<Node> parse_expr();
    Result<Node> parse_condition_element();
    Result<Node> parse_arith_expr();
    Result<Node> parse_expr_l2();
    Result<Node> parse_expr_l3();
    Result<Node> parse_var_const_func();
    Result<Node> parse_postfix(Node base);
    Result<std::vector<Node>> parse_function_args();
    Result<Node> parse_spot();
    Result<Node> parse_df();
    Result<Node> parse_rate_index();
    Result<Node> parse_variable();
    Result<Node> parse_string();

    // Cursor.
    Token current_token() const;
    void advance();
    Result<void> expect_token(const Token& expected) const;
    Result<void> expect_not_reserved(std::string_view name) const;

    // Errors at the parser's line and column.
    RVError invalid_syntax_err(std::string_view message) const;
    RVError unexpected_token_err(const Token& expected, const Token& found) const;
    RVError parsing_context(RVError error, std::string_view label) const;

private:
    // Counts one level of nesting for as long as it lives.
    class Nesting {
    public:
        explicit Nesting(Parser& parser) : parser_(parser) {}
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ~Nesting() { parser_.depth_ -= levels_; }
        Result<void> enter();

    private:
        Parser& parser_;
        std::size_t levels_ = 0;
    };

    Result<Node> parse_level(int lowest);
    const Token& token_at(std::size_t i) const;
    bool current_is(TokenKind kind) const { return token_at(cursor_).kind == kind; }
    Result<std::vector<Node>> parse_braced_statements(std::string_view end_message);
    // Not inlined: they sit on the recursion path of nested scripts.
    [[gnu::noinline]] Result<Node> parse_builtin(std::string_view name);
    [[gnu::noinline]] Result<Node> parse_parenthesised();
    [[gnu::noinline]] Result<Node> parse_negation();
    [[gnu::noinline]] Result<Node> parse_array_literal();
    [[gnu::noinline]] Result<Node> parse_variable_operand();
    [[gnu::noinline]] Result<void> check_cvg_arguments(const std::vector<Node>& args) const;
    Result<void> expect_kind(TokenKind kind) const;
    Result<Date> read_date(const std::string& text) const;
    Result<std::string> read_string_text();

    std::array<std::string_view, 19> reserved_;
    std::vector<Token> tokens_;
    std::size_t cursor_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::size_t depth_ = 0;
};

}  // namespace ravelind
