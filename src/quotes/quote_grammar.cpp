// The quote identifier grammar. An identifier is split once into parts; the
// kinds whose parts sit at fixed positions are rows of one table read by one
// engine, and only the kinds with moving positions (bond, swaption, cap and
// floor, caplet and floorlet) have readers of their own. Every part is read
// by one of the shared part readers below.

#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "currencies/fx_pair.hpp"
#include "instruments/rates/ois_conventions.hpp"
#include "quotes/quote.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

using Parts = std::span<const std::string_view>;

// ---------------------------------------------------------------- numbers

constexpr std::string_view empty_text = "empty text";
// The number readers return these as their error type; as views of string literals they stay valid
// however far the error travels, and callers put them into longer messages that name the
// identifier.
constexpr std::string_view invalid_character = "invalid character";
constexpr std::string_view out_of_range = "out of range";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A finite decimal: optional sign, digits with an optional fraction (at least
// one digit in all), optional exponent. "inf", "nan" and hexadecimal texts
// are not numbers; a text too large for a double is out of range, one too
// small rounds to zero.
std::expected<double, std::string_view> read_number(std::string_view text) {
    if (text.empty()) return std::unexpected(empty_text);
    // The text is walked by hand first, because from_chars in general format would also take "inf"
    // and "nan". The walk also records where the integer and fraction digits lie, which the range
    // decision at the end needs.
    std::size_t i = 0;
    const std::size_t n = text.size();
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') ++i;
    const std::size_t int_begin = i;
    while (i < n && is_digit(text[i])) ++i;
    const std::size_t int_end = i;
    // With no decimal point the fraction range stays empty, so the later scan over it does
    // nothing.
    std::size_t frac_begin = i, frac_end = i;
    if (i < n && text[i] == '.') {
        frac_begin = ++i;
        while (i < n && is_digit(text[i])) ++i;
        frac_end = i;
    }
    // One side of the point may be empty: "5." and ".5" pass, while ".", "-" and "+" stop here.
    if (int_end == int_begin && frac_end == frac_begin) return std::unexpected(invalid_character);
    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        const std::size_t exp_begin = i;
        while (i < n && is_digit(text[i])) {
            // Saturates: any exponent beyond this decides the range alone.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are rejected.
        if (i == exp_begin) return std::unexpected(invalid_character);
        if (exponent_negative) exponent = -exponent;
    }
    // Every character must have been consumed by now; this is what rejects trailing text such as
    // "1.5x" and a second point as in "1.2.3".
    if (i != n) return std::unexpected(invalid_character);

    // from_chars accepts a leading minus but not a leading plus, so a plus is stepped over. The
    // walk above has already refused "+-5", which would otherwise become readable once the plus is
    // gone.
    const std::size_t start = text[0] == '+' ? 1 : 0;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + n, value, std::chars_format::general);
    if (ec == std::errc() && ptr == text.data() + n) return value;
    if (ec != std::errc::result_out_of_range) return std::unexpected(invalid_character);
    // Out of range either way: the decimal order of the first significant
    // digit tells overflow from underflow.
    std::int64_t order = 0;
    // Only the first nonzero digit counts, and the integer digits are searched before the fraction
    // digits.
    bool found = false;
    for (std::size_t k = int_begin; k < int_end && !found; ++k)
        if (text[k] != '0') {
            // The power of ten of this digit: in "250e400" the 2 has two digits after it, giving
            // order 2, and 2 + 400 is nonnegative, so the text is too large.
            order = static_cast<std::int64_t>(int_end - k) - 1;
            found = true;
        }
    for (std::size_t k = frac_begin; k < frac_end && !found; ++k)
        if (text[k] != '0') {
            // Leading zeros after the point push the order down: in "0.001e-400" the 1 is at
            // offset 2, giving order -3, and -3 - 400 is negative, so the text rounds to zero.
            order = -static_cast<std::int64_t>(k - frac_begin) - 1;
            found = true;
        }
    if (found && order + exponent >= 0) return std::unexpected(out_of_range);
    // The sign survives the rounding, so a tiny negative text gives negative zero.
    return negative ? -0.0 : 0.0;
}

