// How a call enters a module function: the vectorcall entries, the
// tuple-and-dict form, and the binding of a level writer's one parameter.
#pragma once

#include "compat.h"

namespace runlog {

// Vectorcall entries; the function object picks one when it is made.
PyObject* noargs_entry(PyObject* self, PyObject* const* args, size_t nargsf,
                       PyObject* kwnames) noexcept;
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, size_t nargsf,
                         PyObject* kwnames) noexcept;

// The type's tp_call: converts a tuple and a dict to a vectorcall.
PyObject* call_with_tuple(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

// Binds the one positional-or-keyword parameter `param` (an interned str) of
// the function `function`. Gives the bound argument (borrowed from `args`),
// or null with TypeError (or the exception of a name comparison) set.
PyObject* bind_one_argument(const char* function, PyObject* param, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace runlog
