#!/usr/bin/env bash
# Packs and unpacks real data with zelk and peers in the same run and prints
# sizes, bits per byte, MB/s both ways and peak memory side by side.
#
#   bench/pack.sh [build-dir]       (default: build/release)
#
# Data: the files of ../shared/corpus/ (one by one) when present, and a
# 64 MiB tar of real source text: the first 64 MiB of the distribution's
# kernel source tarball (package linux-source-6.1, installed on demand),
# cached under bench/cache/. Set ZELK_BENCH_TREES=1 to also pack a real
# directory tree of many small files in every solid mode beside
# tar | bzip2 -9 and tar | xz -9.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build/release}
zelk=$(cd "$build" && pwd)/zelk
[ -x "$zelk" ] || { echo "no zelk at $zelk: build the release preset first" >&2; exit 1; }
cache=$here/cache
mkdir -p "$cache"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# ---- data ----
src_tar=$cache/linux-64m.tar
if [ ! -f "$src_tar" ]; then
  tarball=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$tarball" ]; then
    echo "installing linux-source-6.1 for the 64 MiB source tar..." >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source-6.1 >/dev/null
    tarball=$(ls /usr/src/linux-source-*.tar.* | head -n 1)
  fi
  xz -dc "$tarball" | head -c $((64 << 20)) > "$src_tar"
fi
corpus=$top/../shared/corpus

# ---- measuring ----
# measure <dir> <cmd...>: runs cmd in dir; sets secs (wall seconds) and
# peak (peak RSS in KiB).
measure() {
  local dir=$1 log=$work/time.log
  shift
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && /usr/bin/time -f '%M' -o "$log" "$@" >/dev/null 2>&1 </dev/null)
  t1=$(date +%s.%N)
  secs=$(echo "$t1 - $t0" | bc -l)
  peak=$(tail -n 1 "$log")
}

row() {  # name tool size packed csecs dsecs cpeak dpeak
  local bpb mbc mbd
  bpb=$(echo "scale=3; $4 * 8 / $3" | bc -l)
  mbc=$(echo "scale=2; $3 / 1048576 / $5" | bc -l)
  mbd=$(echo "scale=2; $3 / 1048576 / $6" | bc -l)
  printf '%-16s %-10s %12d %12d %6s %8s %8s %8d %8d\n' "$1" "$2" "$3" "$4" "$bpb" "$mbc" "$mbd" $(( $7 / 1024 )) $(( $8 / 1024 ))
}

header() {
  printf '%-16s %-10s %12s %12s %6s %8s %8s %8s %8s\n' data tool bytes packed bpb 'c MB/s' 'd MB/s' 'c MiB' 'd MiB'
}

bench_file() {  # name path
  local name=$1 file=$2 size
  size=$(stat -c %s "$file")
  rm -rf "$work/z" && mkdir -p "$work/z/in" "$work/z/out"
  cp "$file" "$work/z/in/data"
  measure "$work/z/in" "$zelk" c -i0 ../a.zlk data
  local cs=$secs cp=$peak packed
  packed=$(stat -c %s "$work/z/a.zlk")
  measure "$work/z/out" "$zelk" x ../a.zlk
  cmp -s "$work/z/in/data" "$work/z/out/data" || { echo "zelk did not restore $name" >&2; exit 1; }
  row "$name" zelk "$size" "$packed" "$cs" "$secs" "$cp" "$peak"

  cp "$file" "$work/z/data"
  measure "$work/z" bzip2 -9 -k -f data
  cs=$secs cp=$peak
  packed=$(stat -c %s "$work/z/data.bz2")
  measure "$work/z" bzip2 -d -c data.bz2
  row "$name" 'bzip2 -9' "$size" "$packed" "$cs" "$secs" "$cp" "$peak"
}

header
if [ -d "$corpus" ]; then
  for f in "$corpus"/*; do
    [ -f "$f" ] || continue
    case $f in *.md) continue ;; esac
    bench_file "$(basename "$f")" "$f"
  done
fi
bench_file linux-64m.tar "$src_tar"

# ---- trees of many small files ----
if [ "${ZELK_BENCH_TREES:-0}" = 1 ]; then
  tree=$work/tree
  mkdir -p "$tree"
  tar -xf "$src_tar" -C "$tree" 2>/dev/null || true
  size=$(du -sb "$tree" | cut -f1)
  echo
  header
  for s in 0 1 2 3; do
    rm -rf "$work/t" && mkdir -p "$work/t/out"
    measure "$tree" "$zelk" c -s${s}i0 "$work/t/a.zlk" '*'
    cs=$secs cp=$peak
    packed=$(stat -c %s "$work/t/a.zlk")
    measure "$work/t/out" "$zelk" x ../a.zlk
    find "$work/t/out" -name .null -type f -delete  # genius leaves one per directory
    diff -r "$tree" "$work/t/out" >/dev/null || { echo "zelk -s$s did not restore the tree" >&2; exit 1; }
    row tree "zelk -s$s" "$size" "$packed" "$cs" "$secs" "$cp" "$peak"
  done
  for peer in "bzip2 -9" "xz -9"; do
    rm -rf "$work/t" && mkdir -p "$work/t/out"
    measure "$tree" bash -c "tar -cf - . | $peer > '$work/t/a.tar.x'"
    cs=$secs cp=$peak
    packed=$(stat -c %s "$work/t/a.tar.x")
    dec=${peer%% *}
    measure "$work/t/out" bash -c "$dec -dc '$work/t/a.tar.x' | tar -xf -"
    row tree "tar|$peer" "$size" "$packed" "$cs" "$secs" "$cp" "$peak"
  done
fi
