# Finds the CPython that the module is built for and hands its real executable
# (never a pyenv shim) to find_package(Python).
#
# What the user can say, each a cache variable:
#   RUNLOG_PYTHON          an interpreter; while the cache names none, the
#                          environment variable of that name is read instead. A
#                          venv's python works, and then Python_SITEARCH is that
#                          venv's site-packages
#   Python_EXECUTABLE      the same, in FindPython's own words
#   RUNLOG_PYTHON_VERSION  the wanted major.minor; without a named interpreter it
#                          selects python<version> on PATH, then pyenv's newest
#                          install of that version. When it is not given, it is
#                          the version of the named interpreter, or the oldest
#                          tested one.
# The tested versions are those of python-versions.txt: an older version is
# refused, a newer one builds with a warning that it is untested.
# Said on the same configure, the two must agree. On a later configure, what is
# said then counts (a version given alone stands for itself, not for the
# interpreter named before), and the result meets the rule below.
#
# A configure that fails here leaves the cache as the last good configure had
# it (or without these entries, in a new folder), so the next attempt starts
# from what the user says then. A build folder stays with the interpreter it
# was first made for: asking it for another one stops with a message, since
# the old interpreter's objects and module would stay in it.

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../python-versions.txt" RUNLOG_TESTED_PYTHON_VERSIONS
     REGEX "^[0-9]+\\.[0-9]+$")
list(GET RUNLOG_TESTED_PYTHON_VERSIONS 0 RUNLOG_OLDEST_PYTHON_VERSION)
list(GET RUNLOG_TESTED_PYTHON_VERSIONS -1 RUNLOG_NEWEST_PYTHON_VERSION)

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

