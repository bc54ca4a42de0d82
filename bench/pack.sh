#!/usr/bin/env bash
# The whole-program benchmark: packs and unpacks real data with zelk and its
# peers in the same run, on one core (taskset -c 0) and on two (taskset -c
# 0,1), and prints for each program and setting the packed size, bits per
# byte, wall and CPU time both ways, MB/s of wall time and peak memory. Every
# result is unpacked again and compared with its input. The results go to
# bench/results/pack.tsv and are drawn as a chart, doc/pack-chart.svg
# (compressed size against pack and unpack speed, one point per program,
# setting and number of cores), with the date, the machine and its load.
#
#   bench/pack.sh [--bsc PATH] [--runs N] [--corpus] [--chart-only] [build-dir]
#
#   build-dir     where zelk was built (default: build/release)
#   --bsc PATH    the bsc executable (or ZELK_BENCH_BSC=PATH). Without one,
#                 the script uses bench/cache/peers/bin/bsc, building it
#                 there first with ../shared/peers/build.sh when that exists;
#                 failing that, bsc is left out.
#   --runs N      run each measurement N times and keep the fastest (default 1)
#   --corpus      also pack each file of ../shared/corpus/ on one core
#   --chart-only  draw the chart again from bench/results/pack.tsv
#
# Data: a 64 MiB tar of real source text (the first 64 MiB of the
# distribution's kernel source tarball, package linux-source-6.1, installed
# on demand) and 32 MiB of this machine's /usr/bin as a tar, both cached
# under bench/cache/. ZELK_BENCH_TREES=1 also packs that source unpacked as
# a tree of many small files in every solid mode beside tar | bzip2 -9 and
# tar | xz -9.
#
# Peers: bzip2 -9, xz -6 (its default), zstd -3 (its default), bsc -b4 -T
# (4 MB blocks, one thread: the block size zelk uses by default) and bsc at
# its defaults (25 MB blocks, all the threads it may have). The chart needs
# gnuplot (Debian: gnuplot-nox), installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

build=$top/build/release
bsc=${ZELK_BENCH_BSC:-}
runs=1
corpus_too=0
chart_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --bsc) bsc=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --corpus) corpus_too=1; shift ;;
    --chart-only) chart_only=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done

results=$here/results/pack.tsv
chart=${ZELK_BENCH_CHART:-$top/doc/pack-chart.svg}  # .svg or .png
cache=$here/cache

