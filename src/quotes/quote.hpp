#pragma once
// A market quote: what was quoted (the details read from its identifier) and
// the quoted values (mid, bid, ask).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/strike.hpp"
#include "core/volatility_type.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "quotes/level.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

struct OisConventions;
class CalibrationInstrumentType;
struct FixedRateBondCalibration;
class OvernightIndexSwap;
class RateFutures;
template <class T>
class FixedRateDeposit;
template <class T>
class Swap;
template <class T>
class BasisSwap;
template <class T>
class EuropeanSwaption;
template <class T>
class FixFloatCrossCurrencySwap;
template <class T>
class FloatFloatCrossCurrencySwap;
struct FxForwardCalibration;
class CapFloor;
class CapletFloorlet;
class EquityEuropeanOption;
class FxEuropeanOption;
enum class OptionType : std::uint8_t;

// The quoted instrument kinds; messages list the names in this order.
enum class QuoteInstrument : std::uint8_t {
    DiscountFactor,
    ZeroRate,
    FixedRateDeposit,
    FixedRateBond,
    BasisSwap,
    OIS,
    Swap,
    EquityCall,
    EquityPut,
    FxCall,
    FxPut,
    FixFloatCrossCurrencySwap,
    FloatFloatCrossCurrencySwap,
    FxForward,
    Future,
    ConvexityAdjustment,
    CapletFloorlet,
    EuropeanSwaption,
    CapFloor,
    Cds,
};

enum class OptionStrategy : std::uint8_t { Straddle, Strangle, RiskReversal, Butterfly };

enum class BondCalibrationStrategy : std::uint8_t {
    AnchorPrice,  // the quoted value is the bond's price
    AnchorYield,  // the quoted value is a yield from which the price follows
};

enum class FxForwardCalibrationStrategy : std::uint8_t {
    AnchorForwardPoints,  // the quoted value is the forward minus the spot
    AnchorOutrightPrice,  // the quoted value is the outright forward
};

// Names in any ASCII case; InvalidValue with the text as given otherwise.
Result<OptionStrategy> option_strategy_from_str(std::string_view text);
Result<BondCalibrationStrategy> bond_calibration_strategy_from_str(std::string_view text);
Result<FxForwardCalibrationStrategy> fx_forward_calibration_strategy_from_str(std::string_view text);

// Up to three quoted values; any of them may be missing.
struct QuoteLevels {
    std::optional<double> mid;
    std::optional<double> bid;
    std::optional<double> ask;

    // NotFound "No mid quote available" (bid, ask) when the level is missing.
    Result<double> value(Level level) const;

    friend bool operator==(const QuoteLevels&, const QuoteLevels&) = default;
};

// The identifier and what it says about the quoted instrument. Only
// `identifier` and `instrument` are always set.
struct QuoteDetails {
    std::string identifier{};
    QuoteInstrument instrument = QuoteInstrument::DiscountFactor;
    std::optional<MarketIndex> market_index{};
    std::optional<OptionStrategy> option_strategy{};
    std::optional<BondCalibrationStrategy> bond_calibration_strategy{};
    std::optional<FxForwardCalibrationStrategy> fx_forward_calibration_strategy{};
    std::optional<VolatilityType> vol_type{};
    std::optional<double> rate{};
    std::optional<double> price{};
    std::optional<double> coupon_rate{};
    std::optional<Currency> pay_currency{};
    std::optional<Currency> receive_currency{};
    std::optional<Strike> strike{};
    std::optional<Date> maturity{};
    std::optional<Period> tenor{};
    std::optional<double> vol_shift{};
    std::optional<Currency> currency{};
    std::optional<MarketIndex> secondary_market_index{};
    std::optional<Period> option_expiry{};
    std::optional<std::string> contract_code{};
    std::optional<Period> index_tenor{};
    std::optional<Frequency> pay_leg_frequency{};
    std::optional<Frequency> receive_leg_frequency{};
    std::optional<std::int32_t> settlement_days{};
    std::optional<DayCounter> fixed_day_counter{};
    std::optional<DayCounter> day_counter{};
    std::optional<DayCounter> floating_day_counter{};
    std::optional<DayCounter> pay_day_counter{};
    std::optional<DayCounter> receive_day_counter{};
    std::optional<DayCounter> yield_day_counter{};
    std::optional<Compounding> compounding{};
    std::optional<Frequency> frequency{};

    // Reads a quote identifier such as "Swap_USD_SOFR_5Y" (parts split at
    // `separator`, '_' for every caller). Bad identifiers are errors naming them.
    static Result<QuoteDetails> parse(std::string_view identifier, char separator = '_');

