#!/usr/bin/env bash
# What reading an archive from a pipe costs against reading the same archive
# from a file, in every body form, on one core: `t a.zlk` against
# `cat a.zlk | t -`, the best of a few runs each. The archive from a pipe
# is decoded as it arrives, as the file is; the figure to watch is
# the ratio, which should stay within 1.10.
#   bench/pipe.sh [ZELK] [INPUT_DIR]
# ZELK defaults to build/release/zelk; INPUT_DIR to ../shared/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zelk=$(realpath "${1:-$root/build/release/zelk}")
input=$(realpath "${2:-$root/../shared/corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}
pin=(taskset -c 0)
command -v taskset >/dev/null || pin=()
export ZELK_THREADS=1

# The best wall time of runs, in milliseconds, of the command line given.
best() {
  local b=999999999 t0 t1 ms
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    [ "$ms" -lt "$b" ] && b=$ms
  done
  echo "$b"
}

printf '%-8s %12s %9s %9s %6s\n' form archive file_ms pipe_ms ratio
for form in "plain:-b4m" "frag:-b4mf2" "smart:-b4ms1" "direct:-b4ms2" "genius:-b4ms3"; do
  name=${form%%:*}
  sw=${form#*:}
  (cd "$input" && "${pin[@]}" "$zelk" c "$sw" "$work/$name.zlk" '*' >/dev/null 2>&1)
  f=$(best "${pin[@]}" "$zelk" t "$work/$name.zlk")
  p=$(best sh -c "cat '$work/$name.zlk' | ${pin[*]} '$zelk' t -")
  printf '%-8s %12d %9d %9d %6.2f\n' "$name" "$(stat -c %s "$work/$name.zlk")" "$f" "$p" \
    "$(echo "$p / $f" | bc -l)"
done
