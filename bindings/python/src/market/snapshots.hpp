#pragma once
// The Python market snapshots: `SnapshotSelector` and `MarketSnapshot`
// (immutable values), and `MarketSnapshotStore` (growing through `insert`,
// under the access discipline), with the archive's dict and file forms.
// `SnapshotSelectionRule` is an enumeration class (common/enums).

#include "lib/ref.hpp"

namespace ravelind::py {

struct SnapshotSelectorClass {
    static PyResult<PyObject*> type();
};

struct MarketSnapshotClass {
    static PyResult<PyObject*> type();
};

struct MarketSnapshotStoreClass {
    static PyResult<PyObject*> type();
};

}  // namespace ravelind::py
