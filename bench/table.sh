#!/usr/bin/env bash
# The figures of the performance table (docs/performance.md, "The table"),
# each a ratio measured in one run: the two commands of a row are run in
# turn, ROUNDS times (JW_TABLE_ROUNDS, default 5), so that other work on the
# machine moves both alike; a row prints the median of the rounds' ratios
# and their range (min-max), and the medians of the two times.
#   bench/table.sh BUILD_DIR
# BUILD_DIR is a Release build with JW_BUILD_BENCH=ON and jwconv, jwmake
# built (scripts/bench.sh makes build/bench). Settings:
#   JW_TABLE_SIZES="8 32 128"   MiB of text of the --to text / iconv row
#   JW_TABLE_JOBS=8             N of the -j N rows
#   JW_TABLE_DOCS=2000          documents of the corpus rows
#   JW_TABLE_PAGED_DOCS=64      documents of the PDF and PNG -j N row
#   JW_BENCH_OFFICE=0           no LibreOffice row
#   JW_BENCH_CORE=K             the core the one-core rows are pinned to
# Goals are printed beside the figures; none is asserted.
set -euo pipefail
DIR=$(cd "${1:?usage: bench/table.sh BUILD_DIR}" && pwd)
JWCONV=${JW_BENCH_JWCONV:-$DIR/tools/jwconv/jwconv}
JWBENCH=$DIR/bench/jwbench
ROUNDS=${JW_TABLE_ROUNDS:-5}
JOBS=${JW_TABLE_JOBS:-8}
WORK=$DIR/table
mkdir -p "$WORK"
PIN=()
if command -v taskset >/dev/null; then PIN=(taskset -c "${JW_BENCH_CORE:-$(($(nproc) - 1))}"); fi

# ns CMD...: the wall time of one run of CMD in nanoseconds (its output
# thrown away; a failing command counts, its status ignored).
ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $((end - start))
}

