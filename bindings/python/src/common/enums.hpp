#pragma once
// The simple enumeration classes: one shared immutable object per variant,
// stored as a class attribute; `parse` (ASCII case-insensitive), str (the
// name), repr ("Class.Name"), int (the declaration index), equality within
// the class only, and a process-independent hash. The classes have no
// constructor and cannot be subclassed.
//
// A class is one declaration: an `EnumDecl` naming the class, its
// docstrings, its variants in declaration order with the value each stands
// for, and the texts of its argument extraction; `EnumClass<decl>` is the
// class built from it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "core/side.hpp"
#include "core/smile_type.hpp"
#include "core/volatility_type.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/payment_structure.hpp"
#include "instruments/option_type.hpp"
#include "instruments/rates/cap_floor.hpp"
#include "instruments/rates/caplet_floorlet.hpp"
#include "instruments/rates/european_swaption.hpp"
#include "lib/args.hpp"
#include "lib/type_builder.hpp"
#include "market/snapshot_selector.hpp"
#include "math/interpolation/interpolator.hpp"
#include "quotes/level.hpp"
#include "quotes/scenario_type.hpp"
#include "rates/compounding.hpp"
#include "time/business_day_convention.hpp"
#include "time/calendars/australia.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/canada.hpp"
#include "time/calendars/china.hpp"
#include "time/calendars/joint_calendar.hpp"
#include "time/calendars/new_zealand.hpp"
#include "time/calendars/south_korea.hpp"
#include "time/calendars/united_states.hpp"
#include "time/date_generation_rule.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind::py {

namespace enums {

template <class V>
struct Variant {
    std::string_view name;
    V value;
};

// How a class departs from the frame's usual behaviour.
struct EnumOptions {
    // The class offers `parse`.
    bool parse = true;
    // A variant also equals the integer of its declaration index.
    bool equals_int = false;
    bool hashable = true;
};

template <class V, std::size_t N>
struct EnumDecl {
    std::string_view name;
    const char* doc;
    // "parse(s)\n--\n\n" and the class's sentence.
    const char* parse_doc;
    // Whether record normalisation writes a variant as its name.
    bool normalized_by_name;
    // Argument extraction: the expected-type text and the path of its error.
    std::string_view expected;
    std::string_view path;
    std::array<Variant<V>, N> variants;
    // Members beyond the frame, or none: methods and properties (tables ending
    // in an empty row), and a parse rule of the class's own giving the index.
    PyMethodDef* (*methods)() = nullptr;
    PyGetSetDef* (*properties)() = nullptr;
    PyResult<std::size_t> (*parse_rule)(std::string_view) = nullptr;
    EnumOptions options = {};
};

// The variants of a library enumeration in the library's own order, for the
// classes whose Python order is the same.
template <record::RecordEnum V>
constexpr auto library_variants() {
    constexpr auto& variants = record::EnumTraits<V>::variants;
    std::array<Variant<V>, variants.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {variants[i].name, variants[i].value};
    return out;
}

// What the shared slots of every enumeration class read from a variant.
struct ClassInfo {
    std::string_view name;
    std::span<const std::string_view> names;
    bool normalized_by_name;
    EnumOptions options;
};

struct VariantObject {
    PyObject_HEAD
    const ClassInfo* info;
    std::uint8_t index;
};

// Builds the type and its variant objects (stored in `objects`, one per name).
PyResult<Ref> build_class(const ClassInfo& info, const char* qualified_name, const char* doc, PyMethodDef* methods,
                          PyGetSetDef* properties, std::span<PyObject*> objects);

// The index of the variant whose name equals the text ignoring ASCII case,
// or the invalid-value error "invalid {} '{}' (expected one of: {})".
PyResult<std::size_t> find_variant(const ClassInfo& info, std::string_view text);

// The class information of an enumeration variant object, else null.
const ClassInfo* variant_info(PyObject* object);

// The variant name of an enumeration variant object.
std::string_view variant_name(PyObject* object);

// The class of one declaration. Its members are defined and explicitly
// instantiated in enums.cpp only: the type object and the variant objects
// are process-wide state, which must not be duplicated in every shared
// object that includes this header.
template <const auto& Decl>
class EnumClass {
public:
    using Value = std::remove_cvref_t<decltype(Decl.variants[0].value)>;
    static constexpr std::size_t size = Decl.variants.size();

