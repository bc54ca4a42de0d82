#!/usr/bin/env bash
# One large block against many small ones: the same 1 GiB of kernel source
# packed once as a single block (-b1024mf0) and once in 4 MiB blocks
# (-b4mf0), then both archives extracted on one core, taking turns, every
# result compared with the input. A large block's inverse outgrows the
# caches and the TLB; its extraction should keep a good share of the small
# blocks' speed. Needs about 6 GiB of memory; packing the large block takes
# minutes. Archives are kept under the cache directory for later runs;
# --pack packs them anew. Packing prints its CPU time, on core 0 as well.
# --forward adds the forward transform alone beside libsais at the same
# block size (64 MiB, 256 MiB, 1 GiB), on the kernel source and on FILE
# (--copies FILE, say copies of one header tree), with the stage benchmark
# (configure with ZELK_PEERS, see stage.sh); the 1 GiB block takes about
# 12 GiB of memory there.
#   bench/big.sh [ZELK] [--runs R] [--cache DIR] [--pack] [--forward [--copies FILE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zelk="$root/build/release/zelk"
runs=2
pack=0
forward=0
copies=
cache="$root/build/bench-cache"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --pack) pack=1; shift ;;
    --forward) forward=1; shift ;;
    --copies) copies=$2; shift 2 ;;
    *) zelk=$1; shift ;;
  esac
done
zelk=$(realpath "$zelk")
mkdir -p "$cache"
data="$cache/linux-1g"
if [ ! -f "$data" ]; then
  tarball=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$tarball" ] || { echo "no /usr/src/linux-source-*: apt-get install linux-source-6.1" >&2; exit 1; }
  xz -dc "$tarball" | head -c $((1 << 30)) > "$data.tmp" || true
  mv "$data.tmp" "$data"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Prints wall, CPU (user + sys) and peak memory of the command run on core 0.
measure() {
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' taskset -c 0 "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}
mb() { awk -v c="$1" 'BEGIN { printf "%.1f", 1024 / c }'; }
echo "1 GiB of kernel source on one core, $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for b in 1024m 4m; do
  a="$cache/linux-1g.b$b.zlk"
  [ "$pack" = 1 ] && rm -f "$a"
  if [ ! -f "$a" ]; then
    echo "packing $b blocks..." >&2
    rm -f "$a.tmp"
    read -r wall cpu mem < <(cd "$(dirname "$data")" && measure "$zelk" c -b${b}f0i0 "$a.tmp" "$(basename "$data")")
    [ -s "$a.tmp" ] || { echo "packing $b blocks failed" >&2; exit 1; }
    echo "packed $b blocks on one core: $cpu s of CPU ($(mb "$cpu") MB/s), $wall s wall, peak $mem MiB"
    mv "$a.tmp" "$a"
  fi
done
echo "extraction:"
printf '%-8s %4s %10s %10s %10s %10s\n' blocks run 'wall s' 'CPU s' 'MB/s CPU' 'peak MiB'
declare -A best
for r in $(seq "$runs"); do
  for b in 4m 1024m; do
    rm -rf "$work/x" && mkdir "$work/x"
    read -r wall cpu mem < <(cd "$work/x" && measure "$zelk" x "$cache/linux-1g.b$b.zlk")
    cmp -s "$work/x"/* "$data" || { echo "restored data differ ($b)" >&2; exit 1; }
    printf '%-8s %4s %10s %10s %10.1f %10s\n' "$b" "$r" "$wall" "$cpu" "$(mb "$cpu")" "$mem"
    if [ -z "${best[$b]:-}" ] || awk -v a="$cpu" -v b="${best[$b]}" 'BEGIN { exit !(a < b) }'; then best[$b]=$cpu; fi
  done
done
rm -rf "$work/x"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="${best[4m]}" -v b="${best[1024m]}" 'BEGIN { printf "speed of one 1 GiB block / 4 MiB blocks (best CPU of each): %.2f\n", a / b }'
if [ "$forward" = 1 ]; then
  bench="$root/build/release/bench/dravik3/bench_dravik3"
  echo "forward transform beside libsais at the same block size, one core, load $(cut -d' ' -f1-3 /proc/loadavg):"
  for f in "$data" ${copies:+"$copies"}; do
    for b in 64 256 1024; do
      taskset -c 0 "$bench" --forward --runs 1 --block "$b" "$f" | grep -E '^Stages|^seeds|forward'
    done
  done
fi
