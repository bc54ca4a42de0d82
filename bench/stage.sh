#!/usr/bin/env bash
# Stage benchmark of the transform and the coder beside their peers (libsais,
# bsc's entropy stage), on one core: builds the inputs once in a cache
# directory and runs build/release/bench/dravik3/bench_dravik3 over them.
#   bench/stage.sh [--cache DIR] [--runs R] [--synthetic] [extra files...]
# The peers are compiled into the benchmark when the release tree was
# configured with ZELK_PEERS=DIR (a directory built by ../shared/peers/build.sh);
# the script configures it so when ZELK_PEERS is set in the environment.
# Inputs (deterministic for a given machine):
#   src.tar   64 MiB: a tar of /usr/include in name order, zero times and
#             owners, without usr/include/node (dozens of copies of one header
#             tree: that is the "copies" input of --synthetic)
#   bin       32 MiB: the regular files of /usr/bin in name order, concatenated
#   corpus    the shared corpus, its files concatenated in name order
# --synthetic adds the worst cases: 64 MiB each of period 3 and of 4 MiB of
# random bytes repeated 16 times, and 16 MiB of usr/include/node ("copies").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/build/bench-cache"
runs=3
synthetic=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --synthetic) synthetic=1; shift ;;
    *) extra+=("$1"); shift ;;
  esac
done
mkdir -p "$cache"
if [ ! -s "$cache/src.tar" ]; then
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --exclude=usr/include/node \
    -C / -cf - usr/include 2>/dev/null |
    head -c $((64 << 20)) >"$cache/src.tar" || true
fi
if [ ! -s "$cache/bin" ]; then
  find /usr/bin -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null |
    head -c $((32 << 20)) >"$cache/bin" || true
fi
if [ ! -s "$cache/corpus" ]; then
  find "$root/../shared/corpus" -maxdepth 1 -type f ! -name README.md -print0 | LC_ALL=C sort -z |
    xargs -0 cat >"$cache/corpus"
fi
inputs=("$cache/src.tar" "$cache/bin" "$cache/corpus")
if [ "$synthetic" = 1 ]; then
  if [ ! -s "$cache/period3" ]; then
    python3 -c "import sys; sys.stdout.buffer.write(b'abc' * ((64 << 20) // 3 + 1))" | head -c $((64 << 20)) >"$cache/period3" || true
  fi
  if [ ! -s "$cache/random16" ]; then
    head -c $((4 << 20)) <(openssl enc -aes-128-ctr -pass pass:zelk -nosalt </dev/zero 2>/dev/null) >"$cache/random4m"
    for _ in $(seq 16); do cat "$cache/random4m"; done >"$cache/random16"
  fi
  if [ ! -s "$cache/copies" ] && [ -d /usr/include/node ]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C / -cf - usr/include/node 2>/dev/null |
      head -c $((16 << 20)) >"$cache/copies" || true
  fi
  inputs+=("$cache/period3" "$cache/random16")
  [ -s "$cache/copies" ] && inputs+=("$cache/copies")
fi
if [ -n "${ZELK_PEERS:-}" ]; then
  cmake --preset release -DZELK_PEERS="$ZELK_PEERS" >/dev/null
fi
cmake --build --preset release --target bench_dravik3 >/dev/null
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs, one core (taskset -c 0)"
taskset -c 0 "$root/build/release/bench/dravik3/bench_dravik3" --runs "$runs" "${inputs[@]}" "${extra[@]}"
