// The slow path of the index hints, and their check at import.
#include "module/dict_hint.h"

#if RUNLOG_COMPAT_INDEX_HINTS

namespace runlog {

PyObject* IndexHint::renew(PyObject* dict, PyObject* name) noexcept {
    if (!index_hints_usable.load(std::memory_order_relaxed)) return nullptr;
    Py_ssize_t count = 0;
    const runlog_dict_str_entry* entries = dict_tables::str_entries(dict, &count);
    if (!entries) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (entries[i].key == name && entries[i].value) {
#ifdef Py_GIL_DISABLED
            index_.store(i, std::memory_order_relaxed);
#else
            index_ = i;
#endif
            return entries[i].value;
        }
    }
    return nullptr;
}

namespace {

// Where the hints would find `key` in `dict`, read the way they read: the
// index of the entry keyed by that very object, or -1.
Py_ssize_t hinted_index(PyObject* dict, PyObject* key) noexcept {
    Py_ssize_t count = 0;
    const runlog_dict_str_entry* entries = dict_tables::str_entries(dict, &count);
    if (!entries) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (entries[i].key == key) return i;
    }
    return -1;
}

// Whether the mirrored reads of a dict made here find what it holds: the
// entries in the order made, a deleted one gone, a re-added one at the end,
// through a resize; and no read of a table with a key that is no str. 1 when
// they do, 0 when not, -1 with an exception when a dict cannot be made.
int layout_reads_right() noexcept {
    constexpr Py_ssize_t n = 40;   // past the first table's size: one resize at least
    Ref dict(PyDict_New());
    Ref keys(PyList_New(0));
    if (!dict || !keys) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref key(PyUnicode_FromFormat("hint check %zd", i));
        Ref value(PyLong_FromSsize_t(i));
        if (!key || !value || PyList_Append(keys.get(), key.get()) < 0 ||
            PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return -1;
    }
    // The head first: were it misread, the entries would be looked for in
    // the wrong place.
    const auto* head = reinterpret_cast<const runlog_dict_keys_head*>(
        reinterpret_cast<PyDictObject*>(dict.get())->ma_keys);
    if (reinterpret_cast<PyDictObject*>(dict.get())->ma_values || head->kind != RUNLOG_DICT_KEYS_STR ||
        head->nentries != n || head->usable < 0 || head->log2_size < 3 ||
        head->log2_index_bytes < head->log2_size || head->log2_index_bytes > head->log2_size + 3 ||
        (Py_ssize_t{1} << head->log2_size) < n)
        return 0;
    bool right = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        PyObject* value = dict_tables::value_at(dict.get(), key, i);
        right = right && hinted_index(dict.get(), key) == i && value &&
                value == PyDict_GetItemWithError(dict.get(), key);
    }
    // Deleted: no entry keyed by it; re-added: the last entry.
    PyObject* first = PyList_GET_ITEM(keys.get(), 0);
    Ref kept = Ref::borrow(PyDict_GetItemWithError(dict.get(), first));
    if (!kept || PyDict_DelItem(dict.get(), first) < 0) return -1;
    right = right && !dict_tables::value_at(dict.get(), first, 0) &&
            hinted_index(dict.get(), first) < 0;
    if (PyDict_SetItem(dict.get(), first, kept.get()) < 0) return -1;
    right = right && hinted_index(dict.get(), first) == n &&
            dict_tables::value_at(dict.get(), first, n) == kept.get();
    // A key that is no str: the table is not read.
    if (PyDict_SetItem(dict.get(), kept.get(), kept.get()) < 0) return -1;
    right = right && hinted_index(dict.get(), first) < 0;
    return right ? 1 : 0;
}

}  // namespace

// Whether a module's dict is found where module_dict() looks. 1, 0, or -1
// with an exception when no module can be made.
int module_dict_right() noexcept {
    if (PyModule_Type.tp_dictoffset <= 0) return 0;
    Ref module(PyModule_New("hint check"));
    if (!module) return -1;
    PyObject* dict = PyModule_GetDict(module.get());
    return dict && dict_tables::module_dict(module.get()) == dict ? 1 : 0;
}

int check_index_hints() noexcept {
    index_hints_usable.store(false, std::memory_order_relaxed);
    int right = layout_reads_right();
    if (right == 1) right = module_dict_right();
    if (right < 0) return -1;
    index_hints_usable.store(right == 1, std::memory_order_relaxed);
    return 0;
}

}  // namespace runlog

#endif
