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
    PyObject* o = obj.get();
    PyObject* dict = o && PyModule_CheckExact(o) ? PyModule_GetDict(o) : nullptr;
    if (dict) {
        std::uint64_t tag = compat::dict_version(dict);
        if (PyObject* found = module_entry(o, name_)) {
            module_ = o;
            memory_.keep(tag, found);
            return Ref::borrow(found);
        }
        if (PyErr_Occurred()) return Ref();
    }
    return o ? Ref(PyObject_GetAttr(o, name_)) : Ref();
}

}  // namespace runlog
