#!/usr/bin/env bash
# Installs, on a Debian machine, what `cmake --workflow --preset test` needs
# beyond a C++20 compiler: CMake, a build tool, GoogleTest, and groff for the
# manual page's check. Installs only what is missing, so a second run does
# nothing. Extra Debian package names given as arguments are installed too
# when missing (CI adds clang and its runtime this way).
#
#   bash tools/setup-test-deps.sh [package...]
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || command -v ninja >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# GoogleTest's CMake package names gmock's library too: without it the
# package is not found.
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
command -v groff >/dev/null || need+=(groff-base)
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  sudo=
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${need[*]}" >&2; exit 1; }
    sudo=sudo
  fi
  echo "installing: ${need[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The presets need CMake 3.25.
v=$(cmake --version | head -n 1 | awk '{print $3}')
if [ "$(printf '%s\n3.25\n' "$v" | sort -V | head -n 1)" != 3.25 ]; then
  echo "CMake $v is older than 3.25, which the presets need" >&2
  exit 1
fi
