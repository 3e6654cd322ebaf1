#!/usr/bin/env bash
# Fuzzing: clang 14 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Builds the fuzz targets (the filter objects
# with fuzzer coverage), generates the seed corpus and the dictionaries,
# replays the committed reproducers and the corpus, fuzzes every target for
# a bounded time, and runs the thread test under ThreadSanitizer.
#
#   JW_FUZZ_SECONDS   fuzzing time per target (default 60)
#   JW_FUZZ_KEEP=1    keep the corpus that earlier runs grew in build/fuzz
# A longer campaign: scripts/fuzz-long.sh.
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# fontconfig's caches behind the PDF and PNG formats (host/tests/lsan.supp)
export LSAN_OPTIONS=suppressions=$ROOT/host/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
SECONDS_PER_TARGET=${JW_FUZZ_SECONDS:-60}
DIR=$ROOT/build/fuzz

configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJW_SANITIZE=address,undefined -DJW_BUILD_FUZZERS=ON \
  -DJW_BUILD_TESTS=OFF -DJW_BUILD_CONVERTER=ON
targets=(coded_stream document writer)
if grep -q '^build fuzz/jw_fuzz_converter' "$DIR/build.ninja"; then targets+=(converter); fi
if grep -q '^build fuzz/jw_fuzz_diagnosis' "$DIR/build.ninja"; then targets+=(diagnosis); fi
if grep -q '^build fuzz/jw_fuzz_salvage' "$DIR/build.ninja"; then targets+=(salvage); fi
build fuzz make_corpus "${targets[@]/#/jw_fuzz_}"

seeds=$DIR/seeds
"$DIR/fuzz/make_corpus" "$seeds"
mkdir -p "$DIR/artifacts"

# fuzz_target NAME: replays the reproducers and the seeds, then fuzzes; its
# output goes to $DIR/fuzz-NAME.log, its status is the result.
fuzz_target() {
  local t=$1 fuzzer=$DIR/fuzz/jw_fuzz_$1 corpus=$DIR/corpus/$1 log=$DIR/fuzz-$1.log
  [[ "${JW_FUZZ_KEEP:-0}" == 1 ]] || rm -rf "$corpus"
  mkdir -p "$corpus"
  local common=(-timeout=20 -rss_limit_mb=2048 -artifact_prefix="$DIR/artifacts/$t-")
  [[ -f "$seeds/$t.dict" ]] && common+=(-dict="$seeds/$t.dict")
  local regressions=("$ROOT"/fuzz/regressions/"$t"/*)
  {
    echo "--- $t: replaying the reproducers and the seed corpus"
    if [[ -e "${regressions[0]}" ]]; then "$fuzzer" "${common[@]}" "${regressions[@]}" || return 1; fi
    "$fuzzer" "${common[@]}" -runs=0 "$seeds/$t" || return 1
    echo "--- $t: fuzzing for $SECONDS_PER_TARGET s"
    "$fuzzer" "${common[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
      "$corpus" "$seeds/$t"
  } >"$log" 2>&1
}

# The targets run side by side, as many at a time as there are jobs.
status=0
batch=()
run_batch() {
  local pids=() t i
  for t in "${batch[@]}"; do
    fuzz_target "$t" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    t=${batch[$i]}
    if wait "${pids[$i]}"; then
      echo "$t: $(grep -E '^stat::number_of_executed_units' "$DIR/fuzz-$t.log" | tr -s ' ')," \
        "corpus $(ls "$DIR/corpus/$t" | wc -l) files"
    else
      tail -60 "$DIR/fuzz-$t.log"
      echo "$t: FAILED; a finding is saved under $DIR/artifacts/"
      status=1
    fi
  done
  batch=()
}
for t in "${targets[@]}"; do
  batch+=("$t")
  ((${#batch[@]} < JOBS)) || run_batch
done
((${#batch[@]} == 0)) || run_batch

echo "--- threads: concurrent readers under ThreadSanitizer"
tsan=$ROOT/build/tsan
cmake -S "$ROOT/tests/threads" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >"$tsan.configure.log" 2>&1 ||
  { cat "$tsan.configure.log"; exit 1; }
cmake --build "$tsan" -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/jw_threads_test" || status=1
exit $status
