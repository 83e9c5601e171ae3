# cmake -DNM=... -DDLLTOOL=... -DDLL=python3X.dll -DHEADERS=<folders>
#       -DOBJECTS_FILE=<list> -DDEF=<out.def> -DLIBRARY=<out.a> -P RunlogImportLibrary.cmake
#
# The import library of the Python DLL for a module's objects, listing the
# CPython names they leave undefined: every CPython export starts with Py or
# _Py. A reference through __imp_<name> is a dllimport access; a bare <name>
# is the address of a function taken in a constant (a slot table's
# PyVectorcall_Call), which the library's thunk provides. Names the headers
# declare with PyAPI_DATA (types, exceptions, the singletons) are marked DATA,
# so that they get no thunk.

# A script run with -P starts with no policy set: IN_LIST below needs CMP0057.
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${OBJECTS_FILE}" objects)
execute_process(COMMAND "${NM}" --undefined-only --format=posix ${objects}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${objects}")
endif()
string(REGEX MATCHALL "(^|\n)(__imp_)?_?Py[A-Za-z0-9_]* U" references "${undefined}")
set(names)
foreach(reference IN LISTS references)
  string(REGEX REPLACE "^\n?(__imp_)?([A-Za-z0-9_]+) U$" "\\2" name "${reference}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "no CPython names among the undefined symbols of ${objects}")
endif()

set(data_names)
foreach(folder IN LISTS HEADERS)
  file(GLOB_RECURSE headers "${folder}/*.h")
  foreach(header IN LISTS headers)
    file(READ "${header}" text)
    string(REGEX MATCHALL "PyAPI_DATA\\([^)]*\\)[ \t*]*[A-Za-z_][A-Za-z0-9_]*" declared "${text}")
    foreach(declaration IN LISTS declared)
      string(REGEX REPLACE ".*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$" "\\1" name "${declaration}")
      list(APPEND data_names "${name}")
    endforeach()
  endforeach()
endforeach()

set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(name IN LISTS names)
  if(name IN_LIST data_names)
    string(APPEND def "    ${name} DATA\n")
  else()
    string(APPEND def "    ${name}\n")
  endif()
endforeach()
file(WRITE "${DEF}" "${def}")
execute_process(COMMAND "${DLLTOOL}" --input-def "${DEF}" --dllname "${DLL}"
                        --output-lib "${LIBRARY}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed on ${DEF}")
endif()
