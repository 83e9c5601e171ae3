// Attribute access and calls that chain: each takes a possibly failed Ref and
// passes the failure on, so a lookup chain needs one test at its end.
#pragma once

#include <cstdint>

#include "ref.h"

namespace runlog {

// The entry `name` of an exact module's dict, borrowed: ModuleType and object
// define none of the plain public names this module reads (basicConfig,
// info, path, mkdir, ...) and both types are immutable, so ordinary attribute
// access would find that same entry. Null when the dict has none (or the
// lookup failed with AttributeError, which ordinary access would also pass
// over), and null with an exception set when the lookup failed otherwise.
// A module made by ModuleType.__new__ without __init__ has no dict at all on
// 3.9 and 3.10 (PyModule_GetDict gives null, no exception): null then too,
// and ordinary access says that the attribute is missing.
inline PyObject* module_entry(PyObject* module, PyObject* name) noexcept {
    PyObject* dict = PyModule_GetDict(module);
    if (!dict) return nullptr;
    PyObject* found = PyDict_GetItemWithError(dict, name);
    if (!found && PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return found;
}

// obj.name, by way of the module dict for an exact module; a miss takes
// ordinary access, with the module's __getattr__ and its messages.
inline Ref get_attr(const Ref& obj, PyObject* name) noexcept {
    if (!obj) return Ref();
    if (PyModule_CheckExact(obj.get())) {
        if (PyObject* found = module_entry(obj.get(), name)) return Ref::borrow(found);
        if (PyErr_Occurred()) return Ref();
    }
    return Ref(PyObject_GetAttr(obj.get(), name));
}

// One place that reads a fixed attribute of what is usually a module, such as
// logging.basicConfig. Like GlobalName it remembers what it found in a module
// dict under that dict's version tag, so that while the module is unchanged
// a read costs a few comparisons. The value is borrowed (the unchanged dict
// holds it); the module pointer is only compared, never followed.
class AttrSite {
public:
    explicit constexpr AttrSite(PyObject* const& name) noexcept : name_(name) {}

    Ref get(const Ref& obj) noexcept {
        PyObject* o = obj.get();
        // Another module may live at a remembered one's address since, even
        // one without a dict (see module_entry).
        PyObject* dict =
            o && o == module_ && PyModule_CheckExact(o) ? PyModule_GetDict(o) : nullptr;
        if (dict && compat::dict_version(dict) == tag_) return Ref::borrow(value_);
        return get_afresh(obj);
    }

private:
    Ref get_afresh(const Ref& obj) noexcept {
        module_ = nullptr;
        PyObject* o = obj.get();
        PyObject* dict = o && PyModule_CheckExact(o) ? PyModule_GetDict(o) : nullptr;
        if (dict) {
            std::uint64_t tag = compat::dict_version(dict);
            if (PyObject* found = module_entry(o, name_)) {
                module_ = o;
                tag_ = tag;
                value_ = found;
                return Ref::borrow(found);
            }
            if (PyErr_Occurred()) return Ref();
        }
        return o ? Ref(PyObject_GetAttr(o, name_)) : Ref();
    }

    PyObject* const& name_;
    PyObject* module_ = nullptr;   // compared only; null when nothing is remembered
    std::uint64_t tag_ = 0;
    PyObject* value_ = nullptr;    // borrowed
};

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
