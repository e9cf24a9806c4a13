#!/usr/bin/env bash
# Configures the clang fuzz build, builds every libFuzzer program and runs each for a while
# from its seeds, one after the other.
#   scripts/fuzz.sh [SECONDS]   seconds per program (default: 60)
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz)
#   JOBS            build jobs (default: all cores)
#   FUZZ_RSS_MB     memory bound of each program in MB (default: 2048)
#   FUZZ_TIMEOUT    seconds one input may take before it counts as a hang (default: 30)
# Exits non-zero when a program reports a finding (sanitizer report, undefined behaviour,
# crash, leak, hang, memory bound exceeded) and prints where the reproducer is; rerun it with
# "<program> <reproducer>". Each program's output is kept in <build>/fuzz-runs/<program>/.
#
# Programs are found through the build, never listed here: each fuzz/*.cmake file declares
# its programs with tavik_add_fuzzer(<name>_fuzzer ...) (conventions in fuzz/CMakeLists.txt),
# which records every program and its seed folders in <build>/fuzz/fuzzers.list. The seeds
# are the checked-in corpus fuzz/corpus/<name>_fuzzer/ plus any folders the program names
# (the golden frames for the frame program). A *.hex seed (hexadecimal bytes, "#" comments)
# is turned into its binary form; the run itself works on a temporary copy of the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-60}
if ! [[ $duration =~ ^[0-9]+$ ]] || [ "$duration" -eq 0 ]; then
  echo "usage: $0 [SECONDS]  (a whole number of seconds per program, at least 1)" >&2
  exit 2
fi
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$PWD/$BUILD_DIR ;; esac
JOBS=${JOBS:-$(nproc)}
RSS_MB=${FUZZ_RSS_MB:-2048}
TIMEOUT=${FUZZ_TIMEOUT:-30}

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" \
  -DTAVIK_FUZZ=ON -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target tavik_fuzzers

list="$BUILD_DIR/fuzz/fuzzers.list"
if [ ! -s "$list" ]; then
  echo "fuzz: no fuzz programs declared ($list is empty)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seed_corpus <folder> <seed folders...>: copies the seeds into <folder>, *.hex as binary.
seed_corpus() {
  local corpus=$1 folder file
  shift
  mkdir -p "$corpus"
  for folder in "$@"; do
    for file in "$folder"/*; do
      [ -f "$file" ] || continue
      case "$file" in
        *.hex) perl -ne 's/#.*//; print map { chr hex } split " "' "$file" \
                 >"$corpus/$(basename "$file" .hex)" ;;
        *) cp "$file" "$corpus/" ;;
      esac
    done
  done
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
while IFS=$'\t' read -r -a fields; do
  [ "${#fields[@]}" -gt 0 ] || continue
  program=${fields[0]}
  name=$(basename "$program")
  corpus="$work/$name"
  seed_corpus "$corpus" "${fields[@]:1}"
  runs="$BUILD_DIR/fuzz-runs/$name"
  rm -rf "$runs"
  mkdir -p "$runs"
  log="$runs/fuzz.log"
  echo "fuzz: $name for ${duration}s from $(find "$corpus" -type f | wc -l) seeds"
  status=0
  # One worker, in this process; new inputs go to the temporary corpus, findings to $runs.
  "$program" -max_total_time="$duration" -rss_limit_mb="$RSS_MB" -timeout="$TIMEOUT" \
    -print_final_stats=1 -artifact_prefix="$runs/" "$corpus" >"$log" 2>&1 || status=$?
  # libFuzzer's status lines read "#<runs><TAB>DONE   cov: <edges> ft: <features> corp: <n>/<size> lim: ...".
  coverage=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || true)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $name: ${executed:-?} executions, ${coverage:-no coverage reported}"
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "fuzz: $name FAILED (exit $status); its report:" >&2
    # From the first report line (sanitizer, undefined behaviour, libFuzzer's own) onwards.
    first=$(grep -nE 'runtime error:|ERROR: |^==[0-9]+==' "$log" | head -n 1 | cut -d: -f1)
    tail -n +"${first:-1}" "$log" | head -n 80 >&2
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    if [ -n "$reproducer" ]; then
      echo "fuzz: $name: reproducer: $reproducer  (rerun: $program $reproducer)" >&2
    else
      echo "fuzz: $name: no reproducer written; full output in $log" >&2
    fi
  fi
done <"$list"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
