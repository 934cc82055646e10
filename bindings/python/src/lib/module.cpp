/*
 * Fills the extension module when Python imports it. The interpreter takes the static definition,
 * creates the module and runs the exec slot, which enters module_exec. That call goes through
 * entry_status, so an error value or a C++ exception becomes a Python exception and a status of
 * -1. Inside it, module_function walks a fixed table of names and type getters, publishes each
 * type that has a getter, then adds the maker classes and the error support. The first step to
 * fail ends the walk.
 */
#include "lib/module.hpp"

#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/market_index_class.hpp"
#include "common/request_class.hpp"
#include "instruments/coupons/coupon_classes.hpp"
#include "instruments/coupons/interest_rate_class.hpp"
#include "instruments/coupons/payoff_ops_class.hpp"
#include "instruments/loan/loan_class.hpp"
#include "instruments/makers/maker_registration.hpp"
#include "instruments/products/basis_swap.hpp"
#include "instruments/products/call_schedule_entry_class.hpp"
#include "instruments/products/cap_floor.hpp"
#include "instruments/products/caplet_floorlet.hpp"
#include "instruments/products/credit_default_swap.hpp"
#include "instruments/products/cross_currency_swaps.hpp"
#include "instruments/products/equity_forward.hpp"
#include "instruments/products/equity_option.hpp"
#include "instruments/products/european_swaption.hpp"
#include "instruments/products/fixed_rate_bond.hpp"
#include "instruments/products/fixed_rate_deposit.hpp"
#include "instruments/products/floating_rate_note.hpp"
#include "instruments/products/fx_forward.hpp"
#include "instruments/products/fx_option.hpp"
#include "instruments/products/rate_futures.hpp"
#include "instruments/products/stepped_coupon_bond.hpp"
#include "instruments/products/swap.hpp"
#include "instruments/scripting/scripted_product_class.hpp"
#include "lib/entry.hpp"
#include "market/configurations.hpp"
#include "market/curves.hpp"
#include "market/scenario.hpp"
#include "market/snapshots.hpp"
#include "market/views.hpp"
#include "market/stores.hpp"
#include "pricing/bond_anchor.hpp"
#include "pricing/collateral.hpp"
#include "pricing/context.hpp"
#include "pricing/extension.hpp"
#include "pricing/instrument_class.hpp"
#include "pricing/portfolio.hpp"
#include "pricing/results.hpp"
#include "time/calendar_class.hpp"
#include "time/date_class.hpp"
#include "time/date_time_class.hpp"
#include "time/imm_class.hpp"
#include "time/period_class.hpp"
#include "time/schedule_class.hpp"
#include "xva/xva_classes.hpp"

