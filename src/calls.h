// Calls that chain: each takes a possibly failed Ref and passes the failure
// on, so a chain of lookups and calls needs one test at its end.
#pragma once

#include "ref.h"

namespace runlog {

inline Ref call_no_args(const Ref& callable) noexcept {
    return callable ? Ref(PyObject_CallNoArgs(callable.get())) : Ref();
}

inline Ref call_one_arg(const Ref& callable, PyObject* arg) noexcept {
    return callable ? Ref(PyObject_CallOneArg(callable.get(), arg)) : Ref();
}

// obj.name(arg), without making a bound method where CPython can avoid it.
inline Ref call_method(const Ref& obj, PyObject* name, PyObject* arg) noexcept {
    if (!obj) return Ref();
    PyObject* args[] = {obj.get(), arg};
    return Ref(PyObject_VectorcallMethod(name, args, 2, nullptr));
}

}  // namespace runlog
