#!/usr/bin/env bash
# Configures, builds and tests the module for every supported CPython, each in
# a build folder of its own (build/py<version>), several versions at a time.
#
#   tools/check-all-versions.sh [version | label=interpreter ...]
#                                  default: every version of python-versions.txt
#                                  of this side (tools/versions.sh): on the machine,
#                                  or in the chroot of tools/debian-next.sh
#
# A version's interpreter is the one the build takes (RUNLOG_PYTHON_VERSION);
# label=interpreter names the interpreter itself (e.g.
# 3.15d=/usr/bin/python3.15d), and the label names its build folder.
#
# Environment:
#   RUNLOG_BUILD_ROOT      folder of the build folders (default: build)
#   RUNLOG_VERSION_JOBS    versions built and tested at once (tools/versions.sh)
#
# Each version's whole output goes to <build folder>.log; a failing version's
# failures are shown. The last line counts the tests of all versions, a
# version whose configure or build step failed as one failure
# ("all-versions: N passed, M failed"); the exit status is 0 only when every
# version configured, built and passed.
set -uo pipefail
cd "$(dirname "$0")/.."

versions=()
declare -A given=()
for arg in "$@"; do
  case "$arg" in
    *=*) given[${arg%%=*}]=${arg#*=}; versions+=("${arg%%=*}") ;;
    *) versions+=("$arg") ;;
  esac
done
root=${RUNLOG_BUILD_ROOT:-build}
. tools/versions.sh
mkdir -p "$root"

check_version() {
  local v=$1 dir=$root/py$1 ask=-DRUNLOG_PYTHON_VERSION=$1
  [ -z "${given[$v]:-}" ] || ask=-DRUNLOG_PYTHON=${given[$v]}
  mkdir -p "$dir"
  echo "=== CPython $v: configure"
  cmake --preset default -B "$dir" "$ask" || { echo "RESULT configure failed"; return 1; }
  echo "=== CPython $v: build"
  cmake --build "$dir" --parallel "$per_version" || { echo "RESULT build failed"; return 1; }
  echo "=== CPython $v: test"
  ctest --test-dir "$dir" --parallel "$per_version" --output-on-failure --no-tests=error
}

echo "check-all-versions: ${versions[*]} ($at_once at a time, $per_version jobs each)"
start=$(date +%s)
run_versions check_version "$root"

# The failures ctest reported, or the end of a failed configure or build.
show_failure() {
  if grep -q 'The following tests FAILED' "$1"; then
    grep -E '^(FAIL|ERROR):|^[A-Za-z]*Error|\*\*\*Failed|\*\*\*Timeout|^\s+[0-9]+ - ' "$1" | head -n 60
  else
    tail -n 40 "$1"
  fi
}
summarize_versions "$root" show_failure
echo "check-all-versions: $(( $(date +%s) - start )) s"
echo "all-versions: $passed passed, $failed failed"
exit $status
