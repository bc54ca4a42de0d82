#!/usr/bin/env bash
# zelk against bsc on one core and on two, both ways, the figures the
# two-core work is judged by: zelk at its defaults on core 0 and on cores
# 0,1 (one and two threads), bsc -b4 -T (4 MB blocks, one thread) on core 0
# and bsc at its defaults (25 MB blocks, two threads) on cores 0,1. The
# runs take turns, so a change of the machine's load falls on all of them.
# Every result is unpacked and compared with its input.
#
#   bench/cores.sh [--bsc PATH] [--runs N] [build-dir]
#
# Data: the 64 MiB source tar and 32 MiB /usr/bin tar that bench/pack.sh
# makes under bench/cache/ (run it once first). bsc as in bench/pack.sh:
# --bsc PATH, ZELK_BENCH_BSC, or bench/cache/peers/bin/bsc.
# Prints one line per run: packed size, and wall, user and system seconds
# and peak resident KiB of packing and of unpacking; the load average
# before and after.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$top/build/release
bsc=${ZELK_BENCH_BSC:-$here/cache/peers/bin/bsc}
runs=2
while [ $# -gt 0 ]; do
  case $1 in
    --bsc) bsc=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
# The runs start in scratch directories: a relative build directory or bsc
# path is taken from where the script was started.
build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build directory $build" >&2; exit 1; }
case $bsc in /*) ;; *) bsc=$PWD/$bsc ;; esac
zelk=$build/zelk
cache=$here/cache
[ -x "$zelk" ] || { echo "no zelk at $zelk: build the release preset first" >&2; exit 1; }
[ -x "$bsc" ] || { echo "no bsc at $bsc: give --bsc PATH or run bench/pack.sh once" >&2; exit 1; }
for f in linux-64m.tar usr-bin-32m.tar; do
  [ -f "$cache/$f" ] || { echo "no $cache/$f: run bench/pack.sh once first" >&2; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs a command in a directory on the given cores; prints "wall user sys peakKiB".
measure() {
  local dir=$1 cpus=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$work/t" taskset -c "$cpus" "$@" >/dev/null 2>&1 </dev/null)
  tail -n 1 "$work/t"
}
echo "load before: $(cat /proc/loadavg)"
date -u
for f in linux-64m.tar usr-bin-32m.tar; do
  for r in $(seq 1 "$runs"); do
    for set in "zelk 0" "zelk 0,1" "bsc-b4T 0" "bsc 0,1"; do
      read -r prog cpus <<<"$set"
      rm -rf "$work/p" "$work/u"
      mkdir -p "$work/p" "$work/u"
      cp "$cache/$f" "$work/p/data"
      case $prog in
        zelk)
          c=$(measure "$work/p" "$cpus" "$zelk" c -i0 packed data)
          cp "$work/p/packed" "$work/u/"
          d=$(measure "$work/u" "$cpus" "$zelk" x packed) ;;
        bsc-b4T)
          c=$(measure "$work/p" "$cpus" "$bsc" e data packed -b4 -T)
          cp "$work/p/packed" "$work/u/"
          d=$(measure "$work/u" "$cpus" "$bsc" d packed data -T) ;;
        bsc)
          c=$(measure "$work/p" "$cpus" "$bsc" e data packed)
          cp "$work/p/packed" "$work/u/"
          d=$(measure "$work/u" "$cpus" "$bsc" d packed data) ;;
      esac
      cmp -s "$cache/$f" "$work/u/data" || { echo "$prog did not restore $f" >&2; exit 1; }
      echo "$f run$r $prog cpus=$cpus size=$(stat -c %s "$work/p/packed") pack(wall user sys peakKiB)=[$c] unpack=[$d]"
    done
  done
done
echo "load after: $(cat /proc/loadavg)"
date -u
