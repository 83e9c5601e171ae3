// The module function type: the callables that stand in the module namespace
// for the five functions. They look like Python functions to introspection
// and are called through vectorcall entries chosen when each is made.
#pragma once

#include "compat.h"
#include "ref.h"

namespace runlog {

// The method definition of one of the five functions: a static record of the
// module's own, since CPython never reads one (the module definition lists no
// methods; the exec hook makes the function objects). So it holds its entry
// by its own type, with no cast, and what the function's code object shows.
struct FunctionDef {
    const char* name;
    PyCFunction no_args;                        // a function without parameters
    compat::FastCallWithKeywords with_args;     // else the entry that binds its arguments
    int argcount;             // the code object's parameters and its one local name
    PyObject* const* local;   // (the writers' is their parameter): a slot of `names`, or null
    PyObject* code;           // made at the first import and kept for the process
};

// Makes the type once per process; -1 with an exception set on failure.
int init_function_type() noexcept;

// A new module function object for `def`, or null with an exception set.
Ref make_function(FunctionDef* def, PyObject* qualname, PyObject* module_name,
                  PyObject* globals) noexcept;

}  // namespace runlog