    // The class object, created on first use in the process.
    static PyResult<PyObject*> type();
    // The shared object of the variant with this index.
    static PyResult<Ref> variant(std::size_t index);
    // The variant standing for a library value.
    static PyResult<Ref> from_value(Value value);
    static PyResult<Ref> parse(std::string_view text);
    // Argument extraction: a variant object, or a text given to `parse`.
    static PyResult<Value> extract(PyObject* value);
    // A parameter that takes the variant object only: anything else is the
    // argument binding's TypeError naming the argument.
    static PyResult<Value> typed_arg(PyObject* value, std::string_view function, std::string_view argument);
    // Whether the object is a variant of this class.
    static bool is_variant(PyObject* value);
    // The library value of a variant object of this class (a method's self).
    static Value value_of(PyObject* variant) { return Decl.variants[reinterpret_cast<VariantObject*>(variant)->index].value; }

private:
    static constexpr std::array<std::string_view, size> names = [] {
        std::array<std::string_view, size> out{};
        for (std::size_t i = 0; i < size; ++i) out[i] = Decl.variants[i].name;
        return out;
    }();
    static constexpr ClassInfo info{Decl.name, names, Decl.normalized_by_name, Decl.options};

    static PyResult<std::size_t> find(std::string_view text);
    static PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs);
    static std::array<PyObject*, size> objects;
};

// Declares the class of a declaration; enums.cpp instantiates it.
#define RAVELIND_ENUM_CLASS(ClassName, decl) \
    using ClassName = EnumClass<decl>;      \
    extern template class EnumClass<decl>

// ---------------------------------------------------------------- declarations

inline constexpr EnumDecl<Frequency, 13> frequency{
    "Frequency",
    "Payment / coupon frequency.",
    "parse(s)\n--\n\nParses a frequency from its name.",
    true,
    "frequency enum or string",
    "frequency",
    library_variants<Frequency>(),
};

inline constexpr EnumDecl<TimeUnit, 4> time_unit{
    "TimeUnit",
    "Calendar time unit.",
    "parse(s)\n--\n\nParses a time unit from its name.",
    true,
    "time unit enum or string",
    "time_unit",
    library_variants<TimeUnit>(),
};

// The Python order puts HalfMonthModifiedFollowing third; the library declares it sixth.
inline constexpr EnumDecl<BusinessDayConvention, 7> business_day_convention{
    "BusinessDayConvention",
    "Business day adjustment convention.",
    "parse(s)\n--\n\nParses a convention from its name.",
    true,
    "business day convention enum or string",
    "business_day_convention",
    {{{"Following", BusinessDayConvention::Following},
      {"ModifiedFollowing", BusinessDayConvention::ModifiedFollowing},
      {"HalfMonthModifiedFollowing", BusinessDayConvention::HalfMonthModifiedFollowing},
      {"Preceding", BusinessDayConvention::Preceding},
      {"ModifiedPreceding", BusinessDayConvention::ModifiedPreceding},
      {"Unadjusted", BusinessDayConvention::Unadjusted},
      {"Nearest", BusinessDayConvention::Nearest}}},
};

inline constexpr EnumDecl<DateGenerationRule, 10> date_generation_rule{
    "DateGenerationRule",
    "Schedule date-generation rule.",
    "parse(s)\n--\n\n",
    true,
    "date generation rule enum or string",
    "date_generation_rule",
    library_variants<DateGenerationRule>(),
};

inline constexpr EnumDecl<PaymentStructure, 5> payment_structure{
    "PaymentStructure",
    "Amortization structure of a leg.",
    "parse(s)\n--\n\nParses a payment structure from its name.",
    true,
    "payment structure enum or string",
    "payment_structure",
    {{{"Bullet", PaymentStructure::Bullet},
      {"EqualPayments", PaymentStructure::EqualPayments},
      {"EqualRedemptions", PaymentStructure::EqualRedemptions},
      {"Zero", PaymentStructure::Zero},
      {"Other", PaymentStructure::Other}}},
};

inline constexpr EnumDecl<CapFloorType, 2> cap_floor_type{
    "CapFloorType",
    "Cap or floor direction.",
    "parse(s)\n--\n\nParses a cap/floor type from its name.",
    true,
    "cap/floor type enum or string",
    "cap/floor_type",
    {{{"Cap", CapFloorType::Cap}, {"Floor", CapFloorType::Floor}}},
};

inline constexpr EnumDecl<CapletFloorletType, 2> caplet_floorlet_type{
    "CapletFloorletType",
    "Caplet or floorlet payoff direction.",
    "parse(s)\n--\n\nParses a caplet/floorlet type from its name.",
    true,
    "caplet/floorlet type enum or string",
    "caplet/floorlet_type",
    {{{"Caplet", CapletFloorletType::Caplet}, {"Floorlet", CapletFloorletType::Floorlet}}},
};

inline constexpr EnumDecl<OptionType, 2> option_type{
    "OptionType",
    "European option payoff direction (equity and FX options).",
    "parse(s)\n--\n\nParses an option type from its name.",
    true,
    "option type enum or string",
    "option_type",
    {{{"Call", OptionType::Call}, {"Put", OptionType::Put}}},
};

