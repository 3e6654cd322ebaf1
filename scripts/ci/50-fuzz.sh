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
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
SECONDS_PER_TARGET=${JW_FUZZ_SECONDS:-60}
DIR=$ROOT/build/fuzz

configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJW_SANITIZE=address,undefined -DJW_BUILD_FUZZERS=ON \
  -DJW_BUILD_TESTS=OFF -DJW_BUILD_CONVERTER=ON
targets=(coded_stream document writer)
if grep -q '^build fuzz/jw_fuzz_converter' "$DIR/build.ninja"; then targets+=(converter); fi
build fuzz make_corpus "${targets[@]/#/jw_fuzz_}"

seeds=$DIR/seeds
"$DIR/fuzz/make_corpus" "$seeds"
mkdir -p "$DIR/artifacts"
status=0
for t in "${targets[@]}"; do
  fuzzer=$DIR/fuzz/jw_fuzz_$t
  corpus=$DIR/corpus/$t
  [[ "${JW_FUZZ_KEEP:-0}" == 1 ]] || rm -rf "$corpus"
  mkdir -p "$corpus"
  common=(-timeout=20 -rss_limit_mb=2048 -artifact_prefix="$DIR/artifacts/$t-")
  [[ -f "$seeds/$t.dict" ]] && common+=(-dict="$seeds/$t.dict")

  echo "--- $t: replaying the reproducers and the seed corpus"
  regressions=("$ROOT"/fuzz/regressions/"$t"/*)
  if [[ -e "${regressions[0]}" ]]; then
    "$fuzzer" "${common[@]}" "${regressions[@]}" >"$DIR/replay-$t.log" 2>&1 ||
      { tail -40 "$DIR/replay-$t.log"; status=1; continue; }
  fi
  "$fuzzer" "${common[@]}" -runs=0 "$seeds/$t" >>"$DIR/replay-$t.log" 2>&1 ||
    { tail -40 "$DIR/replay-$t.log"; status=1; continue; }

  echo "--- $t: fuzzing for $SECONDS_PER_TARGET s"
  if "$fuzzer" "${common[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    "$corpus" "$seeds/$t" >"$DIR/fuzz-$t.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$DIR/fuzz-$t.log" | tr '\n' ' '
    echo "corpus: $(ls "$corpus" | wc -l) files"
  else
    tail -60 "$DIR/fuzz-$t.log"
    echo "$t: finding saved under $DIR/artifacts/"
    status=1
  fi
done

echo "--- threads: concurrent readers under ThreadSanitizer"
tsan=$ROOT/build/tsan
cmake -S "$ROOT/tests/threads" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >"$tsan.configure.log" 2>&1 ||
  { cat "$tsan.configure.log"; exit 1; }
cmake --build "$tsan" -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan/jw_threads_test" || status=1
exit $status
