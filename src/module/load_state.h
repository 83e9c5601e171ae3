// The module's state for a runtime: what the import hooks set up for the rest
// of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "compat.h"

namespace runlog {

// One set per runtime (the span from Py_Initialize to Py_FinalizeEx), written
// only by the create and exec hooks, and read by the functions on any thread.
// Each field is an atomic, so that a thread without the GIL reads a whole
// pointer that was published before it; the owning interpreter, the module
// and the dropped block change only under LoadLock. The references are
// deliberately never released (but see publish()): the module lives as long
// as the runtime, and once that has ended, the next runtime drops them
// unreleased (forget_load_state()).
struct LoadState {
    std::atomic<std::int64_t> owning_interpreter{-1};
    // The module once its exec step has begun; null again after a failed one
    // (a later import runs the whole body on a new module).
    std::atomic<PyObject*> module{nullptr};
    std::atomic<PyObject*> globals{nullptr};    // the module's __dict__
    std::atomic<PyObject*> builtins{nullptr};   // sys.modules["builtins"] at import
    std::atomic<PyObject*> print{nullptr};      // builtins.print at import
    // The held module's state block when the create hook last handed the
    // module back: CPython's module creation then forgets that block (it
    // sets the state pointer to null) and the exec step allocates another,
    // so the exec hook frees it. The module's state size is 0; the block
    // only marks the module as executed.
    std::atomic<void*> dropped_state{nullptr};
    // Set once the module body has published a function: from then on the
    // functions read the fields above from any thread.
    std::atomic<bool> functions_out{false};
};

inline LoadState load_state;

// Back to the state of a freshly loaded file, once the runtime that made
// these objects has ended: they went with it, so nothing is released.
inline void forget_load_state() noexcept {
    load_state.owning_interpreter = -1;
    load_state.module = nullptr;
    load_state.globals = nullptr;
    load_state.builtins = nullptr;
    load_state.print = nullptr;
    load_state.dropped_state = nullptr;
    load_state.functions_out = false;
}

// Stores a new reference in a slot of the load state, and releases the old
// value, which only an import that failed and is tried again leaves there.
// A function published by that import may still be reading it: under the GIL
// a reader holds its own reference across any call (the store runs in the
// body of an import, which Python code can start); without the GIL another
// thread may have just loaded it, so once a failed import had published its
// functions, old values are kept for the runtime.
inline void publish(std::atomic<PyObject*>& slot, PyObject* value) noexcept {
    PyObject* old = slot.exchange(value);
    if (!compat::free_threaded || !load_state.functions_out) Py_XDECREF(old);
}

// Holds the lock of the load state for a scope that runs no Python code.
class LoadLock {
public:
    LoadLock() noexcept { compat::lock_load_state(); }
    ~LoadLock() { compat::unlock_load_state(); }
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;
    LoadLock(LoadLock&&) = delete;
    LoadLock& operator=(LoadLock&&) = delete;
};

}  // namespace runlog
