// Index hints: each place that looks a name up in a dict remembers where, in
// the entries table of the dict's keys, it found the name last, and reads
// that entry again instead of looking up while the entry is still the name's.
// Used on GIL builds of 3.12 to 3.15 (below); elsewhere every lookup is
// fresh.
//
// Why a hinted read gives what a fresh lookup gives. The entry is read only
// when the dict's current keys table is combined and holds only exact str
// keys, the index is below the table's count of entries, the key there is
// the very name object and the value there is set.
// - Such a table holds at most one key equal to the name, and comparing str
//   keys runs no Python code: the entry keyed by the name itself is the one a
//   lookup would find. (A key that is equal but another object is found by
//   the fresh lookup, never through a hint.)
// - A deletion clears key and value in place and an insertion appends, so an
//   index that went stale holds another key or none; a resize or clear()
//   gives the dict a new table, and every read takes the current one.
// - Split tables and tables with other keys are never read: there a
//   colliding key's __eq__ could answer first, or change the dict.
// - Nothing is kept but the index, checked anew at each use: no table
//   pointer, no value. A call from anywhere, another dict watcher's callback
//   in the middle of a change among them, reads what the dict holds then.
#pragma once

#include "compat.h"

// On unless the build turns them off (-DRUNLOG_INDEX_HINTS=OFF), and only on
// GIL builds of 3.12 to 3.15, whose tables dict_layout.h mirrors. On a
// free-threaded build each read has to hold the dict's critical section, and
// threads that call the module at once then queue on the namespace's lock:
// on every core the stubbed writers made fewer calls than with fresh lookups
// in four runs of five (benchmarks/README.md).
// -DRUNLOG_INDEX_HINTS_FREE_THREADED=1 builds that form, to measure it again.
#ifndef RUNLOG_INDEX_HINTS
#define RUNLOG_INDEX_HINTS 1
#endif
#if RUNLOG_INDEX_HINTS && PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x03100000 && \
    (!defined(Py_GIL_DISABLED) || defined(RUNLOG_INDEX_HINTS_FREE_THREADED))
#define RUNLOG_COMPAT_INDEX_HINTS 1
#else
#define RUNLOG_COMPAT_INDEX_HINTS 0
#endif

#if RUNLOG_COMPAT_INDEX_HINTS

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "module/dict_layout.h"
#include "ref.h"

