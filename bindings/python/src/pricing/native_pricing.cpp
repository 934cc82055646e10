/*
 * Values a position with the library's own pricers. value_natively finds the product class of the
 * instrument, and the matching NativePricing specialisation builds the library trade, makes the
 * pricer and names a discount policy. The rows that get that far end in run, which attaches the
 * policy, evaluates, and either converts the results to a Python object or leaves them in the
 * caller's slot. Failures of the builder, the configuration or the pricer return early as errors.
 * Rows differ in whether they look up the configuration before or after building the trade, and
 * that order decides which error is reported when both would fail.
 */
#include "pricing/native_pricing.hpp"

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "instruments/products/products.hpp"
#include "pricing/extension.hpp"
#include "pricing/results.hpp"
#include "pricers/cashflows/discounted_cashflow_pricer.hpp"
#include "pricers/credit/cds_pricer.hpp"
#include "pricers/equity/black_european_option_pricer.hpp"
#include "pricers/equity/equity_forward_pricer.hpp"
#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"
#include "pricers/fixedincome/bond_pricer.hpp"
#include "pricers/fixedincome/loan_pricer.hpp"
#include "pricers/fixedincome/tree_based_bond_pricer.hpp"
#include "pricers/fx/fx_european_option_pricer.hpp"
#include "pricers/fx/fx_forward_pricer.hpp"
#include "pricers/rates/black_cap_pricer.hpp"
#include "pricers/rates/hull_white_swaption_pricer.hpp"
#include "pricers/rates/rate_futures_pricer.hpp"

namespace ravelind::py {

FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& library,
                                               const std::optional<FixedIncomePolicyTerms>& explicit_policy,
                                               bool prefer_instrument_index) {
    // This return bypasses prefer_instrument_index, so the two fixed-income policies of the
    // dispatch give the same result once the context carries explicit terms.
    if (explicit_policy) return explicit_policy->to_library();
    return FixedIncomeDiscountPolicy(prefer_instrument_index)
        .with_discount_curve_index(library.base_currency(), library.base_index());
}

namespace {

// The discount policy a row of the dispatch gives its pricer.
enum class Policy : std::uint8_t { Csa, FixedIncomePreferInstrument, FixedIncome, None };

// Makes a new policy object for each valuation, because the pricer takes ownership of it. A null
// result means that run leaves the pricer's discount policy alone.
std::unique_ptr<DiscountPolicy> policy_for(Policy policy, const NativeValuation& valuation) {
    switch (policy) {
        case Policy::Csa: return std::make_unique<SingleCurveCSADiscountPolicy>(valuation.library.csa_policy());
        case Policy::FixedIncomePreferInstrument:
            return std::make_unique<FixedIncomeDiscountPolicy>(
                bond_discount_policy(valuation.library, valuation.fixed_income_policy, true));
        case Policy::FixedIncome:
            return std::make_unique<FixedIncomeDiscountPolicy>(
                bond_discount_policy(valuation.library, valuation.fixed_income_policy, false));
        // There is no default case, so a compiler that checks enum switches can point here when an
        // enumerator is added.
        case Policy::None: break;
    }
    return nullptr;
}

// Runs the library pricer on the built trade against the market view.
template <class Pricer, class Trade>
PyResult<Ref> run(Pricer pricer, const Trade& trade, Policy policy, NativeValuation& valuation) {
    // This is a runtime test inside a template, so a pricer used with Policy::None must still have
    // a set_discount_policy member for the code to compile.
    if (auto p = policy_for(policy, valuation)) pricer.set_discount_policy(std::move(p));
    auto results = evaluate(pricer, trade, valuation.requests, valuation.view);
    if (!results) return PyFail(conversion::rv_err(results.error()));
    // Here None only signals success: the caller reads the results from its slot. A failed
    // evaluation has already returned above, leaving the slot as it was.
    if (valuation.library_results) {
        *valuation.library_results = std::move(*results);
        return Ref::borrow(Py_None);
    }
    return EvaluationResultsClass::from_rv(*results);
}

// How a product class is valued natively: its build, its library pricer and
// its discount policy. Products whose library pricer is not there yet keep
// their place in the dispatch and say so.
template <class Decl>
struct NativePricing {
    // A product without a specialisation lands here. The flag is read at compile time in
    // value_natively, so such a product needs no value function.
    static constexpr bool available = false;
};

// Shared path for products valued by discounting their cashflows. Terms comes last so that it is
// deduced from the argument while callers spell out the other three. The swap row, for instance,
// runs DiscountedCashflowPricer<SwapTrade<Dual>> with the Csa policy.
template <class Decl, class Trade, Policy P, class Terms>
PyResult<Ref> discounted(const Terms& terms, const Position& position, NativeValuation& valuation) {
    const auto trade = RV_TRY(products::build_trade_dual(terms, position));
    return run(DiscountedCashflowPricer<Trade>(), trade, P, valuation);
}

// A row of a plain build valued by a pricer without settings.
template <class Pricer, Policy P>
struct PlainRow {
    static constexpr bool available = true;
    template <class Terms>
    static PyResult<Ref> value(const Terms& terms, const Position& position, NativeValuation& valuation) {
        // Uses the plain builder, unlike the rows that go through build_trade_dual, so Pricer must
        // accept the trade type that build_trade returns for these terms.
        const auto trade = RV_TRY(products::build_trade(terms, position));
        return run(Pricer(), trade, P, valuation);
    }
};

template <>
struct NativePricing<products::LoanDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const LoanTerms& t, const Position& p, NativeValuation& v) {
        // The trade is built before the configuration is read, so a builder error hides a
        // configuration error.
        const LoanTrade trade = RV_TRY(build_native_loan_trade(t, p));
        LoanPricer pricer;
        // The configuration is optional for loans: without one the default-constructed LoanPricer
        // is used. A configuration that is present but rejected fails the valuation and does not
        // fall back to the default.
        if (const PricerConfiguration* configuration = v.library.pricer_configuration(InstrumentType::Loan)) {
            auto configured = LoanPricer::from_configuration(*configuration);
            if (!configured) return PyFail(conversion::rv_err(configured.error()));
            pricer = std::move(*configured);
        }
        return run(std::move(pricer), trade, Policy::FixedIncome, v);
    }
};

