#!/usr/bin/env bash
# The zipped formats' figures: ODT and DOCX against text on the benchmark
# document (wall time, best of N, and CPU time), and the peak memory of each
# on it and on the run documents of a few hundred bytes (5,000,000 and
# 200,000,000 paragraph ends, 400,000,000 letters) at the default output
# limit. Builds build/bench (Release) like scripts/bench.sh.
#
#   scripts/bench-packages.sh        JW_BENCH_MIB (default 32), JW_BENCH_RUNS (default 5)
set -euo pipefail
source "$(dirname "$0")/ci/common.sh"
cd "$ROOT"

MIB=${JW_BENCH_MIB:-32}
RUNS=${JW_BENCH_RUNS:-5}
DIR=$ROOT/build/bench
configure bench -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_BENCH=ON
build bench jwbench jwconv jwhost_run_document
JWCONV=$DIR/tools/jwconv/jwconv
OUT=$DIR/packages
mkdir -p "$OUT"
"$DIR/bench/jwbench" --jw-text-mib="$MIB" --jw-once="write:$OUT/doc.jw"
"$DIR/host/tests/jwhost_run_document" 5000000 13 "$OUT/run5m.jw"
"$DIR/host/tests/jwhost_run_document" 200000000 13 "$OUT/run200m.jw"
"$DIR/host/tests/jwhost_run_document" 400000000 97 "$OUT/run400m.jw"

# measure FORMAT DOC: "wall cpu peak status" of one conversion (seconds,
# seconds, KiB, exit status: the run documents may end at the limit).
measure() {
  rm -f "$OUT/out.$1"
  /usr/bin/time -f "%e %U %S %M %x" "$JWCONV" --to "$1" "$2" -o "$OUT/out.$1" 2>&1 >/dev/null |
    tail -1 | awk '{ printf "%s %.2f %s %s\n", $1, $2 + $3, $4, $5 }'
}

echo "=== $MIB MiB of text: best of $RUNS, the formats in turn ==="
declare -A wall cpu peak
for ((i = 0; i < RUNS; i++)); do
  for f in text odt docx; do
    read -r w c p _ < <(measure "$f" "$OUT/doc.jw")
    if [[ -z ${wall[$f]:-} ]] || awk -v a="$w" -v b="${wall[$f]}" 'BEGIN { exit !(a < b) }'; then
      wall[$f]=$w
    fi
    if [[ -z ${cpu[$f]:-} ]] || awk -v a="$c" -v b="${cpu[$f]}" 'BEGIN { exit !(a < b) }'; then
      cpu[$f]=$c
    fi
    peak[$f]=$p
  done
done
for f in text odt docx; do
  awk -v f="$f" -v w="${wall[$f]}" -v c="${cpu[$f]}" -v p="${peak[$f]}" -v tw="${wall[text]}" \
    -v tc="${cpu[text]}" 'BEGIN {
    printf "%-5s wall %.2f s (%.2f x text), CPU %.2f s (%.2f x text), peak %.1f MiB\n",
      f, w, w / tw, c, c / tc, p / 1024 }'
done

echo "=== run documents, default output limit: peak memory ==="
for doc in run5m run200m run400m; do
  for f in odt docx; do
    read -r w c p status < <(measure "$f" "$OUT/$doc.jw")
    [[ -e $OUT/out.$f ]] && made=yes || made=no
    awk -v d="$doc" -v f="$f" -v w="$w" -v p="$p" -v s="$status" -v m="$made" 'BEGIN {
      printf "%-8s %-5s %.2f s, peak %.1f MiB, exit %s, output file: %s\n", d, f, w, p / 1024, s, m }'
  done
done
