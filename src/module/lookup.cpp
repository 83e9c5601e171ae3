// The slow paths of name resolution and of the remembered lookups.
#include "module/lookup.h"

namespace runlog {

Ref from_builtins(PyObject* name) noexcept {
    Ref value(PyObject_GetAttr(load_state.builtins, name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

Ref resolve_name(PyObject* name) noexcept {
    PyObject* found = PyDict_GetItemWithError(load_state.globals, name);
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) return Ref();
    return from_builtins(name);
}

Ref GlobalName::resolve_afresh() noexcept {
    PyObject* globals = load_state.globals;
    std::uint64_t tag = compat::dict_version(globals);
    if (!memory_.known(tag)) {
        // The tag is read before the lookup: should the lookup itself change
        // the namespace, the memory is merely stale and renewed next time.
        PyObject* found = PyDict_GetItemWithError(globals, name_);
        if (!found && PyErr_Occurred()) {
            memory_.forget();
            return Ref();
        }
        memory_.keep(tag, found);
    }
    if (PyObject* value = memory_.value(tag)) return Ref::borrow(value);
    return from_builtins(name_);
}

Ref AttrSite::get_afresh(const Ref& obj) noexcept {
    module_ = nullptr;
    if (obj && PyModule_CheckExact(obj.get())) {
        std::uint64_t tag = compat::dict_version(PyModule_GetDict(obj.get()));
        if (PyObject* found = module_entry(obj.get(), name_)) {
            module_ = obj.get();
            memory_.keep(tag, found);
            return Ref::borrow(found);
        }
        if (PyErr_Occurred()) return Ref();
    }
    return obj ? Ref(PyObject_GetAttr(obj.get(), name_)) : Ref();
}

}  // namespace runlog