// An optional sign and decimal digits within 32 signed bits.
std::expected<std::int32_t, std::string_view> read_integer(std::string_view text) {
    if (text.empty()) return std::unexpected(empty_text);
    // Counts the sign characters to skip in the digit check. It differs from `start` below, which
    // skips only a plus, since the minus has to reach from_chars.
    const std::size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return std::unexpected(invalid_character);
    for (std::size_t k = digits; k < text.size(); ++k)
        if (!is_digit(text[k])) return std::unexpected(invalid_character);
    // from_chars takes a minus sign but no plus sign.
    const std::size_t start = text[0] == '+' ? 1 : 0;
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // All characters are known to be digits here, so the size of the number is what can still
    // fail: "2147483648" is out of range while "-2147483648" is accepted.
    if (ec == std::errc::result_out_of_range) return std::unexpected(out_of_range);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::unexpected(invalid_character);
    return value;
}

// ---------------------------------------------------------------- part readers

Result<Currency> read_currency(std::string_view part) { return currency_from_str(ascii_upper(part)); }

// The text is upper-cased before parsing, so the case in which a period is written does not
// matter.
Result<Period> read_period(std::string_view part) { return Period::from_str(ascii_upper(part)); }

// A present, nonempty frequency part must parse; an empty one reads as none.
Result<std::optional<Frequency>> read_frequency(std::string_view part) {
    // An empty part is success without a value, which callers store as an unset field; text that
    // is not a frequency is an error. The moving-position readers call frequency_from_str directly
    // instead, because for them a failed match means the part belongs to the next field.
    if (part.empty()) return std::optional<Frequency>{};
    return RV_TRY(frequency_from_str(part));
}

// In UTF-8 every byte after the first of a multi-byte character has the bit pattern 10xxxxxx, so a
// cut just before such a byte would split a character.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Base and quote currency from the first six bytes of a part.
Result<std::pair<Currency, Currency>> parse_fx_pair(std::string_view text) {
    // Reports the whole part, not the three-byte piece that failed, for a part that is too short
    // or would be cut inside a character.
    const auto invalid = [&] { return Unexpected(RVError::invalid_value(fmt::format("Invalid FX currency pair: {}", text))); };
    if (text.size() < 6) return invalid();
    // A cut inside a multi-byte character would put half a character into a
    // message; such a text is no pair.
    if (continuation_byte(text[3])) return invalid();
    const Currency base = RV_TRY(read_currency(text.substr(0, 3)));
    // Bytes past the sixth are ignored, so "EURUSDx" reads as EUR and USD. Only the cut after the
    // quote currency has to be checked, and only when something follows it.
    if (text.size() > 6 && continuation_byte(text[6])) return invalid();
    const Currency quote = RV_TRY(read_currency(text.substr(3, 3)));
    return std::pair{base, quote};
}

// The strict strike reader, for kinds whose strike value has its own fixed part. That part has to
// be empty for an at-the-money strike and a number for the other kinds. strike_and_vol_type is the
// looser counterpart, where the number may be left out.
Result<Strike> parse_strike(std::string_view identifier, std::string_view kind, std::string_view value) {
    // Strike::from_str is used for its kind alone; an absolute or relative strike is rebuilt below
    // with the number from the value part.
    const Strike strike = RV_TRY(Strike::from_str(kind));
    if (strike.kind() == Strike::Kind::Atm) {
        if (!value.empty())
            return Unexpected(RVError::invalid_value(
                fmt::format("ATM strike in {} must not have a strike value", identifier)));
        return strike;
    }
    const auto number = read_number(value);
    if (!number) return Unexpected(RVError::invalid_value(fmt::format("Bad strike in {}: {}", identifier, number.error())));
    return strike.kind() == Strike::Kind::Absolute ? Strike::absolute(*number) : Strike::relative(*number);
}

Result<std::optional<DayCounter>> day_counter_at(std::string_view identifier, Parts parts, std::size_t index) {
    return QuoteDetails::parse_optional_day_counter(identifier, parts, index);
}

// Sets `out` when a day counter is read at the index.
Result<void> day_counter_into(std::optional<DayCounter>& out, std::string_view identifier, Parts parts,
                              std::size_t index) {
    // An absent or empty part leaves `out` as it was. An index past the last part counts as
    // absent, so callers may pass one without checking the count first.
    if (auto dc = RV_TRY(day_counter_at(identifier, parts, index))) out = *dc;
    return {};
}

// The message is a run-time format string, hence fmt::runtime; it needs one {} placeholder where
// the identifier is to appear. A new row's count_message has to follow the same form.
Unexpected invalid(std::string_view message, std::string_view identifier) {
    return Unexpected(RVError::invalid_value(fmt::format(fmt::runtime(message), identifier)));
}

// ---------------------------------------------------------------- fixed positions

