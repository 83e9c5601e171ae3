// The module function type: the callables that stand in the module namespace
// for the five functions. They look like Python functions to introspection
// and are called through vectorcall entries chosen when each is made.
#pragma once

#include "module/code.h"
#include "ref.h"

namespace runlog {

// The method definition of one of the five functions: a static record of the
// module's own, since CPython never reads one (the module definition lists no
// methods; the exec hook makes the function objects). So it holds its body by
// its own type, with no cast. The body gives its result as a new reference,
// or null with an exception set, as a CPython function does; the type's entry
// binds the arguments, counts the call depth and adds the function's
// traceback entry, "runlog.<name>".
struct FunctionDef {
    using NoArgs = PyObject* (*)() noexcept;
    using OneArg = PyObject* (*)(PyObject* arg) noexcept;

    const char* name = nullptr;
    NoArgs no_args = nullptr;   // the body of a function without parameters, or null
    OneArg one_arg = nullptr;   // else the body of one with the one parameter `*local`
    // A slot of `names`: that parameter, or the one local name that the code
    // object of a function without parameters shows (null for none).
    PyObject* const* local = nullptr;
    TracebackSite traceback{"runlog.", name};
    PyObject* code = nullptr;   // __code__: made at the first import of a runtime, kept for it
};

// Makes the type once per runtime; -1 with an exception set on failure.
int init_function_type() noexcept;

// Once the runtime whose type it was has ended. Runs no Python.
void forget_function_type() noexcept;

// A new module function object for `def`, or null with an exception set.
Ref make_function(FunctionDef* def, PyObject* qualname, PyObject* module_name,
                  PyObject* globals) noexcept;

}  // namespace runlog
