#!/usr/bin/env bash
# A batch across two machines: two network namespaces joined by a veth pair
# (10.77.0.1 and 10.77.0.2, on this machine only), a Dask scheduler in the
# first, workers in the second (started in another folder, as on another
# machine sharing the file system), the client beside the scheduler. Over a
# few hundred documents, some damaged: workers without the module are named
# within seconds; a worker killed mid-run loses nothing; the tree equals
# jwconv -r -O's and the manifest says what happened; a second run resumes;
# a run whose workers all die ends by itself (--wait) with a complete
# manifest, and resumes once workers are back. Needs root (namespaces):
# skipped (77) without them, except under CI=true.
source "$(dirname "$0")/common.sh"

if [[ $(id -u) != 0 ]] || ! ip netns list >/dev/null 2>&1; then
  if [[ ${CI:-} == true ]]; then
    echo "86-cluster: needs root and ip netns under CI" >&2
    exit 1
  fi
  echo "86-cluster: skipped: network namespaces cannot be made here (needs root and iproute2)"
  exit 77
fi

configure outputs -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_PYTHON_REQUIRED=ON
build outputs jwfilter_python jwconv jwmake
JWCONV=$ROOT/build/outputs/tools/jwconv/jwconv
JWMAKE=$ROOT/build/outputs/tools/jwmake/jwmake
MODULE=$ROOT/build/outputs/python
PY=/usr/bin/python3

A=jw86a$$ B=jw86b$$
WORK=$(mktemp -d "${TMPDIR:-/tmp}/jw86.XXXXXX")
PIDS=()
cleanup() {
  local status=$?
  for pid in "${PIDS[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$A" 2>/dev/null || true
  ip netns del "$B" 2>/dev/null || true
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "86-cluster: failed at line $LINENO" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "86-cluster: FAILED: $*" >&2
  exit 1
}

# A command in a namespace's network alone (nsenter: "ip netns exec" and
# "ip -n" also remount / and /sys, and so fail where / is no mount point, as
# in a chroot).
netns_run() {
  local ns=$1
  shift
  nsenter --net="/run/netns/$ns" "$@"
}

if ! ip netns add "$A" 2>/dev/null || ! ip netns add "$B" 2>/dev/null; then
  if [[ ${CI:-} == true ]]; then fail "ip netns add failed under CI"; fi
  echo "86-cluster: skipped: network namespaces cannot be made here"
  exit 77
fi
ip link add "v$A" type veth peer name "v$B"
ip link set "v$A" netns "$A"
ip link set "v$B" netns "$B"
netns_run "$A" ip addr add 10.77.0.1/24 dev "v$A"
netns_run "$B" ip addr add 10.77.0.2/24 dev "v$B"
for ns in "$A" "$B"; do
  netns_run "$ns" ip link set lo up
done
netns_run "$A" ip link set "v$A" up
netns_run "$B" ip link set "v$B" up

export DASK_DISTRIBUTED__WORKER__DAEMON=False PYTHONDONTWRITEBYTECODE=1
SCHED=tcp://10.77.0.1:8786

# in_ns NS CMD...: CMD in NS, in a session of its own (its pid in PIDS).
in_ns() {
  local ns=$1
  shift
  setsid nsenter --net="/run/netns/$ns" "$@" &
  PIDS+=("$!")
}

# workers [PYTHONPATH]: three worker processes in the second namespace,
# started in a folder of their own; prints the pid of their command.
start_workers() {
  mkdir -p "$WORK/elsewhere"
  (cd "$WORK/elsewhere" && in_ns "$B" env ${1:+PYTHONPATH=$1} "$PY" -m distributed.cli.dask_worker \
    "$SCHED" --nworkers 3 --nthreads 1 --host 10.77.0.2 --no-dashboard \
    --local-directory "$WORK/elsewhere/space" >>"$WORK/workers.log" 2>&1
    echo "${PIDS[-1]}" >"$WORK/workers.pid")
  WORKERS=$(cat "$WORK/workers.pid")
  PIDS+=("$WORKERS")
}

# wait_workers N: until the scheduler has N workers (at most 60 s).
wait_workers() {
  netns_run "$A" "$PY" - "$SCHED" "$1" <<'EOF' || fail "the workers did not join"
import sys
from distributed import Client
with Client(sys.argv[1], timeout=30) as c:
    c.wait_for_workers(int(sys.argv[2]), timeout=60)
EOF
}

# The worker processes of the worker command $WORKERS (below its nannies).
worker_processes() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null || true); do
    if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -q spawn_main; then
      echo "$child"
    fi
    worker_processes "$child"
  done
  return 0
}

batch() { # batch ARGS...: the client beside the scheduler, in the corpus's folder
  (cd "$WORK" && netns_run "$A" env PYTHONPATH="$MODULE" "$PY" -m jwfilter.batch --no-progress "$@")
}

