# Sourced by build-cpython.sh and debian-next.sh.
# archive_uri: the machine's own Debian archive URI (the first one that is not
# the security archive), from the deb822 and one-line source lists alike, so
# that no host name is written in the project.
archive_uri() {
  {
    sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n' || true
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
  } | grep -E '/debian/?$' | grep -v security | head -n 1 || true
}
