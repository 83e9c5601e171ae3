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
// off (-DRUNLOG_REMEMBER_LOOKUPS=OFF), and only before 3.12, where they rest
// on the dict version tag (dict_version() below). 3.12 deprecated the tag and
// 3.14 removed it. Its replacement, a dict watcher, is called before the
// change, and other watchers' callbacks or sys.unraisablehook may then run
// Python code that calls the module: a value remembered then would be the old
// one, which the store goes on to free. So from 3.12 on, and on every
// free-threaded build, no value is remembered: each use looks its name up,
// afresh or through an index hint (below), with strong references throughout.
#ifndef RUNLOG_REMEMBER_LOOKUPS
#define RUNLOG_REMEMBER_LOOKUPS 1
#endif
#if RUNLOG_REMEMBER_LOOKUPS && PY_VERSION_HEX < 0x030C0000
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 1
#else
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 0
#endif

// Index hints (src/module/dict_hint.h) are on unless the build turns them
// off (-DRUNLOG_INDEX_HINTS=OFF), and only on GIL builds of 3.12 to 3.15:
// they read the layout of CPython's dict tables, which dict_layout.h mirrors
// as those versions have it. On a free-threaded build each read has to hold
// the dict's critical section, and threads that call the module at once then
// queue on the namespace's lock, where fresh lookups read without one: with
// 8 threads the stubbed writers made about half as many calls
// (benchmarks/README.md). -DRUNLOG_INDEX_HINTS_FREE_THREADED=1 builds that
// form, to measure it again.
#ifndef RUNLOG_INDEX_HINTS
#define RUNLOG_INDEX_HINTS 1
#endif
#if RUNLOG_INDEX_HINTS && PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x03100000 && \
    (!defined(Py_GIL_DISABLED) || defined(RUNLOG_INDEX_HINTS_FREE_THREADED))
#define RUNLOG_COMPAT_INDEX_HINTS 1
#else
#define RUNLOG_COMPAT_INDEX_HINTS 0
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

// A per-object critical section: on a free-threaded build (3.13 and later)
// it locks the object against the other threads' critical sections on it,
// and is let go while the thread waits for anything (so it never blocks a
// stop of the world). A plain block on the other builds, where the GIL does
// that work. Leave it only at its end, never by return.
#ifdef Py_GIL_DISABLED
#define RUNLOG_BEGIN_CRITICAL_SECTION(op) Py_BEGIN_CRITICAL_SECTION(op)
#define RUNLOG_END_CRITICAL_SECTION() Py_END_CRITICAL_SECTION()
#else
#define RUNLOG_BEGIN_CRITICAL_SECTION(op) { (void)(op);
#define RUNLOG_END_CRITICAL_SECTION() }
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

// list[index] for an exact list, as a new reference; null with IndexError
// when the index is out of range. PyList_GetItemRef (3.13) reads the item
// under the list's lock on a free-threaded build; before, the borrowed item
// with a new reference taken at once, the same thing under the GIL.
inline PyObject* list_get_item_ref(PyObject* list, Py_ssize_t index) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyList_GetItemRef(list, index);
#else
    if (index < 0 || index >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(list, index));
#endif
}

// sys.modules[name], made if missing, as a new reference (PyImport_AddModuleRef, 3.13);
// before, the borrowed module that PyImport_AddModule gives, taken at once.
inline PyObject* add_module_ref(const char* name) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyImport_AddModuleRef(name);
#else
    return Py_XNewRef(PyImport_AddModule(name));
#endif
}

// The lock of the load state (src/module/load_state.h), for its
// few short steps that run no Python code. From 3.13 a PyMutex, which lets go
// of the thread state while it waits; before, the GIL alone serialises those
// steps, and the lock is nothing.
#if PY_VERSION_HEX >= 0x030D0000
inline PyMutex load_mutex = {0};
inline void lock_load_state() noexcept { PyMutex_Lock(&load_mutex); }
inline void unlock_load_state() noexcept { PyMutex_Unlock(&load_mutex); }
#else
inline void lock_load_state() noexcept {}
inline void unlock_load_state() noexcept {}
#endif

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
// The dict's version tag, what a remembered lookup in it is kept under. Every
// change of any dict takes a new tag from one counter, set together with the
// change itself; storing the very same value again is the one store that
// keeps it (and changes nothing). So while a dict's tag reads as it did, the
// dict maps every key to what it mapped then, and a value found in it then is
// still there (the dict holds it).
inline std::uint64_t dict_version(PyObject* dict) noexcept {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}
#endif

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