// What a part at a fixed position fills.
enum class Slot : std::uint8_t {
    // Has to keep the value zero: rows list fewer than nine slots, and aggregate initialisation
    // fills the remaining array elements with zero, which must mean "not read".
    None,               // not read here (surplus, or consumed by the part before)
    Currency,           // `currency`
    CurrencyAndPay,     // `currency` and `pay_currency`
    ReceiveCurrency,    // `receive_currency`
    Index,              // `market_index`
    SecondaryIndex,     // `secondary_market_index`
    EquityName,         // `market_index` = Equity(part as written)
    CreditName,         // `market_index` = Credit(part as written)
    Pair,               // `pay_currency` and `receive_currency` from one part
    Tenor,              // `tenor`
    TenorAndExpiry,     // `tenor` and `option_expiry`
    Pillar,             // `maturity` when a date, else `tenor`
    PayFrequency,       // `pay_leg_frequency`
    ReceiveFrequency,   // `receive_leg_frequency`
    SettlementDays,     // swap `settlement_days`
    SwapFixedDayCounter,// swap `fixed_day_counter`, with the swap's own context
    FloatingDayCounter, // `floating_day_counter`
    PayDayCounter,      // `pay_day_counter`
    ReceiveDayCounter,  // `receive_day_counter`
    FixedDayCounter,    // `fixed_day_counter`
    DayCounter,         // `day_counter`
    ContractCode,       // `contract_code`, upper-cased
    Compounding,        // `compounding`, Continuous when absent or empty
    ZeroFrequency,      // `frequency`, Annual when absent or empty
    StrikeKind,         // `strike` from this part and the next
    FxForwardStrategy,  // `fx_forward_calibration_strategy`
};

// One fixed-position kind. Both part counts include the keyword, so a row with max_parts 9 has
// room for eight slots. slots[0] describes part 2, and read_slot receives the one-based position.
struct Row {
    QuoteInstrument instrument;
    std::uint8_t min_parts;
    std::uint8_t max_parts;  // 0: no limit, the surplus is ignored here
    std::string_view count_message;
    std::array<Slot, 9> slots;  // parts 2 to 10
    bool pair_index = false;    // FX options: `market_index` = FxPair(base, quote)
};

using S = Slot;

// With minimum and maximum equal, every slot is mandatory; the pillar part decides whether
// `maturity` or `tenor` is filled.
constexpr Row discount_factor_row{QuoteInstrument::DiscountFactor, 4, 4,
    "Invalid direct curve quote identifier: {}", {S::Currency, S::Index, S::Pillar}};
// Parts 5 to 7 may be left out or empty. Compounding and frequency then get defaults in read_row,
// while the day counter stays unset.
constexpr Row zero_rate_row{QuoteInstrument::ZeroRate, 4, 7, "Invalid direct curve quote identifier: {}",
    {S::Currency, S::Index, S::Pillar, S::Compounding, S::ZeroFrequency, S::DayCounter}};
constexpr Row deposit_row{QuoteInstrument::FixedRateDeposit, 4, 5,
    "FixedRateDeposit identifier requires four or five fields: {}",
    {S::Currency, S::Index, S::Tenor, S::DayCounter}};
constexpr Row future_row{QuoteInstrument::Future, 4, 5, "Future identifier requires four or five fields: {}",
    {S::Currency, S::Index, S::ContractCode, S::DayCounter}};
// With no upper limit, parts from the fifth on are accepted and dropped, since their slots are
// None.
constexpr Row convexity_row{QuoteInstrument::ConvexityAdjustment, 4, 0,
    "ConvexityAdjustment identifier too short: {}", {S::Currency, S::Index, S::ContractCode}};
constexpr Row swap_row{QuoteInstrument::Swap, 4, 9, "Swap identifier requires four to nine fields: {}",
    {S::Currency, S::Index, S::Tenor, S::PayFrequency, S::ReceiveFrequency, S::SettlementDays,
     S::SwapFixedDayCounter, S::FloatingDayCounter}};
constexpr Row basis_swap_row{QuoteInstrument::BasisSwap, 5, 9, "BasisSwap identifier too short: {}",
    {S::Currency, S::Index, S::SecondaryIndex, S::Tenor, S::PayFrequency, S::ReceiveFrequency,
     S::PayDayCounter, S::ReceiveDayCounter}};
constexpr Row fix_float_ccs_row{QuoteInstrument::FixFloatCrossCurrencySwap, 5, 9,
    "FixFloatCrossCurrencySwap identifier too short: {}",
    {S::CurrencyAndPay, S::Index, S::ReceiveCurrency, S::Tenor, S::PayFrequency, S::ReceiveFrequency,
     S::FixedDayCounter, S::FloatingDayCounter}};
