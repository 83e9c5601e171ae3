# The module's source files, relative to this folder: the one list that the
# module's build (src/CMakeLists.txt) and the fuzz target (fuzz/) take.
set(RUNLOG_PURE_SOURCES        # no Python API: unit-tested on their own
  module/version_text.cpp)
set(RUNLOG_CORE_SOURCES        # the rest, but for the version check
  module/binding.cpp
  module/code.cpp
  module/dict_hint.cpp
  module/function_type.cpp
  module/lookup.cpp
  module/module.cpp
  module/names.cpp
  module/runtime.cpp
  runlog/names.cpp
  runlog/stamps_folder.cpp
  runlog/writers.cpp)
set(RUNLOG_VERSION_CHECK_SOURCE   # the one file that carries the build version
  module/version_check.cpp)
