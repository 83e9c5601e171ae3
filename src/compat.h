// Every difference between the CPython versions this module builds against
// lives here; the rest of the code reads as if there were one CPython.
//
// Supported: CPython 3.9 to 3.13. Each helper says which versions differ.
#pragma once

#include "platform.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x03090000
#error "runlog needs CPython 3.9 or later"
#endif
#if PY_VERSION_HEX >= 0x030E0000
// The remembered lookups rely on PyDictObject.ma_version_tag, which 3.12 and
// 3.13 still bump on every change; later versions were not checked.
#error "runlog was checked against CPython 3.9 to 3.13 only"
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

// The version tag of a dictionary. Only equality of two readings of the same
// dictionary is meaningful: a change of the dictionary always gives a new
// tag, and no other dictionary of the interpreter ever had that tag.
//
// 3.12 deprecated the field and uses its low bits for dictionary watchers
// (8 bits; 3.13 adds 4 bits of a mutation counter), while the rest still
// comes from one counter per interpreter that every change of every
// dictionary advances. Watching a dictionary therefore changes its tag
// without a change of its contents: that costs one needless lookup and is
// never wrong. Checked on 3.9 to 3.13 for item stores and deletions, module
// attribute stores, update, setdefault, pop, popitem, clear, |= and
// STORE_GLOBAL / STORE_NAME; storing the very same value again is the one
// store that keeps the tag, and it changes nothing.
inline std::uint64_t dict_version(PyObject* dict) noexcept {
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(_MSC_VER)
#pragma warning(pop)
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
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

// sys.modules[name] as a new reference; null without an exception when there
// is no entry, null with one when the lookup failed. This is what
// PyImport_GetModule does up to 3.12. From 3.13 on it also reads the entry's
// __spec__._initializing, passes on any error of that reading and waits for
// a module that another thread is still importing; the import rule of the
// module body makes that test itself, and must not fail where it does not.
inline PyObject* sys_modules_entry(PyObject* name) noexcept {
    PyObject* modules = PyImport_GetModuleDict();   // borrowed
    if (PyDict_CheckExact(modules)) {
        PyObject* found = PyDict_GetItemWithError(modules, name);   // borrowed
        return Py_XNewRef(found);
    }
    PyObject* found = PyObject_GetItem(modules, name);
    if (!found && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    return found;
}

}  // namespace runlog::compat
