// The module function type: the callables that stand in the module namespace
// for the five functions. They look like Python functions to introspection
// and are called through vectorcall entries chosen when each is made.
#pragma once

#include "module/runtime.h"
#include "ref.h"

namespace runlog {

// The method definition of one of the five functions: a constant record of
// the module's own, since CPython never reads one (the module definition
// lists no methods; the exec hook makes the function objects). So it holds
// its body by its own type, with no cast. The body gives its result as a new
// reference, or null with an exception set, as a CPython function does; the
// type's entry binds the arguments, counts the call depth and adds the
// function's traceback entry, "runlog.<name>".
struct FunctionDef {
    using NoArgs = PyObject* (*)(Runtime& runtime) noexcept;
    using OneArg = PyObject* (*)(Runtime& runtime, PyObject* arg) noexcept;

    const char* name;
    NoArgs no_args;   // the body of a function without parameters, or null
    OneArg one_arg;   // else the body of one with the one parameter `local`
    // That parameter, or the one local name that the code object of a
    // function without parameters shows (null for none): a name of the frame.
    PyObject* Names::*local;
};

// The function table, in the order of publication (module.cpp).
extern const std::array<FunctionDef, kFunctionCount> functions;

// A new function type, or null with an exception set.
PyTypeObject* make_function_type() noexcept;

// A new module function object of `runtime` for `def`, whose code objects are
// `code`; null with an exception set.
Ref make_function(Runtime& runtime, const FunctionDef& def, const FunctionCode& code,
                  PyObject* qualname, PyObject* module_name, PyObject* globals) noexcept;

}  // namespace runlog
