// What differs between the operating systems the module runs on.
#pragma once

namespace runlog::platform {

// The log folder's path is exe_dir plus this suffix. Windows takes "\" as a
// separator; elsewhere a backslash would name a folder literally called
// "<dir>\Log" that the log file's "/Log/..." path never reaches.
#if defined(_WIN32)
inline constexpr const char kLogFolderSuffix[] = "\\Log";
#else
inline constexpr const char kLogFolderSuffix[] = "/Log";
#endif

}  // namespace runlog::platform