# --- the corpus: 300 documents in folders, 12 damaged, a PDF and notes -------------
echo "86-cluster: making the corpus"
mkdir -p "$WORK/in"
"$PY" - "$JWMAKE" "$WORK/in" <<'EOF'
import os, random, subprocess, sys
jwmake, root = sys.argv[1:]
rnd = random.Random(86)
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
for i in range(300):
    folder = os.path.join(root, f"box{i % 5}", f"shelf{i % 3}")
    os.makedirs(folder, exist_ok=True)
    lines = ["@version %d" % rnd.choice([1, 2, 3]), "@font Courier", "@blocks text=32000"]
    for _ in range(rnd.randint(200, 600)):
        lines.append(" ".join(rnd.choice(words) for _ in range(rnd.randint(5, 40))))
    path = os.path.join(folder, f"d{i:03}.jw")
    subprocess.run([jwmake, "-o", path], input=("\n".join(lines) + "\n").encode(), check=True)
    if i % 25 == 7:  # damaged: cut short
        data = open(path, "rb").read()
        open(path, "wb").write(data[: 300 + i])
open(os.path.join(root, "box1", "paper.pdf"), "wb").write(b"%PDF-1.4\n" + b"x" * 500)
open(os.path.join(root, "box2", "notes.txt"), "w").write("meeting notes\n")
EOF
(cd "$WORK" && "$JWCONV" -r -O ref in 2>ref.log) && fail "jwconv found no damaged document"
DAMAGED=12

# --- the scheduler ---------------------------------------------------------------
in_ns "$A" "$PY" -m distributed.cli.dask_scheduler --host 10.77.0.1 --port 8786 --no-dashboard \
  >"$WORK/scheduler.log" 2>&1
SCHEDULER=${PIDS[-1]}

# --- addresses: one line, no traceback ------------------------------------------------
out=$(batch in -O bad --scheduler 10.77.0.1 2>&1) && fail "a port-less address was taken"
[[ $out == *"give the port too"* && $out != *Traceback* && $out != *coroutine* ]] ||
  fail "bad address: $out"
