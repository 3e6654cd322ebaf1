#!/usr/bin/env bash
# Performance figures of the filter and the converter, with a summary.
#
# Builds build/bench (Release, JW_BUILD_BENCH=ON), then:
#  1. the allocation test (no heap allocation while decoding);
#  2. the benchmarks (bench/jwbench): throughput against the limit loop,
#     host I/O per 512 bytes, restore cost, open and section cost; the
#     binary prints its own summary at the end;
#  3. instruction counts of the filter and the limit loop under callgrind,
#     which other work on the machine does not move (JW_BENCH_CALLGRIND=0
#     skips them);
#  4. when jwconv builds: its text and HTML rates, its peak memory for text
#     output from 10 MiB and 100 MiB documents, jwconv --to text against
#     iconv over the same raw text on 8 MiB and the large document, with the
#     instructions per text byte of each under callgrind, and jwconv on a
#     document of 32,767 code blocks (JW_BENCH_E2E=0 skips them;
#     JW_BENCH_JWCONV=PATH uses a converter built elsewhere); every format's
#     time and peak memory; a corpus of 2,000 small documents
#     (JW_BENCH_CORPUS_DOCS) against one document of the same text, and -j N
#     over the corpus, into the disk's file system and into tmpfs.
#  5. when jwconv has the PDF format: jwconv --to pdf against LibreOffice
#     headless converting our ODT of the same document to PDF, on a 2 MiB
#     and the large document (seconds, pages per second, the ratio), and
#     jwconv --to pdf's peak memory on the large document and on one run of
#     200,000 paragraph ends (JW_BENCH_OFFICE=0 skips LibreOffice, which
#     takes many minutes on the large document; JW_BENCH_PDF=0 skips all).
#  6. when the Python module builds: python3 -m jwfilter.batch on a local
#     Dask cluster against jwconv -j N over 10,000 small documents
#     (bench/python_batch.sh; its JW_BATCH_* settings apply; JW_BENCH_BATCH=0
#     skips it).
#  7. when jwconv builds: the table (bench/table.sh): every row of the
#     performance table as a ratio of two commands run in turn, medians and
#     min-max (--to text / iconv, the filter / the limit loop, the corpus /
#     one document per format, -j N speed-ups for text, HTML, DOCX, PDF and
#     PNG, --to pdf / LibreOffice, reads of many code blocks, the end at the
#     output limit); JW_BENCH_TABLE=0 skips it, JW_BENCH_OFFICE=0 its
#     LibreOffice row.
#  8. the desktop's thumbnailer, jwthumb, on an ordinary letter at 128, 256
#     and 512 pixels (bench/thumbnail.sh; JW_BENCH_THUMB=0 skips it).
# Between 2 and 3: the filter against the limit loop as the codes change
# (JW_BENCH_PER_CODE=0 skips it).
# JW_BENCH_REPS sets the benchmark repetitions (default 3), JW_BENCH_MIB the
# size of the large document in MiB of text (default 32), JW_BENCH_BLOCKS the
# code blocks of the whole reads against blocks (default 1024,4096,16384,32767).
set -euo pipefail
source "$(dirname "$0")/ci/common.sh"
cd "$ROOT"

REPS=${JW_BENCH_REPS:-3}
MIB=${JW_BENCH_MIB:-32}
DIR=$ROOT/build/bench
configure bench -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_BENCH=ON
build bench jwbench jwalloc_test jwiofloor
# The converter, from the same Release build (it exists when librevenge,
# libzip and libxml2 were found). JW_BENCH_JWCONV names a converter that
# is already built instead.
have_conv=no
JWCONV=${JW_BENCH_JWCONV:-$DIR/tools/jwconv/jwconv}
if [[ -n ${JW_BENCH_JWCONV:-} ]]; then
  [[ -x $JWCONV ]] && have_conv=yes
elif [[ ${JW_BENCH_E2E:-1} != 0 ]]; then
  if cmake --build "$DIR" --target help | grep -q '^jwconv:'; then
    build bench jwconv
    have_conv=yes
  else
    echo "bench: the converter is not configured (its libraries are missing); no converter figures"
  fi
fi

# One core for the timed runs, so that the scheduler does not move them:
# the last one, or JW_BENCH_CORE (on a shared machine, one that nothing else
# is pinned to).
PIN=()
if command -v taskset >/dev/null; then PIN=(taskset -c "${JW_BENCH_CORE:-$(($(nproc) - 1))}"); fi

