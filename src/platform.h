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

// A function that is inlined whatever the compiler weighs: the common case of
// a name lookup, a few loads and comparisons at each of its places of use.
#if defined(_MSC_VER)
#define RUNLOG_ALWAYS_INLINE __forceinline
#else
#define RUNLOG_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