    // The day counter at a zero-based part index: none beyond the parts or for
    // an empty part; a bad name is a Context "reading day counter at position
    // {} in {}" (one-based position, identifier) around the parser's error.
    static Result<std::optional<DayCounter>> parse_optional_day_counter(std::string_view identifier,
                                                                        std::span<const std::string_view> parts,
                                                                        std::size_t index);

    // The overnight-swap conventions of an OIS quote: the index's starting
    // conventions with the identifier's parts from the fifth on applied, then
    // the quote's own fixed and floating day counters.
    Result<OisConventions> ois_conventions() const;

    friend bool operator==(const QuoteDetails&, const QuoteDetails&) = default;
};

struct Quote {
    QuoteDetails details;
    QuoteLevels levels;

    // The instrument whose price the quote states, for curve bootstrapping
    // and model calibration: the level is read first, then the builder of the
    // quote's kind runs (the FX rate, 1 when absent, serves cross-currency
    // swaps). Plain numbers only.
    Result<CalibrationInstrumentType> build_instrument(const Date& reference_date, Level level,
                                                       std::optional<double> fx_rate = std::nullopt) const;
    // Where curve bootstrapping places the instrument built from this quote:
    // its own pillar date, except that an OIS quote follows its conventions'
    // pillar rule.
    Result<Date> calibration_pillar_date(const CalibrationInstrumentType& instrument) const;

    // The builders of the rate kinds; notionals are 1 and each instrument
    // carries the quote's identifier.
    Result<FixedRateDeposit<double>> build_fixed_rate_deposit(const Date& reference_date, double value) const;
    Result<FixedRateBondCalibration> build_fixed_rate_bond(const Date& reference_date) const;
    Result<Swap<double>> build_swap(const Date& reference_date, double value) const;
    Result<OvernightIndexSwap> build_ois(const Date& reference_date, double value) const;
    Result<BasisSwap<double>> build_basis_swap(const Date& reference_date, double value) const;
    Result<RateFutures> build_rate_futures(const Date& reference_date, double value) const;

    // The builders of the option and FX kinds. The swaption's and the cap's
    // numeric strike is the quote's (Atm 0, Relative its offset), or the
    // level when the quote has none; the caplet and the options keep the
    // quote's strike itself.
    Result<EuropeanSwaption<double>> build_swaption(const Date& reference_date, double value) const;
    Result<CapFloor> build_cap_floor(const Date& reference_date, double value) const;
    Result<CapletFloorlet> build_caplet_floorlet(const Date& reference_date) const;
    Result<FxForwardCalibration> build_fx_forward(const Date& reference_date, double value) const;
    Result<FxEuropeanOption> build_fx_option(const Date& reference_date, OptionType option_type) const;
    Result<EquityEuropeanOption> build_equity_option(const Date& reference_date, OptionType option_type) const;

    // The builders of the cross-currency kinds: the domestic (paid) notional
    // is the FX rate, the foreign (received) one 1.
    Result<FixFloatCrossCurrencySwap<double>> build_fix_float_cross_currency_swap(const Date& reference_date,
                                                                                 double value, double fx_rate) const;
    Result<FloatFloatCrossCurrencySwap<double>> build_float_float_cross_currency_swap(const Date& reference_date,
                                                                                     double value,
                                                                                     double fx_rate) const;

    friend bool operator==(const Quote&, const Quote&) = default;
};

// ---------------------------------------------------------------- records

template <>
struct record::EnumTraits<QuoteInstrument> {
    static constexpr std::string_view name = "QuoteInstrument";
    static constexpr std::array<EnumVariant<QuoteInstrument>, 20> variants{{
        {"DiscountFactor", QuoteInstrument::DiscountFactor},
        {"ZeroRate", QuoteInstrument::ZeroRate},
        {"FixedRateDeposit", QuoteInstrument::FixedRateDeposit},
        {"FixedRateBond", QuoteInstrument::FixedRateBond},
        {"BasisSwap", QuoteInstrument::BasisSwap},
        {"OIS", QuoteInstrument::OIS},
        {"Swap", QuoteInstrument::Swap},
        {"EquityCall", QuoteInstrument::EquityCall},
        {"EquityPut", QuoteInstrument::EquityPut},
        {"FxCall", QuoteInstrument::FxCall},
        {"FxPut", QuoteInstrument::FxPut},
        {"FixFloatCrossCurrencySwap", QuoteInstrument::FixFloatCrossCurrencySwap},
        {"FloatFloatCrossCurrencySwap", QuoteInstrument::FloatFloatCrossCurrencySwap},
        {"FxForward", QuoteInstrument::FxForward},
        {"Future", QuoteInstrument::Future},
        {"ConvexityAdjustment", QuoteInstrument::ConvexityAdjustment},
        {"CapletFloorlet", QuoteInstrument::CapletFloorlet},
        {"EuropeanSwaption", QuoteInstrument::EuropeanSwaption},
        {"CapFloor", QuoteInstrument::CapFloor},
        {"Cds", QuoteInstrument::Cds},
    }};
};

