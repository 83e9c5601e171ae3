#include "module/load_state.h"

namespace runlog {

LoadState load_state;

namespace {

Ref from_builtins(PyObject* name) noexcept {
    Ref value(PyObject_GetAttr(load_state.builtins, name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

}  // namespace

Ref resolve_name(PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(load_state.globals, name);
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) return Ref();
    return from_builtins(name);
}

Ref GlobalName::resolve_afresh() noexcept {
    PyObject* globals = load_state.globals;
    std::uint64_t tag = compat::dict_version(globals);
    if (!remembered_ || tag != tag_) {
        // The tag is read before the lookup: should the lookup itself change
        // the namespace, the memory is merely stale and renewed next time.
        PyObject* found = PyDict_GetItemWithError(globals, name_);
        if (!found && PyErr_Occurred()) {
            remembered_ = false;
            value_ = nullptr;
            return Ref();
        }
        tag_ = tag;
        value_ = found;
        remembered_ = true;
    }
    if (value_) return Ref::borrow(value_);
    return from_builtins(name_);
}

}  // namespace runlog
