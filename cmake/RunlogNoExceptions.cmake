# runlog_without_exceptions(<target> [<source> ...]) builds the module's own
# code without C++ exceptions: the whole target, or only the sources named
# (the fuzz target's harness keeps them).
#
# Why: CPython 3.9 to 3.13 end a daemon thread that wants the interpreter lock
# during finalisation with pthread_exit, a forced unwind through every frame
# of that thread. A frame built with exceptions runs its destructors then
# (Py_DECREF without the lock) and, being noexcept, turns the unwind into
# std::terminate. Built without them, the module's frames carry unwind tables
# but no cleanups, and the unwind passes through them as through C frames.
# src/compat.h refuses to compile the module with exceptions on, so a target
# that misses this fails loudly. MSVC: CPython on Windows ends such a thread
# with _endthreadex, which unwinds nothing; the flags are set there too so
# that the one rule holds on every compiler.
function(runlog_without_exceptions target)
  if(MSVC)
    set(options /EHs-c-)
    set(definitions _HAS_EXCEPTIONS=0)
  else()
    set(options -fno-exceptions)
    set(definitions)
  endif()
  if(ARGN)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${options})
    if(definitions)
      set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
                   ${definitions})
    endif()
  else()
    target_compile_options(${target} PRIVATE ${options})
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
endfunction()
