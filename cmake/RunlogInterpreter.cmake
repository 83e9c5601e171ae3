# Finds the CPython that the module is built for and hands its real executable
# (never a pyenv shim) to find_package(Python).
#
# What the user can say, each a cache variable:
#   RUNLOG_PYTHON          an interpreter (also read from the environment variable
#                          of that name at the first configure); a venv's python
#                          works, and then Python_SITEARCH is that venv's
#                          site-packages
#   Python_EXECUTABLE      the same, in FindPython's own words
#   RUNLOG_PYTHON_VERSION  the wanted major.minor; without a named interpreter it
#                          selects python<version> on PATH, then pyenv's
#                          installs of that version. When it is not given, it is
#                          the version of the named interpreter, or 3.9.

set(RUNLOG_SUPPORTED_PYTHON_VERSIONS 3.9 3.10 3.11 3.12 3.13)

# Runs a candidate and prints its sys.executable when it is the wanted version
# (or any version when `version` is empty), then the version; a pyenv shim for
# an inactive version fails here and is skipped.
function(_runlog_probe candidate version out_exe out_version)
  execute_process(
    COMMAND "${candidate}" -c
      "import sys; v='%d.%d' % sys.version_info[:2]; print(sys.executable) if v == ('${version}' or v) else sys.exit(1); print(v)"
    OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  set(${out_exe} "" PARENT_SCOPE)
  set(${out_version} "" PARENT_SCOPE)
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" lines "${lines}")
    list(LENGTH lines n)
    if(n EQUAL 2)
      list(GET lines 0 exe)
      list(GET lines 1 ver)
      if(EXISTS "${exe}")
        set(${out_exe} "${exe}" PARENT_SCOPE)
        set(${out_version} "${ver}" PARENT_SCOPE)
      endif()
    endif()
  endif()
endfunction()

# A macro, so that find_package's Python_* results reach the caller.
macro(runlog_find_interpreter)
  set(RUNLOG_PYTHON "$ENV{RUNLOG_PYTHON}" CACHE FILEPATH "CPython interpreter to build the module for")
  # A Python_EXECUTABLE that is not the one chosen last time was named by the
  # user: it is a request like RUNLOG_PYTHON.
  if(Python_EXECUTABLE AND NOT Python_EXECUTABLE STREQUAL "${_RUNLOG_CHOSEN_PYTHON}")
    set(RUNLOG_PYTHON "${Python_EXECUTABLE}" CACHE FILEPATH "CPython interpreter to build the module for" FORCE)
  endif()

  # The version follows a named interpreter unless the user fixed it: a value
  # other than the one derived last time is the user's.
  if(NOT DEFINED CACHE{RUNLOG_PYTHON_VERSION}
     OR RUNLOG_PYTHON_VERSION STREQUAL "${_RUNLOG_DERIVED_VERSION}")
    set(asked_version "")
    if(RUNLOG_PYTHON)
      _runlog_probe("${RUNLOG_PYTHON}" "" found asked_version)
    endif()
    if(NOT asked_version)
      set(asked_version 3.9)
    endif()
    set(RUNLOG_PYTHON_VERSION "${asked_version}" CACHE STRING "CPython major.minor to build the module for" FORCE)
    set(_RUNLOG_DERIVED_VERSION "${asked_version}" CACHE INTERNAL "")
  endif()
  if(NOT RUNLOG_PYTHON_VERSION IN_LIST RUNLOG_SUPPORTED_PYTHON_VERSIONS)
    message(FATAL_ERROR "runlog: CPython ${RUNLOG_PYTHON_VERSION} is not supported; "
      "RUNLOG_PYTHON_VERSION must be one of ${RUNLOG_SUPPORTED_PYTHON_VERSIONS}.")
  endif()

  if(RUNLOG_PYTHON)
    _runlog_probe("${RUNLOG_PYTHON}" "${RUNLOG_PYTHON_VERSION}" found found_version)
    if(NOT found)
      message(FATAL_ERROR "runlog: '${RUNLOG_PYTHON}' is not a working CPython ${RUNLOG_PYTHON_VERSION}. "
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
      _runlog_probe("${candidate}" "${RUNLOG_PYTHON_VERSION}" found found_version)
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

  set(_RUNLOG_CHOSEN_PYTHON "${found}" CACHE INTERNAL "")
  set(Python_EXECUTABLE "${found}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  find_package(Python ${RUNLOG_PYTHON_VERSION} EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  message(STATUS "runlog: building for ${Python_EXECUTABLE} (${Python_VERSION}, ${Python_SOABI})")
endmacro()
