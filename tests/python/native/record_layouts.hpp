#pragma once
// The layouts of the records the module reads, reached from the test-only
// module, so that the guides' key tables can be held to the readers.

#include "lib/ref.hpp"

namespace ravelind::py::testing {

// record_layout(name): for a struct record {"unknown": "refused" or
// "ignored", "keys": [(key, field, presence, default), ...]} with every key
// its reader accepts in the order its messages list them (a second name
// beside its field), presence "required", "optional" or "defaulted", and the
// default as the record writer writes the missing field (None when
// required); for a tagged record or an enumeration {"variants": [(name,
// shape), ...]}, shape "unit", "newtype" or "struct".
PyResult<Ref> record_layout_function(PyObject*, PyObject* args, PyObject* kwargs);
// record_names(): the names record_layout knows, in its own order.
PyResult<Ref> record_names_function(PyObject*, PyObject* args, PyObject* kwargs);
// maker_rules(): {kind: rules} of the product kinds the makers know, from
// their own table, and the rules of any other class under "": "dates" the
// date fields [(date, tenor, anchor, optional)], "calendar" "index" or
// "none", "convention" the business-day convention of tenors, and the flags
// "dates_default_to_anchors", "from_dict" and "initial_observation".
PyResult<Ref> maker_rules_function(PyObject*, PyObject* args, PyObject* kwargs);

}  // namespace ravelind::py::testing