install_pkgs() {
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing $*" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

# ---- the chart ----
# draw_chart <results.tsv> <chart.svg>: bits per byte against MB/s,
# packing on the left and unpacking on the right, one row per data set;
# filled marks one core (speed from CPU time), open marks two (from wall
# time).
draw_chart() {
  local tsv=$1 svg=$2
  command -v gnuplot >/dev/null || install_pkgs gnuplot-nox
  local tmp
  tmp=$(mktemp -d)
  local when machine load
  when=$(sed -n 's/^# date\t//p' "$tsv")
  machine=$(sed -n 's/^# machine\t//p' "$tsv")
  load=$(sed -n 's/^# load\t//p' "$tsv")
  # The programs in the order they first appear, and the data sets that
  # were packed on both core counts (the big files).
  local programs datas
  programs=$(awk -F'\t' '!/^#/ && NR > 1 && !seen[$2]++ { print $2 }' "$tsv" | grep -v '^program$')
  datas=$(awk -F'\t' '!/^#/ && $3 == 2 && !seen[$1]++ { print $1 }' "$tsv")
  local nd
  nd=$(echo "$datas" | grep -c . || true)
  [ "$nd" -gt 0 ] || { echo "no two-core results in $tsv to draw" >&2; return 1; }
  # One file per data set: program index, cores, pack MB/s, unpack MB/s, bpb.
  local d i=0
  while IFS= read -r d; do
    i=$((i + 1))
    awk -F'\t' -v d="$d" -v plist="$programs" '
      BEGIN { n = split(plist, p, "\n"); for (k = 1; k <= n; k++) idx[p[k]] = k }
      # One core: speed from CPU time, which other work on the machine
      # disturbs least; two cores: from wall time, what the user waits.
      !/^#/ && $1 == d {
        c = $3 == 1 ? $7 : $6; x = $3 == 1 ? $10 : $9
        printf "%d %d %.4f %.4f %.4f\n", idx[$2], $3, $4 / 1048576 / c, $4 / 1048576 / x, $5 * 8 / $4
      }
    ' "$tsv" > "$tmp/d$i.dat"
    echo "$d" > "$tmp/d$i.name"
  done <<< "$datas"

  local np
  np=$(echo "$programs" | grep -c .)
  {
    case $svg in
      *.png) echo "set terminal pngcairo size 1100,$((360 * nd + 60)) font 'sans,10' background '#ffffff'" ;;
      *) echo "set terminal svg size 1100,$((360 * nd + 60)) dynamic font 'sans,11' background '#ffffff'" ;;
    esac
    echo "set output '$svg'"
    echo "set multiplot layout $nd,2 title \"zelk beside its peers, $when; $machine; load average $load\\nfilled: one core (taskset -c 0), speed from CPU time; open: two cores, speed from wall time\" font 'sans,12'"
    echo "set logscale x"
    echo "set grid"
    echo "set offsets graph 0.02, graph 0.02, graph 0.06, graph 0.06"
    echo "set ylabel 'bits per byte (lower is smaller)'"
    echo "set key outside right top vertical font 'sans,9'"
    local colours=('#d62728' '#1f77b4' '#2ca02c' '#ff7f0e' '#9467bd' '#8c564b' '#e377c2' '#7f7f7f')
    for j in $(seq 1 "$nd"); do
      local name
      name=$(cat "$tmp/d$j.name")
      for side in 3 4; do
        local what=pack
        [ $side = 3 ] || what=unpack
        echo "set title '$name: $what'"
        echo "set xlabel '$what MB/s (log scale; right is faster)'"
        local plot="plot" k=1
        while IFS= read -r p; do
          local c=${colours[$(( (k - 1) % ${#colours[@]} ))]}
          plot+=" '$tmp/d$j.dat' using (\$1 == $k && \$2 == 1 ? \$$side : 1/0):5 with points pt 7 ps 1.3 lc rgb '$c' title '$p',"
          plot+=" '$tmp/d$j.dat' using (\$1 == $k && \$2 == 2 ? \$$side : 1/0):5 with points pt 6 ps 1.3 lw 2 lc rgb '$c' notitle,"
          k=$((k + 1))
        done <<< "$programs"
        echo "${plot%,}"
      done
    done
    echo "unset multiplot"
  } > "$tmp/chart.gp"
  gnuplot "$tmp/chart.gp"
  rm -rf "$tmp"
  echo "chart: $svg ($np programs and settings)" >&2
}

if [ "$chart_only" = 1 ]; then
  draw_chart "$results" "$chart"
  exit 0
fi

zelk=$(cd "$build" && pwd)/zelk
[ -x "$zelk" ] || { echo "no zelk at $zelk: build the release preset first" >&2; exit 1; }
[ -x /usr/bin/time ] || install_pkgs time
for t in bzip2 xz zstd taskset; do
  command -v $t >/dev/null || install_pkgs "$(case $t in taskset) echo util-linux ;; *) echo $t ;; esac)"
done
if [ -z "$bsc" ]; then
  if [ -x "$cache/peers/bin/bsc" ]; then
    bsc=$cache/peers/bin/bsc
  elif [ -x "$top/../shared/peers/build.sh" ] || [ -f "$top/../shared/peers/build.sh" ]; then
    echo "building bsc from ../shared/peers into bench/cache/peers..." >&2
    bash "$top/../shared/peers/build.sh" "$cache/peers" >/dev/null
    bsc=$cache/peers/bin/bsc
  fi
fi
if [ -n "$bsc" ]; then
  [ -x "$bsc" ] || { echo "no bsc at $bsc" >&2; exit 1; }
  bsc=$(cd "$(dirname "$bsc")" && pwd)/$(basename "$bsc")
fi
[ -n "$bsc" ] || echo "bsc not found (--bsc PATH or ZELK_BENCH_BSC): left out" >&2

mkdir -p "$cache" "$(dirname "$results")"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# ---- data ----
src_tar=$cache/linux-64m.tar
if [ ! -f "$src_tar" ]; then
  tarball=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$tarball" ]; then
    install_pkgs linux-source-6.1
    tarball=$(ls /usr/src/linux-source-*.tar.* | head -n 1)
  fi
  xz -dc "$tarball" | head -c $((64 << 20)) > "$src_tar" || true
fi
bin_tar=$cache/usr-bin-32m.tar
if [ ! -f "$bin_tar" ]; then
  (tar -cf - --sort=name -C /usr/bin . 2>/dev/null || true) | head -c $((32 << 20)) > "$bin_tar"
fi
corpus=$top/../shared/corpus

# ---- programs ----
# Each setting: a name, the command that packs ./data into ./packed, and the
# one that unpacks ./packed into ./data.
settings=("zelk" "bzip2 -9" "xz -6" "zstd -3")
[ -z "$bsc" ] || settings+=("bsc -b4 -T" "bsc")
pack_cmd() {
  case $1 in
    zelk) echo "$zelk c -i0 packed data" ;;
    "bzip2 -9") echo "bash -c 'bzip2 -9 -c data > packed'" ;;
    "xz -6") echo "bash -c 'xz -6 -c data > packed'" ;;
    "zstd -3") echo "zstd -3 -q -f data -o packed" ;;
    "bsc -b4 -T") echo "$bsc e data packed -b4 -T" ;;
    bsc) echo "$bsc e data packed" ;;
  esac
}
unpack_cmd() {
  case $1 in
    zelk) echo "$zelk x packed" ;;
    "bzip2 -9") echo "bash -c 'bzip2 -d -c packed > data'" ;;
    "xz -6") echo "bash -c 'xz -d -c packed > data'" ;;
    "zstd -3") echo "zstd -d -q -f packed -o data" ;;
    "bsc -b4 -T") echo "$bsc d packed data -T" ;;
    bsc) echo "$bsc d packed data" ;;
  esac
}

