// How the module's code finds names: a module-level name by the rule of
// name resolution (the module namespace, then the builtins, else NameError),
// and an attribute by ordinary attribute access. Before 3.12 the places of
// use remember what they found under the version tag of the dict they looked
// in; a build without remembered lookups looks up afresh at every use, with
// the same results. From 3.12 on a place of use reads the entry where it
// found its name last, while that entry is still the name's (the index hints
// of dict_hint.h), and looks up afresh otherwise. Fresh and hinted lookups
// hold strong references throughout. Each GlobalName and AttrSite is part of
// a runtime's state, and holds its name (borrowed: that state holds the names
// for the runtime).
#pragma once

#include <cstdint>

#include "module/dict_hint.h"
#include "module/load_state.h"
#include "platform.h"
#include "ref.h"

// Remembered lookups are on unless the build turns them off
// (-DRUNLOG_REMEMBER_LOOKUPS=OFF), and only before 3.12, where they rest on
// the dict version tag (compat::dict_version). 3.12 deprecated the tag and
// 3.14 removed it. Its replacement, a dict watcher, is called before the
// change, and other watchers' callbacks or sys.unraisablehook may then run
// Python code that calls the module: a value remembered then would be the old
// one, which the store goes on to free. So from 3.12 on, and on every
// free-threaded build, no value is remembered: each use looks its name up,
// afresh or through an index hint, with strong references throughout.
#ifndef RUNLOG_REMEMBER_LOOKUPS
#define RUNLOG_REMEMBER_LOOKUPS 1
#endif
#if RUNLOG_REMEMBER_LOOKUPS && RUNLOG_COMPAT_HAS_DICT_VERSION
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 1
#else
#define RUNLOG_COMPAT_REMEMBERED_LOOKUPS 0
#endif

// The hinted lookup is inlined at each place of use; the remembered one of
// 3.9 to 3.11 is left to the compiler, which does better with it there.
#if RUNLOG_COMPAT_INDEX_HINTS
#define RUNLOG_LOOKUP_INLINE RUNLOG_ALWAYS_INLINE
#else
#define RUNLOG_LOOKUP_INLINE
#endif

namespace runlog {

// builtins.<name> from the builtins module taken at import; an AttributeError
// becomes NameError "name '...' is not defined".
Ref from_builtins(const LoadState& load, PyObject* name) noexcept;

// Module namespace, then the builtins module, else NameError.
Ref resolve_name(const LoadState& load, PyObject* name) noexcept;

// dict[key] in `found`: 1 when found, 0 when absent, -1 with an exception set.
inline int dict_entry(PyObject* dict, PyObject* key, Ref& found) noexcept {
    PyObject* value = nullptr;
    int status = PyDict_GetItemRef(dict, key, &value);
    found = Ref(value);
    return status;
}

// The dict of an exact module, borrowed (the module holds it); else null. A
// module made by ModuleType.__new__ without __init__ has no dict at all on
// 3.9 and 3.10 (PyModule_GetDict gives null, no exception): null then too.
inline PyObject* exact_module_dict(PyObject* obj) noexcept {
    return obj && PyModule_CheckExact(obj) ? PyModule_GetDict(obj) : nullptr;
}

// Whether a lookup in `dict` can run Python code: not when each key is an
// exact str. Runs none itself.
bool only_str_keys(PyObject* dict) noexcept;

// What ordinary access to module.name does once the module's dict `dict`
// lacks the name (the lookup found nothing, or failed with AttributeError,
// which ordinary access also passes over), without a second lookup of it.
Ref after_miss(PyObject* module, PyObject* dict, PyObject* name) noexcept;

// obj.name as ordinary attribute access gives it, by way of the dict for an
// exact module: ModuleType and object define none of the plain public names
// this module reads (basicConfig, info, path, mkdir, ...) and both types are
// immutable, so ordinary access would find that same entry. The dict is
// looked in once, so a key's __eq__ runs as often as in Python code. Passes
// a failed (null) obj on.
inline Ref get_attr(const Ref& obj, PyObject* name) noexcept {
    if (!obj) return Ref();
    PyObject* dict = exact_module_dict(obj.get());
    if (!dict) return Ref(PyObject_GetAttr(obj.get(), name));
    Ref found;
    int status = dict_entry(dict, name, found);
    if (status > 0 || (status < 0 && !PyErr_ExceptionMatches(PyExc_AttributeError))) return found;
    if (status < 0) PyErr_Clear();
    return after_miss(obj.get(), dict, name);
}

#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
// What one lookup in a dict found, kept under the dict's version tag: while
// the tag is unchanged the dict still maps the name to the same value, so the
// value can be borrowed (the dict holds it). A null value remembers that the
// name was absent. Kept only while every key of the dict is an exact str:
// then a lookup in it runs no Python code (no key's __eq__), and so gives
// what the tag pins down.
class Remembered {
public:
    // The value remembered under `version`; null when the name was absent
    // then, or when nothing is remembered under that tag (see known()).
    [[nodiscard]] PyObject* value(std::uint64_t version) const noexcept {
        return version == version_ ? value_ : nullptr;
    }
    [[nodiscard]] bool known(std::uint64_t version) const noexcept {
        return known_ && version == version_;
    }

