#pragma once
// The Python discount policies: `SingleCurveCSADiscountPolicy`, holding the
// library policy, and `FixedIncomeDiscountPolicy`, holding the currency
// mapping as given, from which a context builds the library policy.

#include <utility>
#include <vector>

#include "core/discount_policy.hpp"
#include "lib/ref.hpp"
#include "utils/record.hpp"

namespace ravelind::py {

// The dict form of a CSA policy, read and written by the record layer.
struct CsaPolicyRecord {
    Currency collateral_currency = Currency::USD;
    MarketIndex collateral_index = MarketIndex::Kind::SOFR;
};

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

template <>
struct ravelind::record::RecordTraits<ravelind::py::CsaPolicyRecord> {
    static constexpr std::string_view name = "CsaPolicyRecord";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("collateral_currency", &py::CsaPolicyRecord::collateral_currency),
                   field("collateral_index", &py::CsaPolicyRecord::collateral_index)};
};
