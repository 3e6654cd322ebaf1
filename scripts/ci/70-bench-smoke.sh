#!/usr/bin/env bash
# Benchmarks, briefly: builds them (Release, build/bench), runs the
# allocation test through ctest and every benchmark once on a small
# document, so that they cannot rot. No goal is asserted here; the figures
# come from scripts/bench.sh.
source "$(dirname "$0")/common.sh"
configure bench -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_BENCH=ON
build bench jwbench jwalloc_test
run_ctest bench -R '^(AllocationCounter|DecodingAllocations|Hosts/ReadAllocations)\.'
"$ROOT/build/bench/bench/jwbench" --jw-text-mib=2 --benchmark_min_time=0.01 >/dev/null
"$ROOT/build/bench/bench/jwbench" --jw-text-mib=1 --jw-once=filter
"$ROOT/build/bench/bench/jwbench" --jw-text-mib=1 --jw-once=limit
# The table's script, once over small documents (when the converter builds).
if cmake --build "$ROOT/build/bench" --target help | grep -q '^jwconv:'; then
  build bench jwconv jwmake
  JW_TABLE_ROUNDS=1 JW_TABLE_SIZES=1 JW_TABLE_DOCS=20 JW_TABLE_PAGED_DOCS=2 JW_TABLE_JOBS=2 \
    JW_BENCH_OFFICE=0 bash "$ROOT/bench/table.sh" "$ROOT/build/bench" >/dev/null
fi