// The widest row: it uses all nine slots, so a tenth field would need a longer `slots` array as
// well as a higher max_parts.
constexpr Row float_float_ccs_row{QuoteInstrument::FloatFloatCrossCurrencySwap, 6, 10,
    "FloatFloatCrossCurrencySwap identifier too short: {}",
    {S::CurrencyAndPay, S::Index, S::SecondaryIndex, S::ReceiveCurrency, S::Tenor, S::PayFrequency,
     S::ReceiveFrequency, S::PayDayCounter, S::ReceiveDayCounter}};
// The parts from the fifth on are also the optional fields of the swap's
// overnight conventions, checked once the row is read.
constexpr Row ois_row{QuoteInstrument::OIS, 4, 0, "OIS identifier too short: {}",
    {S::Currency, S::Index, S::Tenor, S::PayFrequency, S::ReceiveFrequency}};
// The minimum is one more than the keyword plus the four slots, because StrikeKind also reads the
// part after its own. An at-the-money quote therefore still carries an empty sixth part.
constexpr Row equity_call_row{QuoteInstrument::EquityCall, 6, 0, "Call identifier too short: {}",
    {S::Currency, S::EquityName, S::TenorAndExpiry, S::StrikeKind}};
constexpr Row equity_put_row{QuoteInstrument::EquityPut, 6, 0, "Put identifier too short: {}",
    {S::Currency, S::EquityName, S::TenorAndExpiry, S::StrikeKind}};
// Here StrikeKind is at position 4 and reads part 5 too, which is why the minimum is five.
constexpr Row fx_call_row{QuoteInstrument::FxCall, 5, 0, "FxCall identifier too short: {}",
    {S::Pair, S::TenorAndExpiry, S::StrikeKind}, true};
constexpr Row fx_put_row{QuoteInstrument::FxPut, 5, 0, "FxPut identifier too short: {}",
    {S::Pair, S::TenorAndExpiry, S::StrikeKind}, true};
// Uses the pair without setting `pair_index`, so both currencies are filled and `market_index`
// stays unset.
constexpr Row fx_forward_row{QuoteInstrument::FxForward, 4, 4,
    "FxForward identifier must contain a calibration strategy: {}", {S::Pair, S::Tenor, S::FxForwardStrategy}};
// The name comes before the currency here, the reverse of the equity rows.
constexpr Row cds_row{QuoteInstrument::Cds, 4, 5, "Cds identifier requires four or five fields: {}",
    {S::CreditName, S::Currency, S::Tenor, S::DayCounter}};

