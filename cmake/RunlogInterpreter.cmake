# Finds the CPython that the module is built for and hands its real executable
# (its sys.executable, never a pyenv shim) to find_package(Python). The ways to
# choose, each a cache variable:
#   RUNLOG_PYTHON          an interpreter, a venv's python too; in a new build
#                          folder the environment variable RUNLOG_PYTHON stands
#                          in for it
#   Python_EXECUTABLE      the same, in FindPython's own words
#   RUNLOG_PYTHON_VERSION  major.minor: python<version> on PATH (unless it is a
#                          shim that fails), then pyenv's newest install of it;
#                          by default the oldest tested version (python-versions.txt:
#                          an older one is refused, a newer one builds with a warning)
#                          Given with an interpreter, the two must agree.
# With none of them given and no oldest tested version to be found, the
# python3 on PATH, when it is a supported version: a first build on a machine
# that has only its system's CPython works, and says what it took.
# A build folder stays with the interpreter it was made for, whose objects are
# in it: asked for another, the configure stops and points to a new folder or
# `cmake --fresh`; the environment variable, read in a new folder only, is
# said to be ignored when it names another. A refusal first puts these entries back as the last good
# configure left them (a new folder: removes them), so the next one starts
# from what it is told then.

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../python-versions.txt" RUNLOG_TESTED_PYTHON_VERSIONS
     REGEX "^[0-9]+\\.[0-9]+$")
list(GET RUNLOG_TESTED_PYTHON_VERSIONS 0 RUNLOG_OLDEST_PYTHON_VERSION)
list(GET RUNLOG_TESTED_PYTHON_VERSIONS -1 RUNLOG_NEWEST_PYTHON_VERSION)

