// Code objects that stand for the module's C++ code: the __code__ of each
// function, which describes its parameters to introspection, and the ones of
// the traceback entries that name a function the way Python code would be
// named.
#pragma once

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
// import, with the rest of what the runtime makes once: made lazily, by
// whichever threads fail first, it would race in CPython's own interning.
class TracebackSite {
public:
    explicit constexpr TracebackSite(const char* name) noexcept : TracebackSite("", name) {}
    constexpr TracebackSite(const char* qualifier, const char* name) noexcept
        : qualifier_(qualifier), name_(name) {}

    // Makes the code object unless this runtime has one; -1 with an
    // exception set on failure.
    int prepare() noexcept;

    // Adds one entry to the pending exception's traceback. Never fails: if
    // the entry cannot be made the exception stays as it was.
    void add() noexcept;

    // Once the runtime whose object it was has ended. Runs no Python.
    void forget() noexcept { code_ = nullptr; }

private:
    const char* qualifier_;
    const char* name_;
    // Owned; set before any function of the module is published, and read
    // only by functions published after it.
    PyObject* code_ = nullptr;
};

}  // namespace runlog
