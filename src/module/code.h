// Code objects that stand for the module's C++ code: the __code__ of each
// function, which describes its parameters to introspection, and the ones of
// the traceback entries that name a function the way Python code would be
// named. All of them are part of a runtime's state, made with the rest of
// it: made lazily, by whichever threads fail first, an entry's code object
// would race in CPython's own interning.
#pragma once

#include "module/names.h"
#include "ref.h"

namespace runlog {

// A new code object named `function`, or null with an exception set. It
// shows `argcount` positional parameters and the one local name `local` (an
// interned str), or no local name when that is null. Its byte code does
// nothing but fail, should Python code run it (exec, types.FunctionType):
// before 3.11 it is empty, which the evaluator refuses with SystemError; from
// 3.11 on it is CPython's own six bytes that raise AssertionError, since that
// evaluator cannot run empty code (it crashes). PyCode_NewEmpty gives both,
// and the line table that a traceback entry reads its line from.
Ref make_code(const Names& names, const char* function, int argcount, PyObject* local) noexcept;

// The code object of a traceback entry named `qualifier` and `name` joined:
// "runlog." and a function's name, as a traceback names a module's function.
Ref make_entry_code(const Names& names, const char* qualifier, const char* name) noexcept;

// Adds one entry with the code object `code` to the pending exception's
// traceback. Never fails: if the entry cannot be made the exception stays as
// it was.
void add_traceback_entry(PyObject* code) noexcept;

}  // namespace runlog
