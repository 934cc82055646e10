#pragma once
// The Python `ScriptedProduct`: dated payoff scripts with their payment
// currency, discount index, result variable and model assignments, read from
// a dict whose events are checked to parse. Immutable, usable from any thread.

#include <optional>
#include <string>
#include <vector>

#include "core/pricer_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "lib/ref.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/script_valuation.hpp"
#include "time/date.hpp"
#include "utils/record.hpp"

namespace ravelind::py {

struct ScriptEvent {
    Date date;
    std::string code;
};

struct ScriptedProductRecord {
    std::string name = "script";
    std::vector<ScriptEvent> events;
    Currency currency = Currency::USD;
    std::optional<MarketIndex> discount_index;
    std::optional<std::string> result_variable;
    std::vector<PricingModelConfiguration> models;
};

// The events parsed, in list order; an empty list is a ValueError.
PyResult<EventStream> event_stream(const ScriptedProductRecord& product);
// The fields a valuation reads.
ScriptTerms script_terms(const ScriptedProductRecord& product);

struct ScriptedProductClass {
    static PyResult<PyObject*> type();
    static PyResult<Ref> make(ScriptedProductRecord product);
    static bool is_instance(PyObject* object);
    static const ScriptedProductRecord& value_of(PyObject* object);
    // A ScriptedProduct's fields, or any other object read as its dict with
    // every check of `from_dict`.
    static PyResult<ScriptedProductRecord> extract(PyObject* object);
};

}  // namespace ravelind::py

// The keys of the dict form: the second names `identifier` before `name`
// and `event_date`, `script` after `date`, `code`, in the lists of messages.
template <>
struct ravelind::record::RecordTraits<ravelind::py::ScriptEvent> {
    static constexpr std::string_view name = "ScriptEvent";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields =
        std::tuple{field("date", &py::ScriptEvent::date).also_named("event_date", AliasListing::AfterName),
                   field("code", &py::ScriptEvent::code).also_named("script", AliasListing::AfterName)};
};

template <>
struct ravelind::record::RecordTraits<ravelind::py::ScriptedProductRecord> {
    static constexpr std::string_view name = "ScriptedProduct";
    static constexpr UnknownFields unknown = UnknownFields::Refuse;
    static constexpr auto fields = std::tuple{defaulted("name", &py::ScriptedProductRecord::name).also_named("identifier"),
                                              field("events", &py::ScriptedProductRecord::events),
                                              field("currency", &py::ScriptedProductRecord::currency),
                                              field("discount_index", &py::ScriptedProductRecord::discount_index),
                                              field("result_variable", &py::ScriptedProductRecord::result_variable),
                                              defaulted("models", &py::ScriptedProductRecord::models)};
};
