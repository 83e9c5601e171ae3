// Every difference between the CPython versions this module builds against
// lives here; the rest of the code reads as if there were one CPython.
//
// Tested: the versions of python-versions.txt. Later ones build (the configure
// step warns); each helper says which versions differ.
#pragma once

#include "cpython.h"

#include <array>
#include <cstdint>

// Named flags for what the version decides elsewhere: a PyMutex (3.13 on),
// which the load lock (module/load_state.h) is; the dict version tag (before
// 3.12), which the remembered lookups (module/lookup.h) rest on.
#if PY_VERSION_HEX >= 0x030D0000
#define RUNLOG_COMPAT_HAS_PYMUTEX 1
#else
#define RUNLOG_COMPAT_HAS_PYMUTEX 0
#endif
#if PY_VERSION_HEX < 0x030C0000
#define RUNLOG_COMPAT_HAS_DICT_VERSION 1
#else
#define RUNLOG_COMPAT_HAS_DICT_VERSION 0
#endif

// 3.12 gave the member table's names a Py_ prefix in Python.h itself; before,
// they come from structmember.h, which 3.12 deprecated.
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

// 3.10 added these; before, the same thing is spelled out.
#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* obj) {
    Py_INCREF(obj);
    return obj;
}
static inline PyObject* Py_XNewRef(PyObject* obj) {
    Py_XINCREF(obj);
    return obj;
}
#endif

// The module's entries in a slot table that say how it takes to
// sub-interpreters and to running without the GIL.
//
// The module lives in one interpreter per process: its create hook refuses
// every other one with "Interpreter change detected". What CPython does
// before that hook runs depends on this slot (3.12 and later read it; before,
// every sub-interpreter is a legacy one that reaches the hook):
//  - "supported" lets a legacy sub-interpreter (shared GIL) reach the hook on
//    every build, and CPython itself refuses the module in an isolated one
//    (own GIL), where the hook must not run: load state shared with an
//    interpreter under another GIL would be a data race;
//  - "not supported" would, on a free-threaded build, have CPython refuse the
//    module in every sub-interpreter, legacy ones included, since those check
//    their extensions there.
// Not "per-interpreter GIL supported", which would let an isolated one in.
//
// Py_mod_gil (3.13 and later): the module's shared state is made at import
// or published atomically, its objects' fields are guarded by critical
// sections, and its lookups take strong references, so a free-threaded
// CPython keeps the GIL off when it imports the module.
#if PY_VERSION_HEX >= 0x030C0000
#define RUNLOG_COMPAT_INTERPRETER_SLOT \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#else
#define RUNLOG_COMPAT_INTERPRETER_SLOT
#endif
#if PY_VERSION_HEX >= 0x030D0000
#define RUNLOG_COMPAT_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#else
#define RUNLOG_COMPAT_GIL_SLOT
#endif

// A per-object critical section: on a free-threaded build it locks the
// object against the other threads' critical sections on it, and is let go
// while the thread waits for anything (so it never blocks a stop of the
// world); a plain block elsewhere, where the GIL does that work. 3.13 added
// it; before, the plain block. Leave it only at its end, never by return.
#if PY_VERSION_HEX < 0x030D0000
#define Py_BEGIN_CRITICAL_SECTION(op) { (void)(op);
#define Py_END_CRITICAL_SECTION() }
#endif

// 3.13 added these strong-reference forms, which stay sound without the GIL;
// before, the borrowed result with a new reference taken at once, the same
// thing under the GIL.
#if PY_VERSION_HEX < 0x030D0000
// dict[key] in *result: 1 when found, 0 when absent (*result null), -1 with
// an exception set.
inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) noexcept {
    PyObject* found = PyDict_GetItemWithError(dict, key);   // borrowed
    *result = Py_XNewRef(found);
    if (found) return 1;
    return PyErr_Occurred() ? -1 : 0;
}

// list[index]; null with IndexError when the index is out of range.
inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t index) noexcept {
    if (!PyList_Check(list)) {
        PyErr_SetString(PyExc_TypeError, "expected a list");
        return nullptr;
    }
    if (index < 0 || index >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(list, index));
}