start=$SECONDS
out=$(batch in -O bad --scheduler tcp://10.77.0.9:8786 --connect-timeout 3 2>&1) &&
  fail "an unreachable scheduler was taken"
[[ $out == "jwfilter.batch: cannot reach the scheduler at tcp://10.77.0.9:8786"* &&
  $(wc -l <<<"$out") == 1 ]] || fail "unreachable scheduler: $out"
((SECONDS - start < 20)) || fail "the unreachable scheduler took $((SECONDS - start)) s"

# --- workers without the module: named within seconds ------------------------------------
start_workers ""
wait_workers 3
start=$SECONDS
out=$(batch in -O out --scheduler "$SCHED" 2>&1) && fail "workers without the module ran a batch"
[[ $out == "jwfilter.batch: worker tcp://10.77.0.2:"*"cannot import the module jwfilter"* &&
  $(wc -l <<<"$out") == 1 ]] || fail "workers without the module: $out"
((SECONDS - start < 30)) || fail "the check took $((SECONDS - start)) s"
kill -KILL -- "-$WORKERS"
echo "86-cluster: addresses and a worker without the module: one line each"

# --- the run, a worker killed in the middle of it --------------------------------------
start_workers "$MODULE"
wait_workers 3
batch in -O out --to text --scheduler "$SCHED" --task-bytes 1 >"$WORK/run1.log" 2>&1 &
client=$!
killed=""
for _ in $(seq 600); do
  sleep 0.05
  n=$(find "$WORK/out" -name '*.txt' 2>/dev/null | wc -l)
  if ((n >= 40)); then
    killed=$(worker_processes "$WORKERS" | head -n 1 || true)
    [[ -n $killed ]] && kill -KILL "$killed"
    break
  fi
done
status=0
wait "$client" || status=$?
[[ -n $killed ]] || fail "no worker was killed (the run ended first?)"
[[ $status == 1 ]] || fail "the run's status is $status, not 1: $(cat "$WORK/run1.log")"
grep -q "Traceback" "$WORK/run1.log" && fail "a traceback: $(cat "$WORK/run1.log")"
grep -q "^jwfilter.batch: $((300 - DAMAGED)) converted, $DAMAGED failed, 2 skipped, 0 already done$" \
  "$WORK/run1.log" || fail "run 1: $(tail -n 3 "$WORK/run1.log")"
# jwconv's tree and jwconv's messages (the summary aside).
diff -r -x manifest.jsonl "$WORK/ref" "$WORK/out" >/dev/null || fail "the tree differs from jwconv's"
diff <(grep -v ' converted, ' "$WORK/ref.log" | sed 's/^jwconv: //' | sort) \
  <(grep -v ' converted, ' "$WORK/run1.log" | sed 's/^jwfilter.batch: //' | sort) ||
  fail "the messages differ from jwconv's"
"$PY" - "$WORK" <<'EOF' || fail "the manifest"
import json, os, sys
work = sys.argv[1]
records = [json.loads(l) for l in open(os.path.join(work, "out", "manifest.jsonl"))]
keys = [r["input"] for r in records]
assert len(keys) == 302 == len(set(keys)), len(keys)
by = {}
for r in records:
    by.setdefault(r["status"], []).append(r)
assert len(by["converted"]) == 288 and len(by["failed"]) == 12 and len(by["skipped"]) == 2
for r in by["converted"]:
    assert os.path.getsize(os.path.join(work, r["output"])) == r["output_size"], r
    assert r["worker"].startswith("tcp://10.77.0.2:"), r
pdf = [r for r in by["skipped"] if r["path"].endswith(".pdf")][0]
assert pdf["message"].endswith("it looks like a PDF file"), pdf
assert not os.path.exists(os.path.join(work, "out", ".manifest.d"))
EOF
echo "86-cluster: 300 documents with a worker killed: jwconv's tree, messages and a full manifest"

# --- resume, with the paths typed otherwise ---------------------------------------------
out=$(batch "$WORK/in/" -O "$WORK/out/" --scheduler "$SCHED" 2>&1) || true
[[ $out == *"0 converted, $DAMAGED failed, 2 skipped, $((300 - DAMAGED)) already done"* ]] ||
  fail "resume: $out"
echo "86-cluster: resumed: nothing converted again"

# --- every worker killed: the run ends by itself, then resumes ------------------------------
wait_workers 3
start=$SECONDS
batch in -O out2 --to text --scheduler "$SCHED" --task-bytes 1 --wait 4 >"$WORK/run2.log" 2>&1 &
client=$!
for _ in $(seq 600); do
  sleep 0.05
  (($(find "$WORK/out2" -name '*.txt' 2>/dev/null | wc -l) >= 20)) && break
done
kill -KILL -- "-$WORKERS"
status=0
wait "$client" || status=$?
((SECONDS - start < 60)) || fail "the run without workers took $((SECONDS - start)) s"
[[ $status == 1 ]] || fail "without workers the status is $status: $(cat "$WORK/run2.log")"
grep -q "^jwfilter.batch: no worker for 4 s: [0-9]* converted, [0-9]* left; run again to resume$" \
  "$WORK/run2.log" || fail "without workers: $(cat "$WORK/run2.log")"
grep -q "^jwfilter.batch: no worker left; waiting up to 4 s for one (--wait)$" "$WORK/run2.log" ||
  fail "the wait was not said: $(cat "$WORK/run2.log")"
grep -q Traceback "$WORK/run2.log" && fail "a traceback: $(cat "$WORK/run2.log")"
done_before=$("$PY" -c 'import json,sys; print(sum(json.loads(l)["status"]=="converted" for l in open(sys.argv[1])))' \
  "$WORK/out2/manifest.jsonl")
((done_before >= 20)) || fail "the manifest kept $done_before converted documents"
start_workers "$MODULE"
wait_workers 3
out=$(batch in -O out2 --to text --scheduler "$SCHED" 2>&1) || true
[[ $out == *"converted, $DAMAGED failed, 2 skipped, $done_before already done"* ]] ||
  fail "resume after the workers died: $out (before: $done_before)"
diff -r -x manifest.jsonl "$WORK/ref" "$WORK/out2" >/dev/null || fail "the resumed tree differs from jwconv's"
echo "86-cluster: all workers killed: ended alone in $((SECONDS - start)) s, resumed to jwconv's tree"
# --- the scheduler killed mid-run: one line, what was done kept ------------------------------
batch in -O out3 --to text --scheduler "$SCHED" --task-bytes 1 --wait 4 >"$WORK/run3.log" 2>&1 &
client=$!
for _ in $(seq 600); do
  sleep 0.05
  (($(find "$WORK/out3" -name '*.txt' 2>/dev/null | wc -l) >= 20)) && break
done
kill -KILL -- "-$SCHEDULER"
wait "$SCHEDULER" 2>/dev/null || true
start=$SECONDS
status=0
wait "$client" || status=$?
((SECONDS - start < 60)) || fail "the run without a scheduler took $((SECONDS - start)) s"
[[ $status == 1 ]] || fail "without a scheduler the status is $status: $(cat "$WORK/run3.log")"
grep -q "^jwfilter.batch: lost the scheduler: [0-9]* converted, [0-9]* left; run again to resume$" \
  "$WORK/run3.log" || fail "without a scheduler: $(cat "$WORK/run3.log")"
grep -q Traceback "$WORK/run3.log" && fail "a traceback: $(cat "$WORK/run3.log")"
echo "86-cluster: the scheduler killed: ended in $((SECONDS - start)) s with one line"
echo "86-cluster: passed"