echo "=== allocation test ==="
"$DIR/bench/jwalloc_test" --gtest_brief=1

echo "=== benchmarks ==="
# JW_BENCH_BLOCKS: the documents of the whole reads against code blocks.
BLOCKS=${JW_BENCH_BLOCKS:-1024,4096,16384,32767}
"${PIN[@]}" "$DIR/bench/jwbench" --jw-text-mib="$MIB" --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --jw-many-blocks="$BLOCKS" | tee "$DIR/bench.txt"

# The filter against the limit loop (passes in turn) as the codes change: the
# realistic mix at wider gaps, and one kind of code at random and at fixed
# gaps, which tells what the end of a run and the variety of codes cost.
# JW_BENCH_PER_CODE=0 skips it.
if [[ ${JW_BENCH_PER_CODE:-1} != 0 ]]; then
  echo "=== per code: the filter against the limit loop as the codes change ==="
  per_code() {
    local what=$1
    shift
    "${PIN[@]}" "$DIR/bench/jwbench" --jw-text-mib="$MIB" --benchmark_filter=Ratio "$@" |
      sed -n "s/.*passes in turn: \([0-9.]*\).*\[filter \([0-9.]*\) ms, limit loop \([0-9.]*\) ms.*/$what: \1 (filter \2 ms, limit loop \3 ms)/p"
  }
  per_code "the mix, a code every 10 to 40 bytes" --jw-code-gap=10,40
  per_code "the mix, every 25 bytes" --jw-code-gap=25,25
  per_code "the mix, every 40 to 120 bytes" --jw-code-gap=40,120
  per_code "the mix, every 200 to 255 bytes" --jw-code-gap=200,255
  per_code "text-run codes, every 60,000 to 65,000 bytes" --jw-code-gap=60000,65000
  for type in 24 37 34; do
    per_code "only type $type, every 10 to 40 bytes" --jw-code-gap=10,40 --jw-only-code=$type
    per_code "only type $type, every 25 bytes" --jw-code-gap=25,25 --jw-only-code=$type
  done
fi

if [[ ${JW_BENCH_CALLGRIND:-1} != 0 ]] && command -v valgrind >/dev/null; then
  echo "=== instructions per decoded text byte (callgrind, 4 MiB of text) ==="
  count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$DIR/bench/jwbench" \
      --jw-text-mib=4 --jw-once="$1" 2>&1 | awk '/refs:/ { gsub(",", "", $4); print $4 }'
  }
  base=$(count generate)
  filter=$(count filter)
  limit=$(count limit)
  awk -v b="$base" -v f="$filter" -v l="$limit" 'BEGIN {
    n = 4 * 1048576
    printf "filter %.1f, limit loop %.1f instructions per byte; limit / filter %.2f\n",
      (f - b) / n, (l - b) / n, (l - b) / (f - b) }'
fi

