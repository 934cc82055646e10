/*
 * Turns script text into tokens. The text is decoded to code points once, so the cursor and error
 * positions count characters, not bytes. tokenize calls next_token until the end token; next_token
 * skips blanks and comments, consumes one character and chooses by it, leaving strings, numbers
 * and names to their own readers, which go on from the shared cursor. Line breaks come out as
 * tokens. The first error ends the run and carries the line and column where the offending token
 * starts.
 */
#include "scripting/parsing/lexer.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <utility>

#include <locale.h>

#include <fmt/format.h>

#include "utils/debug_text.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

// Indexed by the token kind's value, so the order must follow TokenKind.
constexpr std::array<std::string_view, 41> token_names{
    "Value",          "Identifier",     "String",          "Plus",        "PlusAssign",     "Minus",
    "MinusAssign",    "Multiply",       "MultiplyAssign",  "Divide",      "DivideAssign",   "Assign",
    "Equal",          "NotEqual",       "And",             "Or",          "Not",            "Pays",
    "On",             "In",             "Superior",        "Inferior",    "SuperiorOrEqual", "InferiorOrEqual",
    "OpenParen",      "CloseParen",     "OpenCurlyParen",  "CloseCurlyParen", "OpenBracket", "CloseBracket",
    "If",             "Then",           "Else",            "End",         "Comma",          "Dot",
    "Power",          "For",            "Semicolon",       "Newline",     "EOF",
};

struct Keyword {
    std::string_view text;
    Token token;
};

// Each entry holds a ready token, not just a kind, so that "true" and "false" can carry their
// truth value. The table is built on first use.
const std::array<Keyword, 13>& keywords() {
    static const std::array<Keyword, 13> table{{
        {"if", Token::of(TokenKind::If)},
        {"or", Token::of(TokenKind::Or)},
        {"on", Token::of(TokenKind::On)},
        {"in", Token::of(TokenKind::In)},
        {"end", Token::of(TokenKind::End)},
        {"and", Token::of(TokenKind::And)},
        {"not", Token::of(TokenKind::Not)},
        {"for", Token::of(TokenKind::For)},
        {"then", Token::of(TokenKind::Then)},
        {"else", Token::of(TokenKind::Else)},
        {"pays", Token::of(TokenKind::Pays)},
        {"true", Token::truth_value(true)},
        {"false", Token::truth_value(false)},
    }};
    return table;
}

// Only these digits start or continue a number, so read_number can narrow its characters to char
// without loss.
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Decimal text (digits and at most one point, a digit first) to the nearest
// double. `from_chars` leaves the value unset when the magnitude is out of
// range; literals have no exponent, so a nonzero whole part there means
// overflow (infinity) and otherwise the C library rounds the tiny value.
std::optional<double> decimal_value(const std::string& text) {
    std::size_t points = 0;
    for (char c : text) points += c == '.';
    // read_number takes every digit and point it meets, so "1.2.3" arrives whole and is refused
    // here.
    if (points > 1) return std::nullopt;
    // The text must not be empty, since back() is called on it; read_number ensures this by
    // starting on a digit.
    std::string digits = text;
    if (digits.back() == '.') digits.pop_back();  // "7." is 7
    double x = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x, std::chars_format::fixed);
    if (ec == std::errc() && end == digits.data() + digits.size()) return x;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    const std::size_t point = digits.find('.');
    const std::string_view whole(digits.data(), point == std::string::npos ? digits.size() : point);
    // A 1 followed by 400 zeros gives infinity, while "0." followed by 400 zeros and a 1 goes on
    // to strtod_l and comes out as 0.
    if (whole.find_first_not_of('0') != std::string_view::npos) return std::numeric_limits<double>::infinity();
    // The fixed "C" locale keeps the point as the decimal mark whatever locale the program has
    // set. It is created once and kept.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(digits.c_str(), nullptr, c_locale);
}

}  // namespace

std::string_view token_name(TokenKind kind) { return token_names[static_cast<std::size_t>(kind)]; }

std::string Token::debug_text() const {
    switch (kind) {
        case TokenKind::Identifier:
        case TokenKind::String:
            return fmt::format("{}({})", token_name(kind), debug_quoted(text));
        case TokenKind::Value: {
            return fmt::format("Value({}, {})", optional_debug(number), optional_debug(truth));
        }
        default:
            return std::string(token_name(kind));
    }
}

// Beyond the kind, only the fields that the kind uses are compared; two Plus tokens are equal
// whatever their other fields hold.
bool operator==(const Token& a, const Token& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case TokenKind::Value:
            return a.number == b.number && a.truth == b.truth;
        case TokenKind::Identifier:
        case TokenKind::String:
            return a.text == b.text;
        default:
            return true;
    }
}

Lexer::Lexer(std::string_view text) : chars_(decode_utf8(text)) {}

