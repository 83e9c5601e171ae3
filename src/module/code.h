// Code objects that stand for the module's C++ code: the __code__ of each
// function, which describes its parameters to introspection, and the ones of
// the traceback entries that name a function the way Python code would be
// named.
#pragma once

#include <atomic>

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
Ref make_code(const char* function, int argcount, PyObject* local) noexcept;

// One place that adds a traceback entry to the exceptions that leave it,
// named `name`, or `qualifier` and `name` joined: "runlog." and a function's
// name, as a traceback names a module's function. Its code object is made at
// the first failure and kept for the process: the first one published wins,
// should threads fail there at once.
class TracebackSite {
public:
    explicit constexpr TracebackSite(const char* name) noexcept : TracebackSite("", name) {}
    constexpr TracebackSite(const char* qualifier, const char* name) noexcept
        : qualifier_(qualifier), name_(name) {}

    // Adds one entry to the pending exception's traceback. Never fails: if
    // the entry cannot be made the exception stays as it was.
    void add() noexcept;

private:
    const char* qualifier_;
    const char* name_;
    std::atomic<PyObject*> code_{nullptr};   // owned; published once
};

}  // namespace runlog
