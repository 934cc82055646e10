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
#include "lib/args.hpp"
#include "lib/type_builder.hpp"
#include "time/business_day_convention.hpp"
#include "time/date_generation_rule.hpp"
#include "time/frequency.hpp"
#include "time/period.hpp"

namespace ravelind::py {

// Choices that exist only on the Python side; the product classes read them.
enum class PaymentStructure : std::uint8_t { Bullet, EqualPayments, EqualRedemptions, Zero, Other };
enum class CapFloorType : std::uint8_t { Cap, Floor };
enum class CapletFloorletType : std::uint8_t { Caplet, Floorlet };
enum class OptionType : std::uint8_t { Call, Put };
enum class SwaptionType : std::uint8_t { Payer, Receiver };

namespace enums {

template <class V>
struct Variant {
    std::string_view name;
    V value;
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
};

// What the shared slots of every enumeration class read from a variant.
struct ClassInfo {
    std::string_view name;
    std::span<const std::string_view> names;
    bool normalized_by_name;
};

struct VariantObject {
    PyObject_HEAD
    const ClassInfo* info;
    std::uint8_t index;
};

// Builds the type and its variant objects (stored in `objects`, one per name).
PyResult<Ref> build_class(const ClassInfo& info, const char* qualified_name, const char* doc, PyMethodDef* methods,
                          std::span<PyObject*> objects);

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

private:
    static constexpr std::array<std::string_view, size> names = [] {
        std::array<std::string_view, size> out{};
        for (std::size_t i = 0; i < size; ++i) out[i] = Decl.variants[i].name;
        return out;
    }();
    static constexpr ClassInfo info{Decl.name, names, Decl.normalized_by_name};

    static PyResult<Ref> parse_method(PyObject*, PyObject* args, PyObject* kwargs);
    static PyMethodDef methods[2];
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
    {{{"NoFrequency", Frequency::NoFrequency},
      {"Once", Frequency::Once},
      {"Annual", Frequency::Annual},
      {"Semiannual", Frequency::Semiannual},
      {"EveryFourthMonth", Frequency::EveryFourthMonth},
      {"Quarterly", Frequency::Quarterly},
      {"Bimonthly", Frequency::Bimonthly},
      {"Monthly", Frequency::Monthly},
      {"EveryFourthWeek", Frequency::EveryFourthWeek},
      {"Biweekly", Frequency::Biweekly},
      {"Weekly", Frequency::Weekly},
      {"Daily", Frequency::Daily},
      {"OtherFrequency", Frequency::OtherFrequency}}},
};

inline constexpr EnumDecl<TimeUnit, 4> time_unit{
    "TimeUnit",
    "Calendar time unit.",
    "parse(s)\n--\n\nParses a time unit from its name.",
    true,
    "time unit enum or string",
    "time_unit",
    {{{"Days", TimeUnit::Days}, {"Weeks", TimeUnit::Weeks}, {"Months", TimeUnit::Months}, {"Years", TimeUnit::Years}}},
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
    {{{"Backward", DateGenerationRule::Backward},
      {"Forward", DateGenerationRule::Forward},
      {"Zero", DateGenerationRule::Zero},
      {"ThirdWednesday", DateGenerationRule::ThirdWednesday},
      {"ThirdWednesdayInclusive", DateGenerationRule::ThirdWednesdayInclusive},
      {"Twentieth", DateGenerationRule::Twentieth},
      {"TwentiethIMM", DateGenerationRule::TwentiethIMM},
      {"OldCDS", DateGenerationRule::OldCDS},
      {"CDS", DateGenerationRule::CDS},
      {"CDS2015", DateGenerationRule::CDS2015}}},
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

RAVELIND_ENUM_CLASS(FrequencyClass, frequency);
RAVELIND_ENUM_CLASS(TimeUnitClass, time_unit);
RAVELIND_ENUM_CLASS(BusinessDayConventionClass, business_day_convention);
RAVELIND_ENUM_CLASS(DateGenerationRuleClass, date_generation_rule);
RAVELIND_ENUM_CLASS(PaymentStructureClass, payment_structure);
RAVELIND_ENUM_CLASS(CapFloorTypeClass, cap_floor_type);
RAVELIND_ENUM_CLASS(CapletFloorletTypeClass, caplet_floorlet_type);
RAVELIND_ENUM_CLASS(OptionTypeClass, option_type);
RAVELIND_ENUM_CLASS(SwaptionTypeClass, swaption_type);

}  // namespace enums
}  // namespace ravelind::py
