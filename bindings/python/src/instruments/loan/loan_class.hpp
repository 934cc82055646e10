#pragma once
// The Python `Loan`: an amortising loan contract built at construction, so
// that every contractual check happens there. It keeps the built library
// loan, the prepared builder with the initial amortisation rate settled at
// construction (so rebuilds need no context), and its construction
// parameters as the JSON-compatible dict `to_dict` gives. A subclass of
// `Instrument`, bound to the thread that created it.

#include "instruments/fixedincome/loan.hpp"
#include "instruments/fixedincome/make_loan.hpp"
#include "lib/ref.hpp"
#include "pricing/position.hpp"
#include "utils/json_record.hpp"

namespace ravelind::py {

// What a loan object holds besides its identifier.
struct LoanTerms {
    Loan loan;
    MakeLoan builder;
    // The 17 constructor arguments other than `context`, in their record forms.
    Json parameters;
    double notional;
    Currency currency;
};

struct LoanClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    // The thread binding of every entry.
    static PyResult<void> check(PyObject* self);
    // The terms of a loan object (or of a Python subclass's).
    static const LoanTerms& terms_of(PyObject* object);
};

// The library loan trade of a `Trade` position in the loan: the built loan,
// or, for a trade notional other than the loan's, the prepared builder built
// again with that notional.
PyResult<LoanTrade> build_native_loan_trade(const LoanTerms& terms, const Position& position);

}  // namespace ravelind::py
