// How the module's code finds names: a module-level name by the rule of
// name resolution (the module namespace, then the builtins, else NameError),
// and an attribute of a module through that module's dict. Before 3.12 the
// functions remember what they found under the version tag of the dict they
// looked in (compat.h); a build without remembered lookups looks up afresh at
// every use, with the same results. From 3.12 on a lookup reads the entry
// where the same place found its name last, when that entry is still the
// name's (the index hints of dict_hint.h), and looks up afresh otherwise.
// Fresh and hinted lookups hold strong references throughout. GlobalName and AttrSite are static objects, made before the
// import makes the names: each holds the slot of its name in `names`, not its
// value.
#pragma once

#include <cstdint>

#include "module/dict_hint.h"
#include "module/load_state.h"
#include "module/names.h"
#include "platform.h"
#include "ref.h"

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
Ref from_builtins(PyObject* name) noexcept;

// Module namespace, then the builtins module, else NameError.
Ref resolve_name(PyObject* name) noexcept;

// Once the runtime has ended: every remembered value went with it, so a later
// runtime starts with nothing remembered. Runs no Python.
void forget_remembered() noexcept;

// dict[key]; null without an exception when the dict has no such key, null
// with one when the lookup failed.
inline Ref dict_entry(PyObject* dict, PyObject* key) noexcept {
    PyObject* found = nullptr;
    compat::dict_get_item_ref(dict, key, &found);
    return Ref(found);
}

// The entry `name` of an exact module's dict `dict`: ModuleType and object
// define none of the plain public names this module reads (basicConfig,
// info, path, mkdir, ...) and both types are immutable, so ordinary attribute
// access would find that same entry. Null when the dict has none (or the
// lookup failed with AttributeError, which ordinary access would also pass
// over), and null with an exception set when the lookup failed otherwise.
inline Ref module_entry(PyObject* dict, PyObject* name) noexcept {
    Ref found = dict_entry(dict, name);
    if (!found && PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return found;
}

// The dict of an exact module, borrowed (the module holds it); else null. A
// module made by ModuleType.__new__ without __init__ has no dict at all on
// 3.9 and 3.10 (PyModule_GetDict gives null, no exception): null then too,
// and ordinary access says that the attribute is missing.
inline PyObject* exact_module_dict(PyObject* obj) noexcept {
    return obj && PyModule_CheckExact(obj) ? PyModule_GetDict(obj) : nullptr;
}

// obj.name, by way of the module dict for an exact module; a miss takes
// ordinary access, with the module's __getattr__ and its messages. Passes a
// failed (null) obj on.
inline Ref get_attr(const Ref& obj, PyObject* name) noexcept {
    if (!obj) return Ref();
    if (PyObject* dict = exact_module_dict(obj.get())) {
        if (Ref found = module_entry(dict, name)) return found;
        if (PyErr_Occurred()) return Ref();
    }
    return Ref(PyObject_GetAttr(obj.get(), name));
}

#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
// What one lookup in a dict found, kept under the dict's version tag: while
// the tag is unchanged the dict still maps the name to the same value, so the
// value can be borrowed (the dict holds it). A null value remembers that the
// name was absent.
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
        if (!listed_) {
            next_ = all_;
            all_ = this;
            listed_ = true;
        }
    }
    void forget() noexcept {
        value_ = nullptr;
        known_ = false;
    }

    // Every memory that has kept something, once the runtime whose dicts
    // they were of has ended (another dict may then have the same tag).
    static void forget_all() noexcept;

private:
    std::uint64_t version_ = 0;
    PyObject* value_ = nullptr;   // borrowed; null when absent or when nothing is known
    bool known_ = false;
    bool listed_ = false;
    Remembered* next_ = nullptr;   // the list of all_, linked at the first keep()
    static inline Remembered* all_ = nullptr;
};
#endif

// A module-level name, resolved at every use. Remembered, a resolution costs
// one comparison of tags while the module namespace is unchanged.
class GlobalName {
public:
    explicit constexpr GlobalName(PyObject* const& name) noexcept : name_(name) {}

    // A new reference, or null with an exception set. The common case, a
    // remembered value under an unchanged tag, is inlined at the call site.
    RUNLOG_LOOKUP_INLINE Ref resolve() noexcept {
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
        if (PyObject* value = memory_.value(compat::dict_version(load_state.globals)))
            return Ref::borrow(value);
        return resolve_afresh();
#elif RUNLOG_COMPAT_INDEX_HINTS
        Ref found = hint_.entry(load_state.globals, name_);
        if (found || PyErr_Occurred()) return found;
        return from_builtins(name_);
#else
        return resolve_name(name_);
#endif
    }

private:
    PyObject* const& name_;
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
    Ref resolve_afresh() noexcept;

    Remembered memory_;
#elif RUNLOG_COMPAT_INDEX_HINTS
    IndexHint hint_;
#endif
};

// The module-level names that the functions use, one lookup each, shared by
// all their places of use.
namespace global_names {
inline GlobalName os{names.os};
inline GlobalName logging{names.logging};
inline GlobalName datetime{names.datetime};
inline GlobalName exe_dir{names.exe_dir};
inline GlobalName datetime_To_str{names.datetime_To_str};
inline GlobalName make_Log_folder{names.make_Log_folder};
}  // namespace global_names

// One place that reads a fixed attribute of what is usually a module, such as
// logging.basicConfig. Remembered, what it found in the module's dict is kept
// under that dict's version tag, so that while the module is unchanged a read
// costs a few comparisons. Only a value found is remembered.
class AttrSite {
public:
    explicit constexpr AttrSite(PyObject* const& name) noexcept : name_(name) {}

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
        // get_attr(), the module's dict read through the hint.
        if (!obj) return Ref();
        if (PyObject* dict = exact_module_dict(obj.get())) {
            if (Ref found = hint_.entry(dict, name_)) return found;
            if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
                PyErr_Clear();
            }
        }
        return Ref(PyObject_GetAttr(obj.get(), name_));
#else
        return get_attr(obj, name_);
#endif
    }

private:
    PyObject* const& name_;
#if RUNLOG_COMPAT_REMEMBERED_LOOKUPS
    Ref get_afresh(const Ref& obj) noexcept;

    PyObject* dict_ = nullptr;   // compared only, never followed; null when nothing is remembered
    Remembered memory_;
#elif RUNLOG_COMPAT_INDEX_HINTS
    IndexHint hint_;
#endif
};

}  // namespace runlog