if [[ $have_conv == yes ]]; then
  echo "=== converter ==="
  E2E=$DIR/e2e
  mkdir -p "$E2E"
  gen() { "$DIR/bench/jwbench" --jw-text-mib="$1" --jw-once="$2"; }
  gen "$MIB" "write:$E2E/doc.jw"
  gen "$MIB" "write-text:$E2E/doc.txt"
  gen 8 "write:$E2E/doc8.jw"
  gen 8 "write-text:$E2E/doc8.txt"
  gen 0 "write-many-blocks:$E2E/many.jw:32767"
  gen 10 "write:$E2E/doc10.jw"
  gen 100 "write:$E2E/doc100.jw"
  # Best wall time of three runs of a whole process, in seconds.
  best() {
    local best_ns=0 start end
    for _ in 1 2 3; do
      start=$(date +%s%N)
      "$@" >/dev/null
      end=$(date +%s%N)
      if ((best_ns == 0 || end - start < best_ns)); then best_ns=$((end - start)); fi
    done
    awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
  }
  # jwconv --to text and iconv in turn, nine times each, so that other work
  # on the machine moves both alike; the best of each. side_by_side DOC TEXT
  side_by_side() {
    local text_ns=0 iconv_ns=0 start end
    for _ in 1 2 3 4 5 6 7 8 9; do
      start=$(date +%s%N)
      "${PIN[@]}" "$JWCONV" --to text "$1" -o "$E2E/out.txt" >/dev/null
      end=$(date +%s%N)
      if ((text_ns == 0 || end - start < text_ns)); then text_ns=$((end - start)); fi
      start=$(date +%s%N)
      "${PIN[@]}" iconv -f WINDOWS-1252 -t UTF-8 "$2" -o "$E2E/out.iconv" >/dev/null
      end=$(date +%s%N)
      if ((iconv_ns == 0 || end - start < iconv_ns)); then iconv_ns=$((end - start)); fi
    done
    awk -v t="$text_ns" -v i="$iconv_ns" 'BEGIN { printf "%.3f %.3f\n", t / 1e9, i / 1e9 }'
  }
  # Instructions per byte of the raw text under callgrind (whole process).
  per_byte() {
    local size refs
    size=$(stat -c %s "$1")
    shift
    refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/refs:/ { gsub(",", "", $4); print $4 }')
    awk -v r="$refs" -v n="$size" 'BEGIN { printf "%.1f", r / n }'
  }
  read -r text_s iconv_s < <(side_by_side "$E2E/doc.jw" "$E2E/doc.txt")
  read -r text8_s iconv8_s < <(side_by_side "$E2E/doc8.jw" "$E2E/doc8.txt")
  for m in 8 "$MIB"; do
    doc=$E2E/doc.jw text=$E2E/doc.txt
    [[ $m == 8 ]] && doc=$E2E/doc8.jw text=$E2E/doc8.txt
    t=$text_s i=$iconv_s
    [[ $m == 8 ]] && t=$text8_s i=$iconv8_s
    ipb=""
    if [[ ${JW_BENCH_CALLGRIND:-1} != 0 ]] && command -v valgrind >/dev/null; then
      ipb="; instructions per text byte: jwconv $(per_byte "$text" "$JWCONV" --to text "$doc" -o "$E2E/out.txt"), iconv $(per_byte "$text" iconv -f WINDOWS-1252 -t UTF-8 "$text" -o "$E2E/out.iconv")"
    fi
    awk -v m="$m" -v t="$t" -v i="$i" -v x="$ipb" 'BEGIN {
      printf "%s MiB: jwconv --to text %.3f s, iconv over the same raw text %.3f s: %.2f times (goal 1.8)%s\n",
        m, t, i, t / i, x }'
  done
  many_s=$(best "${PIN[@]}" "$JWCONV" --to text "$E2E/many.jw" -o "$E2E/out.txt")
  echo "jwconv --to text, 32,767 code blocks ($(stat -c %s "$E2E/many.jw") bytes): $many_s s"
  html_s=$(best "${PIN[@]}" "$JWCONV" --to html "$E2E/doc.jw" -o "$E2E/out.html")
  # Into a regular file, as the timed runs write.
  peak() { /usr/bin/time -f %M "$JWCONV" --to text "$1" -o "$E2E/peak.txt" 2>&1 >/dev/null | tail -1; }
  peak10=$(peak "$E2E/doc10.jw")
  peak100=$(peak "$E2E/doc100.jw")
  awk -v m="$MIB" -v t="$text_s" -v h="$html_s" -v i="$iconv_s" -v p10="$peak10" \
    -v p100="$peak100" 'BEGIN {
    printf "jwconv on %d MiB of text: text %.0f MiB/s (%.3f s), html %.0f MiB/s (%.3f s)\n",
      m, m / t, t, m / h, h
    printf "jwconv --to text peak memory: %.1f MiB for 10 MiB of text, %.1f MiB for 100 MiB\n",
      p10 / 1024, p100 / 1024 }'
fi

