#pragma once
// The built-in product classes in the order in which the pricing layer
// tests a trade's instrument against them: the first class the instrument
// is an instance of (a Python subclass included) decides its build.

#include <optional>
#include <tuple>

#include "instruments/loan/loan_class.hpp"
#include "instruments/products/basis_swap.hpp"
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

namespace ravelind::py::products {

// The loan class has its own constructor rather than the product frame.
struct LoanDecl {
    using Terms = LoanTerms;
    using Class = LoanClass;
    static constexpr const char* name = "Loan";
};

// The class that holds a declaration's products.
template <class Decl>
struct ClassOf {
    using type = ProductClass<Decl>;
};
template <class Decl>
    requires requires { typename Decl::Class; }
struct ClassOf<Decl> {
    using type = typename Decl::Class;
};

// The classes of the other products join in their places as they are built.
using DispatchOrder =
    std::tuple<LoanDecl, SwapDecl, CrossCurrencySwapDecl, BasisSwapDecl, FixFloatCrossCurrencySwapDecl, FixedRateBondDecl,
               SteppedCouponBondDecl, FloatingRateNoteDecl, FixedRateDepositDecl, FxForwardDecl, FxOptionDecl,
               EquityForwardDecl, EuropeanSwaptionDecl, EquityOptionDecl, CreditDefaultSwapDecl, CapFloorDecl,
               CapletFloorletDecl, RateFuturesDecl>;

// Calls `visit(decl, terms)` for the first product class of the order that
// the object is an instance of, with a copy of its terms after the thread
// check; nothing when the object is no built-in product.
template <class F>
auto visit_product(PyObject* object, F&& visit)
    -> std::optional<decltype(visit(SwapDecl{}, std::declval<const SwapTerms&>()))> {
    using Out = std::optional<decltype(visit(SwapDecl{}, std::declval<const SwapTerms&>()))>;
    Out out;
    auto try_one = [&]<class Decl>(Decl decl) {
        using Class = typename ClassOf<Decl>::type;
        if (!Class::is_instance(object)) return false;
        if (auto bound = Class::check(object); !bound) {
            out.emplace(PyFail(std::move(bound).error()));
            return true;
        }
        const typename Decl::Terms terms = Class::terms_of(object);
        out.emplace(visit(decl, terms));
        return true;
    };
    std::apply([&](auto... decls) { (try_one(decls) || ...); }, DispatchOrder{});
    return out;
}

}  // namespace ravelind::py::products
