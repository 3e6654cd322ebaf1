#!/usr/bin/env bash
# Documents per second of python3 -m jwfilter.batch on a local Dask cluster
# against jwconv -j with the same count, over the same generated corpus of
# small documents (JW_BATCH_DOCS, default 10,000, each 1 to 30 paragraphs, in
# one folder). Both walk the folder, write text into a fresh folder on the
# same file system (the build folder's), and are timed from start to exit as
# a user would time them: the batch's figure includes starting the
# interpreter, importing Dask, starting and closing its cluster. Each count
# is run JW_BATCH_RUNS times (default 3), the two programs taking turns, and
# the median is shown. The batch's --timings give its steady rate (documents
# per second from the moment its cluster was up to its last result) and its
# fixed cost (the rest of its time).
#
#   bench/python_batch.sh BUILD_DIR        (a Release build with the module)
#   JW_BATCH_DOCS=50000 JW_BATCH_COUNTS="1 8" bench/python_batch.sh BUILD_DIR
#   JW_BATCH_NO_TIMINGS=1 ...      (a batch from before --timings)
set -euo pipefail
BUILD=$(cd "${1:?usage: bench/python_batch.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DOCS=${JW_BATCH_DOCS:-10000}
WORK=$BUILD/batch-bench
CORPUS=$WORK/docs-$DOCS
JWCONV=$BUILD/tools/jwconv/jwconv
JWMAKE=$BUILD/tools/jwmake/jwmake
export PYTHONPATH=$BUILD/python

if [[ ! -f $CORPUS.done ]]; then
  rm -rf "$CORPUS" "$WORK/markup-$DOCS"
  mkdir -p "$WORK/markup-$DOCS" "$CORPUS"
  /usr/bin/python3 - "$WORK/markup-$DOCS" "$DOCS" "$ROOT/python/tests" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from conftest import corpus_markup
for i in range(int(sys.argv[2])):
    with open(f"{sys.argv[1]}/d{i:05}.jwm", "w") as f:
        f.write(corpus_markup(i))
PY
  (cd "$WORK/markup-$DOCS" && ls | xargs -P "$(nproc)" -n 200 sh -c \
    'make=$0 to=$1; shift; for m; do "$make" "$m" -o "$to/${m%.jwm}.jw" || exit 1; done' \
    "$JWMAKE" "$CORPUS")
  rm -rf "$WORK/markup-$DOCS"
  touch "$CORPUS.done"
fi
echo "corpus: $DOCS documents, $(du -sh "$CORPUS" | cut -f1), $(nproc) cores," \
  "load average $(cut -d' ' -f1 /proc/loadavg)"

/usr/bin/python3 - "$JWCONV" "$CORPUS" "$WORK" "$DOCS" "${JW_BATCH_RUNS:-3}" \
  "${JW_BATCH_COUNTS:-1 2 4 8}" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time

jwconv, corpus, work, docs, runs, counts = sys.argv[1:]
docs, runs = int(docs), int(runs)
counts = [int(c) for c in counts.split()]
cores = os.cpu_count()
if cores not in counts:
    counts.append(cores)
py = "/usr/bin/python3"
timings = [] if os.environ.get("JW_BATCH_NO_TIMINGS") else ["--timings"]


def timed(cmd, out):
    """Seconds from start to exit, in a fresh output folder, and standard error."""
    shutil.rmtree(out, ignore_errors=True)
    os.sync()  # the previous run's writes and removals are not this run's cost
    with open(out + ".err", "w+") as err:
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        p.wait()
        seconds = time.monotonic() - start
        err.seek(0)
        text = err.read()
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({p.returncode}): {text}")
    return seconds, text


def median_time(cmd):
    return statistics.median(timed(cmd, os.path.join(work, "out-fixed"))[0] for _ in range(runs))


print(f"fixed costs (median of {runs}):"
      f" python3 -c pass {median_time([py, '-c', 'pass']):.3f} s,"
      f" import jwfilter {median_time([py, '-c', 'import jwfilter']):.3f} s,"
      f" import distributed {median_time([py, '-c', 'import distributed']):.3f} s")
print(f"{'workers':>7} {'jwconv docs/s':>14} {'batch docs/s':>13} {'ratio':>6}"
      f" {'batch steady docs/s':>20} {'batch fixed s':>14}  batch phases (median run)")
for n in counts:
    jw, batch = [], []
    for _ in range(runs):
        jw.append(timed([jwconv, "--to", "text", "-q", "-r", "-j", str(n),
                         "-O", os.path.join(work, "out-jwconv"), corpus],
                        os.path.join(work, "out-jwconv"))[0])
        seconds, err = timed([py, "-m", "jwfilter.batch", "--no-progress", *timings,
                              "--to", "text", "--workers", str(n), corpus,
                              "-O", os.path.join(work, "out-batch")],
                             os.path.join(work, "out-batch"))
        # (A batch without --timings, as older ones, gives its time alone.)
        m = re.search(r"documents in ([\d.]+) s once the cluster was up", err)
        phases = re.search(r"timings: (.*); total", err)
        batch.append((seconds, float(m.group(1)) if m else None,
                      phases.group(1) if phases else ""))
    t_jw = statistics.median(jw)
    batch.sort(key=lambda b: b[0])
    t_b, busy, phases = batch[len(batch) // 2]
    r_jw, r_b = docs / t_jw, docs / t_b
    if busy is None:
        steady = fixed = "-"
    else:
        steady = f"{statistics.median(docs / b[1] for b in batch):.0f}"
        fixed = f"{statistics.median(b[0] - b[1] for b in batch):.3f}"
    print(f"{n:>7} {r_jw:>14.0f} {r_b:>13.0f} {r_b / r_jw:>6.2f} {steady:>20}"
          f" {fixed:>14}  {phases}")
PY
