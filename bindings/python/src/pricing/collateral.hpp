#pragma once
// The Python discount policies: `SingleCurveCSADiscountPolicy`, holding the
// library policy, and `FixedIncomeDiscountPolicy`, holding the currency
// mapping as given, from which a context builds the library policy.

#include <utility>
#include <vector>

#include "core/discount_policy.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

struct FixedIncomePolicyTerms {
    // In the order of the dict given; a currency may appear twice.
    std::vector<std::pair<Currency, MarketIndex>> discount_curve_by_currency;
    bool prefer_instrument_index = true;

    // The pairs added in order, so a later pair of a currency wins.
    FixedIncomeDiscountPolicy to_library() const;
};

struct SingleCurveCSADiscountPolicyClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const SingleCurveCSADiscountPolicy& policy);
    static bool is_instance(PyObject* object);
    static const SingleCurveCSADiscountPolicy& value_of(PyObject* object);
};

struct FixedIncomeDiscountPolicyClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(const FixedIncomePolicyTerms& terms);
    static bool is_instance(PyObject* object);
    static const FixedIncomePolicyTerms& value_of(PyObject* object);
};

}  // namespace ravelind::py