// Reads the part at one-based position `pos` into its slot.
Result<void> read_slot(QuoteDetails& d, Slot slot, std::string_view id, Parts parts, std::size_t pos) {
    // read_row has checked the count and loops only up to the number of parts, so this index is in
    // range.
    const std::string_view part = parts[pos - 1];
    switch (slot) {
        case S::None: break;
        case S::Currency: d.currency = RV_TRY(read_currency(part)); break;
        // One part fills both fields, so the two hold the same currency after reading.
        case S::CurrencyAndPay: d.currency = d.pay_currency = RV_TRY(read_currency(part)); break;
        case S::ReceiveCurrency: d.receive_currency = RV_TRY(read_currency(part)); break;
        case S::Index: d.market_index = MarketIndex::from_str(part); break;
        case S::SecondaryIndex: d.secondary_market_index = MarketIndex::from_str(part); break;
        case S::EquityName: d.market_index = MarketIndex::equity(std::string(part)); break;
        case S::CreditName: d.market_index = MarketIndex::credit(std::string(part)); break;
        case S::Pair: {
            const auto [base, quote] = RV_TRY(parse_fx_pair(part));
            d.pay_currency = base;
            d.receive_currency = quote;
            break;
        }
        case S::Tenor: d.tenor = RV_TRY(read_period(part)); break;
        // These options have a single period: it is the expiry and is stored as the tenor too.
        case S::TenorAndExpiry: d.tenor = d.option_expiry = RV_TRY(read_period(part)); break;
        case S::Pillar:
            // A date exactly as written, else a period; the period's error is the one reported.
            if (auto date = Date::from_str(part, "%Y-%m-%d")) d.maturity = *date;
            else d.tenor = RV_TRY(read_period(part));
            break;
        case S::PayFrequency: d.pay_leg_frequency = RV_TRY(read_frequency(part)); break;
        case S::ReceiveFrequency: d.receive_leg_frequency = RV_TRY(read_frequency(part)); break;
        case S::SettlementDays: {
            // Empty means not given: the field stays unset instead of becoming zero.
            if (part.empty()) break;
            const auto days = read_integer(part);
            if (!days)
                return Unexpected(RVError::invalid_value(
                    fmt::format("Invalid swap settlement days in {}: {}", id, days.error())));
            // read_integer accepts a sign, so the lower bound is tested separately: "+2" and "0"
            // pass, "-1" does not.
            if (*days < 0)
                return Unexpected(RVError::invalid_value(fmt::format("Swap settlement days must be nonnegative: {}", id)));
            d.settlement_days = *days;
            break;
        }
        case S::SwapFixedDayCounter:
            if (part.empty()) break;
            // Parsed directly so that the error names the swap field; the other day counter slots
            // go through day_counter_into, whose error gives the position.
            d.fixed_day_counter =
                RV_TRY_CTX(fmt::format("reading fixed day counter in swap quote {}", id), day_counter_from_str(part));
            break;
        // The helper takes a zero-based index, hence pos - 1; its message adds one again and so
        // reports the same position a person would count.
        case S::FloatingDayCounter: RV_CHECK(day_counter_into(d.floating_day_counter, id, parts, pos - 1)); break;
        case S::PayDayCounter: RV_CHECK(day_counter_into(d.pay_day_counter, id, parts, pos - 1)); break;
        case S::ReceiveDayCounter: RV_CHECK(day_counter_into(d.receive_day_counter, id, parts, pos - 1)); break;
        case S::FixedDayCounter: RV_CHECK(day_counter_into(d.fixed_day_counter, id, parts, pos - 1)); break;
        case S::DayCounter: RV_CHECK(day_counter_into(d.day_counter, id, parts, pos - 1)); break;
        case S::ContractCode: d.contract_code = ascii_upper(part); break;
        // An empty part is left unset here, and read_row supplies the default afterwards, so an
        // empty part and an absent one end the same way.
        case S::Compounding: if (!part.empty()) d.compounding = RV_TRY(compounding_from_str(part)); break;
        case S::ZeroFrequency: if (!part.empty()) d.frequency = RV_TRY(frequency_from_str(part)); break;
        // parts[pos] is the part after this one. It exists only because every row with this slot
        // has a min_parts that covers it; a new row has to keep that.
        case S::StrikeKind: d.strike = RV_TRY(parse_strike(id, part, parts[pos])); break;
        case S::FxForwardStrategy:
            d.fx_forward_calibration_strategy = RV_TRY(fx_forward_calibration_strategy_from_str(part));
            break;
    }
    return {};
}

Result<QuoteDetails> read_row(const Row& row, std::string_view id, Parts parts) {
    const std::size_t n = parts.size();
    // Must come before any slot is read, since read_slot indexes the parts without a check of its
    // own.
    if (n < row.min_parts || (row.max_parts != 0 && n > row.max_parts)) return invalid(row.count_message, id);
    QuoteDetails d;
    d.identifier = std::string(id);
    d.instrument = row.instrument;
    // Stops at the last part or the last slot, whichever comes first. A swap of five parts reads
    // slots 0 to 3, up to the pay frequency, and leaves the later fields unset.
    for (std::size_t pos = 2; pos <= n && pos - 2 < row.slots.size(); ++pos)
        RV_CHECK(read_slot(d, row.slots[pos - 2], id, parts, pos));
    // Walks the row's slots and not the parts, so a trailing part that was never written still
    // gets its default. A zero rate with four parts becomes Continuous and Annual; kinds without
    // these slots keep the fields unset.
    for (Slot slot : row.slots) {
        if (slot == S::Compounding && !d.compounding) d.compounding = Compounding::Continuous;
        if (slot == S::ZeroFrequency && !d.frequency) d.frequency = Frequency::Annual;
    }
    // Both currencies are set by now: the rows with this flag have Pair as their first slot, and a
    // failed pair has already returned.
    if (row.pair_index) d.market_index = MarketIndex::fx_pair(RV_TRY(FxPair::make(*d.pay_currency, *d.receive_currency)));
    return d;
}

// ---------------------------------------------------------------- moving positions

QuoteDetails start(std::string_view id, QuoteInstrument instrument) {
    QuoteDetails d;
    d.identifier = std::string(id);
    d.instrument = instrument;
    return d;
}

// Parts 2 to 4 of the kinds below: currency, index, one period.
Result<void> currency_index(QuoteDetails& d, Parts parts) {
    // Indexes without a check; each caller has tested its own minimum count first.
    d.currency = RV_TRY(read_currency(parts[1]));
    d.market_index = MarketIndex::from_str(parts[2]);
    return {};
}

