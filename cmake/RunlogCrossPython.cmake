# Python::Module for a cross build, where no interpreter of the target runs:
# the headers are a CPython tree's Include/ plus a pyconfig.h, named by
#
#   RUNLOG_CROSS_PYTHON_INCLUDE   the folders of Python.h and pyconfig.h
#
# and each module links an import library of the Python DLL that lists the
# names its objects import (RunlogImportLibrary.cmake). Python_add_library
# stands in for FindPython's, so src/ builds the module as it does natively.
# Only Windows targets are known.

macro(runlog_cross_python)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "runlog: the cross build knows Windows targets only, not ${CMAKE_SYSTEM_NAME}")
  endif()
  set(RUNLOG_CROSS_PYTHON_INCLUDE "" CACHE STRING
      "Folders of Python.h and pyconfig.h of the target's CPython (cross builds)")
  find_file(_runlog_patchlevel patchlevel.h PATHS ${RUNLOG_CROSS_PYTHON_INCLUDE}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
  if(NOT _runlog_patchlevel)
    message(FATAL_ERROR "runlog: RUNLOG_CROSS_PYTHON_INCLUDE ('${RUNLOG_CROSS_PYTHON_INCLUDE}') "
      "holds no patchlevel.h of a CPython tree")
  endif()
  file(STRINGS "${_runlog_patchlevel}" _runlog_version_lines
       REGEX "^#define[ \t]+PY_(MAJOR|MINOR|MICRO)_VERSION[ \t]")
  foreach(_runlog_part IN ITEMS MAJOR MINOR MICRO)
    string(REGEX REPLACE ".*PY_${_runlog_part}_VERSION[ \t]+([0-9]+).*" "\\1"
           Python_VERSION_${_runlog_part} "${_runlog_version_lines}")
  endforeach()
  set(Python_VERSION "${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}.${Python_VERSION_MICRO}")
  set(Python_SOABI "cp${Python_VERSION_MAJOR}${Python_VERSION_MINOR}-win_amd64")
  set(Python_SITEARCH "Lib/site-packages")
  set(RUNLOG_PYTHON_DLL "python${Python_VERSION_MAJOR}${Python_VERSION_MINOR}.dll")

  get_filename_component(_runlog_bin "${CMAKE_CXX_COMPILER}" DIRECTORY)
  string(REGEX REPLACE "-g\\+\\+[^/]*$" "" _runlog_prefix "${CMAKE_CXX_COMPILER}")
  find_program(RUNLOG_DLLTOOL NAMES "${_runlog_prefix}-dlltool" dlltool HINTS "${_runlog_bin}"
               REQUIRED)

  add_library(Python::Module INTERFACE IMPORTED)
  set_target_properties(Python::Module PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RUNLOG_CROSS_PYTHON_INCLUDE}")
  message(STATUS "runlog: cross build for CPython ${Python_VERSION} (${Python_SOABI}), "
                 "headers from ${RUNLOG_CROSS_PYTHON_INCLUDE}")
endmacro()

set(_RUNLOG_IMPORT_LIBRARY_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/RunlogImportLibrary.cmake")

# Python_add_library(<target> MODULE WITH_SOABI <sources>...): a module named
# as the target's CPython imports it.
function(Python_add_library target type soabi)
  if(NOT type STREQUAL "MODULE" OR NOT soabi STREQUAL "WITH_SOABI")
    message(FATAL_ERROR "runlog: the cross build's Python_add_library takes MODULE WITH_SOABI only")
  endif()
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".${Python_SOABI}.pyd")
  target_link_libraries(${target} PRIVATE Python::Module)
  # Its object libraries are linked after this call: the import library is
  # planned once the folder's CMakeLists.txt is read.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _runlog_link_python_dll [[${target}]])")
endfunction()

# The target's objects and those of the object libraries it links directly,
# the import library made from them, and the link to it.
function(_runlog_link_python_dll target)
  set(objects "$<TARGET_OBJECTS:${target}>")
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET "${library}")
      get_target_property(library_type "${library}" TYPE)
      if(library_type STREQUAL "OBJECT_LIBRARY")
        list(APPEND objects "$<TARGET_OBJECTS:${library}>")
      endif()
    endif()
  endforeach()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}-${RUNLOG_PYTHON_DLL}")
  file(GENERATE OUTPUT "${base}.objects" CONTENT "$<JOIN:${objects},\n>\n")
  add_custom_command(
    OUTPUT "${base}.a"
    COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DDLLTOOL=${RUNLOG_DLLTOOL}"
            "-DDLL=${RUNLOG_PYTHON_DLL}" "-DHEADERS=${RUNLOG_CROSS_PYTHON_INCLUDE}"
            "-DOBJECTS_FILE=${base}.objects" "-DDEF=${base}.def" "-DLIBRARY=${base}.a"
            -P "${_RUNLOG_IMPORT_LIBRARY_SCRIPT}"
    DEPENDS ${objects} "${base}.objects" "${_RUNLOG_IMPORT_LIBRARY_SCRIPT}"
    COMMENT "Import library of ${RUNLOG_PYTHON_DLL} for ${target}"
    VERBATIM)
  # The link step depends on the file itself (Ninja); a target-level
  # dependency would order the module's own objects after it, in a cycle.
  add_custom_target(${target}_python_import_library ALL DEPENDS "${base}.a")
  target_link_libraries(${target} PRIVATE "${base}.a")
endfunction()
