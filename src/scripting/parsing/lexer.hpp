#pragma once
// Script tokens and the lexer that cuts a script text into them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace ravelind {

// Declaration order is fixed: the names are the debug texts the parser
// prints and counts columns by. `Eof` prints as "EOF" (the C library owns
// that name as a macro).
enum class TokenKind : std::uint8_t {
    Value,
    Identifier,
    String,
    Plus,
    PlusAssign,
    Minus,
    MinusAssign,
    Multiply,
    MultiplyAssign,
    Divide,
    DivideAssign,
    Assign,
    Equal,
    NotEqual,
    And,
    Or,
    Not,
    Pays,
    On,
    In,
    Superior,
    Inferior,
    SuperiorOrEqual,
    InferiorOrEqual,
    OpenParen,
    CloseParen,
    OpenCurlyParen,
    CloseCurlyParen,
    OpenBracket,
    CloseBracket,
    If,
    Then,
    Else,
    End,
    Comma,
    Dot,
    Power,
    For,
    Semicolon,
    Newline,
    Eof,
};

std::string_view token_name(TokenKind kind);

struct Token {
    TokenKind kind = TokenKind::Eof;
    // `Value`: a number literal has a number, "true"/"false" a truth value.
    std::optional<double> number;
    std::optional<bool> truth;
    // `Identifier` and `String`.
    std::string text;

    static Token of(TokenKind kind) { return Token{kind, std::nullopt, std::nullopt, {}}; }
    static Token number_value(double x) { return Token{TokenKind::Value, x, std::nullopt, {}}; }
    static Token truth_value(bool b) { return Token{TokenKind::Value, std::nullopt, b, {}}; }
    static Token identifier(std::string name) { return Token{TokenKind::Identifier, std::nullopt, std::nullopt, std::move(name)}; }
    static Token string(std::string text) { return Token{TokenKind::String, std::nullopt, std::nullopt, std::move(text)}; }

    bool is(TokenKind k) const { return kind == k; }
    // Variant name, with the payload for Value, Identifier and String:
    // Value(Some(2.5), None), Identifier("x").
    std::string debug_text() const;

    friend bool operator==(const Token& a, const Token& b);
};

class Lexer {
public:
    explicit Lexer(std::string_view text);

    Result<std::vector<Token>> tokenize();
    Result<Token> next_token();

private:
    Token read_identifier(char32_t first);
    Result<Token> read_number(std::size_t start);
    Result<Token> read_string(std::size_t quote);
    void next_char() {
        if (cursor_ < chars_.size()) ++cursor_;
    }
    // The character at the cursor, or none at the end.
    std::optional<char32_t> peek() const {
        if (cursor_ < chars_.size()) return chars_[cursor_];
        return std::nullopt;
    }
    RVError parsing_error(std::string_view message, std::size_t position) const;

    std::u32string chars_;
    std::size_t cursor_ = 0;
};

// The tokens of a script text, without the final EOF.
Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace ravelind