// The strike kind at zero-based index k, an optional number after it and
// the volatility type; returns the index after the volatility type.
Result<std::size_t> strike_and_vol_type(QuoteDetails& d, std::string_view id, Parts parts, std::size_t k,
                                        bool with_strategy) {
    // The caller guarantees that k is a valid index. The strike value may be missing, so only the
    // kind is taken from this part.
    const Strike kind = RV_TRY(Strike::from_str(parts[k]));
    double value = 0.0;
    std::size_t next = k + 1;
    if (next < parts.size()) {
        // A failed read is not an error: the part is left in place for the strategy or the
        // volatility type. If parts[k + 1] is "0.03", `next` becomes k + 2; if it is not a number,
        // `next` stays k + 1 and the value stays 0.0.
        if (auto number = read_number(parts[next])) {
            value = *number;
            ++next;
        }
    }
    switch (kind.kind()) {
        // A number after an at-the-money kind has been stepped over and is not used, unlike in
        // parse_strike, which rejects it.
        case Strike::Kind::Atm: d.strike = Strike::atm(); break;
        case Strike::Kind::Absolute: d.strike = Strike::absolute(value); break;
        case Strike::Kind::Relative: d.strike = Strike::relative(value); break;
    }
    // Only the caplet and floorlet reader asks for a strategy, and there it is mandatory: text
    // that is not a strategy is an error, not a volatility type.
    if (with_strategy && next < parts.size()) d.option_strategy = RV_TRY(option_strategy_from_str(parts[next++]));
    if (next >= parts.size()) return invalid("Missing vol type in: {}", id);
    d.vol_type = RV_TRY(volatility_type_from_str(parts[next]));
    // May equal the number of parts, when nothing follows. The callers compare it with the count
    // to refuse surplus parts and pass it on as the index of the first day counter.
    return next + 1;
}

// Parts 5 onward are optional and shift. Frequency, coupon and strategy are tried in that order
// against the part at `p`; a part that matches or is empty is consumed, and one that matches
// neither is offered to the next field.
Result<QuoteDetails> read_fixed_rate_bond(std::string_view id, Parts parts) {
    const std::size_t n = parts.size();
    if (n < 4) return invalid("FixedRateBond identifier too short: {}", id);
    QuoteDetails d = start(id, QuoteInstrument::FixedRateBond);
    RV_CHECK(currency_index(d, parts));
    d.tenor = RV_TRY(read_period(parts[3]));
    std::size_t p = 4;  // zero-based moving position
    if (n > 4) {
        // If part 5 is "0.04" and matches no frequency, `p` stays 4 and the same part is then read
        // as the coupon.
        if (auto f = frequency_from_str(parts[4])) {
            d.pay_leg_frequency = *f;
            p = 5;
        } else if (parts[4].empty()) {
            // An empty part holds the place of the frequency. Without this step it would be
            // consumed as an empty coupon, and a coupon in part 6 would be taken for the strategy.
            p = 5;
        }
    }
    if (p < n) {
        if (auto coupon = read_number(parts[p])) {
            d.coupon_rate = *coupon;
            ++p;
        } else if (parts[p].empty()) {
            ++p;
        }
    }
    if (p < n) {
        // The last field with no fallback: text that was neither a frequency nor a coupon has to
        // be a strategy. Day counters can therefore follow only after a strategy part, which may
        // be empty.
        if (!parts[p].empty()) d.bond_calibration_strategy = RV_TRY(bond_calibration_strategy_from_str(parts[p]));
        ++p;
    }
    // At most two day counters may remain. With every field written, `p` moves from 4 to 7, so
    // nine parts are the longest form and a tenth is refused.
    if (n > p + 2) return invalid("Unexpected fields in fixed-rate bond identifier: {}", id);
    RV_CHECK(day_counter_into(d.day_counter, id, parts, p));
    RV_CHECK(day_counter_into(d.yield_day_counter, id, parts, p + 1));
    return d;
}

