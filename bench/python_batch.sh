#!/usr/bin/env bash
# Documents per second of python3 -m jwfilter.batch on a local Dask cluster
# against jwconv -j with the same count, over the same generated corpus of
# small documents (JW_BATCH_DOCS, default 10,000, each 1 to 30 paragraphs).
# Both are timed from start to end as a user would time them: the batch's
# figure includes starting and closing its cluster.
#
#   bench/python_batch.sh BUILD_DIR        (a Release build with the module)
set -euo pipefail
BUILD=$(cd "${1:?usage: bench/python_batch.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DOCS=${JW_BATCH_DOCS:-10000}
WORK=$BUILD/batch-bench
JWCONV=$BUILD/tools/jwconv/jwconv
JWMAKE=$BUILD/tools/jwmake/jwmake
export PYTHONPATH=$BUILD/python

if [[ ! -f $WORK/corpus-$DOCS.done ]]; then
  rm -rf "$WORK"
  mkdir -p "$WORK/markup" "$WORK/docs"
  /usr/bin/python3 - "$WORK/markup" "$DOCS" "$ROOT/python/tests" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from conftest import corpus_markup
for i in range(int(sys.argv[2])):
    with open(f"{sys.argv[1]}/d{i:05}.jwm", "w") as f:
        f.write(corpus_markup(i))
PY
  (cd "$WORK/markup" && ls | xargs -P "$(nproc)" -I{} sh -c "'$JWMAKE' {} -o '$WORK/docs/'\$(basename {} .jwm).jw")
  touch "$WORK/corpus-$DOCS.done"
fi
echo "corpus: $DOCS documents, $(du -sh "$WORK/docs" | cut -f1)"

rate() { /usr/bin/python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):.0f}')" "$@"; }
elapsed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  /usr/bin/python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
counts=(1 2 4 8)
cores=$(nproc)
[[ " ${counts[*]} " == *" $cores "* ]] || counts+=("$cores")
printf '%-8s %14s %14s %8s\n' workers "jwconv docs/s" "batch docs/s" ratio
for n in "${counts[@]}"; do
  rm -rf "$WORK/out-jwconv" "$WORK/out-batch"
  t1=$(elapsed "$JWCONV" --to text -O "$WORK/out-jwconv" -j "$n" "$WORK"/docs/*.jw)
  t2=$(elapsed /usr/bin/python3 -m jwfilter.batch --no-progress "$WORK/docs" -O "$WORK/out-batch" \
    --to text --workers "$n")
  r1=$(rate "$DOCS" "$t1")
  r2=$(rate "$DOCS" "$t2")
  printf '%-8s %14s %14s %8s\n' "$n" "$r1" "$r2" "$(/usr/bin/python3 -c "print(f'{$r2 / $r1:.2f}')")"
done
