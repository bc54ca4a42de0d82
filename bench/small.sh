#!/usr/bin/env bash
# Many small files: CPU time of compressing and extracting N files of 200
# bytes (text-like, deterministic) with every file its own block (-s0)
# beside the smart solid mode (-s1), one core. A small file should cost
# little beyond its bytes, so -s0 stays near -s1.
#   bench/small.sh [ZELK] [--files N] [--cache DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zelk="$root/build/release/zelk"
files=100000
cache="$root/build/bench-cache"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    *) zelk=$1; shift ;;
  esac
done
zelk=$(realpath "$zelk")
tree="$cache/small-$files"
if [ ! -d "$tree" ]; then
  python3 - "$tree.tmp" "$files" <<'EOF'
import os, random, sys
base, files = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'include', b'return', b'int', b'void', b'static', b'{', b'}', b';', b'\n']
for i in range(files):
    d = os.path.join(base, 'd%03d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    buf = b''
    while len(buf) < 200:
        buf += rnd.choice(words) + b' '
    open(os.path.join(d, 'f%04d.txt' % (i % 1000)), 'wb').write(buf[:200])
EOF
  mv "$tree.tmp" "$tree"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu() { # prints user+sys seconds of the command
  /usr/bin/time -o "$work/time" -f '%U %S' "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
echo "$files files of 200 bytes, $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %12s %12s %12s\n' mode 'compress s' 'extract s' 'archive'
declare -A c
for s in 1 0; do
  c[$s]=$(cd "$tree" && cpu taskset -c 0 "$zelk" c -s${s}i0 "$work/a$s.zlk" '*')
  mkdir "$work/x$s"
  x=$(cd "$work/x$s" && cpu taskset -c 0 "$zelk" x "$work/a$s.zlk")
  printf '%-6s %12s %12s %12s\n' "-s$s" "${c[$s]}" "$x" "$(stat -c %s "$work/a$s.zlk")"
  rm -rf "$work/x$s"
done
awk -v a="${c[0]}" -v b="${c[1]}" 'BEGIN { printf "compress CPU -s0 / -s1: %.2f\n", a / b }'
