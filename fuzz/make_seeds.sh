#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs with the program itself: small valid
# archives of every mode for the extraction target, single-file coded
# streams for the block decoder, plain files for the round trip.
#   fuzz/make_seeds.sh <zelk executable> <output directory>
# Writes <output>/extract, <output>/block and <output>/roundtrip.
set -euo pipefail
zelk=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out/extract" "$out/block" "$out/roundtrip"

# A tree whose names meet the traps the extraction target plants (exist.txt,
# lnf, lnk, the scratch files of d, d/e and p, p/q.txt), beside entries that
# restore normally.
t="$work/tree"
mkdir -p "$t/d/e" "$t/lnk" "$t/emptydir" "$t/p"
echo "beside a pipe" > "$t/p/q.txt"
echo "restored beside a pipe" > "$t/p/r.txt"
for i in $(seq 1 60); do echo "line $i of the text, the text, the text"; done > "$t/file.txt"
echo "new content" > "$t/exist.txt"
echo "through a link" > "$t/lnf"
echo "inside a linked directory" > "$t/lnk/inner.txt"
printf 'bin\0\0\1\2\3\0\0\0\377\376' > "$t/d/a.bin"
for i in $(seq 1 40); do printf 'z\0\0%03d' "$i"; done >> "$t/d/a.bin"
for i in $(seq 1 30); do echo "deep $i"; done > "$t/d/e/deep.txt"
: > "$t/d/empty"
echo "read only" > "$t/ro.txt"
chmod a-w "$t/ro.txt"

pack() {  # pack <seed name> <switches> <masks...>
  local name=$1 sw=$2
  shift 2
  (cd "$t" && "$zelk" c "$sw" "$work/$name.zlk" "$@" >/dev/null </dev/null)
  cp "$work/$name.zlk" "$out/extract/$name.zlk"
}
pack plain -b4ki0 '*'
pack plain-reverse-frag -rf2b4ki0 '*'
pack smart -s1b4ki0 '*'
pack direct -s2b4ki0 '*'
pack genius -s3b4ki0 '*'
pack genius-reverse-two-masks -rs3b64ki0 d '*.txt'
pack smart-subdir-mask -s1b64ki0 'd/*'

# Coded streams: a non-solid archive of the single file "f" made without the
# fragmentator holds the file's stream from offset 16 (header 10, count 2,
# attribute, flags, "f" and its zero). Byte 0 of a block input picks the
# order (bit 0) and the block size (bits 1..3: 4 is 4096, 7 is 65536).
stream() {  # stream <seed name> <setup byte, octal> <switches> <source file>
  local name=$1 setup=$2 sw=$3 src=$4
  mkdir -p "$work/s"
  cp "$src" "$work/s/f"
  (cd "$work/s" && "$zelk" c "$sw" "$work/s.zlk" f >/dev/null </dev/null)
  { printf "\\$setup"; tail -c +17 "$work/s.zlk"; } > "$out/block/$name"
  rm -rf "$work/s" "$work/s.zlk"
}
stream text 011 -f0b4ki0 "$t/file.txt"
stream text-reverse 010 -rf0b4ki0 "$t/file.txt"
stream binary 017 -f0b64ki0 "$t/d/a.bin"
stream empty 011 -f0b4ki0 "$t/d/empty"

# Round trip: byte 0 is where the data is cut in two blocks.
{ printf '\200'; cat "$t/file.txt"; } > "$out/roundtrip/text"
{ printf '\000'; cat "$t/d/a.bin"; } > "$out/roundtrip/binary"
printf '\377abracadabra' > "$out/roundtrip/abracadabra"
printf '\100aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab' > "$out/roundtrip/run"
