// The paths of the run log: the log folder, exe_dir + "<sep>Log", and the log
// file, exe_dir + "/Log/Log_" + day stamp + ".log". Their fixed texts are
// spelled here alone; platform.h gives the folder's separator.
#pragma once

#include <string_view>

#include "platform.h"
#include "runlog/join.h"

namespace runlog::paths {

#define RUNLOG_FOLDER_NAME "Log"

inline constexpr std::string_view kFolderSuffix = RUNLOG_FOLDER_SEPARATOR RUNLOG_FOLDER_NAME;
// The file's path takes forward slashes on every platform; on Windows both
// paths name the same folder.
inline constexpr std::string_view kFileHead = "/" RUNLOG_FOLDER_NAME "/Log_";
inline constexpr std::string_view kFileTail = ".log";

#undef RUNLOG_FOLDER_NAME

// dir + the pieces joined, as the `+` of Python code would make it. For a
// plain str dir the `+` can only concatenate, so the path is made in one
// step; any other dir gets its own `+` (and its own refusal).
template <typename... Pieces>
Ref under(PyObject* dir, Pieces... pieces) noexcept {
    if (PyUnicode_CheckExact(dir)) return text::join(dir, pieces...);
    Ref tail = text::join(pieces...);
    return tail ? Ref(PyNumber_Add(dir, tail.get())) : Ref();
}

}  // namespace runlog::paths
