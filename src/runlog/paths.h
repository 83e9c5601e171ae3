// The paths of the run log as str objects: path_layout.h's pieces under an
// exe_dir that is any Python object.
#pragma once

#include "runlog/join.h"
#include "runlog/path_layout.h"

namespace runlog::paths {

// dir + the pieces joined, as the `+` of Python code would make it. For a
// plain str dir the `+` can only concatenate, so the path is made in one
// step; any other dir gets its own `+` (and its own refusal).
template <typename... Pieces>
Ref under(PyObject* dir, Pieces... pieces) noexcept {
    if (PyUnicode_CheckExact(dir)) return text::join(dir, pieces...);
    Ref tail = text::join(pieces...);
    return tail ? Ref(PyNumber_Add(dir, tail.get())) : Ref();
}

// under() as the `join` of path_layout.h.
struct Under {
    template <typename... Pieces>
    Ref operator()(PyObject* dir, Pieces... pieces) const noexcept {
        return under(dir, pieces...);
    }
};

inline Ref folder_under(PyObject* exe_dir) noexcept { return folder(Under{}, exe_dir); }

inline Ref file_under(PyObject* exe_dir, PyObject* day) noexcept {
    return file(Under{}, exe_dir, day);
}

}  // namespace runlog::paths
