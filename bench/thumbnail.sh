#!/usr/bin/env bash
# The thumbnailer's time for an ordinary letter (desktop/tests/letter.jwm),
# as a file manager runs it (a new process per image): JW_THUMB_RUNS runs
# (default 50) at each of the sizes 128, 256 and 512, with the minimum, the
# median and the slowest run in milliseconds and the largest peak resident
# size of its processes. The goal is 50 ms for such a letter (docs/desktop.md).
#
#   bench/thumbnail.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: bench/thumbnail.sh BUILD_DIR}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$BUILD/thumbnail-bench
mkdir -p "$WORK"
"$BUILD/tools/jwmake/jwmake" "$ROOT/desktop/tests/letter.jwm" -o "$WORK/letter.jw"
/usr/bin/python3 - "$BUILD/tools/jwthumb/jwthumb" "$WORK" "${JW_THUMB_RUNS:-50}" <<'PY'
import os, resource, statistics, subprocess, sys, time
thumb, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
doc = os.path.join(work, "letter.jw")
for size in (128, 256, 512):
    out = os.path.join(work, f"letter-{size}.png")
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([thumb, "-s", str(size), doc, out], check=True)
        times.append((time.perf_counter() - start) * 1000)
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"jwthumb -s {size}: min {min(times):.1f} ms, median {statistics.median(times):.1f} ms,"
          f" slowest {max(times):.1f} ms over {runs} runs; peak resident {rss:.0f} MiB")
PY
