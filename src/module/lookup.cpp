// The slow paths of name resolution and of the remembered lookups.
#include "module/lookup.h"

namespace runlog {

Ref from_builtins(const LoadState& load, PyObject* name) noexcept {
    // Kept through the lookup, which may run Python code (a retried import
    // among it, which replaces the builtins taken).
    SlotValue builtins(load.builtins);
    Ref value(PyObject_GetAttr(builtins.get(), name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

Ref resolve_name(const LoadState& load, PyObject* name) noexcept {
    // Kept through the lookup, which may run Python code (a key's __eq__).
    SlotValue globals(load.globals);
    Ref found;
    int status = dict_entry(globals.get(), name, found);
    if (status != 0) return found;
    return from_builtins(load, name);
}

#if RUNLOG_COMPAT_INDEX_HINTS
Ref GlobalName::resolve_afresh(const LoadState& load) noexcept {
    // The renewal runs no Python code; resolve_name() keeps the namespace
    // through its own lookup.
    if (Ref value = hint_.renewed(load.globals, name_)) return value;
    return resolve_name(load, name_);
}

Ref AttrSite::get_afresh(const Ref& obj) noexcept {
    if (!obj) return Ref();
    // The module holds its dict, and the caller the module. The one lookup
    // of ordinary access follows only when no entry is keyed by the name
    // itself.
    if (PyObject* dict = exact_module_dict(obj.get())) {
        if (Ref value = hint_.renewed(dict, name_)) return value;
    }
    return get_attr(obj, name_);
}
#endif

bool only_str_keys(PyObject* dict) noexcept {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

Ref after_miss(PyObject* module, PyObject* dict, PyObject* name) noexcept {
    // With str keys alone the lookup ran no Python code, so a second one is
    // the first again, and ordinary access gives CPython's own outcome (its
    // words, its hints and the exception's name and obj).
    if (only_str_keys(dict)) return Ref(PyObject_GetAttr(module, name));
    // Else what ordinary access does next, in CPython's words: the module's
    // __getattr__, or AttributeError. (CPython also says "partially
    // initialized" for a module still running its body, and from 3.10 on
    // gives the exception its name and obj: in this corner, a dict that holds
    // a key which is no str and lacks the name, those are left out.)
    Ref hook_name(PyUnicode_InternFromString("__getattr__"));
    Ref module_name_key(hook_name ? PyUnicode_InternFromString("__name__") : nullptr);
    if (!module_name_key) return Ref();
    Ref hook;
    int status = dict_entry(dict, hook_name.get(), hook);
    if (status < 0) return Ref();
    if (status > 0) return Ref(PyObject_CallOneArg(hook.get(), name));
    Ref module_name;
    status = dict_entry(dict, module_name_key.get(), module_name);
    if (status < 0) return Ref();
    if (status > 0 && PyUnicode_Check(module_name.get())) {
        PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%U'", module_name.get(),
                     name);
    } else {
        PyErr_Format(PyExc_AttributeError, "module has no attribute '%U'", name);
    }
    return Ref();
}

#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
namespace {

// Whether `dict` maps the very object `key` to the very object `value`: a
// scan by identity, which runs no Python code.
bool maps_to(PyObject* dict, PyObject* key, PyObject* value) noexcept {
    Py_ssize_t position = 0;
    PyObject* each_key = nullptr;
    PyObject* each_value = nullptr;
    while (PyDict_Next(dict, &position, &each_key, &each_value)) {
        if (each_key == key) return each_value == value;
    }
    return false;
}

}  // namespace

Ref GlobalName::resolve_afresh(const LoadState& load) noexcept {
    Ref globals = Ref::borrow(load.globals);
    // The tag is read before the lookup: should the lookup itself change the
    // namespace (a key's __eq__), nothing is remembered.
    std::uint64_t version = compat::dict_version(globals.get());
    if (!memory_.known(version)) {
        Ref found;
        int status = dict_entry(globals.get(), name_, found);
        if (status < 0) {
            memory_.forget();
            return Ref();
        }
        if (compat::dict_version(globals.get()) == version && only_str_keys(globals.get())) {
            memory_.keep(version, found.get());
        } else {
            memory_.forget();
        }
        if (status == 1) return found;
    }
    // Absent from the namespace (resolve() took a value remembered under this
    // tag): the builtins are asked afresh every time.
    return from_builtins(load, name_);
}

Ref AttrSite::get_afresh(const Ref& obj) noexcept {
    dict_ = nullptr;
    memory_.forget();
    if (!obj) return Ref();
    // The module holds its dict, and the caller the module.
    PyObject* dict = exact_module_dict(obj.get());
    std::uint64_t version = dict ? compat::dict_version(dict) : 0;
    Ref found = get_attr(obj, name_);
    // Remembered when the one lookup found the entry of the dict, unchanged
    // since (not, say, what the module's __getattr__ gave).
    if (found && dict && compat::dict_version(dict) == version && only_str_keys(dict) &&
        maps_to(dict, name_, found.get())) {
        dict_ = dict;
        memory_.keep(version, found.get());
    }
    return found;
}
#endif

}  // namespace runlog
