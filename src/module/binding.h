// How a level writer binds its one parameter from the arguments of a
// vectorcall, or refuses the call.
#pragma once

#include "compat.h"

namespace runlog {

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