Result<QuoteDetails> read_swaption(std::string_view id, Parts parts) {
    const std::size_t n = parts.size();
    // The shortest form has keyword, currency, index, expiry, tenor, strike kind and volatility
    // type. It also makes the look at parts[6] below valid.
    if (n < 7) return invalid("Swaption identifier too short: {}", id);
    QuoteDetails d = start(id, QuoteInstrument::EuropeanSwaption);
    RV_CHECK(currency_index(d, parts));
    // The expiry is written before the tenor of the underlying swap.
    d.option_expiry = RV_TRY(read_period(parts[3]));
    d.tenor = RV_TRY(read_period(parts[4]));
    std::size_t k = 5;  // zero-based index of the strike kind
    // Kept as a result and not returned as an error, since a part that is no frequency is simply
    // the strike kind.
    const auto pay = frequency_from_str(parts[5]);
    // A receive frequency is looked for only when a pay part, even an empty one, is present; a
    // single frequency is thus the pay leg's. If part 6 is the strike kind, `k` stays 5.
    if (pay || parts[5].empty()) {
        if (pay) d.pay_leg_frequency = *pay;
        if (auto receive = frequency_from_str(parts[6])) {
            d.receive_leg_frequency = *receive;
            k = 7;
        } else {
            // Two empty parts put the strike kind at index 7. If part 7 is nonempty and not a
            // frequency, it is itself the strike kind, at index 6.
            k = parts[6].empty() ? 7 : 6;
        }
    }
    // Reached by seven parts whose last two are both frequency places: `k` is 7 and no part is
    // left for the strike.
    if (k >= n) return invalid("Missing strike in: {}", id);
    const std::size_t after = RV_TRY(strike_and_vol_type(d, id, parts, k, false));
    if (n > after + 2) return invalid("Unexpected fields in quote: {}", id);
    RV_CHECK(day_counter_into(d.fixed_day_counter, id, parts, after));
    RV_CHECK(day_counter_into(d.floating_day_counter, id, parts, after + 1));
    return d;
}

Result<QuoteDetails> read_cap_floor(std::string_view id, Parts parts) {
    const std::size_t n = parts.size();
    // Six parts keep the strike index in range: `k` is 4 or 5 below, so no further check is needed
    // before strike_and_vol_type.
    if (n < 6) return invalid("CapFloor identifier too short: {}", id);
    QuoteDetails d = start(id, QuoteInstrument::CapFloor);
    RV_CHECK(currency_index(d, parts));
    d.tenor = RV_TRY(read_period(parts[3]));
    std::size_t k = 4;
    if (auto f = frequency_from_str(parts[4])) {
        d.pay_leg_frequency = *f;
        k = 5;
    } else if (parts[4].empty()) {
        // An empty frequency part is stepped over; otherwise it would be parsed as the strike
        // kind.
        k = 5;
    }
    const std::size_t after = RV_TRY(strike_and_vol_type(d, id, parts, k, false));
    if (n > after + 1) return invalid("Unexpected fields in quote: {}", id);
    RV_CHECK(day_counter_into(d.day_counter, id, parts, after));
    return d;
}

Result<QuoteDetails> read_caplet_floorlet(std::string_view id, Parts parts) {
    const std::size_t n = parts.size();
    // Eight is the form without a strike number: five leading parts, strike kind, strategy and
    // volatility type. When a number is given, nine are needed, and eight end in the missing
    // volatility type error.
    if (n < 8) return invalid("CapletFloorlet identifier too short: {}", id);
    QuoteDetails d = start(id, QuoteInstrument::CapletFloorlet);
    RV_CHECK(currency_index(d, parts));
    // The tenor of the index comes before the expiry and goes to `index_tenor`; `tenor` is not set
    // for this kind.
    d.index_tenor = RV_TRY(read_period(parts[3]));
    d.option_expiry = RV_TRY(read_period(parts[4]));
    // There are no optional parts before the strike, so its kind is fixed at index 5.
    const std::size_t after = RV_TRY(strike_and_vol_type(d, id, parts, 5, true));
    if (n > after + 1) return invalid("Unexpected fields in quote: {}", id);
    RV_CHECK(day_counter_into(d.day_counter, id, parts, after));
    return d;
}

Result<QuoteDetails> read_ois(std::string_view id, Parts parts) {
    QuoteDetails d = RV_TRY(read_row(ois_row, id, parts));
    // Run for its error alone, so that bad convention fields fail at parse time; the conventions
    // are not stored and are built again on each call. It needs `instrument`, `identifier` and
    // `market_index`, which read_row has just set.
    RV_CHECK(d.ois_conventions());
    return d;
}

// ---------------------------------------------------------------- dispatch

using Reader = Result<QuoteDetails> (*)(std::string_view, Parts);

// Exactly one of `row` and `reader` is set in each entry; parse tests `row` and otherwise calls
// `reader` without a check.
struct Keyword {
    std::string_view word;  // part 1, lower-cased
    const Row* row;         // a fixed-position kind, or
    Reader reader;          // a kind with moving positions
};

