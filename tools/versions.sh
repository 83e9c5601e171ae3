# Sourced by the per-version checks (check-all-versions.sh, check-wheels.sh,
# and clang-tidy.sh for its list of tested versions):
# the versions to check, the shares of the cores, running a check for several
# versions at a time, and reading the CTest summaries back.
#
# Expects `versions` (an array) set, empty for every tested version of this
# side (python-versions.txt: the versions before its line "# In the chroot:"
# on the machine, those after it in the chroot of tools/debian-next.sh, whose
# root holds .runlog-base); sets `tested` (every version), `host_versions`,
# `chroot_versions`, `here` (this side's), `at_once` and `per_version`.
# Environment: RUNLOG_VERSION_JOBS, versions handled at once (default: half
# the cores, at least 1, at most the number of versions).

versions_list=$(dirname "${BASH_SOURCE[0]}")/../python-versions.txt
mapfile -t tested < <(grep -E '^[0-9]+\.[0-9]+$' "$versions_list")
mapfile -t host_versions < <(sed '/^# In the chroot:/,$d' "$versions_list" | grep -E '^[0-9]+\.[0-9]+$')
mapfile -t chroot_versions < <(sed -n '/^# In the chroot:/,$p' "$versions_list" | grep -E '^[0-9]+\.[0-9]+$')
if [ -f /.runlog-base ]; then here=("${chroot_versions[@]}"); else here=("${host_versions[@]}"); fi
[ ${#here[@]} -gt 0 ] || { echo "versions.sh: python-versions.txt lists no version for this side" >&2; exit 2; }
[ ${#versions[@]} -gt 0 ] || versions=("${here[@]}")

cores=$(nproc 2>/dev/null || echo 2)
at_once=${RUNLOG_VERSION_JOBS:-$(( cores / 2 ))}
[ "$at_once" -ge 1 ] || at_once=1
[ "$at_once" -le ${#versions[@]} ] || at_once=${#versions[@]}
# The cores are shared out among the versions that run at once.
per_version=$(( cores / at_once ))
[ "$per_version" -ge 1 ] || per_version=1

# run_versions CHECK ROOT: runs `CHECK <version>` for every version, at_once at
# a time, its output into ROOT/py<version>.log and its status into
# ROOT/py<version>.status.
run_versions() {
  local check=$1 root=$2 v running=0
  for v in "${versions[@]}"; do
    if [ "$running" -ge "$at_once" ]; then
      wait -n
      running=$(( running - 1 ))
    fi
    rm -f "$root/py$v.status"
    ( "$check" "$v" >"$root/py$v.log" 2>&1; echo $? >"$root/py$v.status" ) &
    running=$(( running + 1 ))
  done
  wait
}

# summarize_versions ROOT SHOW_FAILURE: a line per version, its failures shown
# by `SHOW_FAILURE <log>`; sets `status` (0 when every version passed),
# `passed` and `failed`: the tests of all versions, and a failed version whose
# tests counted no failure (a step before or after them failed, or they never
# ran) as one failure more.
summarize_versions() {
  local root=$1 show_failure=$2 v rc log summary version_failed
  status=0 passed=0 failed=0
  for v in "${versions[@]}"; do
    rc=$(cat "$root/py$v.status" 2>/dev/null || echo 1)
    log=$root/py$v.log
    summary=$(grep -E '^[0-9]+% tests passed' "$log" 2>/dev/null | tail -n 1)
    version_failed=0
    # "75% tests passed, 3 tests failed out of 12"; CTest 4 drops the failed
    # count when it is zero: "100% tests passed out of 12".
    if [[ $summary =~ passed(,\ ([0-9]+)\ tests?\ failed)?\ out\ of\ ([0-9]+) ]]; then
      version_failed=${BASH_REMATCH[2]:-0}
      passed=$(( passed + BASH_REMATCH[3] - version_failed ))
    fi
    [ "$rc" -eq 0 ] || [ "$version_failed" -gt 0 ] || version_failed=1
    failed=$(( failed + version_failed ))
    if [ "$rc" -eq 0 ]; then
      echo "CPython $v: $summary"
    else
      status=1
      echo "CPython $v: FAILED (${summary:-$(grep '^RESULT' "$log" | tail -n 1)}); from $log:"
      "$show_failure" "$log"
    fi
  done
}