    void keep(std::uint64_t version, PyObject* value) noexcept {
        version_ = version;
        value_ = value;
        known_ = true;
    }
    void forget() noexcept {
        value_ = nullptr;
        known_ = false;
    }

private:
    std::uint64_t version_ = 0;
    PyObject* value_ = nullptr;   // borrowed; null when absent or when nothing is known
    bool known_ = false;
};
#endif

// A module-level name, resolved at every use. Remembered, a resolution costs
// one comparison of tags while the module namespace is unchanged.
class GlobalName {
public:
    GlobalName() noexcept = default;
    explicit GlobalName(PyObject* name) noexcept : name_(name) {}

    // A new reference, or null with an exception set. The common case, a
    // remembered value under an unchanged tag, is inlined at the call site.
    RUNLOG_LOOKUP_INLINE Ref resolve(const LoadState& load) noexcept {
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
        if (PyObject* value = memory_.value(compat::dict_version(load.globals)))
            return Ref::borrow(value);
        return resolve_afresh(load);
#elif RUNLOG_COMPAT_INDEX_HINTS
        if (Ref value = hint_.value(load.globals, name_)) return value;
        return resolve_afresh(load);
#else
        return resolve_name(load, name_);
#endif
    }

private:
    PyObject* name_ = nullptr;
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
    Ref resolve_afresh(const LoadState& load) noexcept;

    Remembered memory_;
#elif RUNLOG_COMPAT_INDEX_HINTS
    Ref resolve_afresh(const LoadState& load) noexcept;

    IndexHint hint_;
#endif
};

// One place that reads a fixed attribute of what is usually a module, such as
// logging.basicConfig. Remembered, what it found in the module's dict is kept
// under that dict's version tag, so that while the module is unchanged a read
// costs a few comparisons. Only a value found in the dict is remembered.
class AttrSite {
public:
    AttrSite() noexcept = default;
    explicit AttrSite(PyObject* name) noexcept : name_(name) {}

    // obj.name as get_attr() gives it; passes a failed (null) obj on.
    RUNLOG_LOOKUP_INLINE Ref get(const Ref& obj) noexcept {
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
        // The dict, not the module, is what the memory is of: another module
        // may live at a remembered one's address since, and the remembered
        // dict live on. A dict made at a freed one's address has a new tag.
        PyObject* dict = exact_module_dict(obj.get());
        PyObject* value = dict && dict == dict_ ? memory_.value(compat::dict_version(dict)) : nullptr;
        if (value) return Ref::borrow(value);
        return get_afresh(obj);
#elif RUNLOG_COMPAT_INDEX_HINTS
        // The entry of an exact module's dict is what ordinary access finds:
        // ModuleType and object define none of the names read so, and
        // neither type can be changed.
        if (PyObject* dict = dict_tables::module_dict(obj.get())) {
            if (Ref value = hint_.value(dict, name_)) return value;
        }
        return get_afresh(obj);
#else
        return get_attr(obj, name_);
#endif
    }

private:
    PyObject* name_ = nullptr;
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
    Ref get_afresh(const Ref& obj) noexcept;

    PyObject* dict_ = nullptr;   // compared only, never followed; null when nothing is remembered
    Remembered memory_;
#elif RUNLOG_COMPAT_INDEX_HINTS
    Ref get_afresh(const Ref& obj) noexcept;

    IndexHint hint_;
#endif
};

}  // namespace runlog
