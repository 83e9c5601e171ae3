#!/usr/bin/env bash
# CPython 3.13 from Debian's stable source package `python3.13`, for the
# checks that need an interpreter pyenv does not have (the newest 3.13 patch
# level, its free-threaded build) or its headers (the Windows cross build).
#
#   tools/build-cpython.sh source      prints the folder of the upstream tree
#   tools/build-cpython.sh build KIND  builds and installs it, and prints the
#                                      installed interpreter's path
#
# KIND is one of
#   default  the usual build                    <cache>/<version>-default/bin/python3.13
#   ft       free-threaded (--disable-gil)      <cache>/<version>-ft/bin/python3.13t
#   tsan     free-threaded with ThreadSanitizer <cache>/<version>-tsan/bin/python3.13t
#            (--disable-gil --with-thread-sanitizer)
# so that `-DRUNLOG_PYTHON=$(tools/build-cpython.sh build ft)` configures a
# build folder for it. Only that path goes to standard output; progress and the
# build's own output go to standard error.
#
# Everything is cached outside the clone, in RUNLOG_CPYTHON_CACHE (default
# ~/.cache/runlog-cpython), and reused when it is there: an install counts as
# there when its stamp file names the same tree and configure options. apt's
# state for the download lives in that folder too: the system's apt set-up is
# not touched. Build dependencies missing from the machine are installed from
# its apt sources. RUNLOG_CPYTHON_JOBS sets make's jobs (default: the cores,
# at most 8). Works on Debian 12 and 13.
set -euo pipefail

cache=${RUNLOG_CPYTHON_CACHE:-$HOME/.cache/runlog-cpython}
package=python3.13

log() { echo "build-cpython: $*" >&2; }

# shellcheck source=tools/debian-archive.sh
. "$(dirname "$0")/debian-archive.sh"

# Downloads the source package into $cache/apt/download and unpacks the
# upstream tarball into $cache/src; prints the tree's folder.
fetch_source() {
  local tree
  tree=$(ls -d "$cache"/src/Python-3.13.* 2>/dev/null | head -n 1 || true)
  if [ -n "$tree" ] && [ -f "$tree/configure" ]; then
    echo "$tree"
    return
  fi
  local uri apt=$cache/apt
  uri=$(archive_uri)
  [ -n "$uri" ] || { log "no Debian archive among the machine's apt sources"; exit 1; }
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download" "$cache/src"
  cat >"$apt/parts/stable-src.sources" <<SOURCES
Types: deb-src
URIs: $uri
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
              -o APT::Sandbox::User=root)
  log "fetching the $package source package from $uri (stable)"
  apt-get "${opts[@]}" -qq update
  (cd "$apt/download" && apt-get "${opts[@]}" -qq source --download-only "$package")
  local tarball
  tarball=$(ls "$apt/download"/${package}_*.orig.tar.xz | head -n 1)
  tar -xJf "$tarball" -C "$cache/src"
  tree=$(ls -d "$cache"/src/Python-3.13.* | head -n 1)
  log "unpacked $tree"
  echo "$tree"
}

# What CPython's configure needs for the modules the tests and pip use.
build_deps=(gcc make pkg-config xz-utils libssl-dev zlib1g-dev libffi-dev libbz2-dev
            liblzma-dev libsqlite3-dev libreadline-dev uuid-dev)

install_build_deps() {
  local missing=() p
  for p in "${build_deps[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "installing from apt: ${missing[*]}"
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

# Configures, builds and installs one kind; prints the interpreter's path.
build_kind() {
  local kind=$1 options exe
  case "$kind" in
    default) options=(); exe=python3.13 ;;
    ft) options=(--disable-gil); exe=python3.13t ;;
    tsan) options=(--disable-gil --with-thread-sanitizer); exe=python3.13t ;;
    *) echo "usage: $0 build default|ft|tsan" >&2; exit 2 ;;
  esac
  local tree version prefix work stamp want
  tree=$(fetch_source)
  version=${tree##*/Python-}
  prefix=$cache/$version-$kind
  work=$cache/build/$version-$kind
  stamp=$prefix/.runlog-build
  want="$tree ${options[*]}"
  mkdir -p "$cache/build"
  # Two callers building the same kind at once wait for each other.
  exec 9>"$cache/build/$version-$kind.lock"
  flock 9
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && "$prefix/bin/$exe" -c '' 2>/dev/null; then
    echo "$prefix/bin/$exe"
    return
  fi
  install_build_deps
  local jobs=${RUNLOG_CPYTHON_JOBS:-$(nproc)}
  [ -n "${RUNLOG_CPYTHON_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8
  log "building CPython $version ($kind) in $work with $jobs jobs, installing into $prefix"
  local start=$SECONDS
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  (
    cd "$work"
    "$tree/configure" --prefix="$prefix" "${options[@]}" >&2
    make -j"$jobs" >&2
    make install >&2
  ) || { log "the $kind build failed; its folder $work is kept"; exit 1; }
  echo "$want" >"$stamp"
  rm -rf "$work"
  log "CPython $version ($kind) built in $((SECONDS - start)) s"
  echo "$prefix/bin/$exe"
}

case "${1:-}" in
  source) fetch_source ;;
  build) build_kind "${2:-}" ;;
  *) echo "usage: $0 source | build default|ft|tsan" >&2; exit 2 ;;
esac
