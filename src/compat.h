// Every difference between the CPython versions this module builds against
// lives here; the rest of the code reads as if there were one CPython.
//
// Tested: the versions of python-versions.txt. Later ones build (the configure
// step warns); each helper says which versions differ.
#pragma once

// The module's frames (every one that calls into CPython includes this
// header) must not take part in C++ exception handling: CPython
// 3.9 to 3.13 end a daemon thread at exit by a forced unwind (pthread_exit),
// which a frame built with exceptions turns into std::terminate, after
// running its destructors without the interpreter lock. The build turns them
// off (cmake/RunlogNoExceptions.cmake); this stops a build that forgot to.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#error "runlog must be compiled without C++ exceptions (-fno-exceptions, or /EHs-c- for MSVC)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>

#if PY_VERSION_HEX < 0x03090000
#error "runlog needs CPython 3.9 or later"
#endif

// Remembered lookups (src/module/lookup.h) are on unless the build turns them
// off (-DRUNLOG_REMEMBER_LOOKUPS=OFF), and always off on a free-threaded
// build, where another thread's store could free a remembered value between
// the check and its use. Off, every use looks its name up afresh.
#ifndef RUNLOG_REMEMBER_LOOKUPS
#define RUNLOG_REMEMBER_LOOKUPS 1
#endif
#if RUNLOG_REMEMBER_LOOKUPS && !defined(Py_GIL_DISABLED)
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 1
#else
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 0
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

// The module's entry in a slot table that says how it takes to
// sub-interpreters (3.12 and later read it; before, there is nothing to say).
// The module lives in one interpreter per process: its create hook refuses
// every other one with "Interpreter change detected". Saying "not supported"
// keeps the default of 3.12 and later, which would otherwise claim support
// for several interpreters, from being the module's word. CPython then still
// lets a legacy sub-interpreter (the only kind before 3.12) reach the create
// hook, and refuses the module itself in an isolated one, where the create
// hook must not run: load state shared with an interpreter under another GIL
// would be a data race.
#if PY_VERSION_HEX >= 0x030C0000
#define RUNLOG_COMPAT_INTERPRETER_SLOT \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define RUNLOG_COMPAT_INTERPRETER_SLOT
#endif

namespace runlog::compat {

// Py_TPFLAGS_DEFAULT plus `flags`, for a type whose attributes Python code
// must not change. 3.10 and later enforce that through
// Py_TPFLAGS_IMMUTABLETYPE; 3.9 has no such flag (its heap types stay
// writable). 3.9 spells Py_TPFLAGS_DEFAULT as "(... | 0)", which an or right
// after it would repeat in the eyes of clang-tidy: hence the named constant.
constexpr unsigned long immutable_type_flags(unsigned long flags) noexcept {
    constexpr unsigned long defaults = Py_TPFLAGS_DEFAULT;
#if PY_VERSION_HEX >= 0x030A0000
    return defaults | Py_TPFLAGS_IMMUTABLETYPE | flags;
#else
    return defaults | flags;
#endif
}

// dict[key] as a new reference in *result: 1 when found, 0 when absent
// (*result null), -1 with an exception set. 3.13 added PyDict_GetItemRef, the
// form that stays sound without the GIL; before, the borrowed lookup and a new
// reference taken at once, the same thing under the GIL.
inline int dict_get_item_ref(PyObject* dict, PyObject* key, PyObject** result) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyDict_GetItemRef(dict, key, result);
#else
    PyObject* found = PyDict_GetItemWithError(dict, key);   // borrowed
    *result = Py_XNewRef(found);
    if (found) return 1;
    return PyErr_Occurred() ? -1 : 0;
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

#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
// --- epochs: what a remembered lookup in a dict is kept under ----------------
//
// While a dict's epoch reads as it did, the dict maps every key to what it
// mapped then, so a value found in it then is still there (the dict holds
// it). Only for a dict that watch_dict() accepted.
//
// Before 3.12 the epoch is the dict's version tag: every change of any dict
// takes a new tag from one counter, and storing the very same value again is
// the one store that keeps it (and changes nothing). 3.12 deprecated the tag
// and 3.14 removed it; from 3.12 the epoch is one process-wide counter that a
// dict watcher of this module advances on every event of every dict it
// watches. A change of one watched dict thus renews every remembered lookup:
// never wrong, and rare, since the module watches only its namespace and the
// dicts of the modules whose attributes it remembers.
#if PY_VERSION_HEX >= 0x030C0000
inline std::uint64_t epoch_counter = 0;
inline int epoch_watcher = -1;   // none: not started, or no id was free

// The watcher: every event of a watched dict, its deallocation included,
// comes before the change. It only counts: no Python code, no error, no
// reference released.
inline int count_dict_event(PyDict_WatchEvent /*event*/, PyObject* /*dict*/, PyObject* /*key*/,
                            PyObject* /*new_value*/) noexcept {
    ++epoch_counter;
    return 0;
}
#endif

// Once per process, at import. The interpreter has 8 watcher ids, shared with
// CPython itself (3.13 keeps 2) and other extensions: when none is free, the
// error is cleared, watch_dict() accepts nothing and every lookup is fresh.
inline void start_epochs() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (epoch_watcher >= 0) return;
    epoch_watcher = PyDict_AddWatcher(count_dict_event);
    if (epoch_watcher < 0) PyErr_Clear();
#endif
}

// True when `dict`'s epoch follows every change of it from now on; false
// (no exception set) when lookups in it must stay fresh.
inline bool watch_dict(PyObject* dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (epoch_watcher < 0) return false;
    if (PyDict_Watch(epoch_watcher, dict) == 0) return true;
    PyErr_Clear();
    return false;
#else
    (void)dict;
    return true;
#endif
}

inline std::uint64_t dict_epoch(PyObject* dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    (void)dict;
    return epoch_counter;
#else
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
}
#endif  // RUNLOG_COMPAT_REMEMBERED_LOOKUPS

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

// sys.modules[name] as a new reference; null without an exception when there
// is no entry, null with one when the lookup failed. This is what
// PyImport_GetModule does up to 3.12. From 3.13 on it also reads the entry's
// __spec__._initializing, passes on any error of that reading and waits for
// a module that another thread is still importing; the import rule of the
// module body makes that test itself, and must not fail where it does not.
inline PyObject* sys_modules_entry(PyObject* name) noexcept {
    PyObject* modules = PyImport_GetModuleDict();   // borrowed
    if (PyDict_CheckExact(modules)) {
        PyObject* found = nullptr;
        dict_get_item_ref(modules, name, &found);
        return found;
    }
    PyObject* found = PyObject_GetItem(modules, name);
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    return found;
}

}  // namespace runlog::compat
