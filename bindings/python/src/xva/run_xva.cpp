/*
 * Runs one XVA simulation for a pricing context. The Python side is read first: the configuration
 * is copied, the netting sets become library claims, and the context's market view becomes an
 * engine. The simulation then runs with the interpreter lock released, and its result is wrapped
 * for Python once the lock is held again. A failure at any stage returns before the next one
 * starts.
 */
#include "xva/run_xva.hpp"

#include <fmt/format.h>

#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "lib/args.hpp"
#include "lib/interpreter_lock.hpp"
#include "pricing/context.hpp"
#include "xva/xva_classes.hpp"
#include "xva/xva_engine.hpp"

namespace ravelind::py {

PyResult<Ref> run_xva_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"config", "netting_sets", nullptr};
    const auto [config_arg, sets_arg] = RV_TRY(bind<2>(args, kwargs, "OO:run_xva", keywords));
    // `hold` and `run` are not used again by name, but they must stay named locals: their
    // lifetimes span the whole call, including the simulation.
    auto hold = RV_TRY(PricingContextClass::read(self));
    const PricingContextClass::Run run(self, "an XVA run", "run_xva");
    if (!XvaConfigClass::is_instance(config_arg))
        return PyFail(wrong_type(config_arg, "run_xva", "config", "XvaConfig"));
    // Taken by value, so the run does not depend on the Python object.
    const XvaEngineConfig config = XvaConfigClass::value_of(config_arg);
    NettingSets netting_sets;
    {
        // The items are released before the run, which reads none of them.
        std::vector<Ref> items = RV_TRY(sequence_arg(sets_arg, "run_xva", "netting_sets"));
        for (const Ref& item : items)
            if (!NettingSetClass::is_instance(item.get()))
                return PyFail(wrong_type(item.get(), "run_xva", "netting_sets", "NettingSet"));
        // Comes after the type check of all items and before any claims are built, so a wrong item
        // is reported ahead of a context that is not ready.
        RV_CHECK(PricingContextClass::require_ready(self));
        for (const Ref& item : items) {
            const std::string& name = NettingSetClass::name_of(item.get());
            // Names are the keys of the map. Without this test `emplace` would silently drop the
            // second set of the same name and its trades.
            if (netting_sets.contains(name))
                return PyFail(errors::invalid_value(fmt::format("duplicate netting set name '{}'", name)));
            netting_sets.emplace(name, RV_TRY(NettingSetClass::build(item.get())));
        }
    }
    // The lambda is called at once, so the market view ends with it and both kinds of failure come
    // back through one result.
    auto engine = [&]() -> PyResult<XvaEngine> {
        const MarketView view = RV_TRY(PricingContextClass::market_view(self));
        auto built = XvaEngine::from_market(view, config);
        if (!built) return PyFail(conversion::rv_err(built.error()));
        return std::move(*built);
    }();
    if (!engine) return PyFail(std::move(engine).error());
    // The simulation sees only the engine and the netting sets, never a Python
    // object; the context stays bound to this thread meanwhile.
    auto result = without_interpreter_lock([&] { return engine->run(netting_sets); });
    if (!result) return PyFail(conversion::rv_err(result.error()));
    return XvaResultClass::from_rv(*result);
}

}  // namespace ravelind::py