# turns SETUP -- A... -- B...: runs SETUP (a shell command, e.g. removing
# outputs), A, SETUP, B, ROUNDS times; prints "median-ratio min max
# median-A-s median-B-s", the ratio of a round being A's time over B's.
turns() {
  local setup=$1
  shift 2
  local a=() b=()
  while [[ $1 != -- ]]; do
    a+=("$1")
    shift
  done
  shift
  b=("$@")
  local ta=() tb=() i
  for ((i = 0; i < ROUNDS; i++)); do
    eval "$setup"
    ta+=("$(ns "${a[@]}")")
    eval "$setup"
    tb+=("$(ns "${b[@]}")")
  done
  printf '%s %s\n' "${ta[*]}" "${tb[*]}" | awk -v n="$ROUNDS" '
    function median(v, k,   s, i, j, t) {
      for (i = 1; i <= k; i++) s[i] = v[i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
      return k % 2 ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
    }
    {
      for (i = 1; i <= n; i++) { a[i] = $i; b[i] = $(i + n); r[i] = a[i] / b[i] }
      lo = r[1]; hi = r[1]
      for (i = 2; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
      printf "%.3f %.3f %.3f %.3f %.3f\n", median(r, n), lo, hi, median(a, n) / 1e9, median(b, n) / 1e9
    }'
}

# row LABEL GOAL "median min max a b" [what A and B are]
row() {
  local label=$1 goal=$2 figures=$3 names=${4:-}
  read -r m lo hi ta tb <<<"$figures"
  printf '%-58s %6.2f (%.2f-%.2f)  goal %-8s %s\n' "$label" "$m" "$lo" "$hi" "$goal" \
    "[$names ${ta} s / ${tb} s]"
}

echo "=== the table: ratios measured in turn ($ROUNDS rounds, medians, min-max; load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="

# --to text against iconv over the same raw text, pinned to one core.
for mib in ${JW_TABLE_SIZES:-8 32 128}; do
  doc=$WORK/text$mib.jw raw=$WORK/text$mib.txt
  if [[ ! -s $doc || ! -s $raw ]]; then
    "$JWBENCH" --jw-text-mib="$mib" --jw-once="write:$doc" >/dev/null
    "$JWBENCH" --jw-text-mib="$mib" --jw-once="write-text:$raw" >/dev/null
  fi
  f=$(turns "rm -f '$WORK/o.txt' '$WORK/o.iconv'" -- "${PIN[@]}" "$JWCONV" --to text --max-output 0 "$doc" -o "$WORK/o.txt" \
    -- "${PIN[@]}" iconv -f WINDOWS-1252 -t UTF-8 "$raw" -o "$WORK/o.iconv")
  row "jwconv --to text / iconv, $mib MiB" "<= 1.5" "$f" "jwconv / iconv"
done
rm -f "$WORK/o.txt" "$WORK/o.iconv"
f=$(turns ":" -- "${PIN[@]}" "$JWCONV" --version -- "${PIN[@]}" iconv --version)
row "start-up: jwconv --version / iconv --version" "" "$f" "jwconv / iconv"
# A document of a page to text against iconv over its text: the start-up a
# small conversion costs (no format module is loaded for text).
small=$WORK/small.jw smallraw=$WORK/small.txt
if [[ ! -s $small || ! -s $smallraw ]]; then
  "$DIR/tools/jwmake/jwmake" "$(dirname "$0")/../samples/sample.jwm" -o "$small"
  "$JWCONV" --to text "$small" | iconv -c -f UTF-8 -t WINDOWS-1252 >"$smallraw"
fi
f=$(turns ":" -- "${PIN[@]}" "$JWCONV" --to text "$small" -o /dev/null \
  -- "${PIN[@]}" iconv -f WINDOWS-1252 -t UTF-8 "$smallraw" -o /dev/null)
row "start-up: jwconv --to text / iconv, one page" "" "$f" "jwconv / iconv"

# The filter against the limit loop (passes in turn inside the benchmark).
"${PIN[@]}" "$JWBENCH" --jw-text-mib=32 --benchmark_filter=BM_FilterToLimitRatio \
  --benchmark_repetitions="$ROUNDS" --benchmark_out="$WORK/ratio.json" --benchmark_out_format=json \
  >/dev/null 2>&1 || true
/usr/bin/python3 - "$WORK/ratio.json" <<'PY'
import json, statistics, sys
try:
    runs = json.load(open(sys.argv[1]))["benchmarks"]
except (OSError, ValueError, KeyError):
    runs = []
r = sorted(b["ratio"] for b in runs if b.get("run_type") == "iteration" and "ratio" in b)
if not r:
    print("filter / limit loop: no figure")
else:
    print("%-58s %6.2f (%.2f-%.2f)  goal %-8s [throughput, passes in turn]" % (
        "filter / limit loop (the mix, a code every 10-40 bytes)", statistics.median(r), r[0], r[-1], ">= 0.9"))
PY

# The corpus of small documents and one document of the same text.
DOCS=${JW_TABLE_DOCS:-2000}
CORPUS=$DIR/corpus
if [[ ! -f $CORPUS/done-$DOCS ]]; then
  rm -rf "$CORPUS"
  mkdir -p "$CORPUS/docs"
  "$JWBENCH" --jw-once="corpus:$CORPUS/docs:$CORPUS/whole.jw:$DOCS" >/dev/null
  touch "$CORPUS/done-$DOCS"
fi
OUT=$WORK/out
for to in text html docx odt; do
  f=$(turns "rm -rf '$OUT'; mkdir -p '$OUT'" -- "${PIN[@]}" "$JWCONV" --to "$to" --max-output 0 -j 1 -O "$OUT/c" "$CORPUS"/docs/*.jw \
    -- "${PIN[@]}" "$JWCONV" --to "$to" --max-output 0 "$CORPUS/whole.jw" -o "$OUT/whole.$to")
  row "$DOCS documents / one document of the same text, $to" "<= 1.3" "$f" "corpus / one"
done
for to in text html docx; do
  f=$(turns "rm -rf '$OUT'" -- "$JWCONV" --to "$to" -j 1 -O "$OUT" "$CORPUS"/docs/*.jw \
    -- "$JWCONV" --to "$to" -j "$JOBS" -O "$OUT" "$CORPUS"/docs/*.jw)
  row "-j $JOBS speed-up over -j 1, $to (corpus)" ">= $(awk -v n="$JOBS" 'BEGIN { print 0.85 * n }')" "$f" "-j 1 / -j $JOBS"
done

# PDF and page images of different documents at once.
PAGED=$WORK/paged
rm -rf "$PAGED"
mkdir -p "$PAGED"
mapfile -t all < <(find "$CORPUS/docs" -name '*.jw' | sort)
cp "${all[@]:0:${JW_TABLE_PAGED_DOCS:-64}}" "$PAGED/"
for to in pdf png; do
  f=$(turns "rm -rf '$OUT'" -- "$JWCONV" --to "$to" -j 1 -O "$OUT" "$PAGED"/*.jw \
    -- "$JWCONV" --to "$to" -j "$JOBS" -O "$OUT" "$PAGED"/*.jw)
  row "-j $JOBS speed-up over -j 1, $to ($(ls "$PAGED" | wc -l) documents)" ">= $(awk -v n="$JOBS" 'BEGIN { print 0.8 * n }')" "$f" "-j 1 / -j $JOBS"
done
rm -rf "$OUT"

# --to pdf against LibreOffice converting our ODT of the same document.
if [[ ${JW_BENCH_OFFICE:-1} != 0 ]] && command -v soffice >/dev/null; then
  doc=$WORK/text2.jw
  [[ -s $doc ]] || "$JWBENCH" --jw-text-mib=2 --jw-once="write:$doc" >/dev/null
  OFFICE=$WORK/office
  mkdir -p "$OFFICE"
  "$JWCONV" "$doc" -o "$OFFICE/doc.odt"
  office=(soffice "-env:UserInstallation=file://$OFFICE/profile" --headless --convert-to pdf --outdir "$OFFICE")
  "${office[@]}" "$OFFICE/doc.odt" >/dev/null 2>&1 || true  # the profile, not timed
  rounds=$ROUNDS
  ROUNDS=${JW_TABLE_OFFICE_ROUNDS:-3}
  f=$(turns "rm -f '$OFFICE/doc.pdf' '$WORK/doc.pdf'" -- "${PIN[@]}" "$JWCONV" --max-pages 1000000 "$doc" -o "$WORK/doc.pdf" \
    -- "${office[@]}" "$OFFICE/doc.odt")
  ROUNDS=$rounds
  "$JWCONV" --max-pages 1000000 "$doc" -o "$WORK/doc.pdf"
  pages=$(pdfinfo "$WORK/doc.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  row "--to pdf / LibreOffice on our ODT, 2 MiB of text" "<= 0.05" "$f" "jwconv / LibreOffice"
  read -r _ _ _ ta _ <<<"$f"
  awk -v p="${pages:-0}" -v t="$ta" 'BEGIN { printf "%-58s %6.0f pages/s (%d pages)  goal >= 1000\n", "--to pdf on one core", p / t, p }'
fi

# Reads of many code blocks, and the end at the output limit.
many=$WORK/many.jw
[[ -s $many ]] || "$JWBENCH" --jw-once="write-many-blocks:$many:32767" >/dev/null
few=$WORK/few.jw
[[ -s $few ]] || "$JWBENCH" --jw-once="write-many-blocks:$few:4096" >/dev/null
f=$(turns ":" -- "${PIN[@]}" "$JWCONV" --to text "$many" -o /dev/null -- "${PIN[@]}" "$JWCONV" --to text "$few" -o /dev/null)
row "32,767 code blocks / 4,096 (linear: 8)" "8" "$f" "32,767 / 4,096"
run=$WORK/run400m.jw
[[ -s $run ]] || "$JWBENCH" --jw-once="write-run:$run:97:400000000" >/dev/null
run1=$WORK/run1m.jw
[[ -s $run1 ]] || "$JWBENCH" --jw-once="write-run:$run1:97:1100000" >/dev/null
f=$(turns ":" -- "${PIN[@]}" "$JWCONV" --max-output 1M "$run" -o /dev/null -- "${PIN[@]}" "$JWCONV" --max-output 1M "$run1" -o /dev/null)
row "400 M letters / 1.1 M letters at --max-output 1M" "1" "$f" "400 M / 1.1 M"
read -r _ _ _ ta tb <<<"$f"
awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%-58s %6.0f ms after the limit  goal <= 10\n", "the read past the limit (the difference)", (a - b) * 1000 }'
