// The run log's bodies, which the module's function table (module.cpp) names
// and the function type's entries call: each gives its result as a new
// reference, or null with an exception set.
#pragma once

#include "module/lookup.h"
#include "module/names.h"
#include "ref.h"

namespace runlog {

// [day stamp, minute stamp] of datetime.datetime.now() (stamps_folder.cpp).
PyObject* read_stamps() noexcept;

// Makes the folder Log under exe_dir unless it is there; None.
PyObject* make_folder() noexcept;

// A level writer's level: the level logging.<LEVEL> that it configures and
// the function logging.<level> that it writes the line with.
struct Level {
    AttrSite level_attr;
    AttrSite log_function;
};

// One row per level writer.
namespace levels {
inline Level error{AttrSite(names.ERROR), AttrSite(names.error)};
inline Level info{AttrSite(names.INFO), AttrSite(names.info)};
inline Level warning{AttrSite(names.WARNING), AttrSite(names.warning)};
}  // namespace levels

// Echoes `msg` and writes it at `level` to the day's log file; None
// (writers.cpp).
PyObject* write(Level& level, PyObject* msg) noexcept;

// The body of the writer at `level`.
template <Level& level>
PyObject* write_at(PyObject* msg) noexcept {
    return write(level, msg);
}

}  // namespace runlog
