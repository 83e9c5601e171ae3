#!/usr/bin/env bash
# Configures, builds and tests the module for every supported CPython, each in
# a build folder of its own (build/py<version>), several versions at a time.
#
#   tools/check-all-versions.sh [version ...]     default: 3.9 3.10 3.11 3.12 3.13
#
# Environment:
#   RUNLOG_BUILD_ROOT      folder of the build folders (default: build)
#   RUNLOG_VERSION_JOBS    versions built and tested at once (default: half the
#                          cores, at least 1, at most the number of versions)
#
# Each version's whole output goes to <build folder>.log; a failing version's
# failures are shown. The last line counts the tests of all versions
# ("all-versions: N passed, N failed"); the exit status is 0 only when every
# version configured, built and passed.
set -uo pipefail
cd "$(dirname "$0")/.."

versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(3.9 3.10 3.11 3.12 3.13)
root=${RUNLOG_BUILD_ROOT:-build}
cores=$(nproc 2>/dev/null || echo 2)
at_once=${RUNLOG_VERSION_JOBS:-$(( cores / 2 ))}
[ "$at_once" -ge 1 ] || at_once=1
[ "$at_once" -le ${#versions[@]} ] || at_once=${#versions[@]}
# The cores are shared out among the versions that run at once.
per_version=$(( cores / at_once ))
[ "$per_version" -ge 1 ] || per_version=1
mkdir -p "$root"

check_version() {
  local v=$1 dir=$root/py$1
  run_version "$v" "$dir" >"$dir.log" 2>&1
  echo $? >"$dir.status"
}

run_version() {
  local v=$1 dir=$2
  {
    echo "=== CPython $v: configure"
    cmake --preset default -B "$dir" -DRUNLOG_PYTHON_VERSION="$v" || { echo "RESULT configure failed"; return 1; }
    echo "=== CPython $v: build"
    cmake --build "$dir" --parallel "$per_version" || { echo "RESULT build failed"; return 1; }
    echo "=== CPython $v: test"
    ctest --test-dir "$dir" --parallel "$per_version" --output-on-failure --no-tests=error
  }
}

echo "check-all-versions: ${versions[*]} ($at_once at a time, $per_version jobs each)"
start=$(date +%s)
running=0
for v in "${versions[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n
    running=$(( running - 1 ))
  fi
  mkdir -p "$root/py$v"
  rm -f "$root/py$v.status"
  check_version "$v" &
  running=$(( running + 1 ))
done
wait

status=0
passed=0
failed=0
for v in "${versions[@]}"; do
  rc=$(cat "$root/py$v.status" 2>/dev/null || echo 1)
  log=$root/py$v.log
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  # "90% tests passed, 1 tests failed out of 10"; CTest 4 drops the failed
  # count when it is zero: "100% tests passed out of 10".
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$(( failed + BASH_REMATCH[1] ))
    passed=$(( passed + BASH_REMATCH[2] - BASH_REMATCH[1] ))
  elif [[ $summary =~ tests\ passed\ out\ of\ ([0-9]+) ]]; then
    passed=$(( passed + BASH_REMATCH[1] ))
  fi
  if [ "$rc" -eq 0 ]; then
    echo "CPython $v: $summary"
  else
    status=1
    echo "CPython $v: FAILED (${summary:-$(grep '^RESULT' "$log" | tail -n 1)}); from $log:"
    # The failures ctest reported, or the end of a failed configure or build.
    if grep -q 'The following tests FAILED' "$log"; then
      grep -E '^(FAIL|ERROR):|^[A-Za-z]*Error|\*\*\*Failed|\*\*\*Timeout|^\s+[0-9]+ - ' "$log" | head -n 60
    else
      tail -n 40 "$log"
    fi
  fi
done
echo "check-all-versions: $(( $(date +%s) - start )) s"
echo "all-versions: $passed passed, $failed failed"
exit $status
