#include "pricing/native_pricing.hpp"

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "instruments/products/products.hpp"
#include "pricing/extension.hpp"
#include "pricing/results.hpp"

namespace ravelind::py {

FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& library,
                                               const std::optional<FixedIncomePolicyTerms>& explicit_policy,
                                               bool prefer_instrument_index) {
    if (explicit_policy) return explicit_policy->to_library();
    return FixedIncomeDiscountPolicy(prefer_instrument_index)
        .with_discount_curve_index(library.base_currency(), library.base_index());
}

namespace {

// How a product class is valued natively; products whose library pricer is
// not there yet keep their place in the dispatch and say so.
template <class Decl>
struct NativePricing {
    static constexpr bool available = false;
};

Error not_available(std::string_view product) {
    return conversion::rv_err(
        RVError::not_implemented(fmt::format("native pricing of {} is not available yet", product)));
}

}  // namespace

PyResult<Ref> value_natively(const Position& position, NativeValuation& valuation) {
    PyObject* instrument = position.instrument.get();
    auto outcome = products::visit_product(instrument, [&](auto decl, const auto& terms) -> PyResult<Ref> {
        using Decl = decltype(decl);
        if constexpr (!NativePricing<Decl>::available) {
            (void)terms;
            return PyFail(not_available(Decl::name));
        } else {
            return NativePricing<Decl>::value(terms, position, valuation);
        }
    });
    if (outcome) return std::move(*outcome);
    return PyFail(errors::invalid_value(
        fmt::format("no native pricer for instrument type '{}'; call context.register_pricer(TradeType, pricer)",
                    python_type_name(reinterpret_cast<PyObject*>(Py_TYPE(instrument))))));
}

}  // namespace ravelind::py
