#!/usr/bin/env bash
# A longer fuzzing campaign, by hand:
#
#   scripts/fuzz-long.sh [target] [seconds] [workers]
#     target   coded_stream, document or converter (default: document)
#     seconds  total fuzzing time (default 1800)
#     workers  parallel fuzzing processes, libFuzzer's fork mode (default 2;
#              keep it at 4 or below on a shared machine)
#
# Builds its own configuration in build/fuzz-long (clang 14, libFuzzer,
# ASan, UBSan), generates the seed corpus, and grows the corpus in
# build/fuzz-long/corpus/<target>, which is kept between runs. Findings go to
# build/fuzz-long/artifacts/; minimize one with
#   build/fuzz-long/fuzz/jw_fuzz_<target> -minimize_crash=1 -runs=20000 <file>
# and commit the result under fuzz/regressions/<target>/ with a regression
# test in tests/hostile_test.cpp. The final statistics (executions, time,
# corpus size, crashes) are printed at the end and kept in the log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
TARGET=${1:-document}
TOTAL=${2:-1800}
WORKERS=${3:-2}
DIR=$ROOT/build/fuzz-long
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJW_SANITIZE=address,undefined -DJW_BUILD_FUZZERS=ON \
  -DJW_BUILD_TESTS=OFF -DJW_WERROR=ON >"$DIR.configure.log" 2>&1 || { cat "$DIR.configure.log"; exit 1; }
cmake --build "$DIR" --target make_corpus "jw_fuzz_$TARGET"
"$DIR/fuzz/make_corpus" "$DIR/seeds" >/dev/null
mkdir -p "$DIR/corpus/$TARGET" "$DIR/artifacts"
log=$DIR/$TARGET-$(date +%Y%m%d-%H%M%S).log
dict=()
[[ -f "$DIR/seeds/$TARGET.dict" ]] && dict=(-dict="$DIR/seeds/$TARGET.dict")
start=$(date +%s)
set +e
"$DIR/fuzz/jw_fuzz_$TARGET" -fork="$WORKERS" -ignore_crashes=1 -max_total_time="$TOTAL" \
  -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
  -artifact_prefix="$DIR/artifacts/$TARGET-" "$DIR/corpus/$TARGET" "$DIR/seeds/$TARGET" >"$log" 2>&1
rc=$?
set -e
end=$(date +%s)
echo "target $TARGET, $WORKERS workers, $((end - start)) s, exit status $rc"
grep -E '^#[0-9]+: cov' "$log" | tail -1
echo "corpus: $(ls "$DIR/corpus/$TARGET" | wc -l) files, $(du -sk "$DIR/corpus/$TARGET" | cut -f1) KiB"
echo "findings: $(ls "$DIR/artifacts" | grep -c "^$TARGET-" || true) (in $DIR/artifacts)"
echo "log: $log"
