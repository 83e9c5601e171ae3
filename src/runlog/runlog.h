// The run log's bodies, which the module's function table (module.cpp) names
// and the function type's entries call with their runtime's state: each
// gives its result as a new reference, or null with an exception set.
#pragma once

#include "module/runtime.h"
#include "ref.h"

namespace runlog {

// [day stamp, minute stamp] of datetime.datetime.now() (stamps_folder.cpp).
PyObject* read_stamps(Runtime& runtime) noexcept;

// Makes the folder Log under exe_dir unless it is there; None.
PyObject* make_folder(Runtime& runtime) noexcept;

// Echoes `msg` and writes it at `level` to the day's log file; None
// (writers.cpp).
PyObject* write(Runtime& runtime, Level& level, PyObject* msg) noexcept;

// The body of the writer at the level `level` of the run log's state.
template <Level LogState::*level>
PyObject* write_at(Runtime& runtime, PyObject* msg) noexcept {
    return write(runtime, runtime.log.*level, msg);
}

}  // namespace runlog
