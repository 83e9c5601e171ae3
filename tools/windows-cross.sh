#!/usr/bin/env bash
# Windows x64 without Windows: the module cross-built by the project's own
# CMake build (cmake/mingw-w64-x86_64.cmake) against the headers of the
# newest CPython the project fetches (tools/build-cpython.sh source), linked
# against an import library of its Python DLL, and checked for what it
# exports and imports; then the C++ tests of the code without Python API,
# built for Windows too, run under Wine.
#
#   tools/windows-cross.sh     (build folder: RUNLOG_WINDOWS_BUILD, default build/windows;
#                              Wine prefix: RUNLOG_WINEPREFIX, default ~/.cache/runlog-wine)
#
# Ends with the line "windows-cross: N passed, M failed"; exits 1 when M > 0.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${RUNLOG_WINDOWS_BUILD:-build/windows}")
jobs=${RUNLOG_JOBS:-8}
triple=x86_64-w64-mingw32

wine_program() { command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true; }

need=()
command -v $triple-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v $triple-dlltool >/dev/null || need+=(binutils-mingw-w64-x86-64)
[ -n "$(wine_program)" ] || need+=(wine64)
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*" >&2; }
finish() {
  echo "windows-cross: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# The headers: the tree's Include/ and PC/pyconfig.h.in as pyconfig.h. The
# 3.13 file has no @NAME@ placeholder to fill (its one switch, Py_GIL_DISABLED,
# stays off as in the default build); a later one that has one stops here.
tree=$(tools/build-cpython.sh source)
mkdir -p "$build/python-include"
# Copied only when it changed, so that a warm build recompiles nothing.
cmp -s "$tree/PC/pyconfig.h.in" "$build/python-include/pyconfig.h" \
  || cp "$tree/PC/pyconfig.h.in" "$build/python-include/pyconfig.h"
if placeholders=$(grep -o '@[A-Za-z_]\+@' "$build/python-include/pyconfig.h"); then
  fail "$tree/PC/pyconfig.h.in has placeholders this script does not fill: $placeholders"
  finish
fi

if cmake -S . -B "$build" -G Ninja --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
     -DCMAKE_BUILD_TYPE=Release -DRUNLOG_CROSS_PYTHON_INCLUDE="$tree/Include;$build/python-include" \
   && cmake --build "$build" --parallel "$jobs"; then
  pass "the module and the C++ tests build for Windows x64, warnings as errors"
else
  fail "the Windows x64 build"
  finish
fi

objdump=$triple-objdump
module=$(ls "$build"/module/runlog.cp3*-win_amd64.pyd)
python_dll=$(basename "$module" | sed 's/^runlog\.cp\([0-9]*\)-win_amd64\.pyd$/python\1.dll/')

exports=$($objdump -p "$module" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
if [ "$exports" = "PyInit_runlog" ]; then
  pass "$(basename "$module") exports PyInit_runlog alone"
else
  fail "$(basename "$module") exports: $(echo $exports)"
fi

# The DLLs a program may need: the Python DLL (the module only) and Windows'
# own, the C runtimes included.
windows_dlls='kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]*'
for program in "$module" "$build"/tests/*.exe; do
  allowed="^($windows_dlls)\.dll\$"
  [ "$program" = "$module" ] && allowed="^($windows_dlls|${python_dll%.dll})\.dll\$"
  dlls=$($objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  others=$(echo "$dlls" | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
  if [ -z "$others" ]; then
    pass "$(basename "$program") needs only $(echo $dlls)"
  else
    fail "$(basename "$program") needs $(echo $others)"
  fi
done

# The C++ tests under Wine, in a prefix of their own. Each GoogleTest case
# counts; a program that fails without a failed case counts once. The prefix
# lives outside the clone: its drive z: is a link to /, which would lead any
# walk of the tree (the sdist's, a search) through the whole file system.
export WINEPREFIX=${RUNLOG_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/runlog-wine} WINEDEBUG=-all
wine=$(wine_program)
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
# A server of this prefix that stays until the end, and Wine's own services
# started (the prefix made, the first time) with their output away from
# CTest's: a service that held its pipe would keep CTest waiting for seconds.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
if ! { "$wineserver" -p && "$wine" wineboot; } >"$build/wine-start.log" 2>&1; then
  fail "Wine does not start (see $build/wine-start.log)"
  finish
fi
log=$build/wine-tests.log
ctest_ok=1
ctest --test-dir "$build" -V --timeout 300 >"$log" 2>&1 || ctest_ok=0
tr -d '\r' <"$log" >"$log.unix"
cases_ok=$(grep -c '^[0-9]*: \[       OK \] ' "$log.unix" || true)
cases_failed=$(grep -Ec '^[0-9]*: \[  FAILED  \] .*\([0-9]+ ms\)$' "$log.unix" || true)
passed=$((passed + cases_ok))
failed=$((failed + cases_failed))
if [ "$cases_failed" -gt 0 ]; then
  grep -E '^[0-9]*: \[  FAILED  \] .*\([0-9]+ ms\)$' "$log.unix" >&2
  echo "(the failures in full: $log)" >&2
fi
if [ "$ctest_ok" -eq 0 ] && [ "$cases_failed" -eq 0 ]; then
  fail "a test program failed outside its cases (see $log)"
fi
if [ "$cases_ok" -eq 0 ] && [ "$cases_failed" -eq 0 ]; then
  fail "no test case ran under Wine (see $log)"
fi
echo "ok: $cases_ok C++ test cases under Wine, $cases_failed failed"
finish