template <>
struct NativePricing<products::SwapDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::SwapTerms& t, const Position& p, NativeValuation& v) {
        return discounted<products::SwapDecl, SwapTrade<Dual>, Policy::Csa>(t, p, v);
    }
};

template <>
struct NativePricing<products::BasisSwapDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::BasisSwapTerms& t, const Position& p, NativeValuation& v) {
        return discounted<products::BasisSwapDecl, BasisSwapTrade<Dual>, Policy::Csa>(t, p, v);
    }
};

template <>
struct NativePricing<products::CrossCurrencySwapDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::CrossCurrencySwapTerms& t, const Position& p, NativeValuation& v) {
        return discounted<products::CrossCurrencySwapDecl, FloatFloatCrossCurrencySwapTrade<Dual>, Policy::Csa>(t, p, v);
    }
};

template <>
struct NativePricing<products::FixFloatCrossCurrencySwapDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::FixFloatCrossCurrencySwapTerms& t, const Position& p,
                               NativeValuation& v) {
        return discounted<products::FixFloatCrossCurrencySwapDecl, FixFloatCrossCurrencySwapTrade<Dual>, Policy::Csa>(
            t, p, v);
    }
};

template <>
struct NativePricing<products::FloatingRateNoteDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::FloatingRateNoteTerms& t, const Position& p, NativeValuation& v) {
        // The note asks for its own index to be preferred on the discount side; this holds only
        // while the context has no explicit fixed-income policy.
        return discounted<products::FloatingRateNoteDecl, FloatingRateNoteTrade<Dual>,
                          Policy::FixedIncomePreferInstrument>(t, p, v);
    }
};

template <>
struct NativePricing<products::FixedRateDepositDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::FixedRateDepositTerms& t, const Position& p, NativeValuation& v) {
        return discounted<products::FixedRateDepositDecl, FixedRateDepositTrade<Dual>,
                          Policy::FixedIncomePreferInstrument>(t, p, v);
    }
};

template <>
struct NativePricing<products::FixedRateBondDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::FixedRateBondTerms& t, const Position& p, NativeValuation& v) {
        const auto trade = RV_TRY(products::build_trade_dual(t, p));
        // Bonds have a dedicated pricer, so this row calls run itself where discounted would have
        // chosen the cashflow pricer.
        return run(BondPricer(), trade, Policy::FixedIncomePreferInstrument, v);
    }
};

