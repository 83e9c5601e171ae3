// The depth count of the call entries. CPython's builtin functions count
// every call at their entry, so that a cycle of calls through C callables
// alone (functools.partial, bound methods, the module's own functions bound
// where the module calls a collaborator) ends in RecursionError instead of
// overflowing the C stack; the module's entries count the same way, in the
// same words.
#pragma once

#include "compat.h"

namespace runlog {

// 0 when the call may go on, -1 with RecursionError set when it is one too
// deep. Every successful enter_call() is matched by one leave_call().
inline int enter_call() noexcept {
    // CPython's own answer is nonzero for too deep, not necessarily -1.
    return Py_EnterRecursiveCall(" while calling a Python object") != 0 ? -1 : 0;
}

inline void leave_call() noexcept {
    Py_LeaveRecursiveCall();
}

}  // namespace runlog