namespace ravelind::py {

namespace {

using TypeGetter = PyResult<PyObject*> (*)();

// One row of the export table. It holds a getter and not a type object because the types are made
// at run time, with the interpreter already up; string literals and function addresses are all the
// table needs, which lets it be constexpr.
struct Registration {
    // The attribute name on the module, without the package prefix: this table says
    // "ScriptedProduct" where the type's own spec says "ravelind.ScriptedProduct".
    const char* name;
    // Null while the class is not built yet; it keeps its place in the order.
    TypeGetter type;
};

// The registration order is the order of `__all__`.
constexpr Registration registrations[] = {
    {"Level", &enums::LevelClass::type},
    {"Interpolator", &enums::InterpolatorClass::type},
    {"UnitedStatesMarket", &enums::UnitedStatesMarketClass::type},
    {"BrazilMarket", &enums::BrazilMarketClass::type},
    {"AustraliaMarket", &enums::AustraliaMarketClass::type},
    {"CanadaMarket", &enums::CanadaMarketClass::type},
    {"NewZealandMarket", &enums::NewZealandMarketClass::type},
    {"SouthKoreaMarket", &enums::SouthKoreaMarketClass::type},
    {"ChinaMarket", &enums::ChinaMarketClass::type},
    {"JointCalendarRule", &enums::JointCalendarRuleClass::type},
    {"Currency", &enums::CurrencyClass::type},
    {"MarketIndex", &MarketIndexClass::type},
    {"Side", &enums::SideClass::type},
    {"Compounding", &enums::CompoundingClass::type},
    {"Frequency", &enums::FrequencyClass::type},
    {"DayCounter", &enums::DayCounterClass::type},
    {"TimeUnit", &enums::TimeUnitClass::type},
    {"BusinessDayConvention", &enums::BusinessDayConventionClass::type},
    {"DateGenerationRule", &enums::DateGenerationRuleClass::type},
    {"Request", &RequestClass::type},
    {"VolatilityType", &enums::VolatilityTypeClass::type},
    {"SmileType", &enums::SmileTypeClass::type},
    {"ScenarioType", &enums::ScenarioTypeClass::type},
    {"OptionType", &enums::OptionTypeClass::type},
    {"CapFloorType", &enums::CapFloorTypeClass::type},
    {"CapletFloorletType", &enums::CapletFloorletTypeClass::type},
    {"PaymentStructure", &enums::PaymentStructureClass::type},
    {"Date", &DateClass::type},
    {"DateTime", &DateTimeClass::type},
    {"Period", &PeriodClass::type},
    {"Calendar", &CalendarClass::type},
    {"Schedule", &ScheduleClass::type},
    {"IMM", &IMMClass::type},
    {"QuoteStore", &QuoteStoreClass::type},
    {"FixingStore", &FixingStoreClass::type},
    {"FxStore", &FxStoreClass::type},
    {"SnapshotSelectionRule", &enums::SnapshotSelectionRuleClass::type},
    {"SnapshotSelector", &SnapshotSelectorClass::type},
    {"MarketSnapshot", &MarketSnapshotClass::type},
    {"MarketSnapshotStore", &MarketSnapshotStoreClass::type},
    {"CurveConfiguration", &CurveConfigurationClass::type},
    {"CreditCurveConfiguration", &CreditCurveConfigurationClass::type},
    {"VolatilitySurfaceConfiguration", &VolatilitySurfaceConfigurationClass::type},
    {"VolatilityCubeConfiguration", &VolatilityCubeConfigurationClass::type},
    {"PricerConfiguration", &PricerConfigurationClass::type},
    {"SimulationConfiguration", &SimulationConfigurationClass::type},
    {"Shock", &ShockClass::type},
    {"Scenario", &ScenarioClass::type},
    {"ZeroRateTermStructure", &ZeroRateTermStructureClass::type},
    {"TenorBasedZeroRateTermStructure", &TenorBasedZeroRateTermStructureClass::type},
    {"DiscountCurve", &DiscountCurveClass::type},
    {"VolatilitySurface", &VolatilitySurfaceClass::type},
    {"VolatilityCube", &VolatilityCubeClass::type},
    {"Simulation", &SimulationClass::type},
    {"SingleCurveCSADiscountPolicy", &SingleCurveCSADiscountPolicyClass::type},
    {"FixedIncomeDiscountPolicy", &FixedIncomeDiscountPolicyClass::type},
    {"BondPricingAnchor", &BondPricingAnchorClass::type},
    {"PricingContext", &PricingContextClass::type},
    {"Instrument", &InstrumentClass::type},
    {"Trade", &TradeClass::type},
    {"Pricer", &PricerClass::type},
    {"MarketDataProvider", &MarketDataProviderClass::type},
    {"Evaluator", &EvaluatorClass::type},
    {"SwaptionType", &enums::SwaptionTypeClass::type},
    {"EquityForward", &products::EquityForwardClass::type},
    {"EuropeanSwaption", &products::EuropeanSwaptionClass::type},
    {"Swap", &products::SwapClass::type},
    {"Loan", &LoanClass::type},
    {"LoanRepaymentStructure", &LoanRepaymentStructureClass::type},
    {"PrepaymentModelConfiguration", &PrepaymentModelConfigurationClass::type},
    {"CrossCurrencySwap", &products::CrossCurrencySwapClass::type},
    {"BasisSwap", &products::BasisSwapClass::type},
    {"FixFloatCrossCurrencySwap", &products::FixFloatCrossCurrencySwapClass::type},
    {"FixedRateBond", &products::FixedRateBondClass::type},
    {"InterestRate", &InterestRateClass::type},
    {"PayoffOps", &PayoffOpsClass::type},
    {"FixedRateCoupon", &FixedRateCouponClass::type},
    {"FloatingRateCoupon", &FloatingRateCouponClass::type},
    {"OptionEmbeddedCoupon", &OptionEmbeddedCouponClass::type},
    {"CallScheduleEntry", &CallScheduleEntryClass::type},
    {"SteppedCouponBond", &products::SteppedCouponBondClass::type},
    {"FloatingRateNote", &products::FloatingRateNoteClass::type},
    {"FixedRateDeposit", &products::FixedRateDepositClass::type},
    {"FxForward", &products::FxForwardClass::type},
    {"FxOption", &products::FxOptionClass::type},
    {"EquityOption", &products::EquityOptionClass::type},
    {"CreditDefaultSwap", &products::CreditDefaultSwapClass::type},
    {"CapFloor", &products::CapFloorClass::type},
    {"CapletFloorlet", &products::CapletFloorletClass::type},
    {"RateFutures", &products::RateFuturesClass::type},
    {"ScriptedProduct", &ScriptedProductClass::type},
    {"EvaluationResults", &EvaluationResultsClass::type},
    {"Portfolio", &PortfolioClass::type},
    {"XvaConfig", &XvaConfigClass::type},
    {"CsaTerms", &CsaTermsClass::type},
    {"NettingSet", &NettingSetClass::type},
    {"XvaResult", &XvaResultClass::type},
    {"ExposureProfile", &ExposureProfileClass::type},
};
// Guards against a row lost or added by accident: whoever changes the table must change this
// number in the same edit. It counts rows and not published classes, so a row with a null getter
// counts as well.
static_assert(std::size(registrations) == 98);

// Registers the classes in order, then the error support; the first failure
// aborts the import. The maker classes join between the two.
PyResult<void> module_function(PyObject* module) {
    // On a failure midway the earlier classes are already on the module, but the failing status
    // makes the import raise. A type kept in a ProcessOnce, as ScriptedProduct's is, survives
    // that, and a later import gets the same object.
    for (const auto& registration : registrations) {
        // Calling a null getter would crash, so such a row is passed over and its name is not
        // published.
        if (!registration.type) continue;
        // A plain pointer, not an owned reference: a getter built on ProcessOnce keeps its object
        // for the life of the process, so nothing may be released here after the add.
        PyObject* type = RV_TRY(registration.type());
        RV_CHECK(errors::add_to_module(module, registration.name, type));
    }
    // A failure returns at once, so the error support is not set up on a module that lacks its
    // makers.
    RV_CHECK(makers::register_makers(module));
    // Its result becomes the result of the whole step, so a failure here still fails the import
    // although the classes are all in place.
    return errors::initialize(module);
}

// An exec slot selects multi-phase initialisation: the interpreter makes the module object itself
// and passes it to module_exec. The GIL slot exists only from Python 3.13, hence the version test.
// On a free-threaded build it declares that the module does not need the lock; without it, the
// import would switch the lock back on. Shared state therefore has to bring its own protection, as
// ProcessOnce does. The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// Must have static lifetime, because the interpreter keeps pointers into it. The 0 is the size of
// the per-module state: there is none, which is also why the last three hooks (traverse, clear and
// free) are null. Multi-phase initialisation does not allow a negative size here. The null before
// the slots means that the definition itself brings no module-level functions.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "ravelind",
    "A quantitative-finance library for the valuation and risk of rate, bond, FX, equity and credit trades.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The definition sits in the unnamed namespace, so other source files reach it through this
// function. The pointer refers to a static object and must not be freed.
PyModuleDef* module_definition() { return &definition; }

// Gives 0 on success and -1 with a Python exception set. It must not become noexcept: when the
// interpreter ends a thread during finalisation, that unwind has to pass through this frame.
int module_exec(PyObject* module) {
    return entry_status([&]() -> PyResult<void> {
        // Null is taken as the sign that an earlier call failed and left its exception pending;
        // fetching it passes on the original cause.
        if (!module) return PyFail(Error::fetch());
        // Tested before the walk, so an object of another type is refused before any class is
        // added to it.
        if (!PyModule_Check(module))
            return PyFail(Error::make(PyExc_TypeError, "the module execution step needs a module object"));
        return module_function(module);
    });
}

}  // namespace ravelind::py
