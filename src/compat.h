// Every difference between the CPython versions this module builds against
// lives here; the rest of the code reads as if there were one CPython.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* obj) {
    Py_INCREF(obj);
    return obj;
}
static inline PyObject* Py_XNewRef(PyObject* obj) {
    Py_XINCREF(obj);
    return obj;
}
#define Py_TPFLAGS_IMMUTABLETYPE 0
#endif

namespace runlog::compat {

// The version tag that CPython bumps on every change of a dictionary. Only
// equality of two readings is meaningful.
inline std::uint64_t dict_version(PyObject* dict) noexcept {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// 0 when the str's characters can be read through PyUnicode_DATA, -1 with an
// exception set when not (legacy strings only exist before 3.12).
inline int unicode_ready(PyObject* str) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(str);
#else
    (void)str;
    return 0;
#endif
}

// A heap type that Python code must not instantiate (it has no constructor
// that could fill its fields).
inline void disallow_instantiation(PyTypeObject* type) noexcept {
    type->tp_new = nullptr;
}

}  // namespace runlog::compat
