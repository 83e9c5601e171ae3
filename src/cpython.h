// How every source of the module that calls CPython includes it.
#pragma once

// The module's frames must not take part in C++ exception handling: CPython
// 3.9 to 3.13 end a daemon thread at exit by a forced unwind (pthread_exit),
// which a frame built with exceptions turns into std::terminate, after
// running its destructors without the interpreter lock. The build turns them
// off (cmake/RunlogNoExceptions.cmake); this stops a build that forgot to.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#error "runlog must be compiled without C++ exceptions (-fno-exceptions, or /EHs-c- for MSVC)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
#error "runlog needs CPython 3.9 or later"
#endif