// Not written as its name when records are normalised.
inline constexpr EnumDecl<SwaptionType, 2> swaption_type{
    "SwaptionType",
    "Payer or receiver European swaption.",
    "parse(s)\n--\n\n",
    false,
    "swaption type enum or string",
    "swaption_type",
    {{{"Payer", SwaptionType::Payer}, {"Receiver", SwaptionType::Receiver}}},
};


// The members some classes add to the frame (defined in enums.cpp).
PyMethodDef* day_counter_methods();
PyMethodDef* side_methods();
PyGetSetDef* currency_properties();
PyResult<std::size_t> side_parse_rule(std::string_view text);

inline constexpr EnumDecl<DayCounter, 6> day_counter{
    "DayCounter",
    "Day count convention.",
    "parse(s)\n--\n\nParses a day counter from its name.",
    true,
    "day counter enum or string",
    "day_counter",
    library_variants<DayCounter>(),
    &day_counter_methods,
};

inline constexpr EnumDecl<Compounding, 5> compounding{
    "Compounding",
    "Interest compounding convention.",
    "parse(s)\n--\n\nParses a compounding convention from its name.",
    true,
    "compounding enum or string",
    "compounding",
    library_variants<Compounding>(),
};

inline constexpr EnumDecl<Interpolator, 3> interpolator{
    "Interpolator",
    "Interpolation rule for curve pillars.",
    "parse(s)\n--\n\nParses an interpolation rule by its name.",
    true,
    "interpolator enum or string",
    "interpolator",
    library_variants<Interpolator>(),
};

inline constexpr EnumDecl<Level, 3> level{
    "Level",
    "Market quote level used for construction and calibration.",
    "parse(s)\n--\n\nParses a quote level from its name (case-insensitive).",
    true,
    "quote level enum or string",
    "quote_level",
    library_variants<Level>(),
};

// The next three have no argument extraction: classes take the variant
// object itself, records read them by name.
inline constexpr EnumDecl<ScenarioType, 2> scenario_type{
    "ScenarioType",
    "How a scenario shock is applied to a quote value.",
    "parse(s)\n--\n\nParses a scenario type from its name.",
    true,
    "",
    "",
    library_variants<ScenarioType>(),
};

inline constexpr EnumDecl<SmileType, 3> smile_type{
    "SmileType",
    "Smile axis of a volatility surface or cube.",
    "parse(s)\n--\n\nParses a smile type from its name.",
    true,
    "",
    "",
    library_variants<SmileType>(),
};

inline constexpr EnumDecl<VolatilityType, 2> volatility_type{
    "VolatilityType",
    "Quotation convention of a volatility.",
    "parse(s)\n--\n\nParses a volatility type from its name.",
    true,
    "",
    "",
    library_variants<VolatilityType>(),
};

// Equal to the integers 0, 1 and 2 as well, not hashable, never parsed:
// selectors read rule names by a rule of their own.
inline constexpr EnumDecl<SnapshotSelectionRule, 3> snapshot_selection_rule{
    "SnapshotSelectionRule",
    "Timestamp matching policy. Previous never selects a later observation.",
    "",
    true,
    "",
    "",
    library_variants<SnapshotSelectionRule>(),
    nullptr,
    nullptr,
    nullptr,
    {.parse = false, .equals_int = true, .hashable = false},
};

// The library declares PayShort first; the Python order puts LongReceive first.
inline constexpr EnumDecl<Side, 2> side{
    "Side",
    "Direction of a trade's cashflows.",
    "parse(s)\n--\n\nParses a side from its name.\n"
    "Accepts \"LongReceive\", \"Long\", \"Receive\" and \"PayShort\", \"Pay\", \"Short\".",
    true,
    "side enum or string",
    "side",
    {{{"LongReceive", Side::LongReceive}, {"PayShort", Side::PayShort}}},
    &side_methods,
    nullptr,
    &side_parse_rule,
};

inline constexpr EnumDecl<Currency, 25> currency{
    "Currency",
    "ISO currency.",
    "parse(s)\n--\n\nParses a currency from its alphabetic code (e.g. \"USD\").",
    true,
    "currency enum or string",
    "currency",
    library_variants<Currency>(),
    nullptr,
    &currency_properties,
};