# ---- measuring ----
# measure <dir> <cpus> <cmd>: runs cmd in dir on the given CPUs, its
# standard output into the work directory's stdout (not into dir: a tree
# being packed would gather the file as it grows); sets wall, cpu (seconds)
# and peak (KiB).
measure() {
  local dir=$1 cpus=$2 cmd=$3 log=$work/time.log user sys
  if ! (cd "$dir" && eval "/usr/bin/time -f '%e %U %S %M' -o '$log' taskset -c $cpus $cmd" >"$work/stdout" 2>"$work/stderr" </dev/null); then
    echo "failed in $dir: $cmd" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  read -r wall user sys peak < <(tail -n 1 "$log")
  cpu=$(echo "$user + $sys" | bc -l)
}

# one <data-name> <file> <setting> <cpus> <cores>: packs and unpacks the
# file, checks the result, prints a row and appends it to the results.
one() {
  local name=$1 file=$2 set=$3 cpus=$4 cores=$5
  local size packed bw bc bp r
  size=$(stat -c %s "$file")
  local best_c="" best_d=""
  for r in $(seq 1 "$runs"); do
    rm -rf "$work/p" "$work/u" && mkdir -p "$work/p" "$work/u"
    cp "$file" "$work/p/data"
    measure "$work/p" "$cpus" "$(pack_cmd "$set")"
    [ -z "$best_c" ] || [ "$(echo "$wall < ${best_c%% *}" | bc)" = 1 ] && best_c="$wall $cpu $peak"
    packed=$(stat -c %s "$work/p/packed")
    cp "$work/p/packed" "$work/u/packed"
    measure "$work/u" "$cpus" "$(unpack_cmd "$set")"
    cmp -s "$file" "$work/u/data" || { echo "$set did not restore $name" >&2; exit 1; }
    [ -z "$best_d" ] || [ "$(echo "$wall < ${best_d%% *}" | bc)" = 1 ] && best_d="$wall $cpu $peak"
  done
  local cw ccpu cpk dw dcpu dpk
  read -r cw ccpu cpk <<< "$best_c"
  read -r dw dcpu dpk <<< "$best_d"
  printf '%s\t%s\t%d\t%d\t%d\t%s\t%s\t%d\t%s\t%s\t%d\n' "$name" "$set" "$cores" "$size" "$packed" \
    "$cw" "$ccpu" "$cpk" "$dw" "$dcpu" "$dpk" >> "$results.new"
  local cs=$cw ds=$dw
  [ "$cores" != 1 ] || cs=$ccpu ds=$dcpu
  printf '%-14s %-11s %5d %11d %10d %6.3f %7.2f %7.2f %7.1f %7.2f %7.2f %7.1f %6d %6d\n' "$name" "$set" "$cores" \
    "$size" "$packed" "$(echo "$packed * 8 / $size" | bc -l)" "$cw" "$ccpu" "$(echo "$size / 1048576 / $cs" | bc -l)" \
    "$dw" "$dcpu" "$(echo "$size / 1048576 / $ds" | bc -l)" $((cpk / 1024)) $((dpk / 1024))
}

