#!/usr/bin/env bash
# Debian's CPython 3.14 and 3.15 (release and Py_DEBUG builds, from the
# unstable suite), which need a newer glibc than the machine's Debian 12, in
# a Debian unstable chroot.
#
#   tools/debian-next.sh root                 makes the chroot if needed, prints its folder
#   tools/debian-next.sh run DIR -- CMD...    runs CMD inside, in DIR, with DIR bound at the
#                                             same path, /proc mounted, the host's CA bundle
#                                             and resolver set-up copied in
#
# Inside there are python3.14, python3.15, python3.14d, python3.15d (all in
# /usr/bin), g++, CMake, Ninja, make, GoogleTest and valgrind; there is no
# `python3`, so give RUNLOG_PYTHON and a generator wherever they are wanted.
# The environment passed in is a small fixed one plus every RUNLOG_*, CTEST_*,
# CMAKE_* variable and CI; anything else goes on the command (`env X=1 CMD`).
#
# The chroot is cached outside the clone, in RUNLOG_NEXT_CACHE (default
# ~/.cache/runlog-cpython-next)/sid. It is made afresh when its stamp is
# missing (a first or broken debootstrap); the packages are installed again
# when the list below changes. The archive is the machine's own Debian archive
# (from its apt sources; its unstable Release file may be past Valid-Until).
#
# Mounts are made in a private mount namespace of the run: the host never
# sees them, and they go when the run ends (they are also unmounted on the
# way out). Runs hold a shared lock and the set-up an exclusive one, so the
# chroot is never remade under a run; before removing a broken chroot the
# script refuses if any process on the machine has something mounted in it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${RUNLOG_NEXT_CACHE:-$HOME/.cache/runlog-cpython-next}
root=$cache/sid
packages=(python3.14-dev python3.15-dev python3.14-venv python3.15-venv python3.14-dbg python3.15-dbg
          g++ make cmake ninja-build libgtest-dev git ca-certificates valgrind file)

log() { echo "debian-next: $*" >&2; }

# shellcheck source=tools/debian-archive.sh
. "$here/debian-archive.sh"

# Something mounted at or below the chroot, seen by any process of the machine.
mounted_inside() {
  local f
  for f in /proc/self/mountinfo /proc/[0-9]*/mountinfo; do
    awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' "$f" 2>/dev/null \
      && return 0
  done
  return 1
}

apt_in() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
    apt-get -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root "$@"
}

# Debootstraps the chroot when its stamp is missing, and installs the packages
# when the list differs from the one installed. Called under the exclusive lock.
make_root() {
  local start=$SECONDS want
  want=${packages[*]}
  if [ ! -f "$root/.runlog-base" ]; then
    if [ -e "$root" ]; then
      if mounted_inside; then
        log "$root is incomplete but something is mounted inside it; not removing it"
        exit 1
      fi
      log "removing the incomplete chroot $root"
      rm -rf --one-file-system "$root"
    fi
    command -v debootstrap >/dev/null || {
      log "installing debootstrap from apt"
      apt-get update -qq >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >&2
    }
    local uri
    uri=$(archive_uri)
    [ -n "$uri" ] || { log "no Debian archive among the machine's apt sources"; exit 1; }
    log "debootstrap of Debian unstable from $uri into $root"
    mkdir -p "$cache"
    debootstrap --variant=minbase sid "$root" "$uri" >&2 \
      || { log "debootstrap failed; see $root/debootstrap/debootstrap.log"; exit 1; }
    touch "$root/.runlog-base"
    rm -f "$root/.runlog-packages"
  fi
  if [ "$(cat "$root/.runlog-packages" 2>/dev/null)" != "$want" ]; then
    log "installing into the chroot: $want"
    copy_host_files
    apt_in -qq update >&2
    apt_in install -y -qq --no-install-recommends "${packages[@]}" >&2
    apt_in clean
    echo "$want" >"$root/.runlog-packages"
  fi
  [ $((SECONDS - start)) -eq 0 ] || log "chroot ready in $((SECONDS - start)) s"
}

# The resolver set-up and the CA bundle of the host (pip inside needs the
# latter when the machine's package index is reached through a private CA).
# Replaced whole, so that runs at the same time never see half a file.
copy_host_files() {
  local f
  for f in /etc/resolv.conf /etc/hosts /etc/ssl/certs/ca-certificates.crt; do
    [ -f "$f" ] || continue
    mkdir -p "$root$(dirname "$f")"
    cp -L "$f" "$root$f.runlog.$$" && mv -f "$root$f.runlog.$$" "$root$f"
  done
}

ready() {
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  [ -f "$root/.runlog-base" ] && [ "$(cat "$root/.runlog-packages" 2>/dev/null)" = "${packages[*]}" ] \
    || make_root
  # Held for the whole run, so that no other call remakes the chroot under it.
  flock -s 8
}

# Runs inside the private mount namespace: mounts, runs the command in the
# chroot, unmounts.
inside() {
  local dir=$1
  shift
  mkdir -p "$root$dir" "$root/proc"
  local bound=()
  undo() {
    local i
    for ((i = ${#bound[@]} - 1; i >= 0; i--)); do umount -l "${bound[i]}" 2>/dev/null || true; done
  }
  trap undo EXIT
  trap 'undo; exit 130' INT TERM HUP
  mount -t proc proc "$root/proc" && bound+=("$root/proc")
  mount --bind "$dir" "$root$dir" && bound+=("$root$dir")
  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
             TERM="${TERM:-dumb}" PIP_CERT=/etc/ssl/certs/ca-certificates.crt
             SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt PIP_DISABLE_PIP_VERSION_CHECK=1
             PIP_DEFAULT_TIMEOUT="${PIP_DEFAULT_TIMEOUT:-180}")
  local v
  while IFS='=' read -r v _; do
    case "$v" in RUNLOG_*|CTEST_*|CMAKE_*|CI) env+=("$v=${!v}") ;; esac
  done < <(env)
  set +e
  chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
  local rc=$?
  undo
  trap - EXIT INT TERM HUP
  return $rc
}

case "${1:-}" in
  root)
    ready
    echo "$root"
    ;;
  run)
    [ $# -ge 4 ] && [ "$3" = "--" ] || { echo "usage: $0 run DIR -- CMD..." >&2; exit 2; }
    dir=$(cd "$2" && pwd -P)
    shift 3
    ready
    copy_host_files
    export root
    exec unshare --mount --propagation private -- bash -c "$(declare -f inside); inside \"\$@\"" \
      debian-next "$dir" "$@"
    ;;
  *) echo "usage: $0 root | run DIR -- CMD..." >&2; exit 2 ;;
esac
