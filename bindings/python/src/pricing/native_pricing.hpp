#pragma once
// The built-in valuation of a `Trade`: its instrument tried against the
// product classes in dispatch order, the library trade built from the
// product and the position, the library pricer chosen with its discount
// policy and run against the context's market view.

#include <optional>
#include <span>

#include "core/discount_policy.hpp"
#include "core/evaluation_results.hpp"
#include "core/request.hpp"
#include "lib/ref.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricing/collateral.hpp"
#include "pricing/position.hpp"

namespace ravelind::py {

struct NativeValuation {
    const PricingContext& library;
    MarketView& view;
    const std::optional<FixedIncomePolicyTerms>& fixed_income_policy;
    std::span<const Request> requests;
    // When set, the library results are left here and no Python object is
    // made: a portfolio member's results go straight to the portfolio.
    std::optional<EvaluationResults>* library_results = nullptr;
};

// The fixed-income policy of one valuation: the context's explicit policy
// (its own preference deciding), else the base currency on the base index
// with the product's preference.
FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& library,
                                               const std::optional<FixedIncomePolicyTerms>& explicit_policy,
                                               bool prefer_instrument_index);

// A new `EvaluationResults`, or the error of the dispatch, the builder or the pricer.
PyResult<Ref> value_natively(const Position& position, NativeValuation& valuation);

}  // namespace ravelind::py
