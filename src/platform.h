// What differs between the operating systems and compilers the module is
// built with.
#pragma once

// The module's frames must not take part in C++ exception handling: CPython
// 3.9 to 3.13 end a daemon thread at exit by a forced unwind (pthread_exit),
// which a frame built with exceptions turns into std::terminate, after
// running its destructors without the interpreter lock. The build turns them
// off (cmake/RunlogNoExceptions.cmake); this stops a build that forgot to.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#error "runlog must be compiled without C++ exceptions (-fno-exceptions, or /EHs-c- for MSVC)"
#endif

// The separator between exe_dir and the log folder's name. Windows takes
// "\"; elsewhere a backslash would name a folder literally called
// "<dir>\Log" that the log file's "/Log/..." path never reaches. A string
// literal, so that the fixed texts of the paths can be joined at compile time.
#if defined(_WIN32)
#define RUNLOG_FOLDER_SEPARATOR "\\"
#else
#define RUNLOG_FOLDER_SEPARATOR "/"
#endif
