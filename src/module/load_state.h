// The module's process-wide state and the rule by which its code finds a
// module-level name at the moment it uses it.
#pragma once

#include <cstdint>

#include "ref.h"

namespace runlog {

// One set per process, written only by the create and exec hooks under the
// interpreter lock. The references are deliberately never released: the
// module lives as long as the process.
struct LoadState {
    std::int64_t owning_interpreter = -1;
    PyObject* module = nullptr;
    PyObject* globals = nullptr;    // the module's __dict__
    PyObject* builtins = nullptr;   // sys.modules["builtins"] at import
    PyObject* print = nullptr;      // builtins.print at import
};

extern LoadState load_state;

// Module namespace, then the builtins module, else NameError.
Ref resolve_name(PyObject* name) noexcept;

// One place in the code that resolves a module-level name. It remembers the
// value its last namespace lookup found (or that the name was absent) under
// the namespace's version tag, so that while the namespace is unchanged a
// resolution costs one tag comparison. The remembered value is borrowed: an
// unchanged tag means the namespace still holds it.
class GlobalName {
public:
    explicit constexpr GlobalName(PyObject* const& name) noexcept : name_(name) {}

    // A new reference, or null with an exception set. The common case, a
    // remembered value under an unchanged tag, is inlined at the call site.
    Ref resolve() noexcept {
        if (value_ && compat::dict_version(load_state.globals) == tag_) return Ref::borrow(value_);
        return resolve_afresh();
    }

private:
    Ref resolve_afresh() noexcept;

    PyObject* const& name_;
    std::uint64_t tag_ = 0;
    PyObject* value_ = nullptr;   // borrowed; null means "absent" (or nothing remembered)
    bool remembered_ = false;
};

}  // namespace runlog
