#!/usr/bin/env bash
# The ThreadSanitizer stress: builds (or reuses) the free-threaded CPython with
# ThreadSanitizer (tools/build-cpython.sh build tsan), builds the module for it
# with -fsanitize=thread in <build root>/tsan, and runs tests/tsan/stress.py
# with the GIL off and CPython's own suppressions. Fails when a report names a
# runlog frame or the stress does not finish cleanly.
#
#   tools/check-tsan.sh [stress.py options]     e.g. --seconds 30 --writers 8
#
# Environment:
#   RUNLOG_BUILD_ROOT     folder of the build folder (default: build)
#   RUNLOG_CPYTHON_CACHE  the interpreters' cache (tools/build-cpython.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

python=$(tools/build-cpython.sh build tsan)
tree=$(tools/build-cpython.sh source)
dir=${RUNLOG_BUILD_ROOT:-build}/tsan
# The module must be instrumented too: TSan sees only the accesses of
# instrumented code. g++ builds both, so both use the same TSan runtime.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNLOG_TESTS=OFF \
  -DRUNLOG_PYTHON="$python" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$dir" --target runlog --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-8}"
module=$(find "$dir" -name 'runlog.cpython-*.so' -not -path '*/claims-*' | head -n 1)
python3 tests/tsan/stress.py --python "$python" --module-dir "$(dirname "$module")" \
  --suppressions "$tree/Tools/tsan/suppressions_free_threading.txt" "$@"
