#!/bin/sh
# Checks of the manual page, run by ctest.
#   check.sh render <groff> <page>      the page renders with every warning on, and none appears
#   check.sh install <cmake> <build>    an install into a fresh prefix has bin/zelk and the page
set -eu
case $1 in
  render)
    out=$("$2" -ww -man -Tutf8 -z "$3" 2>&1)
    if [ -n "$out" ]; then
      printf '%s\n' "$out"
      exit 1
    fi
    ;;
  install)
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    "$2" --install "$3" --prefix "$prefix" >/dev/null
    ok=0
    for f in bin/zelk share/man/man1/zelk.1; do
      [ -f "$prefix/$f" ] || { echo "missing after install: $f"; ok=1; }
    done
    [ -x "$prefix/bin/zelk" ] || { echo "bin/zelk is not executable"; ok=1; }
    exit $ok
    ;;
  *)
    echo "unknown check: $1" >&2
    exit 2
    ;;
esac