// sys.modules[name], made if missing.
inline PyObject* PyImport_AddModuleRef(const char* name) noexcept {
    return Py_XNewRef(PyImport_AddModule(name));
}
#endif

namespace runlog::compat {

// Py_GIL_DISABLED: the threads of a free-threaded build run at once.
#ifdef Py_GIL_DISABLED
constexpr bool free_threaded = true;
#else
constexpr bool free_threaded = false;
#endif

// Py_TPFLAGS_DEFAULT plus `flags`, for a type whose attributes Python code
// must not change and whose instances it must not make. 3.10 and later
// enforce both through Py_TPFLAGS_IMMUTABLETYPE and
// Py_TPFLAGS_DISALLOW_INSTANTIATION; 3.9 has neither flag (its heap types
// stay writable, and disallow_instantiation() does the second). 3.9 spells
// Py_TPFLAGS_DEFAULT as "(... | 0)", which an or right after it would repeat
// in the eyes of clang-tidy: hence the named constant.
constexpr unsigned long immutable_type_flags(unsigned long flags) noexcept {
    constexpr unsigned long defaults = Py_TPFLAGS_DEFAULT;
#if PY_VERSION_HEX >= 0x030A0000
    return defaults | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION | flags;
#else
    return defaults | flags;
#endif
}

// What Py_TPFLAGS_DISALLOW_INSTANTIATION says from 3.10 on, for 3.9: no
// tp_new, set before the type is published.
inline void disallow_instantiation(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX < 0x030A0000
    type->tp_new = nullptr;
#else
    (void)type;
#endif
}

// The pending exception, taken out (no exception is then set) and put back
// later. 3.12 holds it as one object; the three parts of PyErr_Fetch are
// deprecated there, and are the only form before.
#if PY_VERSION_HEX >= 0x030C0000
using ErrorParts = std::array<PyObject*, 1>;
inline ErrorParts take_error() noexcept { return {PyErr_GetRaisedException()}; }
inline void put_back_error(const ErrorParts& parts) noexcept {   // steals the parts
    PyErr_SetRaisedException(parts[0]);
}
#else
using ErrorParts = std::array<PyObject*, 3>;
inline ErrorParts take_error() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    return {type, value, traceback};
}
inline void put_back_error(const ErrorParts& parts) noexcept {   // steals the parts
    PyErr_Restore(parts[0], parts[1], parts[2]);
}
#endif

#if RUNLOG_COMPAT_HAS_DICT_VERSION
// The dict's version tag, which 3.12 deprecated and 3.14 removed. Every
// change of any dict takes a new tag from one counter, set together with the
// change itself; storing the very same value again is the one store that
// keeps it (and changes nothing). So while a dict's tag reads as it did, the
// dict maps every key to what it mapped then, and a value found in it then is
// still there (the dict holds it).
inline std::uint64_t dict_version(PyObject* dict) noexcept {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}
#endif

// Stores `value` under `key` unless `dict` has an entry there, as one step
// for the other threads: 1 when stored, 0 when the entry stayed, -1 with an
// exception set. Under the GIL a lookup and a store of a str key are that
// already: neither runs Python code, so the GIL stays with the thread. Without
// the GIL only setdefault, which holds the dict's lock over both, is; CPython
// 3.13.0 to 3.13.5 go on there after a failed insertion as if it had worked,
// with the exception set, which is taken as the failure it is.
inline int dict_store_if_absent(PyObject* dict, PyObject* key, PyObject* value) noexcept {
#ifdef Py_GIL_DISABLED
    int status = PyDict_SetDefaultRef(dict, key, value, nullptr);
    if (status < 0 || PyErr_Occurred()) return -1;
    return status == 0 ? 1 : 0;
#else
    int status = PyDict_Contains(dict, key);
    if (status != 0) return status < 0 ? -1 : 0;
    return PyDict_SetItem(dict, key, value) < 0 ? -1 : 1;
#endif
}

// 0 when the str's characters can be read through PyUnicode_DATA, -1 with an
// exception set when not. Strings in the legacy representation, which need
// this step, only exist before 3.12; from 3.12 on every str is ready.
inline int unicode_ready(PyObject* str) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(str);
#else
    (void)str;
    return 0;
#endif
}

}  // namespace runlog::compat
