// The slow paths of name resolution and of the remembered lookups.
#include "module/lookup.h"

namespace runlog {

Ref from_builtins(PyObject* name) noexcept {
    // Held through the lookup, which may run Python code (a retried import
    // among it, which replaces the builtins taken).
    Ref builtins = Ref::borrow(load_state.builtins);
    Ref value(PyObject_GetAttr(builtins.get(), name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

Ref resolve_name(PyObject* name) noexcept {
    Ref found = dict_entry(load_state.globals, name);
    if (found || PyErr_Occurred()) return found;
    return from_builtins(name);
}

void forget_remembered() noexcept {
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
    Remembered::forget_all();
#endif
}

#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
void Remembered::forget_all() noexcept {
    while (Remembered* memory = all_) {
        all_ = memory->next_;
        memory->forget();
        memory->next_ = nullptr;
        memory->listed_ = false;
    }
}

Ref GlobalName::resolve_afresh() noexcept {
    PyObject* globals = load_state.globals;
    // The tag is read before the lookup: should the lookup itself change the
    // namespace (a key's __eq__), the memory is merely stale and renewed next
    // time.
    std::uint64_t version = compat::dict_version(globals);
    if (!memory_.known(version)) {
        Ref found = dict_entry(globals, name_);
        if (!found && PyErr_Occurred()) {
            memory_.forget();
            return Ref();
        }
        memory_.keep(version, found.get());
        if (found) return found;
    }
    // Absent from the namespace (resolve() took a value remembered under this
    // tag): the builtins are asked afresh every time.
    return from_builtins(name_);
}

Ref AttrSite::get_afresh(const Ref& obj) noexcept {
    dict_ = nullptr;
    memory_.forget();
    PyObject* dict = exact_module_dict(obj.get());
    if (dict) {
        std::uint64_t version = compat::dict_version(dict);
        Ref found = module_entry(dict, name_);
        if (found) {
            dict_ = dict;
            memory_.keep(version, found.get());
            return found;
        }
        if (PyErr_Occurred()) return Ref();
    }
    return obj ? Ref(PyObject_GetAttr(obj.get(), name_)) : Ref();
}
#endif

}  // namespace runlog
