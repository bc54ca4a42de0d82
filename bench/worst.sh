#!/usr/bin/env bash
# The worst cases of block sorting, whole program on one core (taskset -c 0):
# 64 MiB each of period 3 ("abc" repeated), one byte repeated, zeros with a
# byte every 1 to 100 KB, and 4 MiB of random bytes repeated 16 times.
# zelk at its defaults beside bsc without its LZP pre-pass (bsc e -b4 -p -T,
# which would otherwise take most of these apart before its transform) and
# bsc d -T, runs taking turns. Prints CPU seconds (user + system) and MB/s of
# CPU time both ways, the faster of N runs; every result is unpacked and
# compared with its input.
#
#   bench/worst.sh [--bsc PATH] [--runs N] [build-dir]
#
# Data is made once under build/bench-cache/ (period 3 and the random
# bytes are the stage benchmark's). bsc as in bench/pack.sh: --bsc PATH,
# ZELK_BENCH_BSC, or bench/cache/peers/bin/bsc.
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
build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build directory $build" >&2; exit 1; }
case $bsc in /*) ;; *) bsc=$PWD/$bsc ;; esac
zelk=$build/zelk
[ -x "$zelk" ] || { echo "no zelk at $zelk: build the release preset first" >&2; exit 1; }
[ -x "$bsc" ] || { echo "no bsc at $bsc: give --bsc PATH or run bench/pack.sh once" >&2; exit 1; }

cache=$top/build/bench-cache
mkdir -p "$cache"
size=$((64 << 20))
if [ ! -s "$cache/period3" ]; then
  yes abc | tr -d '\n' | head -c $size >"$cache/period3" || true
fi
if [ ! -s "$cache/onebyte" ]; then
  head -c $size /dev/zero | tr '\0' 'a' >"$cache/onebyte"
fi
if [ ! -s "$cache/sparse" ]; then
  # Zeros, and every 1 to 100 KB one byte that is not: the same bytes on
  # every machine (a fixed seed).
  perl -e 'srand(1); my $n = shift; my $out = "";
           while (length($out) < $n) { $out .= "\0" x (1024 + int(rand(99 * 1024))) . chr(1 + int(rand(255))); }
           print substr($out, 0, $n);' $size >"$cache/sparse"
fi
if [ ! -s "$cache/random16" ]; then
  head -c $((4 << 20)) <(openssl enc -aes-128-ctr -pass pass:zelk -nosalt </dev/zero 2>/dev/null) >"$cache/random4m"
  for _ in $(seq 16); do cat "$cache/random4m"; done >"$cache/random16"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# cpu_in DIR CMD...: runs CMD in DIR on core 0 and prints its user + system
# seconds.
cpu_in() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -o "$work/time" -f '%U %S' taskset -c 0 "$@" >/dev/null 2>&1)
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
mbs() { awk -v s="$1" -v t="$2" 'BEGIN { printf "%.0f", (t > 0 ? s / t / 1e6 : 0) }'; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), one core (taskset -c 0), best of $runs"
printf '%-10s %22s %12s %22s %12s\n' data "zelk pack s (MB/s)" "bsc pack s" "zelk unpack s (MB/s)" "bsc unpack s"
for name in period3 onebyte sparse random16; do
  in=$cache/$name
  bytes=$(stat -c %s "$in")
  zc= zd= bc= bd=
  for _ in $(seq "$runs"); do
    rm -f "$work"/*.zlk "$work"/*.bsc "$work"/b.out
    zc=$(best "$(cpu_in "$work" "$zelk" c -i0 "$work/a.zlk" "$in")" "$zc")
    mkdir "$work/x"
    zd=$(best "$(cpu_in "$work/x" "$zelk" x "$work/a.zlk")" "$zd")
    cmp "$in" "$work/x/$name" || { echo "zelk restored $name wrongly" >&2; exit 1; }
    rm -rf "$work/x"
    bc=$(best "$(cpu_in "$work" "$bsc" e "$in" "$work/a.bsc" -b4 -p -T)" "$bc")
    bd=$(best "$(cpu_in "$work" "$bsc" d "$work/a.bsc" "$work/b.out" -T)" "$bd")
    cmp "$in" "$work/b.out" || { echo "bsc restored $name wrongly" >&2; exit 1; }
  done
  printf '%-10s %22s %12s %22s %12s\n' "$name" "$zc ($(mbs "$bytes" "$zc"))" "$bc" "$zd ($(mbs "$bytes" "$zd"))" "$bd"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
