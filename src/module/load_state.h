// What the import hooks set up for the rest of a runtime, and the lock of
// the few short steps that change it.
#pragma once

#include <atomic>
#include <cstdint>

#include "compat.h"
#include "ref.h"

namespace runlog {

// Part of a runtime's state (module/runtime.h), written only by the create
// and exec hooks, and read by the functions on any thread. Each field is an
// atomic, so that a thread without the GIL reads a whole pointer that was
// published before it; the owning interpreter, the module and the dropped
// block change only under LoadLock. The references are deliberately never
// released (but see publish()): the module lives as long as the runtime, and
// the runtime's state is abandoned with it.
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

// Stores a new reference in a slot of the load state, and releases the old
// value, which only an import that failed and is tried again leaves there.
// A function published by that import may still be reading it: under the GIL
// a reader holds its own reference across any call (the store runs in the
// body of an import, which Python code can start); without the GIL another
// thread may have just loaded it, so once a failed import had published its
// functions, old values are kept for the runtime.
inline void publish(LoadState& load, std::atomic<PyObject*>& slot, PyObject* value) noexcept {
    PyObject* old = slot.exchange(value);
    if (!compat::free_threaded || !load.functions_out) Py_XDECREF(old);
}

// A slot's value for the length of a call that may run Python code (a key's
// __eq__ in a lookup, a call into the builtins), which may run an import tried
// again that publishes a new value. Under the GIL publish() then releases the
// old one, so the reader holds its own reference. Without the GIL publish()
// keeps every value once functions are out, and before that only the body
// reads the slots, while no other import can publish; so the value outlives
// the call unheld. A reference there would be an atomic write by every
// thread, on every lookup, to the one object they all share (the module's
// namespace above all), which stopped the lookups scaling with threads.
class SlotValue {
public:
    explicit SlotValue(const std::atomic<PyObject*>& slot) noexcept
        : value_(slot.load()),
          held_(compat::free_threaded ? Ref() : Ref::borrow(value_)) {}

    [[nodiscard]] PyObject* get() const noexcept { return value_; }

private:
    PyObject* value_;   // borrowed from the slot; owned by held_ under the GIL
    Ref held_;          // null without the GIL
};

// Holds the lock of the runtime's state for a scope that runs no Python
// code. From 3.13 a PyMutex, which lets go of the thread state while it
// waits; before, the GIL alone serialises those steps, and the lock is
// nothing.
class LoadLock {
public:
    LoadLock() noexcept { lock(); }
    ~LoadLock() { unlock(); }
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;
    LoadLock(LoadLock&&) = delete;
    LoadLock& operator=(LoadLock&&) = delete;

private:
#if RUNLOG_COMPAT_HAS_PYMUTEX
    static inline PyMutex mutex = {0};
    static void lock() noexcept { PyMutex_Lock(&mutex); }
    static void unlock() noexcept { PyMutex_Unlock(&mutex); }
#else
    static void lock() noexcept {}
    static void unlock() noexcept {}
#endif
};

}  // namespace runlog
