// Where the run log goes: the log folder, exe_dir + "<sep>Log", and the log
// file, exe_dir + "/Log/Log_" + day stamp + ".log". Their fixed texts and the
// order of the pieces are spelled here alone, free of any Python API, so that
// they are tested on every platform; platform.h gives the folder's separator.
#pragma once

#include <string_view>

#include "platform.h"

namespace runlog::paths {

#define RUNLOG_FOLDER_NAME "Log"

inline constexpr std::string_view kFolderSuffix = RUNLOG_FOLDER_SEPARATOR RUNLOG_FOLDER_NAME;
// The file's path takes forward slashes on every platform; on Windows both
// paths name the same folder.
inline constexpr std::string_view kFileHead = "/" RUNLOG_FOLDER_NAME "/Log_";
inline constexpr std::string_view kFileTail = ".log";

#undef RUNLOG_FOLDER_NAME

// The two paths as `join` makes them from its pieces, whatever sort of text
// exe_dir and the day stamp are: the module joins Python objects (paths.h),
// the tests plain strings.
template <typename Join, typename Dir>
auto folder(Join join, Dir exe_dir) {
    return join(exe_dir, kFolderSuffix);
}

template <typename Join, typename Dir, typename Day>
auto file(Join join, Dir exe_dir, Day day) {
    return join(exe_dir, kFileHead, day, kFileTail);
}

}  // namespace runlog::paths