header() {
  printf '%-14s %-11s %5s %11s %10s %6s %7s %7s %7s %7s %7s %7s %6s %6s\n' data program cores bytes packed bpb \
    'c wall' 'c cpu' 'c MB/s' 'd wall' 'd cpu' 'd MB/s' 'c MiB' 'd MiB'
}

when=$(date -u '+%Y-%m-%d %H:%M UTC')
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
machine="$(nproc) cores of ${model:-an unknown CPU}, $(free -g | awk '/^Mem:/ { print $2 }') GiB"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
{
  printf '# date\t%s\n# machine\t%s\n' "$when" "$machine"
  printf 'data\tprogram\tcores\tbytes\tpacked\tc_wall\tc_cpu\tc_peak_kib\td_wall\td_cpu\td_peak_kib\n'
} > "$results.new"
echo "$when; $machine; load average before: $load_before"
echo "wall and CPU time in seconds; MB/s from CPU time on one core, from wall time on two; peak resident memory"
header

two=0
[ "$(nproc)" -ge 2 ] && two=1
for d in "linux-64m.tar:$src_tar" "usr-bin-32m.tar:$bin_tar"; do
  for set in "${settings[@]}"; do
    one "${d%%:*}" "${d#*:}" "$set" 0 1
    [ "$two" = 0 ] || one "${d%%:*}" "${d#*:}" "$set" 0,1 2
  done
done
if [ "$corpus_too" = 1 ] && [ -d "$corpus" ]; then
  for f in "$corpus"/*; do
    [ -f "$f" ] || continue
    case $f in *.md) continue ;; esac
    for set in "${settings[@]}"; do one "$(basename "$f")" "$f" "$set" 0 1; done
  done
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load average after: $load_after"
# The load line goes after the header lines, before the column names.
awk -v l="$load_before (before), $load_after (after)" 'NR == 3 { printf "# load\t%s\n", l } { print }' \
  "$results.new" > "$results"
rm -f "$results.new"
draw_chart "$results" "$chart"

# ---- trees of many small files ----
if [ "${ZELK_BENCH_TREES:-0}" = 1 ]; then
  tree=$work/tree
  mkdir -p "$tree"
  tar -xf "$src_tar" -C "$tree" 2>/dev/null || true
  size=$(du -sb "$tree" | cut -f1)
  echo
  echo "a tree of $(find "$tree" -type f | wc -l) files, one core"
  printf '%-16s %12s %12s %6s %8s %8s %8s %8s\n' tool bytes packed bpb 'c wall' 'd wall' 'c MiB' 'd MiB'
  trow() {
    printf '%-16s %12d %12d %6.3f %8.2f %8.2f %8d %8d\n' "$1" "$size" "$2" "$(echo "$2 * 8 / $size" | bc -l)" \
      "$3" "$4" $(($5 / 1024)) $(($6 / 1024))
  }
  for s in 0 1 2 3; do
    rm -rf "$work/t" && mkdir -p "$work/t/out"
    measure "$tree" 0 "$zelk c -s${s}i0 $work/t/a.zlk '*'"
    cw=$wall cp=$peak
    packed=$(stat -c %s "$work/t/a.zlk")
    measure "$work/t/out" 0 "$zelk x ../a.zlk"
    diff -r "$tree" "$work/t/out" >/dev/null || { echo "zelk -s$s did not restore the tree" >&2; exit 1; }
    trow "zelk -s$s" "$packed" "$cw" "$wall" "$cp" "$peak"
  done
  for peer in "bzip2 -9" "xz -9"; do
    rm -rf "$work/t" && mkdir -p "$work/t/out"
    measure "$tree" 0 "bash -c \"tar -cf - . | $peer > '$work/t/a.tar.x'\""
    cw=$wall cp=$peak
    packed=$(stat -c %s "$work/t/a.tar.x")
    measure "$work/t/out" 0 "bash -c \"${peer%% *} -dc '$work/t/a.tar.x' | tar -xf -\""
    trow "tar|$peer" "$packed" "$cw" "$wall" "$cp" "$peak"
  done
fi