# Sets <out_exe> to the sys.executable of <python> and <out_version> to its
# major.minor, both empty when it does not run (a pyenv shim of a version that
# is not active fails).
function(_runlog_probe python out_exe out_version)
  execute_process(
    COMMAND "${python}" -c "import sys; print(sys.executable); print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  set(${out_exe} "" PARENT_SCOPE)
  set(${out_version} "" PARENT_SCOPE)
  if(rc EQUAL 0 AND lines MATCHES "^([^\n]+)\n([0-9]+\\.[0-9]+)$")
    set(${out_exe} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    set(${out_version} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  endif()
endfunction()

# The cache of a folder that builds for <exe>, a CPython <version>.
function(_runlog_keep exe version)
  set(RUNLOG_PYTHON "${exe}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  set(Python_EXECUTABLE "${exe}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  set(RUNLOG_PYTHON_VERSION "${version}" CACHE STRING "CPython major.minor the module is built for" FORCE)
  set(_RUNLOG_BUILT_FOR "${exe}" CACHE INTERNAL "The interpreter this build folder was made for")
endfunction()

# _runlog_refuse(<text>...): stops with the text (its pieces joined) and every
# way to choose, the cache put back first. Reads _runlog_built_version, the
# version of the folder's interpreter when it has one.
function(_runlog_refuse)
  string(JOIN "" text ${ARGN})
  string(JOIN ", " versions ${RUNLOG_TESTED_PYTHON_VERSIONS})
  if(_RUNLOG_BUILT_FOR)
    _runlog_keep("${_RUNLOG_BUILT_FOR}" "${_runlog_built_version}")
    set(kept "This build folder still builds for ${_RUNLOG_BUILT_FOR} (${_runlog_built_version}).")
  else()
    unset(RUNLOG_PYTHON CACHE)
    unset(Python_EXECUTABLE CACHE)
    unset(RUNLOG_PYTHON_VERSION CACHE)
    set(kept "Nothing of this attempt was kept in the cache.")
  endif()
  message(FATAL_ERROR "runlog: ${text} ${kept}\n"
    "Choose the interpreter with -DRUNLOG_PYTHON=/path/to/python (a venv's python works), "
    "the environment variable RUNLOG_PYTHON (which reaches cmake --workflow too, "
    "in a new build folder), or FindPython's -DPython_EXECUTABLE=/path/to/python; "
    "or choose only a version with -DRUNLOG_PYTHON_VERSION=X.Y (tested: ${versions}; later ones build untested), "
    "which takes pythonX.Y on PATH, then the newest X.Y under pyenv's versions folder.")
endfunction()

function(_runlog_refuse_another what)
  _runlog_refuse("A build folder keeps the interpreter it was first configured for, so this "
    "one cannot build for ${what}: configure a new folder (cmake -B <new folder> ...) or start "
    "this one afresh (cmake --fresh ...).")
endfunction()

# The environment variable is read in a new folder only; one that names
# another interpreter than the folder's would otherwise go unnoticed.
function(_runlog_notice_stale_environment)
  set(wanted "$ENV{RUNLOG_PYTHON}")
  if(NOT wanted)
    return()
  endif()
  _runlog_probe("${wanted}" exe version)
  if(NOT exe STREQUAL _RUNLOG_BUILT_FOR)
    message(WARNING "runlog: the environment variable RUNLOG_PYTHON names ${wanted}, but this "
      "build folder keeps building for ${_RUNLOG_BUILT_FOR} (${_runlog_built_version}): the "
      "variable is read only when a folder is configured for the first time. To build for "
      "${wanted}, start the folder afresh (add --fresh, to cmake --workflow too) or configure "
      "a new one (cmake -B <new folder> ...).")
  endif()
endfunction()

# In a folder made before: whatever is asked for must be its interpreter.
function(_runlog_check_same)
  if(NOT _runlog_built_version)
    message(FATAL_ERROR "runlog: this build folder was made for ${_RUNLOG_BUILT_FOR}, which no "
      "longer runs: configure a new folder (cmake -B <new folder> ...) or start this one afresh "
      "(cmake --fresh ...).")
  endif()
  foreach(name IN ITEMS RUNLOG_PYTHON Python_EXECUTABLE)
    if(${name} AND NOT ${name} STREQUAL _RUNLOG_BUILT_FOR)
      _runlog_probe("${${name}}" exe version)
      if(NOT exe)
        _runlog_refuse("'${${name}}' does not run as a Python interpreter.")
      elseif(NOT exe STREQUAL _RUNLOG_BUILT_FOR)
        _runlog_refuse_another("${exe}")
      endif()
    endif()
  endforeach()
  if(RUNLOG_PYTHON_VERSION AND NOT RUNLOG_PYTHON_VERSION STREQUAL _runlog_built_version)
    _runlog_refuse_another("CPython ${RUNLOG_PYTHON_VERSION}")
  endif()
endfunction()

# The versions folder of pyenv, where _runlog_search looks.
function(_runlog_pyenv_root out)
  set(root "$ENV{PYENV_ROOT}")
  if(NOT root)
    set(root "$ENV{HOME}/.pyenv")
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# Sets <out_exe> to python<version> on PATH or pyenv's newest <version>.x, the
# first of them that runs, or to nothing.
function(_runlog_search version out_exe)
  set(${out_exe} "" PARENT_SCOPE)
  _runlog_pyenv_root(pyenv_root)
  file(GLOB candidates LIST_DIRECTORIES true "${pyenv_root}/versions/${version}.*")
  list(SORT candidates COMPARE NATURAL ORDER DESCENDING)
  list(TRANSFORM candidates APPEND "/bin/python${version}")
  find_program(on_path NAMES "python${version}" NO_CACHE)
  if(on_path)
    list(PREPEND candidates "${on_path}")
  endif()
  foreach(candidate IN LISTS candidates)
    _runlog_probe("${candidate}" exe found_version)
    if(exe AND found_version STREQUAL version)
      set(${out_exe} "${exe}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# In a new folder: sets <out_exe> and <out_version> to what is asked for, or
# stops.
function(_runlog_choose out_exe out_version)
  set(version "${RUNLOG_PYTHON_VERSION}")
  set(python "${RUNLOG_PYTHON}")
  if(NOT python)
    set(python "${Python_EXECUTABLE}")
  endif()
  if(NOT python)
    set(python "$ENV{RUNLOG_PYTHON}")
  endif()
  if(python)
    _runlog_probe("${python}" exe found_version)
    if(NOT exe)
      _runlog_refuse("'${python}' does not run as a Python interpreter.")
    elseif(version AND NOT version STREQUAL found_version)
      _runlog_refuse("'${python}' is CPython ${found_version}, not the CPython ${version} that "
        "RUNLOG_PYTHON_VERSION asks for.")
    endif()
    set(version "${found_version}")
  elseif(NOT version)
    set(version "${RUNLOG_OLDEST_PYTHON_VERSION}")
    set(by_default TRUE)
  endif()
  if(NOT version MATCHES "^3\\.[0-9]+$" OR version VERSION_LESS RUNLOG_OLDEST_PYTHON_VERSION)
    _runlog_refuse("CPython ${version} is not supported.")
  endif()
  if(NOT python)
    _runlog_search("${version}" exe)
    _runlog_pyenv_root(pyenv_root)
    set(missing "No CPython ${version} was found on PATH or under ${pyenv_root}/versions")
    if(NOT exe AND by_default)
      find_program(python3 NAMES python3 NO_CACHE)
      if(python3)
        _runlog_probe("${python3}" exe version)
      endif()
      if(NOT exe)
        _runlog_refuse("${missing}, and no python3 that runs is on PATH.")
      elseif(version VERSION_LESS RUNLOG_OLDEST_PYTHON_VERSION)
        _runlog_refuse("${missing}, and the python3 on PATH, ${exe}, is CPython ${version}, "
          "which is not supported.")
      endif()
      message(STATUS "runlog: ${missing}; taking the python3 on PATH, ${exe} (${version}).")
    elseif(NOT exe)
      _runlog_refuse("${missing}.")
    endif()
  endif()
  set(${out_exe} "${exe}" PARENT_SCOPE)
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
  if(_RUNLOG_BUILT_FOR)
    _runlog_probe("${_RUNLOG_BUILT_FOR}" _runlog_exe _runlog_built_version)
    _runlog_check_same()
    _runlog_notice_stale_environment()
    set(_runlog_version "${_runlog_built_version}")
  else()
    _runlog_choose(_runlog_exe _runlog_version)
  endif()
  set(Python_EXECUTABLE "${_runlog_exe}" CACHE FILEPATH "CPython interpreter the module is built for" FORCE)
  find_package(Python ${_runlog_version} EXACT COMPONENTS ${_runlog_components})
  if(NOT Python_FOUND)
    _runlog_refuse("FindPython does not accept ${_runlog_exe} (its reason is above).")
  endif()
  _runlog_keep("${Python_EXECUTABLE}" "${_runlog_version}")
  message(STATUS "runlog: building for ${Python_EXECUTABLE} (${Python_VERSION}, ${Python_SOABI})")
  if(_runlog_version VERSION_GREATER RUNLOG_NEWEST_PYTHON_VERSION)
    message(WARNING "runlog: CPython ${_runlog_version} is newer than the versions runlog is "
      "tested on (${RUNLOG_OLDEST_PYTHON_VERSION} to ${RUNLOG_NEWEST_PYTHON_VERSION}); "
      "the build goes on, untested.")
  endif()
endmacro()

# runlog_debug_interpreter(): for a debug CPython (Py_DEBUG, e.g. python3.15d),
# a module that is a debug build too. Its include folders stop being system
# folders: for those GCC resolves symbolic links, and a Python.h that links
# into the release headers' folder would take the release pyconfig.h from
# there, leaving Py_DEBUG undefined. And no NDEBUG, so that the assertions of
# CPython's inline functions and of the module itself are kept.
macro(runlog_debug_interpreter)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c "import sysconfig; print(int(bool(sysconfig.get_config_var('Py_DEBUG'))))"
    OUTPUT_VARIABLE RUNLOG_PYTHON_DEBUG OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(RUNLOG_PYTHON_DEBUG STREQUAL "1")
    message(STATUS "runlog: a debug CPython: the module is built with its Py_DEBUG headers, without NDEBUG")
    set(CMAKE_NO_SYSTEM_FROM_IMPORTED ON)
    foreach(_runlog_config IN ITEMS "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
      string(REGEX REPLACE "(^| )[-/]DNDEBUG( |$)" " " CMAKE_CXX_FLAGS${_runlog_config}
             "${CMAKE_CXX_FLAGS${_runlog_config}}")
    endforeach()
  endif()
endmacro()