if [[ $have_conv == yes ]]; then
  # Every format of the table (jwconv's error for an unknown format lists
  # them): the time on the large document as a ratio to text (best of three
  # runs each), and the peak memory there and on the run documents (a file
  # of a few hundred bytes whose text is 5,000,000 or 200,000,000 paragraph
  # ends, or one paragraph of 400,000,000 letters). Goals: peak memory at
  # most 64 MiB everywhere; HTML and Markdown at most 2 times text, ODT and
  # DOCX at most 3. JW_BENCH_RUNS=0 skips the run documents.
  echo "=== every format ==="
  formats=$("$JWCONV" --list-formats 2>/dev/null | awk '{ print $1 }' | tr '\n' ' ' || true)
  if [[ -z ${formats// /} ]]; then
    formats=$( ("$JWCONV" --to '?' - 2>&1 </dev/null || true) | sed -n 's/.*(\(.*\)).*/\1/p' | head -1 | tr -d ',')
  fi
  # JW_BENCH_FORMATS="html markdown" takes only those.
  [[ -n ${JW_BENCH_FORMATS:-} ]] && formats=$JW_BENCH_FORMATS
  gen 0 "write-run:$E2E/par5m.jw:13:5000000"
  gen 0 "write-run:$E2E/par200m.jw:13:200000000"
  gen 0 "write-run:$E2E/chars400m.jw:97:400000000"
  # peak_of DOC FORMAT: "seconds peak-KiB outcome" of one run; the outcome is
  # ok, limit (the output-limit error, and no output file left) or what
  # went wrong.
  peak_of() {
    local status=0 what=ok
    # Under a 4 GiB address-space cap and 10 minutes, so that a format that
    # does not stream fails rather than take the machine's memory.
    /usr/bin/time -o "$E2E/time.txt" -f '%e %M' "${PIN[@]}" timeout 600 \
      bash -c 'ulimit -v 4194304; exec "$@"' _ "$JWCONV" --to "$2" "$1" \
      -o "$E2E/fmt.out" >/dev/null 2>"$E2E/err.txt" || status=$?
    if ((status)); then
      what=limit
      grep -q 'output limit' "$E2E/err.txt" || what="exit-$status"
      [[ -e $E2E/fmt.out ]] && what="$what+file-left"
    fi
    rm -f "$E2E/fmt.out"
    echo "$(tail -1 "$E2E/time.txt") $what"
  }
  text_best=$(best "${PIN[@]}" "$JWCONV" --to text "$E2E/doc.jw" -o "$E2E/fmt.out")
  printf '%-9s %9s %7s %10s %-5s' format "${MIB}MiB s" ratio "peak MiB" ""
  [[ ${JW_BENCH_RUNS:-1} != 0 ]] && printf ' | %-22s %-22s %-22s' "5M paragraphs" "200M paragraphs" "400M letters"
  printf '\n'
  for f in $formats; do
    s=$(best "${PIN[@]}" "$JWCONV" --to "$f" "$E2E/doc.jw" -o "$E2E/fmt.out" 2>/dev/null)
    read -r _ kib what < <(peak_of "$E2E/doc.jw" "$f")
    # (a format whose output of the large document passes the default limit
    # is timed to the limit: marked "limit")
    awk -v f="$f" -v s="$s" -v t="$text_best" -v k="$kib" -v w="$what" \
      'BEGIN { printf "%-9s %9.3f %7.2f %10.1f %-5s", f, s, s / t, k / 1024, w == "ok" ? "" : w }'
    if [[ ${JW_BENCH_RUNS:-1} != 0 ]]; then
      for doc in par5m par200m chars400m; do
        read -r secs kib status < <(peak_of "$E2E/$doc.jw" "$f")
        # exit 1 there is the output-limit error
        awk -v s="$secs" -v k="$kib" -v w="$status" \
          'BEGIN { printf " | %6.1f s %6.1f MiB %-5s", s, k / 1024, w }'
      done
    fi
    printf '\n'
  done
  rm -f "$E2E/fmt.out"
  echo "=== per document: a corpus of small documents against one document of the same text ==="
  CORPUS=$DIR/corpus
  DOCS=${JW_BENCH_CORPUS_DOCS:-2000}
  if [[ ! -f $CORPUS/done-$DOCS ]]; then
    rm -rf "$CORPUS"
    mkdir -p "$CORPUS/docs"
    "$DIR/bench/jwbench" --jw-once="corpus:$CORPUS/docs:$CORPUS/whole.jw:$DOCS"
    touch "$CORPUS/done-$DOCS"
  fi
  # The outputs go to the disk's file system (beside the corpus) and, where
  # there is one, to tmpfs (/dev/shm), which shows the file system's share.
  SHM=
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    SHM=$(mktemp -d /dev/shm/jwbench.XXXXXX)
    trap 'rm -rf "$SHM"' EXIT
  fi
  # ns CMD...: the wall time of one run in nanoseconds, started once the file
  # system has written out what the runs before left (sync), so that no run
  # pays for another's write-back.
  ns() {
    sync
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
  }
  # per_doc OUT: the corpus into OUT/out (made afresh, -j 1) and the whole
  # document into OUT, in turn, seven times each, pinned to one core; prints
  # the best of each, "corpus-ns whole-ns".
  per_doc() {
    local out=$1 c=0 w=0 t
    for _ in 1 2 3 4 5 6 7; do
      rm -rf "$out/out"
      t=$(ns "${PIN[@]}" "$JWCONV" --to text -O "$out/out" -j 1 "$CORPUS"/docs/*.jw)
      if ((c == 0 || t < c)); then c=$t; fi
      rm -f "$out/whole.txt"
      t=$(ns "${PIN[@]}" "$JWCONV" --to text "$CORPUS/whole.jw" -o "$out/whole.txt")
      if ((w == 0 || t < w)); then w=$t; fi
    done
    rm -rf "$out/out" "$out/whole.txt"
    echo "$c $w"
  }
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  read -r corpus_ns whole_ns < <(per_doc "$CORPUS")
  rm -rf "$CORPUS/out"
  # The minor page faults of the corpus less those of the one document.
  /usr/bin/time -o "$DIR/faults.txt" -f %R "$JWCONV" --to text -O "$CORPUS/out" -j 1 \
    "$CORPUS"/docs/*.jw >/dev/null 2>&1
  faults=$(tail -1 "$DIR/faults.txt")
  /usr/bin/time -o "$DIR/faults.txt" -f %R "$JWCONV" --to text "$CORPUS/whole.jw" -o "$CORPUS/whole.txt"
  faults_whole=$(tail -1 "$DIR/faults.txt")
  rm -rf "$CORPUS/out" "$CORPUS/whole.txt"
  awk -v c="$corpus_ns" -v w="$whole_ns" -v f="$faults" -v fw="$faults_whole" -v n="$DOCS" 'BEGIN {
    printf "%d documents %.3f s, one document of the same text %.3f s: %.2f times (goal 1.3)\n",
      n, c / 1e9, w / 1e9, c / w
    printf "minor page faults: %d, the one document %d: %.2f more per document\n", f, fw, (f - fw) / n }'
  if [[ -n $SHM ]]; then
    read -r corpus_ns whole_ns < <(per_doc "$SHM")
    awk -v c="$corpus_ns" -v w="$whole_ns" 'BEGIN {
      printf "into tmpfs: %.3f s and %.3f s: %.2f times\n", c / 1e9, w / 1e9, c / w }'
  fi
  # The file system's share: the same opens, reads, unnamed files, writes and
  # links without converting (bench/io_floor.cpp), for the corpus and for
  # the one document, each output as long as jwconv's.
  rm -rf "$CORPUS/ref"
  "$JWCONV" --to text -O "$CORPUS/ref" -j "$(nproc)" "$CORPUS"/docs/*.jw >/dev/null 2>&1
  "$JWCONV" --to text "$CORPUS/whole.jw" -o "$CORPUS/ref/whole.txt"
  stat -c '%n %s' "$CORPUS/ref"/d*.txt | awk -v d="$CORPUS/docs" '{
    n = $1; sub(/.*\//, "", n); sub(/\.txt$/, ".jw", n); print d "/" n, $2 }' >"$DIR/floor-many.list"
  echo "$CORPUS/whole.jw $(stat -c %s "$CORPUS/ref/whole.txt")" >"$DIR/floor-one.list"
  rm -rf "$CORPUS/ref"
  # floor OUT LIST: the best of seven runs, in milliseconds.
  floor() {
    local best="" t
    for _ in 1 2 3 4 5 6 7; do
      rm -rf "$1/floor"
      mkdir -p "$1/floor"
      sync
      t=$("${PIN[@]}" "$DIR/bench/jwiofloor" "$1/floor" "$2")
      best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    rm -rf "$1/floor"
    echo "$best"
  }
  for where in "$CORPUS" $SHM; do
    many=$(floor "$where" "$DIR/floor-many.list")
    one=$(floor "$where" "$DIR/floor-one.list")
    awk -v m="$many" -v o="$one" -v n="$DOCS" -v w="$([[ $where == "$CORPUS" ]] && echo disk || echo tmpfs)" 'BEGIN {
      printf "input and output alone (%s): %d documents %.1f ms, one document %.1f ms: %.1f ms more (%.1f us a document)\n",
        w, n, m, o, m - o, (m - o) * 1000 / n }'
  done
  # scaling OUT: the corpus into OUT/out (made afresh) with -j 1, 2, 4, 8
  # and one job per core, unpinned, in turn, five times; prints the best of
  # each, "N ns" a line.
  scaling() {
    local out=$1 n t
    local -A best=()
    for _ in 1 2 3 4 5; do
      for n in $SCALE_JOBS; do
        rm -rf "$out/out"
        t=$(ns "$JWCONV" --to text -O "$out/out" -j "$n" "$CORPUS"/docs/*.jw)
        if [[ -z ${best[$n]:-} ]] || ((t < best[$n])); then best[$n]=$t; fi
      done
    done
    rm -rf "$out/out"
    for n in $SCALE_JOBS; do echo "$n ${best[$n]}"; done
  }
  SCALE_JOBS=$(printf '%s\n' 1 2 4 8 "$(nproc)" | sort -nu | tr '\n' ' ')
  echo "=== scaling: -j N over the corpus (load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="
  scaling "$CORPUS" >"$DIR/scaling-disk.txt"
  : >"$DIR/scaling-shm.txt"
  [[ -n $SHM ]] && scaling "$SHM" >"$DIR/scaling-shm.txt"
  awk 'NR == FNR { disk[$1] = $2; order[++k] = $1; next } { shm[$1] = $2 }
    END {
      printf "%-5s %9s %9s %9s %9s %6s\n", "jobs", "disk s", "speed-up", "tmpfs s", "speed-up", "goal"
      for (i = 1; i <= k; i++) {
        n = order[i]
        printf "%-5d %9.3f %9.2f", n, disk[n] / 1e9, disk[order[1]] / disk[n]
        if (n in shm) printf " %9.3f %9.2f", shm[n] / 1e9, shm[order[1]] / shm[n]
        else printf " %9s %9s", "-", "-"
        printf " %6.1f\n", 0.8 * n
      }
    }' "$DIR/scaling-disk.txt" "$DIR/scaling-shm.txt"
fi

# jwconv --to pdf against LibreOffice converting our ODT of the same document;
# one run each (LibreOffice takes minutes on the large document). jwconv is
# pinned to one core like the other timed runs; LibreOffice may use every
# core and starts from a profile made by a first, small conversion, which is
# not timed. Seconds are wall time; user + system time is printed beside it
# as the figure that other work on the machine moves least.
pdf_against_office() {
  local E2E=$DIR/e2e
  mkdir -p "$E2E/office"
  "$DIR/bench/jwbench" --jw-text-mib=2 --jw-once="write:$E2E/doc2.jw"
  [[ -e $E2E/doc.jw ]] || "$DIR/bench/jwbench" --jw-text-mib="$MIB" --jw-once="write:$E2E/doc.jw"
  # A document of one run of 200,000 paragraph ends, made with jwmake.
  { echo '@blocks text=4096'; head -c 200000 /dev/zero | tr '\0' '\n'; } >"$E2E/paragraphs.jwm"
  "$DIR/tools/jwmake/jwmake" "$E2E/paragraphs.jwm" -o "$E2E/paragraphs.jw"
  # timed NAME CMD...: runs CMD once; prints "wall cpu peak-KiB".
  timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$E2E/$name.time" "$@" >/dev/null 2>&1 || return 1
    awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$E2E/$name.time"
  }
  pages() { pdfinfo "$1" | awk '/^Pages:/ { print $2 }'; }
  local doc name jw_wall jw_cpu jw_peak lo_wall lo_cpu lo_peak peak_paras
  local office=(soffice "-env:UserInstallation=file://$E2E/office/profile" --headless)
  if [[ ${JW_BENCH_OFFICE:-1} != 0 ]] && command -v soffice >/dev/null; then
    "$JWCONV" "$DIR/sample.jw" -o "$E2E/office/warm.odt"
    "${office[@]}" --convert-to pdf --outdir "$E2E/office" "$E2E/office/warm.odt" >/dev/null 2>&1
  fi
  read -r _ _ peak_paras < <(timed paras "$JWCONV" "$E2E/paragraphs.jw" -o "$E2E/paragraphs.pdf")
  echo "jwconv --to pdf, one run of 200,000 paragraph ends: $(pages "$E2E/paragraphs.pdf") pages, peak memory $((peak_paras / 1024)) MiB (goal 128)"
  for doc in doc2 doc; do
    name=$([[ $doc == doc2 ]] && echo "2 MiB" || echo "$MIB MiB")
    read -r jw_wall jw_cpu jw_peak < <(timed "$doc-pdf" "${PIN[@]}" "$JWCONV" --max-pages 1000000 \
      "$E2E/$doc.jw" -o "$E2E/$doc.pdf")
    local jw_pages
    jw_pages=$(pages "$E2E/$doc.pdf")
    echo "jwconv --to pdf, $name of text: $jw_pages pages in $jw_wall s (cpu $jw_cpu s), $(awk -v p="$jw_pages" -v t="$jw_wall" 'BEGIN { printf "%.0f", p / t }') pages/s, peak memory $((jw_peak / 1024)) MiB (goal 128)"
    if [[ ${JW_BENCH_OFFICE:-1} == 0 ]] || ! command -v soffice >/dev/null; then continue; fi
    "$JWCONV" "$E2E/$doc.jw" -o "$E2E/office/$doc.odt"
    rm -f "$E2E/office/$doc.pdf"
    # A profile of its own, so that no running office suite is reused.
    read -r lo_wall lo_cpu lo_peak < <(timed "$doc-office" "${office[@]}" --convert-to pdf \
      --outdir "$E2E/office" "$E2E/office/$doc.odt")
    local lo_pages
    lo_pages=$(pages "$E2E/office/$doc.pdf")
    echo "LibreOffice, our ODT of it to PDF: $lo_pages pages in $lo_wall s (cpu $lo_cpu s), $(awk -v p="$lo_pages" -v t="$lo_wall" 'BEGIN { printf "%.1f", p / t }') pages/s"
    awk -v j="$jw_wall" -v l="$lo_wall" -v jc="$jw_cpu" -v lc="$lo_cpu" 'BEGIN {
      printf "jwconv / LibreOffice: %.3f of its time (cpu %.3f; goal at most 0.1)\n", j / l, jc / lc }'
  done
}

# The Dask batch against jwconv -j N (bench/python_batch.sh), when the
# Python module is configured in the same build.
if [[ $have_conv == yes && -z ${JW_BENCH_JWCONV:-} && ${JW_BENCH_BATCH:-1} != 0 ]]; then
  if cmake --build "$DIR" --target help | grep -q '^jwfilter_python:'; then
    build bench jwfilter_python jwmake
    echo "=== batches on Dask: python3 -m jwfilter.batch against jwconv -j N ==="
    bash "$ROOT/bench/python_batch.sh" "$DIR"
  else
    echo "bench: the Python module is not configured (python3-dev or pybind11-dev missing); no batch figures"
  fi
fi

if [[ $have_conv == yes && ${JW_BENCH_PDF:-1} != 0 ]]; then
  build bench jwmake
  "$DIR/tools/jwmake/jwmake" "$ROOT/samples/sample.jwm" -o "$DIR/sample.jw"
  if "$JWCONV" --to pdf "$DIR/sample.jw" -o /dev/null 2>/dev/null; then
    echo "=== PDF against LibreOffice ==="
    pdf_against_office
  else
    echo "bench: jwconv has no PDF format (Pango missing); no PDF figures"
  fi
fi

# The table: each row of the performance table measured in turn.
if [[ $have_conv == yes && ${JW_BENCH_TABLE:-1} != 0 ]]; then
  build bench jwmake
  bash "$ROOT/bench/table.sh" "$DIR"
fi

# The desktop's thumbnailer on an ordinary letter (bench/thumbnail.sh);
# JW_BENCH_THUMB=0 skips it.
if [[ $have_conv == yes && ${JW_BENCH_THUMB:-1} != 0 ]]; then
  if cmake --build "$DIR" --target help | grep -q '^jwthumb:'; then
    build bench jwthumb jwmake
    echo "=== the thumbnailer: jwthumb on a letter ==="
    bash "$ROOT/bench/thumbnail.sh" "$DIR"
  else
    echo "bench: jwthumb is not configured (no page images); no thumbnailer figures"
  fi
fi
