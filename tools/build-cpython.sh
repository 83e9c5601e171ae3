#!/usr/bin/env bash
# CPython 3.13 from Debian's stable source package `python3.13`, for the
# checks that need an interpreter pyenv does not have (the newest 3.13 patch
# level, its free-threaded build) or its headers (the Windows cross build).
#
#   tools/build-cpython.sh source      prints the folder of the upstream tree
#
# Everything is cached outside the clone, in RUNLOG_CPYTHON_CACHE (default
# ~/.cache/runlog-cpython), and reused when it is there. apt's state for the
# download lives in that folder too: the system's apt set-up is not touched.
set -euo pipefail

cache=${RUNLOG_CPYTHON_CACHE:-$HOME/.cache/runlog-cpython}
package=python3.13

log() { echo "build-cpython: $*" >&2; }

# The machine's own Debian archive URI (the first one that is not the
# security archive), from the deb822 and one-line source lists alike, so
# that no host name is written here.
archive_uri() {
  {
    sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n' || true
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
  } | grep -E '/debian/?$' | grep -v security | head -n 1 || true
}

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

case "${1:-}" in
  source) fetch_source ;;
  *) echo "usage: $0 source" >&2; exit 2 ;;
esac
