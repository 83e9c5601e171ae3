// How the module's code finds names: a module-level name by the rule of
// name resolution (the module namespace, then the builtins, else NameError),
// and an attribute of a module through that module's dict. The places that
// do either on every call remember what they found under the version tag of
// the dict they looked in.
#pragma once

#include <cstdint>

#include "module/load_state.h"
#include "ref.h"

namespace runlog {

// builtins.<name> from the builtins module taken at import; an AttributeError
// becomes NameError "name '...' is not defined".
Ref from_builtins(PyObject* name) noexcept;

// Module namespace, then the builtins module, else NameError.
Ref resolve_name(PyObject* name) noexcept;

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
// ordinary access, with the module's __getattr__ and its messages. Passes a
// failed (null) obj on.
inline Ref get_attr(const Ref& obj, PyObject* name) noexcept {
    if (!obj) return Ref();
    if (PyModule_CheckExact(obj.get())) {
        if (PyObject* found = module_entry(obj.get(), name)) return Ref::borrow(found);
        if (PyErr_Occurred()) return Ref();
    }
    return Ref(PyObject_GetAttr(obj.get(), name));
}

// What one lookup in a dict found, kept under the dict's version tag: while
// the tag is unchanged the dict still maps the name to the same value, so
// the value can be borrowed (the dict holds it). A null value remembers that
// the name was absent.
class Remembered {
public:
    // The value remembered under `tag`; null when the name was absent then,
    // or when nothing is remembered under that tag (see known()).
    [[nodiscard]] PyObject* value(std::uint64_t tag) const noexcept {
        return tag == tag_ ? value_ : nullptr;
    }
    [[nodiscard]] bool known(std::uint64_t tag) const noexcept { return known_ && tag == tag_; }

    void keep(std::uint64_t tag, PyObject* value) noexcept {
        tag_ = tag;
        value_ = value;
        known_ = true;
    }
    void forget() noexcept {
        value_ = nullptr;
        known_ = false;
    }

private:
    std::uint64_t tag_ = 0;
    PyObject* value_ = nullptr;   // borrowed; null when absent or when nothing is known
    bool known_ = false;
};

// One place in the code that resolves a module-level name. While the module
// namespace is unchanged a resolution costs one tag comparison.
class GlobalName {
public:
    explicit constexpr GlobalName(PyObject* const& name) noexcept : name_(name) {}

    // A new reference, or null with an exception set. The common case, a
    // remembered value under an unchanged tag, is inlined at the call site.
    Ref resolve() noexcept {
        if (PyObject* value = memory_.value(compat::dict_version(load_state.globals)))
            return Ref::borrow(value);
        return resolve_afresh();
    }

private:
    Ref resolve_afresh() noexcept;

    // The slot of the name in `names`, not its value: the places of lookup
    // are static objects, made before the import makes the names.
    PyObject* const& name_;
    Remembered memory_;
};

// One place that reads a fixed attribute of what is usually a module, such as
// logging.basicConfig: what it found in the module's dict is remembered under
// that dict's version tag, so that while the module is unchanged a read
// costs a few comparisons. Only a value found is remembered.
class AttrSite {
public:
    explicit constexpr AttrSite(PyObject* const& name) noexcept : name_(name) {}

    // obj.name as get_attr() gives it; passes a failed (null) obj on.
    Ref get(const Ref& obj) noexcept {
        PyObject* o = obj.get();
        // Another module may live at a remembered one's address since, even
        // one without a dict (see module_entry).
        PyObject* dict =
            o && o == module_ && PyModule_CheckExact(o) ? PyModule_GetDict(o) : nullptr;
        PyObject* value = dict ? memory_.value(compat::dict_version(dict)) : nullptr;
        if (value) return Ref::borrow(value);
        return get_afresh(obj);
    }

private:
    Ref get_afresh(const Ref& obj) noexcept;

    // The slot of the name in `names`, not its value: the places of lookup
    // are static objects, made before the import makes the names.
    PyObject* const& name_;
    PyObject* module_ = nullptr;   // compared only, never followed; null when nothing is remembered
    Remembered memory_;
};

}  // namespace runlog
