#!/usr/bin/env bash
# Checks that a changed executable writes the same archives and the same
# kernel statistics (-i2) as a reference executable, over inputs that reach
# every path of the sort: text, binaries, period 3, long runs, random data
# repeated, copies of one header tree, many small files; that the changed
# executable writes the same archive at -i1, where the induced sort orders
# the seeds instead of the kernel; and that it restores each of them.
#   bench/same.sh REF NEW [--cache DIR]
# REF is typically the executable built from main, NEW the one under test.
# Inputs are made once (deterministically) in the cache directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench/same.sh REF NEW [--cache DIR]" >&2; exit 2; }
ref=$(realpath "$1")
new=$(realpath "$2")
shift 2
cache="$root/build/same-cache"
[ "${1:-}" = --cache ] && cache=$2
mkdir -p "$cache"
in="$cache/in"
if [ ! -d "$in" ]; then
  mkdir -p "$in.tmp"
  cp "$root"/../shared/corpus/* "$in.tmp/" 2>/dev/null || true
  rm -f "$in.tmp/README.md"
  python3 - "$in.tmp" <<'EOF'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(13)
open(os.path.join(d, 'period3'), 'wb').write((b'abc' * (3 << 20))[: 8 << 20])
runs = bytearray()
while len(runs) < (8 << 20):
    runs += bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 600)))
    runs += bytes([rnd.choice([0, 0, 0, 32, 255])]) * rnd.randrange(300, 20000)
open(os.path.join(d, 'runs'), 'wb').write(bytes(runs[: 8 << 20]))
block = rnd.randbytes(512 << 10)
open(os.path.join(d, 'random16'), 'wb').write(block * 16)
open(os.path.join(d, 'onebyte'), 'wb').write(b'x' * (4 << 20))
EOF
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --exclude=usr/include/node \
    -C / -cf - usr/include 2>/dev/null | head -c $((8 << 20)) >"$in.tmp/text.tar" || true
  find /usr/bin -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null |
    head -c $((8 << 20)) >"$in.tmp/bin" || true
  if [ -d /usr/include/node ]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C / -cf - usr/include/node 2>/dev/null |
      head -c $((2 << 20)) >"$in.tmp/copies" || true
  fi
  python3 - "$cache/small.tmp" <<'EOF'
import os, random, sys
base = sys.argv[1]
rnd = random.Random(5)
words = [b'alpha', b'beta', b'gamma', b'include', b'return', b'int', b'{', b'}', b';', b'\n']
for d in range(6):
    dd = os.path.join(base, 'd%d' % d)
    os.makedirs(dd, exist_ok=True)
    for f in range(500):
        buf = b''
        while len(buf) < 200 + f % 7:
            buf += rnd.choice(words) + b' '
        if f % 50 == 0:
            buf = bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(0, 9000)))
        elif f % 50 == 1:  # periodic: the solver and the deep comparison
            pat = bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 40)))
            buf = (pat * 9000)[: rnd.randrange(300, 9000)]
        elif f % 50 == 2:  # random copies: deep comparison of long repeats
            buf = bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(200, 2000))) * rnd.randrange(2, 6)
        open(os.path.join(dd, 'f%04d' % f), 'wb').write(buf)
EOF
  mv "$cache/small.tmp" "$cache/small"
  mv "$in.tmp" "$in"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stats() { tr '\r\b' '\n\n' <"$1" | grep -A1 'hardcore calls' || true; }
bad=0
# run NAME DIR SWITCHES MASKS...: archives DIR's matching entries with both.
run() {
  local name=$1 dir=$2 sw=$3
  shift 3
  for who in ref new; do
    local exe=$ref
    [ $who = new ] && exe=$new
    (cd "$dir" && "$exe" c "$sw" "$work/$who.zlk" "$@" >"$work/$who.out" 2>&1) || true
  done
  # The same switches at -i1: the induced sort.
  (cd "$dir" && "$new" c "${sw/i2/i1}" "$work/induced.zlk" "$@" >/dev/null 2>&1) || true
  local verdict=same
  if ! cmp -s "$work/ref.zlk" "$work/new.zlk"; then verdict="ARCHIVES DIFFER"; bad=1; fi
  if ! cmp -s "$work/ref.zlk" "$work/induced.zlk"; then verdict="$verdict; INDUCED SORT'S ARCHIVE DIFFERS"; bad=1; fi
  if [ "$(stats "$work/ref.out")" != "$(stats "$work/new.out")" ]; then
    verdict="$verdict; STATISTICS DIFFER"
    bad=1
  fi
  rm -rf "$work/x" && mkdir "$work/x"
  if (cd "$work/x" && "$new" x "$work/new.zlk" >/dev/null 2>&1) && diff -r -q "$work/x" "$dir" >/dev/null 2>&1; then
    :
  elif [ $# -eq 1 ] && [ -f "$dir/$1" ] && cmp -s "$work/x/$1" "$dir/$1"; then
    :
  else
    verdict="$verdict; RESTORE DIFFERS"
    bad=1
  fi
  printf '%-28s %-8s %s  %s\n' "$name" "$sw" "$verdict" "$(stats "$work/new.out" | tr -s '\t\n' '  ')"
  rm -f "$work/ref.zlk" "$work/new.zlk" "$work/induced.zlk"
}
for f in "$in"/*; do
  b=$(basename "$f")
  run "$b" "$in" -i2 "$b"
  run "$b" "$in" -ri2 "$b"
done
run "all inputs, 1m blocks" "$in" -b1mi2 '*'
for s in 0 1 2 3; do run "3000 small files" "$cache/small" "-s${s}i2" '*'; done
if [ $bad = 0 ]; then echo "same: archives, statistics and restores agree"; else echo "same: DIFFERENCES"; fi
exit $bad