template <>
struct record::EnumTraits<OptionStrategy> {
    static constexpr std::string_view name = "OptionStrategy";
    static constexpr std::array<EnumVariant<OptionStrategy>, 4> variants{{
        {"Straddle", OptionStrategy::Straddle},
        {"Strangle", OptionStrategy::Strangle},
        {"RiskReversal", OptionStrategy::RiskReversal},
        {"Butterfly", OptionStrategy::Butterfly},
    }};
};

template <>
struct record::EnumTraits<BondCalibrationStrategy> {
    static constexpr std::string_view name = "BondCalibrationStrategy";
    static constexpr std::array<EnumVariant<BondCalibrationStrategy>, 2> variants{{
        {"AnchorPrice", BondCalibrationStrategy::AnchorPrice},
        {"AnchorYield", BondCalibrationStrategy::AnchorYield},
    }};
};

template <>
struct record::EnumTraits<FxForwardCalibrationStrategy> {
    static constexpr std::string_view name = "FxForwardCalibrationStrategy";
    static constexpr std::array<EnumVariant<FxForwardCalibrationStrategy>, 2> variants{{
        {"AnchorForwardPoints", FxForwardCalibrationStrategy::AnchorForwardPoints},
        {"AnchorOutrightPrice", FxForwardCalibrationStrategy::AnchorOutrightPrice},
    }};
};

inline std::string_view debug_name(QuoteInstrument v) { return record::variant_name(v); }
inline std::string_view debug_name(OptionStrategy v) { return record::variant_name(v); }
inline std::string_view debug_name(BondCalibrationStrategy v) { return record::variant_name(v); }
inline std::string_view debug_name(FxForwardCalibrationStrategy v) { return record::variant_name(v); }

template <>
struct record::RecordTraits<QuoteLevels> {
    static constexpr std::string_view name = "QuoteLevels";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("mid", &QuoteLevels::mid),
        field("bid", &QuoteLevels::bid),
        field("ask", &QuoteLevels::ask),
    };
};

// The first 23 keys are always written (null when absent); the conventions
// from `settlement_days` on only when present.
template <>
struct record::RecordTraits<QuoteDetails> {
    using D = QuoteDetails;
    static constexpr std::string_view name = "QuoteDetails";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{
        field("identifier", &D::identifier),
        field("instrument", &D::instrument),
        field("market_index", &D::market_index),
        field("option_strategy", &D::option_strategy),
        field("bond_calibration_strategy", &D::bond_calibration_strategy),
        field("fx_forward_calibration_strategy", &D::fx_forward_calibration_strategy),
        field("vol_type", &D::vol_type),
        field("rate", &D::rate),
        field("price", &D::price),
        field("coupon_rate", &D::coupon_rate),
        field("pay_currency", &D::pay_currency),
        field("receive_currency", &D::receive_currency),
        field("strike", &D::strike),
        field("maturity", &D::maturity),
        field("tenor", &D::tenor),
        field("vol_shift", &D::vol_shift),
        field("currency", &D::currency),
        field("secondary_market_index", &D::secondary_market_index),
        field("option_expiry", &D::option_expiry),
        field("contract_code", &D::contract_code),
        field("index_tenor", &D::index_tenor),
        field("pay_leg_frequency", &D::pay_leg_frequency),
        field("receive_leg_frequency", &D::receive_leg_frequency),
        omitted_when_absent("settlement_days", &D::settlement_days),
        omitted_when_absent("fixed_day_counter", &D::fixed_day_counter),
        omitted_when_absent("day_counter", &D::day_counter),
        omitted_when_absent("floating_day_counter", &D::floating_day_counter),
        omitted_when_absent("pay_day_counter", &D::pay_day_counter),
        omitted_when_absent("receive_day_counter", &D::receive_day_counter),
        omitted_when_absent("yield_day_counter", &D::yield_day_counter),
        omitted_when_absent("compounding", &D::compounding),
        omitted_when_absent("frequency", &D::frequency),
    };
};

template <>
struct record::RecordTraits<Quote> {
    static constexpr std::string_view name = "Quote";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("details", &Quote::details),
        field("levels", &Quote::levels),
    };
};

}  // namespace ravelind
