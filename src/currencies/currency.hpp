/*
 * Keeps the fixed data of each currency in one table whose row number is the enum value. The
 * accessors read their field through info, the record variants are built from the same rows at
 * compile time, and the formatter prints the code. A code is therefore spelled once, and parsing,
 * records and messages agree on it.
 */
#pragma once
// The 25 currencies the library prices in; text form the ISO code.

#include <cstdint>
#include <string_view>

#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// The order is the index into currency_table, so a currency added here needs its row at the same
// position: ZAR has the value 3 and must be the fourth row.
enum class Currency : std::uint8_t {
    USD, EUR, JPY, ZAR, CLP, CLF, CHF, BRL, COP, MXN, AUD, CAD, CNY,
    GBP, NZD, NOK, SEK, PEN, CNH, INR, TWD, HKD, KRW, DKK, IDR,
};

struct CurrencyInfo {
    Currency currency;
    std::string_view code;
    std::string_view name;
    // Not unique: USD, CLP and COP share "$", so a symbol cannot identify a currency.
    std::string_view symbol;
    // Held as a number, so leading zeros are gone: AUD is 36 where ISO writes 036.
    std::uint16_t numeric_code;
    // Decimal places: 0 for JPY, 2 for USD, 4 for CLF.
    std::uint8_t precision;
};

// Too many rows fail to compile, but a missing one does not: the last row would be zero-filled,
// giving USD with an empty code.
inline constexpr std::array<CurrencyInfo, 25> currency_table{{
    {Currency::USD, "USD", "US Dollar", "$", 840, 2},
    {Currency::EUR, "EUR", "Euro", "\u20ac", 978, 2},
    {Currency::JPY, "JPY", "Japanese Yen", "\u00a5", 392, 0},
    {Currency::ZAR, "ZAR", "South African Rand", "R", 710, 2},
    {Currency::CLP, "CLP", "Chilean Peso", "$", 152, 0},
    {Currency::CLF, "CLF", "Chilean Unidad de Fomento", "UF", 990, 4},
    {Currency::CHF, "CHF", "Swiss Franc", "Fr", 756, 2},
    {Currency::BRL, "BRL", "Brazilian Real", "R$", 986, 2},
    {Currency::COP, "COP", "Colombian Peso", "$", 170, 2},
    {Currency::MXN, "MXN", "Mexican Peso", "Mex$", 484, 2},
    {Currency::AUD, "AUD", "Australian Dollar", "A$", 36, 2},
    {Currency::CAD, "CAD", "Canadian Dollar", "Can$", 124, 2},
    {Currency::CNY, "CNY", "Chinese Yuan", "\u00a5", 156, 2},
    {Currency::GBP, "GBP", "British Pound", "\u00a3", 826, 2},
    {Currency::NZD, "NZD", "New Zealand Dollar", "NZ$", 554, 2},
    {Currency::NOK, "NOK", "Norwegian Krone", "kr", 578, 2},
    {Currency::SEK, "SEK", "Swedish Krona", "kr", 752, 2},
    {Currency::PEN, "PEN", "Peruvian Sol", "S/.", 604, 2},
    // The offshore yuan shares the ISO numeric code of CNY.
    {Currency::CNH, "CNH", "Chinese Yuan (offshore)", "\u00a5", 156, 2},
    {Currency::INR, "INR", "Indian Rupee", "\u20b9", 356, 2},
    {Currency::TWD, "TWD", "New Taiwan Dollar", "NT$", 901, 2},
    {Currency::HKD, "HKD", "Hong Kong Dollar", "HK$", 344, 2},
    {Currency::KRW, "KRW", "South Korean Won", "\u20a9", 410, 0},
    {Currency::DKK, "DKK", "Danish Krone", "kr", 208, 2},
    {Currency::IDR, "IDR", "Indonesian Rupiah", "Rp", 360, 2},
}};

// Requires a declared enumerator, as the index is not checked.
constexpr const CurrencyInfo& info(Currency c) { return currency_table[static_cast<std::size_t>(c)]; }
constexpr std::string_view as_str(Currency c) { return info(c).code; }
constexpr std::string_view name(Currency c) { return info(c).name; }
constexpr std::string_view symbol(Currency c) { return info(c).symbol; }
constexpr std::uint16_t numeric_code(Currency c) { return info(c).numeric_code; }
constexpr std::uint8_t precision(Currency c) { return info(c).precision; }

// The code after trimming white space, upper case only; InvalidValue otherwise.
Result<Currency> currency_from_str(std::string_view text);

namespace detail {
// Copies code and value out of the table row by row; its size has to grow together with the
// table's.
constexpr std::array<record::EnumVariant<Currency>, 25> currency_variants() {
    std::array<record::EnumVariant<Currency>, 25> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {currency_table[i].code, currency_table[i].currency};
    return out;
}
}  // namespace detail

template <>
struct record::EnumTraits<Currency> {
    static constexpr std::string_view name = "Currency";
    // Name lookup here begins inside record, so the full path makes sure ravelind's own detail
    // namespace is meant.
    static constexpr auto variants = ::ravelind::detail::currency_variants();
};

}  // namespace ravelind

// Parsing of the format spec is inherited from string_view, so width and alignment apply to the
// code: "{:>5}" prints USD after two spaces.
template <>
struct fmt::formatter<ravelind::Currency> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(ravelind::Currency c, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(ravelind::as_str(c), ctx);
    }
};
