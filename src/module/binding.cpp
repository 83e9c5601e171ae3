// Every refusal of a call's arguments, in the words and with the name
// truncation of CPython's own builtins (`%.200s`): those of a function without
// parameters, and the binding rules of a level writer (the count refusal, the
// search for the parameter among the keyword names, and the test of every
// other name).
#include "module/binding.h"

#include <cstring>

namespace runlog {

namespace {

Py_ssize_t keyword_count(PyObject* kwnames) noexcept {
    return kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
}

// 1 when two str objects (subclasses included) have the same characters,
// 0 when not, -1 with an exception set when a string cannot be read.
int same_text(PyObject* a, PyObject* b) noexcept {
    if (compat::unicode_ready(a) < 0 || compat::unicode_ready(b) < 0) return -1;
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (length != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return 0;
    size_t bytes = static_cast<size_t>(length) * PyUnicode_KIND(a);
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), bytes) == 0;
}

// The words of CPython's keyword-argument parser for a function of exactly
// one parameter, its fixed parts written into the format: the formatter then
// has two fields to fill.
PyObject* count_refusal(const char* function, Py_ssize_t given) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() takes exactly 1 positional argument (%zd given)",
                 function, given);
    return nullptr;
}

// Index of the keyword that names `param`: the very object first, then an
// equal one. -1 when there is none, -2 with an exception set.
Py_ssize_t find_keyword(PyObject* param, PyObject* kwnames) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(kwnames, i) == param) return i;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        int equal = PyUnicode_CheckExact(key) ? same_text(key, param)
                                              : PyObject_RichCompareBool(key, param, Py_EQ);
        if (equal < 0) return -2;
        if (equal) return i;
    }
    return -1;
}

// Checks every keyword name once `param` is bound; `by_keyword` says whether
// a keyword named `param` is the binding (acceptable) or a duplicate.
int check_keywords(const char* function, PyObject* param, PyObject* kwnames,
                   bool by_keyword) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (by_keyword && key == param) continue;
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
            return -1;
        }
        int same = same_text(key, param);
        if (same < 0) return -1;
        if (same && by_keyword) continue;
        if (same) {
            PyErr_Format(PyExc_TypeError, "%.200s() got multiple values for keyword argument '%U'",
                         function, key);
        } else {
            PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'",
                         function, key);
        }
        return -1;
    }
    return 0;
}

}  // namespace

int refuse_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (keyword_count(kwnames) != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", function);
    } else {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", function, nargs);
    }
    return -1;
}

PyObject* bind_other_forms(const char* function, PyObject* param, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (nargs >= 2) return count_refusal(function, nargs);
    bool has_keywords = keyword_count(kwnames) != 0;
    if (nargs == 1) {
        if (has_keywords && check_keywords(function, param, kwnames, false) < 0) return nullptr;
        return args[0];
    }
    if (!has_keywords) return count_refusal(function, 0);
    Py_ssize_t index = find_keyword(param, kwnames);
    if (index == -2) return nullptr;
    if (index == -1) return count_refusal(function, 0);
    if (PyTuple_GET_SIZE(kwnames) > 1 && check_keywords(function, param, kwnames, true) < 0)
        return nullptr;
    return args[index];
}

}  // namespace runlog
