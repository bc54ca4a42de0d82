#!/usr/bin/env bash
# Runs the fuzz targets one after the other (one process each: the machine
# has two cores and others build on it), starting from the seeds the
# program makes and the committed corpus. Fails on the first finding.
#   fuzz/run.sh [seconds per target] [target...]
# Defaults: 60 seconds; targets extract, block, roundtrip. Builds the fuzz
# preset first. Inputs that reach new code go to build/fuzz/corpus/<target>;
# a finding's input goes to build/fuzz/findings/ (add it to
# fuzz/corpus/<target>/ with the fix, so the replay test keeps it).
# The mutations follow a fixed seed, so that a run on the same code and
# corpus explores the same inputs and a CI result can be repeated;
# ZELK_FUZZ_SEED=0 draws a fresh seed for every run (long runs by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(extract block roundtrip)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
build=$PWD/build/fuzz
bash fuzz/make_seeds.sh "$build/zelk" "$build/seeds"
mkdir -p "$build/findings"
# The extraction target's work directories go in one place that is removed
# at the end, whatever way the fuzzer leaves.
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
ZELK_FUZZ_DIR=$(mktemp -d "$shm/zelk-fuzz-run.XXXXXX")
export ZELK_FUZZ_DIR
trap 'rm -rf "$ZELK_FUZZ_DIR"' EXIT

# Limits that make a hang or a runaway allocation a finding: an input runs
# at most 25 s (the slowest valid inputs take well under a second), and no
# run may hold more than 2 GiB (a valid 64 KiB-block archive needs about 1 MiB).
common=(-seed="${ZELK_FUZZ_SEED:-1}" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1
        -artifact_prefix="$build/findings/" -max_total_time="$secs")
declare -A maxlen=([extract]=8192 [block]=4096 [roundtrip]=16384)

for t in "${targets[@]}"; do
  work=$build/corpus/$t
  mkdir -p "$work"
  echo "== fuzzing $t for ${secs}s"
  # Standard input from /dev/null: the program's fatal exit waits for a character.
  "$build/fuzz/${t}_fuzz" "${common[@]}" -max_len="${maxlen[$t]}" \
    "$work" "$build/seeds/$t" "fuzz/corpus/$t" </dev/null 2>"$build/$t.log" || {
    tail -n 60 "$build/$t.log"
    echo "fuzz target $t: finding (input in $build/findings/)"
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" || true
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