// Words are compared whole, so "swap" cannot catch "swaption" and the order is free. The array
// size must equal the number of entries: a larger size would add entries with an empty word and
// two null pointers.
constexpr std::array<Keyword, 20> keywords{{
    {"discountfactor", &discount_factor_row, nullptr},
    {"zerorate", &zero_rate_row, nullptr},
    {"fixedratedeposit", &deposit_row, nullptr},
    {"fixedratebond", nullptr, &read_fixed_rate_bond},
    {"basisswap", &basis_swap_row, nullptr},
    {"ois", nullptr, &read_ois},
    {"swap", &swap_row, nullptr},
    {"fixfloatcrosscurrencyswap", &fix_float_ccs_row, nullptr},
    {"floatfloatcrosscurrencyswap", &float_float_ccs_row, nullptr},
    {"future", &future_row, nullptr},
    {"convexityadjustment", &convexity_row, nullptr},
    {"equitycall", &equity_call_row, nullptr},
    {"equityput", &equity_put_row, nullptr},
    {"fxcall", &fx_call_row, nullptr},
    {"fxput", &fx_put_row, nullptr},
    {"fxforward", &fx_forward_row, nullptr},
    {"capfloor", nullptr, &read_cap_floor},
    {"capletfloorlet", nullptr, &read_caplet_floorlet},
    {"swaption", nullptr, &read_swaption},
    {"cds", &cds_row, nullptr},
}};

}  // namespace

Result<std::optional<DayCounter>> QuoteDetails::parse_optional_day_counter(std::string_view identifier,
                                                                           std::span<const std::string_view> parts,
                                                                           std::size_t index) {
    // The bounds test comes first, so any index is allowed, and an absent part and an empty one
    // give the same unset result.
    if (index >= parts.size() || parts[index].empty()) return std::optional<DayCounter>{};
    return RV_TRY_CTX(fmt::format("reading day counter at position {} in {}", index + 1, identifier),
                      day_counter_from_str(parts[index]));
}

namespace {

// Keeps empty parts, because they hold places in the grammar: "a__b" gives "a", "" and "b", and a
// trailing separator adds an empty last part. The result has at least one part, even for empty
// text. The parts are views, so the identifier has to outlive them.
std::vector<std::string_view> split_parts(std::string_view identifier, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = identifier.find(separator, begin);
        parts.push_back(identifier.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return parts;
}

}  // namespace

// Rebuilds the conventions from the index, the written optional fields and the day counters of
// this record, in that order, so that a later source overrides an earlier one.
Result<OisConventions> QuoteDetails::ois_conventions() const {
    if (instrument != QuoteInstrument::OIS) return Unexpected(RVError::invalid_value("Not an OIS quote"));
    if (!market_index) return Unexpected(RVError::value_not_set("OIS index"));
    // The separator is the one written after the keyword; a record may carry
    // an identifier too short for one, or a multi-byte character there.
    char separator = '_';
    // The keyword "ois" is three characters long, so index 3 is the separator. The one given to
    // parse is not kept, and reading it back here lets identifiers with another separator split
    // correctly.
    if (identifier.size() > 3 && static_cast<unsigned char>(identifier[3]) < 0x80) separator = identifier[3];
    const auto parts = split_parts(identifier, separator);
    std::vector<std::string> fields;
    // Skips keyword, currency, index and tenor. Empty parts are passed on too, so each field keeps
    // its position.
    for (std::size_t k = 4; k < parts.size(); ++k) fields.emplace_back(parts[k]);
    OisConventions conventions = RV_TRY(OisConventions::for_index(*market_index).with_quote_fields(fields));
    if (fixed_day_counter) conventions.fixed_day_counter = *fixed_day_counter;
    if (floating_day_counter) conventions.floating_day_counter = *floating_day_counter;
    return conventions;
}

Result<QuoteDetails> QuoteDetails::parse(std::string_view identifier, char separator) {
    const auto parts = split_parts(identifier, separator);
    // A first floor for all kinds; each row or reader then applies its own, stricter minimum.
    if (parts.size() < 3) return invalid("Identifier has fewer than 3 parts: {}", identifier);
    // Only the keyword is lower-cased here; the other parts reach their readers as written, and
    // `identifier` keeps the original spelling.
    const std::string keyword = ascii_lower(parts[0]);
    for (const Keyword& k : keywords) {
        if (k.word != keyword) continue;
        return k.row ? read_row(*k.row, identifier, parts) : k.reader(identifier, parts);
    }
    return invalid("Unknown instrument type in identifier: {}", keyword);
}

}  // namespace ravelind
