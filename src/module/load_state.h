// The module's process-wide state: what the import hooks set up for the rest
// of the process.
#pragma once

#include <cstdint>

#include "compat.h"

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
    // The held module's state block when the create hook last handed the
    // module back: CPython's module creation then forgets that block (it
    // sets the state pointer to null) and the exec step allocates another,
    // so the exec hook frees it. The module's state size is 0; the block
    // only marks the module as executed.
    void* dropped_state = nullptr;
};

inline LoadState load_state;

}  // namespace runlog
