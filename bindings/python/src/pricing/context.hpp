#pragma once
// The Python `PricingContext`: one library pricing context built from the
// Python inputs, with what only the Python side keeps (the fixed-income
// policy, the pricer registry, the readiness flags and the generation a
// scenario compares), the `with` protocol, `initialize`, `evaluate` and the
// built-in valuation of trades.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation_results.hpp"
#include "core/request.hpp"
#include "lib/borrow.hpp"
#include "lib/ref.hpp"
#include "market/market_view.hpp"
#include "market/pricing_context.hpp"
#include "pricing/collateral.hpp"

namespace ravelind::py {

struct PricingContextClass {
    static PyResult<PyObject*> type();
    static bool is_instance(PyObject* object);
    // A new context of the class itself over the library context, as a new
    // one starts: not ready, an empty pricer registry, generation 0.
    static PyResult<Ref> make(PricingContext library, std::optional<FixedIncomePolicyTerms> fixed_income);

    // The "not initialized" state error unless the context is active.
    static PyResult<void> require_ready(PyObject* context);
    static std::uint64_t generation(PyObject* context);
    static const PricingContext& library(PyObject* context);
    // The market of a ready context: the view of the innermost scenario
    // active on it, else the base view sharing the context's cache.
    static PyResult<MarketView> market_view(PyObject* context);

    // The valuation behind `evaluate` and behind each portfolio member: a
    // registered Python pricer, else the library portfolio pricer for a
    // `Portfolio`, else the built-in dispatch. The caller holds the context
    // for reading in `hold`, which is released before a Python pricer for the
    // trade runs and kept for a portfolio (null: the hold stays, as for members).
    // With `library_results`, a valuation by the library (built-in dispatch or
    // portfolio) leaves its results there and returns None instead of a new
    // `EvaluationResults`; a Python pricer's object is returned as ever.
    static PyResult<Ref> evaluate_trade(PyObject* context, PyObject* trade, std::span<const Request> requests,
                                        std::optional<BorrowFlag::Guard>* hold,
                                        std::optional<EvaluationResults>* library_results = nullptr);
    // The Python pricer registered for the trade, or an empty reference.
    static PyResult<Ref> registered_pricer(PyObject* context, PyObject* trade);
    // Takes the context for reading.
    static PyResult<BorrowFlag::Guard> read(PyObject* context);

    // A long run holding the context on this thread (an XVA or script run, an
    // initialisation, the construction of market objects), during whose polls
    // a signal handler may call the context again. While it lasts, a call that
    // conflicts with the run's hold is refused naming the run, and once the
    // run `owns_market` (a script run, which reads the market on this thread's
    // tape throughout), so is every use of the market.
    class Run {
    public:
        Run(PyObject* context, std::string_view what, std::string_view method);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        void own_market();

    private:
        PyObject* context_;
        // Whether this run names the context's: inside another one (a signal
        // handler's call during it), the outer run is the one holding it.
        bool outermost_;
    };
};

}  // namespace ravelind::py
