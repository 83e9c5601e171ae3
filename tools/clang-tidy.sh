#!/usr/bin/env bash
# Runs clang-tidy (the checked-in .clang-tidy) over the module's sources, once
# for each side of src/compat.h: the oldest and the newest tested CPython
# of this machine (python-versions.txt, tools/versions.sh). Only a configure is needed for compile_commands.json,
# no build.
#
#   tools/clang-tidy.sh [version ...]     default: the oldest and the newest
#
# Build folders: build/tidy/py<version>. RUNLOG_JOBS: clang-tidy processes at once
# (default: the cores). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy.sh: no clang-tidy on PATH (Debian: apt-get install clang-tidy)" >&2
  exit 2
fi
versions=("$@")
given=${#versions[@]}
. tools/versions.sh
[ "$given" -gt 0 ] || versions=("${here[0]}" "${here[${#here[@]}-1]}")
jobs=${RUNLOG_JOBS:-$(nproc 2>/dev/null || echo 2)}
sources=$(find src -name '*.cpp' | sort)

mkdir -p build/tidy
status=0
for v in "${versions[@]}"; do
  dir=build/tidy/py$v
  cmake -S . -B "$dir" -G Ninja -DRUNLOG_TESTS=OFF -DRUNLOG_PYTHON_VERSION="$v" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log" >&2; exit 2; }
  echo "clang-tidy ($tidy) for CPython $v: $(echo "$sources" | wc -l) files"
  # Its stderr is mostly counts of the warnings in CPython's headers that it
  # does not show; it is printed when something failed.
  if ! echo "$sources" | xargs -P "$jobs" -n 1 "$tidy" -p "$dir" --quiet 2>"$dir.stderr.log"; then
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$dir.stderr.log" >&2 || true
    status=1
  fi
done
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
else
  echo "clang-tidy: clean"
fi
exit $status
