// What differs between the operating systems the module runs on.
#pragma once

// The separator between exe_dir and the log folder's name. Windows takes
// "\"; elsewhere a backslash would name a folder literally called
// "<dir>\Log" that the log file's "/Log/..." path never reaches. A string
// literal, so that the fixed texts of the paths can be joined at compile time.
#if defined(_WIN32)
#define RUNLOG_FOLDER_SEPARATOR "\\"
#else
#define RUNLOG_FOLDER_SEPARATOR "/"
#endif