RVError Lexer::parsing_error(std::string_view message, std::size_t position) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < position && i < chars_.size(); ++i) {
        if (chars_[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return RVError::parsing(fmt::format("{} at line {}, column {}", message, line, column));
}

Result<std::vector<Token>> Lexer::tokenize() {
    std::vector<Token> tokens;
    for (;;) {
        Token t = RV_TRY(next_token());
        // The end token is not stored, so an empty text gives an empty list.
        if (t.is(TokenKind::Eof)) return tokens;
        tokens.push_back(std::move(t));
    }
}

Result<Token> Lexer::next_token() {
    // Goes round again only after a comment; every other path returns.
    for (;;) {
        while (cursor_ < chars_.size() && chars_[cursor_] != '\n' && is_white_space(chars_[cursor_])) ++cursor_;
        if (cursor_ >= chars_.size()) return Token::of(TokenKind::Eof);
        // Taken before the character is consumed, so that errors point at the token's first
        // character.
        const std::size_t start = cursor_;
        const char32_t c = chars_[cursor_];
        if (c == 0) return Token::of(TokenKind::Eof);  // the cursor stays: every later call ends here too
        next_char();
        // Consumes the next character only on a match, so in "<5" the digit is left for the next
        // call.
        const auto next_is = [&](char32_t expected) {
            if (peek() == expected) {
                next_char();
                return true;
            }
            return false;
        };
        // Stops before the line break, so a line ending in a comment still yields its Newline
        // token. A null character also stops it, so that a comment cannot carry the scan past the
        // end of the script.
        const auto skip_comment = [&] {
            while (cursor_ < chars_.size() && chars_[cursor_] != '\n' && chars_[cursor_] != 0) ++cursor_;
        };
        switch (c) {
            case '\n': return Token::of(TokenKind::Newline);
            case '#': skip_comment(); continue;
            case '/':
                if (peek() == U'/') {
                    skip_comment();
                    continue;
                }
                return Token::of(next_is('=') ? TokenKind::DivideAssign : TokenKind::Divide);
            case '*':
                // The longest two-character form wins and nothing longer exists: "**=" reads as
                // Power and then Assign.
                if (next_is('*')) return Token::of(TokenKind::Power);
                return Token::of(next_is('=') ? TokenKind::MultiplyAssign : TokenKind::Multiply);
            case '+': return Token::of(next_is('=') ? TokenKind::PlusAssign : TokenKind::Plus);
            case '-': return Token::of(next_is('=') ? TokenKind::MinusAssign : TokenKind::Minus);
            case '=': return Token::of(next_is('=') ? TokenKind::Equal : TokenKind::Assign);
            case '<': return Token::of(next_is('=') ? TokenKind::InferiorOrEqual : TokenKind::Inferior);
            case '>': return Token::of(next_is('=') ? TokenKind::SuperiorOrEqual : TokenKind::Superior);
            case '!':
                if (next_is('=')) return Token::of(TokenKind::NotEqual);
                return Unexpected(parsing_error("Invalid character: !", start));
            case '(': return Token::of(TokenKind::OpenParen);
            case ')': return Token::of(TokenKind::CloseParen);
            case '{': return Token::of(TokenKind::OpenCurlyParen);
            case '}': return Token::of(TokenKind::CloseCurlyParen);
            case '[': return Token::of(TokenKind::OpenBracket);
            case ']': return Token::of(TokenKind::CloseBracket);
            case ',': return Token::of(TokenKind::Comma);
            // A number must start with a digit, so ".5" gives Dot and then the number 5, while
            // "0.5" is one number.
            case '.': return Token::of(TokenKind::Dot);
            case ';': return Token::of(TokenKind::Semicolon);
            case '"': return read_string(start);
            default: break;
        }
        // The first character is already consumed, so read_number gets its position to copy the
        // digits from, and read_identifier gets the character itself.
        if (is_ascii_digit(c)) return read_number(start);
        if (is_alphabetic(c)) return read_identifier(c);
        return Unexpected(parsing_error(fmt::format("Invalid character: {}", utf8_of(c)), start));
    }
}

Result<Token> Lexer::read_string(std::size_t quote) {
    std::string text;
    // Everything up to the next quote is taken as it stands: a backslash has no special meaning
    // and a string may span lines. If the text ends first, the error points at the opening quote.
    while (cursor_ < chars_.size() && chars_[cursor_] != '"' && chars_[cursor_] != 0) {
        append_utf8(text, chars_[cursor_]);
        ++cursor_;
    }
    if (cursor_ >= chars_.size() || chars_[cursor_] == 0) return Unexpected(parsing_error("Unterminated string literal", quote));
    next_char();  // the closing quote
    return Token::string(std::move(text));
}

Result<Token> Lexer::read_number(std::size_t start) {
    while (cursor_ < chars_.size() && (is_ascii_digit(chars_[cursor_]) || chars_[cursor_] == '.')) ++cursor_;
    std::string text;
    for (std::size_t i = start; i < cursor_; ++i) text.push_back(static_cast<char>(chars_[i]));
    const auto x = decimal_value(text);
    if (!x) return Unexpected(parsing_error(fmt::format("Invalid numeric literal '{}': invalid float literal", text), start));
    return Token::number_value(*x);
}

Token Lexer::read_identifier(char32_t first) {
    std::string name;
    append_utf8(name, first);
    while (cursor_ < chars_.size()) {
        const char32_t c = chars_[cursor_];
        // Digits and underscores may continue a name: "x_1" is one identifier, while "1x" gives
        // the number 1 and then the identifier x.
        if (!(is_alphabetic(c) || is_numeric(c) || c == '_')) break;
        append_utf8(name, c);
        ++cursor_;
    }
    // Compared only once the whole name has been read, so "iffy" is not taken for "if". Letter
    // case counts: "If" is an identifier.
    for (const Keyword& k : keywords())
        if (k.text == name) return k.token;
    return Token::identifier(std::move(name));
}

// Uses a fresh lexer for each text, because the cursor only moves forward and a second run would
// start at the end.
Result<std::vector<Token>> tokenize(std::string_view text) { return Lexer(text).tokenize(); }

}  // namespace ravelind
