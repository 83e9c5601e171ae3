// A runtime's state: everything the module keeps for one runtime (the span
// from Py_Initialize to Py_FinalizeEx), in one object. It is made whole at
// the runtime's first import, or not at all, and published in one step; the
// function objects reach it through what they hold. When the runtime ends,
// its state is abandoned in one step: nothing of it is released or read
// afterwards, since its objects went with the runtime.
#pragma once

#include <array>
#include <cstddef>

#include "module/load_state.h"
#include "module/names.h"
#include "runlog/log_state.h"

namespace runlog {

// The number of rows of the function table (module.cpp).
constexpr std::size_t kFunctionCount = 5;

// A function's code objects: its __code__, and that of its traceback entry.
struct FunctionCode {
    PyObject* code = nullptr;
    PyObject* traceback = nullptr;
};

struct Runtime {
    LoadState load;
    Names names;
    PyTypeObject* function_type = nullptr;
    std::array<FunctionCode, kFunctionCount> functions;   // in the order of the table
    PyObject* import_traceback = nullptr;   // the entry "init runlog"
    LogState log;
};

// This runtime's state: the one published, or one made whole and published
// now, at the runtime's first import; null with an exception set when it
// cannot be made, which leaves nothing behind. Under LoadLock.
Runtime* runtime_for_import() noexcept;

// The state that runtime_for_import() last gave, for the exec hook, which
// follows a create hook of the same runtime.
Runtime* current_runtime() noexcept;

}  // namespace runlog
