// The module function type: the callables that stand in the module namespace
// for the five functions. They look like Python functions to introspection
// and are called through vectorcall entries chosen when each is made.
#pragma once

#include "ref.h"

namespace runlog {

// Makes the type once per process; -1 with an exception set on failure.
int init_function_type() noexcept;

// A new module function object for `def`, or null with an exception set.
Ref make_function(PyMethodDef* def, PyObject* qualname, PyObject* module_name,
                  PyObject* globals, PyObject* code) noexcept;

}  // namespace runlog
