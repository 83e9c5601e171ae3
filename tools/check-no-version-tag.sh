#!/usr/bin/env bash
# Builds the module for a CPython of 3.12 or later against a copy of its
# headers whose PyDictObject has no ma_version_tag (renamed
# _ma_watcher_tag, as CPython 3.14 has it): the module must not read the
# field there, and nothing of it may depend on it.
#
#   tools/check-no-version-tag.sh [version]     default: 3.13
#
# Build folder: build/no-version-tag/py<version>, the headers' copy in it.
set -euo pipefail
cd "$(dirname "$0")/.."

v=${1:-3.13}
dir=build/no-version-tag/py$v
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DRUNLOG_TESTS=OFF -DRUNLOG_PYTHON_VERSION="$v" >"$dir.configure.log" \
  || { cat "$dir.configure.log" >&2; exit 2; }
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' "$dir/CMakeCache.txt")
include=$("$python" -c 'import sysconfig; print(sysconfig.get_path("include"))')

copy=$PWD/$dir/include
rm -rf "$copy"
cp -r "$include" "$copy"
sed -i 's/\bma_version_tag\b/_ma_watcher_tag/g' "$copy/cpython/dictobject.h"
if grep -rqw ma_version_tag "$copy" --exclude-dir=internal; then
  echo "check-no-version-tag: the copy of $include still has ma_version_tag" >&2
  exit 2
fi

cmake "$dir" -DPython_INCLUDE_DIR="$copy" >>"$dir.configure.log" \
  || { cat "$dir.configure.log" >&2; exit 2; }
if ! grep -q -- "-isystem $copy " "$dir/compile_commands.json"; then
  echo "check-no-version-tag: the build does not use the headers' copy $copy" >&2
  exit 2
fi
cmake --build "$dir" --target runlog
echo "check-no-version-tag: CPython $v without ma_version_tag builds"
