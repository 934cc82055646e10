/*
 * Implements the Python Portfolio type around an optional library portfolio that owns references
 * to its trades. The constructor converts the arguments, works out how deeply the members nest and
 * lets the library accept or refuse them before a Python object exists. The getter, length, repr
 * and portfolio_of all go through held, which checks the thread and then that the contents are
 * still there. The collector callbacks and the deallocation work on the object directly, without
 * that check.
 */
#include "pricing/portfolio.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/thread_binding.hpp"
#include "lib/value_class.hpp"
#include "utils/text.hpp"

namespace ravelind::py {

namespace {

struct PortfolioObject {
    PyObject_HEAD
    ThreadBinding binding;
    // Empty only after the collector broke a cycle through a member.
    std::optional<Portfolio<Ref>> portfolio;
};

PortfolioObject& object_of(PyObject* self) { return *reinterpret_cast<PortfolioObject*>(self); }

struct Owner {
    static PyResult<void> check(PyObject* self) { return object_of(self).binding.check("Portfolio"); }
};

// The thread check comes first, so a call from the wrong thread fails before the contents are
// read. The pointer refers into the Python object, so the caller must keep that object alive while
// using it.
PyResult<const Portfolio<Ref>*> held(PyObject* self) {
    RV_CHECK(Owner::check(self));
    const auto& portfolio = object_of(self).portfolio;
    if (!portfolio) return PyFail(Error::make(PyExc_RuntimeError, "Portfolio was cleared"));
    return &*portfolio;
}

PyObject* portfolio_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return entry([&]() -> PyResult<Ref> {
        static const char* const keywords[] = {"identifier", "trades", nullptr};
        const auto a = RV_TRY(bind<2>(args, kwargs, "OO:__new__", keywords));
        const std::string_view identifier = RV_TRY(text_arg(a[0], "__new__", "identifier"));
        auto trades = RV_TRY(vec_arg(a[1], "__new__", "trades"));
        std::size_t member_depth = 0;
        // Takes the largest depth among the direct members; each nested portfolio already knows
        // its own. Plain trades with portfolios of depth 1 and 2 give 2, and plain trades alone
        // give 0. A nested portfolio that fails the check in held stops the construction.
        for (const Ref& trade : trades)
            if (PortfolioClass::is_instance(trade.get()))
                member_depth = std::max(member_depth, RV_TRY(held(trade.get()))->depth());
        auto portfolio = Portfolio<Ref>::make(std::string(identifier), std::move(trades), member_depth);
        if (!portfolio) return PyFail(conversion::rv_err(portfolio.error()));
        auto object = RV_TRY(checked(type->tp_alloc(type, 0)));
        auto& p = object_of(object.get());
        // The allocation is raw memory to C++, so both members are constructed in place. Nothing
        // that could start a collection may come before this is done, since traversal reads the
        // optional.
        new (&p.binding) ThreadBinding();
        new (&p.portfolio) std::optional<Portfolio<Ref>>(std::move(*portfolio));
        return object;
    });
}

// A member may refer back to its portfolio.
int portfolio_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of heap types own a reference to their type, and the collector has to be told of
    // it.
    Py_VISIT(Py_TYPE(self));
    if (const auto& portfolio = object_of(self).portfolio)
        for (const Ref& trade : portfolio->trades()) Py_VISIT(trade.get());
    return 0;
}

int portfolio_clear(PyObject* self) {
    // Drops the references to the members, which breaks the cycle. The object may still be
    // reachable for a while, and held then raises RuntimeError.
    object_of(self).portfolio.reset();
    return 0;
}

void portfolio_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking must come first: releasing the members can run Python code and start a
    // collection, which would otherwise traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    auto& p = object_of(self);
    std::destroy_at(&p.portfolio);
    std::destroy_at(&p.binding);
    type->tp_free(self);
    Py_DECREF(type);
}

PyResult<Ref> identifier_getter(PyObject* self) {
    const Portfolio<Ref>* portfolio = RV_TRY(held(self));
    return text(portfolio->identifier());
}

Py_ssize_t portfolio_length(PyObject* self) {
    auto portfolio = held(self);
    // A length slot returns a number, not an object, so failure is signalled by -1 with the Python
    // exception set.
    if (!portfolio) {
        std::move(portfolio).error().restore();
        return -1;
    }
    return static_cast<Py_ssize_t>((*portfolio)->trades().size());
}

PyObject* portfolio_repr(PyObject* self) {
    return entry([&]() -> PyResult<Ref> {
        const Portfolio<Ref>* portfolio = RV_TRY(held(self));
        // Shows only the number of trades, so the repr never calls into the members and stays
        // short for nested portfolios.
        return text(fmt::format("Portfolio(identifier={}, trades={})", debug_quoted(portfolio->identifier()),
                                portfolio->trades().size()));
    });
}

PyGetSetDef properties[] = {
    getter<&identifier_getter>("identifier", "Returns the portfolio identifier carried by its aggregate results."),
    {},
};

}  // namespace

PyResult<PyObject*> PortfolioClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.Portfolio";
        spec.doc = "Portfolio(identifier, trades)\n--\n\n"
                   "Ordered trade list evaluated through PricingContext.evaluate.\n\n"
                   "Repeated trades count as repeated positions.";
        spec.basicsize = sizeof(PortfolioObject);
        spec.new_function = &portfolio_new;
        spec.gc = true;
        spec.getset = properties;
        spec.slots = {
            {Py_tp_repr, reinterpret_cast<void*>(&portfolio_repr)},
            {Py_mp_length, reinterpret_cast<void*>(&portfolio_length)},
            {Py_tp_traverse, reinterpret_cast<void*>(&portfolio_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&portfolio_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&portfolio_dealloc)},
        };
        return build_type(spec);
    });
}

bool PortfolioClass::is_instance(PyObject* object) { return instance_of(object, type()); }

PyResult<const Portfolio<Ref>*> PortfolioClass::portfolio_of(PyObject* portfolio) { return held(portfolio); }

}  // namespace ravelind::py