// The engine is the configured one; the configuration is looked up after
// the trade is built, so that a builder error is reported first.
template <>
struct NativePricing<products::SteppedCouponBondDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::SteppedCouponBondTerms& t, const Position& p, NativeValuation& v) {
        const auto trade = RV_TRY(products::build_trade_dual(t, p));
        const PricerConfiguration* configuration = v.library.pricer_configuration(InstrumentType::SteppedCouponBond);
        // A configuration is mandatory here, unlike for loans, because there is no default engine
        // to fall back on.
        if (configuration == nullptr)
            return PyFail(conversion::rv_err(RVError::not_found("SteppedCouponBond requires a pricer configuration")));
        // The configured kind alone selects the engine, and both engines are default-constructed.
        // A kind other than these two is refused with an error naming the configured pricer.
        switch (configuration->pricer.kind()) {
            case PricerImplementation::Kind::TreeBased:
                return run(TreeBasedBondPricer(), trade, Policy::FixedIncome, v);
            case PricerImplementation::Kind::BackwardFourierEvolution:
                return run(BackwardFourierEvolutionBondPricer(), trade, Policy::FixedIncome, v);
            default:
                return PyFail(conversion::rv_err(RVError::invalid_value(fmt::format(
                    "Configured pricer {} cannot price a stepped-coupon bond", configuration->pricer.debug()))));
        }
    }
};

// The configuration and the pricer it makes come before the trade is built.
template <>
struct NativePricing<products::EuropeanSwaptionDecl> {
    static constexpr bool available = true;
    static PyResult<Ref> value(const products::EuropeanSwaptionTerms& t, const Position& p, NativeValuation& v) {
        const PricerConfiguration* configuration = v.library.pricer_configuration(InstrumentType::EuropeanSwaption);
        // The missing configuration is reported as an invalid value, where the stepped-coupon row
        // reports not found; code that tells error kinds apart sees the difference.
        if (configuration == nullptr)
            return PyFail(conversion::rv_err(RVError::invalid_value("EuropeanSwaption requires a pricer configuration")));
        // The pricer depends on the market index of the product as well as on the configuration,
        // so it is made anew for each valuation. A mismatch found here is reported before any
        // builder error.
        auto pricer = ClosedFormHullWhiteSwaptionPricer::from_configuration(*configuration, t.market_index);
        if (!pricer) return PyFail(conversion::rv_err(pricer.error()));
        const auto trade = RV_TRY(products::build_trade_dual(t, p));
        return run(std::move(*pricer), trade, Policy::Csa, v);
    }
};

template <>
struct NativePricing<products::FxForwardDecl> : PlainRow<FxForwardPricer, Policy::Csa> {};

template <>
struct NativePricing<products::FxOptionDecl> : PlainRow<FxEuropeanOptionPricer, Policy::Csa> {};

template <>
struct NativePricing<products::EquityForwardDecl> : PlainRow<EquityForwardPricer, Policy::Csa> {};

template <>
struct NativePricing<products::EquityOptionDecl> : PlainRow<BlackEuropeanOptionPricer, Policy::Csa> {};

template <>
struct NativePricing<products::CreditDefaultSwapDecl> : PlainRow<CdsPricer, Policy::Csa> {};

template <>
struct NativePricing<products::CapFloorDecl> : PlainRow<ClosedFormBlackCapPricer, Policy::Csa> {};

template <>
struct NativePricing<products::CapletFloorletDecl> : PlainRow<ClosedFormBlackCapletPricer, Policy::Csa> {};

// With Policy::None, run never sets a discount policy, so the pricer keeps whatever it was
// constructed with.
template <>
struct NativePricing<products::RateFuturesDecl> : PlainRow<RateFuturesPricer, Policy::None> {};

// The only call sits in a compile-time branch that disappears when each visited product has a
// pricing row; the attribute keeps the build free of an unused-function warning in that case.
[[maybe_unused]] Error not_available(std::string_view product) {
    return conversion::rv_err(
        RVError::not_implemented(fmt::format("native pricing of {} is not available yet", product)));
}

}  // namespace

PyResult<Ref> value_natively(const Position& position, NativeValuation& valuation) {
    PyObject* instrument = position.instrument.get();
    // The lambda is instantiated per product class. The decl argument matters only for its type,
    // which selects the NativePricing row, while terms carries the product's data.
    auto outcome = products::visit_product(instrument, [&](auto decl, const auto& terms) -> PyResult<Ref> {
        using Decl = decltype(decl);
        // The test must be a compile-time one: the primary template has no value member, so an
        // ordinary if would not compile for a product without a row.
        if constexpr (!NativePricing<Decl>::available) {
            (void)terms;
            return PyFail(not_available(Decl::name));
        } else {
            return NativePricing<Decl>::value(terms, position, valuation);
        }
    });
    // A filled outcome means that a product class matched, even if its valuation failed. That
    // error is passed on as it is, so the message below appears only when no class matched.
    if (outcome) return std::move(*outcome);
    // An instrument of a user class Foo gives "no native pricer for instrument type 'Foo'",
    // followed by the hint to register a pricer.
    return PyFail(errors::invalid_value(
        fmt::format("no native pricer for instrument type '{}'; call context.register_pricer(TradeType, pricer)",
                    class_name_of(instrument))));
}

}  // namespace ravelind::py