// Calendars take the market and rule classes as objects only, and records
// keep them as they are.
inline constexpr EnumDecl<UnitedStatesMarket, 7> united_states_market{
    "UnitedStatesMarket",
    "United States calendar market.",
    "parse(s)\n--\n\n",
    false,
    "",
    "",
    {{{"Settlement", UnitedStatesMarket::Settlement},
      {"LiborImpact", UnitedStatesMarket::LiborImpact},
      {"Nyse", UnitedStatesMarket::Nyse},
      {"GovernmentBond", UnitedStatesMarket::GovernmentBond},
      {"Nerc", UnitedStatesMarket::Nerc},
      {"FederalReserve", UnitedStatesMarket::FederalReserve},
      {"Sofr", UnitedStatesMarket::Sofr}}},
};

inline constexpr EnumDecl<BrazilMarket, 2> brazil_market{
    "BrazilMarket", "Brazil calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"Settlement", BrazilMarket::Settlement}, {"Exchange", BrazilMarket::Exchange}}},
};

inline constexpr EnumDecl<CanadaMarket, 2> canada_market{
    "CanadaMarket", "Canada calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"Settlement", CanadaMarket::Settlement}, {"TSX", CanadaMarket::TSX}}},
};

inline constexpr EnumDecl<AustraliaMarket, 2> australia_market{
    "AustraliaMarket", "Australia calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"Settlement", AustraliaMarket::Settlement}, {"ASX", AustraliaMarket::ASX}}},
};

inline constexpr EnumDecl<NewZealandMarket, 2> new_zealand_market{
    "NewZealandMarket", "NewZealand calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"Wellington", NewZealandMarket::Wellington}, {"Auckland", NewZealandMarket::Auckland}}},
};

inline constexpr EnumDecl<SouthKoreaMarket, 2> south_korea_market{
    "SouthKoreaMarket", "SouthKorea calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"Settlement", SouthKoreaMarket::Settlement}, {"KRX", SouthKoreaMarket::KRX}}},
};

inline constexpr EnumDecl<ChinaMarket, 2> china_market{
    "ChinaMarket", "China calendar market.", "parse(s)\n--\n\n", false, "", "",
    {{{"SSE", ChinaMarket::SSE}, {"IB", ChinaMarket::IB}}},
};

inline constexpr EnumDecl<JointCalendarRule, 2> joint_calendar_rule{
    "JointCalendarRule", "Business-day combination rule for a joint calendar.", "parse(s)\n--\n\n", false, "", "",
    {{{"JoinHolidays", JointCalendarRule::JoinHolidays}, {"JoinBusinessDays", JointCalendarRule::JoinBusinessDays}}},
};

RAVELIND_ENUM_CLASS(FrequencyClass, frequency);
RAVELIND_ENUM_CLASS(TimeUnitClass, time_unit);
RAVELIND_ENUM_CLASS(BusinessDayConventionClass, business_day_convention);
RAVELIND_ENUM_CLASS(DateGenerationRuleClass, date_generation_rule);
RAVELIND_ENUM_CLASS(PaymentStructureClass, payment_structure);
RAVELIND_ENUM_CLASS(CapFloorTypeClass, cap_floor_type);
RAVELIND_ENUM_CLASS(CapletFloorletTypeClass, caplet_floorlet_type);
RAVELIND_ENUM_CLASS(OptionTypeClass, option_type);
RAVELIND_ENUM_CLASS(SwaptionTypeClass, swaption_type);
RAVELIND_ENUM_CLASS(DayCounterClass, day_counter);
RAVELIND_ENUM_CLASS(CompoundingClass, compounding);
RAVELIND_ENUM_CLASS(InterpolatorClass, interpolator);
RAVELIND_ENUM_CLASS(LevelClass, level);
RAVELIND_ENUM_CLASS(ScenarioTypeClass, scenario_type);
RAVELIND_ENUM_CLASS(SmileTypeClass, smile_type);
RAVELIND_ENUM_CLASS(VolatilityTypeClass, volatility_type);
RAVELIND_ENUM_CLASS(SnapshotSelectionRuleClass, snapshot_selection_rule);
RAVELIND_ENUM_CLASS(SideClass, side);
RAVELIND_ENUM_CLASS(CurrencyClass, currency);
RAVELIND_ENUM_CLASS(UnitedStatesMarketClass, united_states_market);
RAVELIND_ENUM_CLASS(BrazilMarketClass, brazil_market);
RAVELIND_ENUM_CLASS(CanadaMarketClass, canada_market);
RAVELIND_ENUM_CLASS(AustraliaMarketClass, australia_market);
RAVELIND_ENUM_CLASS(NewZealandMarketClass, new_zealand_market);
RAVELIND_ENUM_CLASS(SouthKoreaMarketClass, south_korea_market);
RAVELIND_ENUM_CLASS(ChinaMarketClass, china_market);
RAVELIND_ENUM_CLASS(JointCalendarRuleClass, joint_calendar_rule);

}  // namespace enums
}  // namespace ravelind::py
