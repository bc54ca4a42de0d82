#!/usr/bin/env bash
# Runs the fuzz targets one after the other (one process each: the machine
# has two cores and others build on it), starting from the seeds the
# program makes and the committed corpus. Fails on the first finding.
#   fuzz/run.sh [seconds per target] [target...]
# Defaults: 60 seconds; targets extract, block, roundtrip. Builds the fuzz
# preset first. Inputs that reach new code go to build/fuzz/corpus/<target>;
# a finding's input goes to build/fuzz/findings/ (add it to
# fuzz/corpus/<target>/ with the fix, so the replay test keeps it).
# Every corpus directory is passed by its absolute path (the extraction
# target changes the working directory while it runs), and each run must
# load every committed input: the corpus size libFuzzer reports when it has
# read them (INITED) is checked against the files present, so a corpus that
# silently fails to load fails the run.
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

# Distinct inputs among the files of the given directories. Told to keep
# every seed, libFuzzer keeps each file it could read in its corpus (it may
# keep a repeat of the same bytes twice, never fewer than the distinct ones).
distinct_inputs() {
  find "$@" -maxdepth 1 -type f -exec sha1sum {} + | cut -d' ' -f1 | sort -u | wc -l
}

for t in "${targets[@]}"; do
  work=$build/corpus/$t
  mkdir -p "$work"
  dirs=("$work" "$build/seeds/$t" "$PWD/fuzz/corpus/$t")
  want=$(distinct_inputs "${dirs[@]}")
  echo "== fuzzing $t for ${secs}s (corpus: $want distinct inputs)"
  # Standard input from /dev/null: the program's fatal exit never waits then,
  # but the fuzzer must not read the terminal either. -keep_seed keeps every
  # loaded input in the corpus, so the count at INITED shows what was read.
  "$build/fuzz/${t}_fuzz" "${common[@]}" -keep_seed=1 -max_len="${maxlen[$t]}" \
    "${dirs[@]}" </dev/null 2>"$build/$t.log" || {
    tail -n 60 "$build/$t.log"
    echo "fuzz target $t: finding (input in $build/findings/)"
    exit 1
  }
  got=$(sed -n 's/.*INITED.* corp: \([0-9]*\).*/\1/p' "$build/$t.log" | head -n 1)
  if [ "${got:-0}" -lt "$want" ]; then
    echo "fuzz target $t: loaded ${got:-0} of $want distinct corpus inputs"
    exit 1
  fi
  grep -E "INITED|stat::number_of_executed_units|stat::peak_rss_mb" "$build/$t.log" || true
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
