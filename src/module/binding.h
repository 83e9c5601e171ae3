// How the module's functions bind the arguments of a vectorcall, or refuse
// the call: a function without parameters, and a level writer with its one.
#pragma once

#include "compat.h"

namespace runlog {

// Every call but one without arguments; see bind_no_arguments.
int refuse_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames) noexcept;

// 0 when a call of the function `function`, which has no parameters, passes
// no argument (an empty tuple of keyword names included); else -1 with
// TypeError set, a keyword refused before a positional argument, as CPython's
// METH_NOARGS builtins refuse them. The usual call costs two tests and no call.
inline int bind_no_arguments(const char* function, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (nargs == 0 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) return 0;
    return refuse_arguments(function, nargs, kwnames);
}

// Every form but the usual one, by the full rules below; see
// bind_one_argument.
PyObject* bind_other_forms(const char* function, PyObject* param, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames) noexcept;

// Binds the one positional-or-keyword parameter `param` (an interned str) of
// the function `function`. Gives the bound argument (borrowed from `args`),
// or null with TypeError (or the exception of a name comparison) set. The
// usual form, one positional argument and no keyword, costs two tests at the
// call site and no call.
inline PyObject* bind_one_argument(const char* function, PyObject* param, PyObject* const* args,
                                   Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (nargs == 1 && kwnames == nullptr) return args[0];
    return bind_other_forms(function, param, args, nargs, kwnames);
}

}  // namespace runlog
