# Finds the CPython that the module is built for and hands its real executable
# (never a pyenv shim) to find_package(Python).
#
# Order: an explicit Python_EXECUTABLE or RUNLOG_PYTHON (cache or environment),
# then python<version> on PATH, then pyenv's installs of that version.

set(RUNLOG_PYTHON_VERSION "3.9" CACHE STRING "CPython major.minor to build the module for")
set(RUNLOG_PYTHON "$ENV{RUNLOG_PYTHON}" CACHE FILEPATH "CPython interpreter to build the module for")

# Runs a candidate and prints its real sys.executable when it is the wanted
# version; a pyenv shim for an inactive version fails here and is skipped.
function(_runlog_probe candidate out)
  execute_process(
    COMMAND "${candidate}" -c
      "import sys; v='%d.%d' % sys.version_info[:2]; print(sys.executable) if v == '${RUNLOG_PYTHON_VERSION}' else sys.exit(1)"
    OUTPUT_VARIABLE exe OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND EXISTS "${exe}")
    set(${out} "${exe}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# A macro, so that find_package's Python_* results reach the caller.
macro(runlog_find_interpreter)
  unset(wanted)
  if(Python_EXECUTABLE)
    set(wanted "${Python_EXECUTABLE}")
  elseif(RUNLOG_PYTHON)
    set(wanted "${RUNLOG_PYTHON}")
  endif()

  if(DEFINED wanted)
    _runlog_probe("${wanted}" found)
    if(NOT found)
      message(FATAL_ERROR "runlog: '${wanted}' is not a working CPython ${RUNLOG_PYTHON_VERSION}. "
        "Name another one with -DRUNLOG_PYTHON=/path/to/python${RUNLOG_PYTHON_VERSION} "
        "or set RUNLOG_PYTHON_VERSION to its version.")
    endif()
  else()
    set(candidates)
    find_program(_runlog_on_path NAMES "python${RUNLOG_PYTHON_VERSION}" NO_CACHE)
    if(_runlog_on_path)
      list(APPEND candidates "${_runlog_on_path}")
    endif()
    set(pyenv_root "$ENV{PYENV_ROOT}")
    if(NOT pyenv_root)
      set(pyenv_root "$ENV{HOME}/.pyenv")
    endif()
    file(GLOB pyenv_installs LIST_DIRECTORIES true "${pyenv_root}/versions/${RUNLOG_PYTHON_VERSION}.*")
    list(SORT pyenv_installs COMPARE NATURAL ORDER DESCENDING)
    foreach(dir IN LISTS pyenv_installs)
      list(APPEND candidates "${dir}/bin/python${RUNLOG_PYTHON_VERSION}")
    endforeach()

    set(found "")
    foreach(candidate IN LISTS candidates)
      _runlog_probe("${candidate}" found)
      if(found)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "runlog: no CPython ${RUNLOG_PYTHON_VERSION} found on PATH or under "
        "${pyenv_root}/versions. Name one with -DRUNLOG_PYTHON=/path/to/python${RUNLOG_PYTHON_VERSION} "
        "(or the RUNLOG_PYTHON environment variable).")
    endif()
  endif()

  set(Python_EXECUTABLE "${found}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  find_package(Python ${RUNLOG_PYTHON_VERSION} EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  message(STATUS "runlog: building for ${Python_EXECUTABLE} (${Python_VERSION}, ${Python_SOABI})")
endmacro()
