# Toolchain file: Windows x64 with Debian's MinGW-w64 cross compilers.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DRUNLOG_CROSS_PYTHON_INCLUDE="<CPython>/Include;<folder of pyconfig.h>"
#
# The POSIX-threads flavour of the compilers: GoogleTest needs the std::mutex
# that GCC 12's win32 flavour lacks. Everything is linked statically, so the
# module and the test programs need no DLL of the toolchain
# (libwinpthread-1.dll, libstdc++-6.dll, libgcc_s_seh-1.dll).
# Test programs run under Wine (tools/windows-cross.sh sets it up).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RUNLOG_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RUNLOG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUNLOG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RUNLOG_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RUNLOG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -static)
endforeach()

find_program(RUNLOG_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CACHE)
if(RUNLOG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RUNLOG_WINE}")
endif()