# _runlog_refuse(<text>...): puts the cache back as the last good configure
# left it, then stops with the text (its pieces joined) and every way to choose.
function(_runlog_refuse)
  string(JOIN "" text ${ARGN})
  string(JOIN ", " versions ${RUNLOG_TESTED_PYTHON_VERSIONS})
  if(_RUNLOG_CHOSEN_PYTHON)
    set(kept "This build folder still builds for ${_RUNLOG_CHOSEN_PYTHON} (${_RUNLOG_LAST_VERSION}).")
    set(Python_EXECUTABLE "${_RUNLOG_CHOSEN_PYTHON}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
    set(RUNLOG_PYTHON_VERSION "${_RUNLOG_LAST_VERSION}" CACHE STRING "CPython major.minor to build the module for" FORCE)
    if(_RUNLOG_LAST_REQUEST)
      set(RUNLOG_PYTHON "${_RUNLOG_LAST_REQUEST}" CACHE FILEPATH "CPython interpreter to build the module for" FORCE)
    else()
      unset(RUNLOG_PYTHON CACHE)
    endif()
  else()
    set(kept "Nothing of this attempt was kept in the cache.")
    unset(Python_EXECUTABLE CACHE)
    unset(RUNLOG_PYTHON_VERSION CACHE)
    unset(RUNLOG_PYTHON CACHE)
  endif()
  message(FATAL_ERROR "runlog: ${text} ${kept}\n"
    "Choose the interpreter with -DRUNLOG_PYTHON=/path/to/python (a venv's python works), "
    "the environment variable RUNLOG_PYTHON, or FindPython's -DPython_EXECUTABLE=/path/to/python; "
    "or choose only a version with -DRUNLOG_PYTHON_VERSION=X.Y (tested: ${versions}; later ones build untested), "
    "which takes pythonX.Y on PATH, then the newest X.Y under pyenv's versions folder.")
endfunction()

# Sets <out_exe> and <out_version> to the interpreter to build for, or stops.
function(_runlog_choose_interpreter out_exe out_version)
  # What was asked for on this configure.
  set(python "${RUNLOG_PYTHON}")
  if(NOT python)
    set(python "$ENV{RUNLOG_PYTHON}")
  endif()
  # A Python_EXECUTABLE that is not the one chosen last time was named by the
  # user: it is a request like RUNLOG_PYTHON.
  if(Python_EXECUTABLE AND NOT Python_EXECUTABLE STREQUAL "${_RUNLOG_CHOSEN_PYTHON}")
    set(python "${Python_EXECUTABLE}")
  endif()
  set(version_given FALSE)
  if(RUNLOG_PYTHON_VERSION AND NOT RUNLOG_PYTHON_VERSION STREQUAL "${_RUNLOG_LAST_VERSION}")
    set(version_given TRUE)
    if(_RUNLOG_LAST_REQUEST AND python STREQUAL "${_RUNLOG_LAST_REQUEST}")
      # A version given alone replaces the interpreter named before.
      set(python "")
    endif()
  endif()

  if(version_given)
    set(version "${RUNLOG_PYTHON_VERSION}")
  elseif(python)
    _runlog_probe("${python}" "" found version)
    if(NOT found)
      _runlog_refuse("'${python}' does not run as a Python interpreter.")
    endif()
  elseif(_RUNLOG_LAST_VERSION)
    set(version "${_RUNLOG_LAST_VERSION}")
  else()
    set(version ${RUNLOG_OLDEST_PYTHON_VERSION})
  endif()
  if(NOT version MATCHES "^3\\.[0-9]+$" OR version VERSION_LESS RUNLOG_OLDEST_PYTHON_VERSION)
    _runlog_refuse("CPython ${version} is not supported.")
  endif()

  if(python)
    _runlog_probe("${python}" "${version}" found found_version)
    if(NOT found)
      _runlog_refuse("'${python}' is not a working CPython ${version}.")
    endif()
  else()
    set(candidates)
    find_program(on_path NAMES "python${version}" NO_CACHE)
    if(on_path)
      list(APPEND candidates "${on_path}")
    endif()
    set(pyenv_root "$ENV{PYENV_ROOT}")
    if(NOT pyenv_root)
      set(pyenv_root "$ENV{HOME}/.pyenv")
    endif()
    file(GLOB pyenv_installs LIST_DIRECTORIES true "${pyenv_root}/versions/${version}.*")
    list(SORT pyenv_installs COMPARE NATURAL ORDER DESCENDING)
    foreach(dir IN LISTS pyenv_installs)
      list(APPEND candidates "${dir}/bin/python${version}")
    endforeach()
    set(found "")
    foreach(candidate IN LISTS candidates)
      _runlog_probe("${candidate}" "${version}" found found_version)
      if(found)
        break()
      endif()
    endforeach()
    if(NOT found)
      _runlog_refuse("No CPython ${version} was found on PATH or under ${pyenv_root}/versions.")
    endif()
  endif()

  if(_RUNLOG_CHOSEN_PYTHON AND NOT found STREQUAL _RUNLOG_CHOSEN_PYTHON)
    _runlog_refuse("This build folder was made for ${_RUNLOG_CHOSEN_PYTHON}; "
      "to build for ${found}, configure a new folder (cmake -B <new folder> ...) "
      "or start this one afresh (cmake --fresh ...).")
  endif()

  # Only what worked is kept, and nothing empty.
  if(python)
    set(RUNLOG_PYTHON "${python}" CACHE FILEPATH "CPython interpreter to build the module for" FORCE)
  else()
    unset(RUNLOG_PYTHON CACHE)
  endif()
  set(RUNLOG_PYTHON_VERSION "${version}" CACHE STRING "CPython major.minor to build the module for" FORCE)
  set(_RUNLOG_LAST_REQUEST "${python}" CACHE INTERNAL "")
  set(_RUNLOG_LAST_VERSION "${version}" CACHE INTERNAL "")
  set(_RUNLOG_CHOSEN_PYTHON "${found}" CACHE INTERNAL "")
  set(${out_exe} "${found}" PARENT_SCOPE)
  set(${out_version} "${version}" PARENT_SCOPE)
endfunction()

# runlog_find_interpreter([component...]): FindPython's components, by default
# Interpreter and Development.Module. A macro, so that find_package's Python_*
# results reach the caller.
macro(runlog_find_interpreter)
  set(_runlog_components ${ARGN})
  if(NOT _runlog_components)
    set(_runlog_components Interpreter Development.Module)
  endif()
  _runlog_choose_interpreter(_runlog_exe _runlog_version)
  set(Python_EXECUTABLE "${_runlog_exe}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  find_package(Python ${_runlog_version} EXACT REQUIRED COMPONENTS ${_runlog_components})
  message(STATUS "runlog: building for ${Python_EXECUTABLE} (${Python_VERSION}, ${Python_SOABI})")
  if(_runlog_version VERSION_GREATER RUNLOG_NEWEST_PYTHON_VERSION)
    message(WARNING "runlog: CPython ${_runlog_version} is newer than the versions runlog is "
      "tested on (${RUNLOG_OLDEST_PYTHON_VERSION} to ${RUNLOG_NEWEST_PYTHON_VERSION}); "
      "the build goes on, untested.")
  endif()
  # A folder started afresh (--fresh) may still hold the module of the
  # interpreter it was made for before: beside the new one, it would be a
  # second runlog in the same place.
  file(GLOB_RECURSE _runlog_stale "${CMAKE_BINARY_DIR}/runlog.cpython-*")
  list(FILTER _runlog_stale EXCLUDE REGEX "/runlog\\.${Python_SOABI}\\.[^/]*$")
  if(_runlog_stale)
    file(REMOVE ${_runlog_stale})
  endif()
endmacro()