namespace runlog {

// What can be held against the public headers; dict_layout_check.c holds the
// rest against the internal one, and check_index_hints() at import.
static_assert(std::is_same<decltype(PyDictObject::ma_keys), PyDictKeysObject*>::value);
static_assert(std::is_same<decltype(PyDictObject::ma_values), PyDictValues*>::value);
static_assert(std::is_standard_layout<runlog_dict_keys_head>::value);
static_assert(offsetof(runlog_dict_keys_head, refcnt) == 0);
static_assert(offsetof(runlog_dict_keys_head, log2_index_bytes) == sizeof(Py_ssize_t) + 1);
static_assert(offsetof(runlog_dict_keys_head, kind) == sizeof(Py_ssize_t) + 2);
// Relative to the fields before them, so that a 32-bit build, whose head
// has padding before `version` that a 64-bit one has not, holds too.
static_assert(offsetof(runlog_dict_keys_head, nentries) ==
              offsetof(runlog_dict_keys_head, usable) + sizeof(Py_ssize_t));
static_assert(sizeof(runlog_dict_keys_head) ==
              offsetof(runlog_dict_keys_head, nentries) + sizeof(Py_ssize_t));
static_assert(sizeof(runlog_dict_str_entry) == 2 * sizeof(PyObject*));

// Set at import by check_index_hints(): whether the tables read as mirrored.
// Until then, and for good when they do not, every lookup is fresh. Read
// only when a hint is renewed.
inline std::atomic<bool> index_hints_usable{false};

// Reads a few dicts that it makes, the way the hints read dicts, and sets
// index_hints_usable to whether every read found what the dict holds.
// -1 with an exception set when a dict cannot be made.
int check_index_hints() noexcept;

namespace dict_tables {

// The entries of `dict`'s current table when it is a combined table of str
// keys, with their count in *count; else null.
inline const runlog_dict_str_entry* str_entries(PyObject* dict, Py_ssize_t* count) noexcept {
    auto* object = reinterpret_cast<PyDictObject*>(dict);
    if (object->ma_values) return nullptr;   // split
    const auto* head = reinterpret_cast<const runlog_dict_keys_head*>(object->ma_keys);
    if (head->kind != RUNLOG_DICT_KEYS_STR) return nullptr;
    *count = head->nentries;
    const char* indices = reinterpret_cast<const char*>(head) + sizeof(runlog_dict_keys_head);
    return reinterpret_cast<const runlog_dict_str_entry*>(
        indices + (std::size_t{1} << head->log2_index_bytes));
}

// The dict of an exact module, borrowed, or null: what PyModule_GetDict
// gives, read where ModuleType's tp_dictoffset says its instances hold it,
// without a call (check_index_hints() holds the two against each other).
inline PyObject* module_dict(PyObject* obj) noexcept {
    Py_ssize_t offset = PyModule_Type.tp_dictoffset;
    if (!obj || !PyModule_CheckExact(obj) || offset <= 0) return nullptr;
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}

// The value at `index` when that entry is `name`'s, borrowed; else null.
inline PyObject* value_at(PyObject* dict, PyObject* name, Py_ssize_t index) noexcept {
    Py_ssize_t count = 0;
    const runlog_dict_str_entry* entries = str_entries(dict, &count);
    // Unsigned, so that the index -1 of no hint is out of range too.
    if (!entries || static_cast<std::size_t>(index) >= static_cast<std::size_t>(count)) return nullptr;
    const runlog_dict_str_entry& entry = entries[index];
    return entry.key == name ? entry.value : nullptr;
}

}  // namespace dict_tables

// One place's hint, for whichever dict it is handed: only the index, which a
// read checks against that dict's current table. Only a renewal sets it, and
// only once the check at import has passed: until then it stays -1, which no
// read takes.
class IndexHint {
public:
#ifndef Py_GIL_DISABLED
    // dict[name] when the hinted entry is the name's (an exact dict); else
    // null, and the caller tries renewed(), then a fresh lookup. Inlined at
    // the call site.
    Ref value(PyObject* dict, PyObject* name) const noexcept {
        return Ref::borrow(dict_tables::value_at(dict, name, index_));
    }
    // dict[name] from the entry keyed by the name itself, if there is one,
    // and the hint renewed to it; else null, without an exception. Runs no
    // Python code.
    Ref renewed(PyObject* dict, PyObject* name) noexcept { return Ref::borrow(renew(dict, name)); }
#else
    IndexHint() noexcept = default;
    IndexHint(const IndexHint&) noexcept {}   // a copy starts without a hint
    IndexHint& operator=(const IndexHint&) noexcept {
        index_.store(-1, std::memory_order_relaxed);
        return *this;
    }
    ~IndexHint() = default;

    // Both steps at once, inside the dict's critical section, which every
    // change of a dict holds: there the table and the entry stay as read.
    Ref value(PyObject* dict, PyObject* name) noexcept {
        PyObject* found = nullptr;
        Py_BEGIN_CRITICAL_SECTION(dict);
        found = dict_tables::value_at(dict, name, index_.load(std::memory_order_relaxed));
        if (!found) found = renew(dict, name);
        Py_XINCREF(found);
        Py_END_CRITICAL_SECTION();
        return Ref(found);
    }
    Ref renewed(PyObject*, PyObject*) noexcept { return Ref(); }
#endif

private:
    // The value of the entry keyed by the name itself, borrowed, and the
    // hint renewed to its index; null when there is none.
    PyObject* renew(PyObject* dict, PyObject* name) noexcept;

#ifdef Py_GIL_DISABLED
    std::atomic<Py_ssize_t> index_{-1};   // a hint only: threads may race to renew it
#else
    Py_ssize_t index_ = -1;
#endif
};

}  // namespace runlog

#endif
