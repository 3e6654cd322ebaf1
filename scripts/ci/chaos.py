#!/usr/bin/python3
"""Interrupts conversions at random moments and checks what they leave.

Run by scripts/ci/87-chaos.sh (which builds the tools and says where they
are through the environment). Every front end (jwconv alone, with -j 4 and
with --timeout, the Python module's convert, convert_file and read, the
batch on a local cluster) converts ordinary and hostile documents into
every format and receives SIGINT, SIGTERM or SIGKILL at a random moment,
sent to its process or to its whole process group (a terminal's Ctrl-C).
Then:

- no input changed (SHA-256 before and after);
- no process of the run is left (each run's processes carry a mark in
  their environment, which every descendant inherits);
- nothing is left in TMPDIR;
- every output is absent or whole: byte for byte the output of an
  uninterrupted conversion (ODT and DOCX: the same entries with the same
  contents);
- no other file: after SIGINT and SIGTERM none at all; after SIGKILL, what
  is left must be gone after the next run of the same command into the
  same folder, which must then leave every output whole.

Then the full disk (a small tmpfs) and a read-only output folder: a clear
error that names the cause once, and no file.

Seeded (JW_CHAOS_SEED, else a random seed, printed on failure); bounded by
JW_CHAOS_SECONDS (the cases run in their seeded order until the time is
spent, every front end and format first). JW_CHAOS_ONLY=N runs case N of
the seed alone.
"""

import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

JWCONV = os.environ["JW_JWCONV"]
JWMAKE = os.environ["JW_JWMAKE"]
RUNDOC = os.environ["JW_RUNDOC"]
ROOT = os.environ["JW_ROOT"]
WORK = os.environ["JW_CHAOS_WORK"]
PYTHONPATH = os.environ.get("JW_CHAOS_PYTHONPATH", "")
PYTHON = "/usr/bin/python3"
SECONDS = float(os.environ.get("JW_CHAOS_SECONDS", "120"))
PARALLEL = int(os.environ.get("JW_CHAOS_PARALLEL", "3"))
SEED = int(os.environ.get("JW_CHAOS_SEED") or random.SystemRandom().randrange(1 << 32))
ONLY = os.environ.get("JW_CHAOS_ONLY")

FORMATS = {}  # name: extension
for line in subprocess.run([JWCONV, "--list-formats"], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    name, exts = line.split("\t")[:2]
    FORMATS[name] = exts.split()[0]
HAVE_PYTHON = bool(PYTHONPATH) and subprocess.run(
    [PYTHON, "-c", "import jwfilter"], env=dict(os.environ, PYTHONPATH=PYTHONPATH),
    capture_output=True).returncode == 0
HAVE_DASK = HAVE_PYTHON and subprocess.run(
    [PYTHON, "-c", "import dask.distributed"], capture_output=True).returncode == 0

FRONT_ENDS = ["jwconv", "jwconv-j4", "jwconv-timeout"]
if HAVE_PYTHON:
    FRONT_ENDS += ["py-convert", "py-convert_file", "py-read"]
if HAVE_DASK:
    FRONT_ENDS += ["batch"]
if os.environ.get("JW_CHAOS_FRONT_ENDS"):  # a few of them alone, by name
    FRONT_ENDS = [f for f in FRONT_ENDS if f in os.environ["JW_CHAOS_FRONT_ENDS"].split()]
# The documents that one run converts.
BATCHED = {"jwconv-j4", "jwconv-timeout", "py-convert_file", "batch"}
# Front ends that write outputs into the output folder.
WRITERS = {"jwconv", "jwconv-j4", "jwconv-timeout", "py-convert_file", "batch"}
LIMIT = "4M"  # every run's --max-output: the hostile documents end within it

failures = []
failures_lock = threading.Lock()
DURATIONS = {}  # (format, document): seconds of its uninterrupted conversion


def fail(case, message):
    with failures_lock:
        failures.append(f"case {case['id']} ({describe(case)}): {message}")
        print(f"FAIL: case {case['id']} ({describe(case)}): {message}", flush=True)


def describe(case):
    return (f"{case['front']} --to {case['format']} SIG{case['signal']} to the "
            f"{case['target']} after {case['delay']:.3f} s, {', '.join(case['docs'])}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# --- documents ------------------------------------------------------------------

def make_corpus(folder):
    """Ordinary documents (the sample and the CLI tests' documents) and
    hostile ones: runs that expand, cut and bit-flipped copies, an empty file
    and bytes that are no document."""
    os.makedirs(folder)
    docs = {}

    def jwmake(src, name):
        path = os.path.join(folder, name)
        subprocess.run([JWMAKE, src, "-o", path], check=True)
        docs[name] = path

    jwmake(os.path.join(ROOT, "samples", "sample.jwm"), "sample.jw")
    for m in ("basic", "specials", "fonts", "escapes"):
        jwmake(os.path.join(ROOT, "tools", "jwconv", "tests", "docs", m + ".jwm"), m + ".jw")
    # A longer ordinary document: many pages, so that the paged formats and
    # the package spools are caught in the middle.
    long = os.path.join(folder, "long.jwm")
    with open(long, "w") as f:
        f.write("@version 6\n")
        for i in range(1500):
            f.write(f"Paragraph {i}: {{b}}bold{{/b}} and {{i}}italic{{/i}} text that "
                    "runs on for a line or two, so that the pages fill. " * 2 + "\n")
    jwmake(long, "long.jw")
    os.unlink(long)
    for count, byte, name in ((30000, 13, "run-paragraphs.jw"), (3000000, 0x61, "run-letters.jw"),
                              (2147483647, 13, "bomb-paragraphs.jw")):
        path = os.path.join(folder, name)
        subprocess.run([RUNDOC, str(count), str(byte), path], check=True)
        docs[name] = path
    data = open(docs["sample.jw"], "rb").read()
    rng = random.Random(SEED ^ 0x5A5A)
    for i in range(3):
        cut = rng.randrange(100, len(data))
        path = os.path.join(folder, f"cut-{i}.jw")
        open(path, "wb").write(data[:cut])
        docs[os.path.basename(path)] = path
        flipped = bytearray(data)
        at = rng.randrange(len(data))
        flipped[at] ^= 1 << rng.randrange(8)
        path = os.path.join(folder, f"flip-{i}.jw")
        open(path, "wb").write(bytes(flipped))
        docs[os.path.basename(path)] = path
    open(os.path.join(folder, "empty.jw"), "wb").close()
    docs["empty.jw"] = os.path.join(folder, "empty.jw")
    open(os.path.join(folder, "noise.jw"), "wb").write(bytes(rng.randrange(256) for _ in range(900)))
    docs["noise.jw"] = os.path.join(folder, "noise.jw")
    return docs


def output_names(doc, fmt, files):
    """Whether `files` (names in an output folder) are outputs of `doc`."""
    stem = doc[: -len(".jw")]
    ext = FORMATS[fmt]
    if fmt == "png" and files == [stem + ".png"]:
        return True  # the first page alone (the Python module's)
    if fmt == "png":
        return all(f.startswith(stem + "-") and f.endswith(".png") and
                   f[len(stem) + 1: -4].isdigit() for f in files)
    return all(f == stem + ext for f in files)


def zip_contents(path):
    with zipfile.ZipFile(path) as z:
        return sorted((i.filename, z.read(i.filename)) for i in z.infolist())


def same_output(fmt, got, want):
    if fmt in ("odt", "docx"):
        try:
            return zip_contents(got) == zip_contents(want)
        except (zipfile.BadZipFile, OSError, EOFError):
            return False
    with open(got, "rb") as a, open(want, "rb") as b:
        return a.read() == b.read()


# --- references -----------------------------------------------------------------

def base_env(tmpdir, mark):
    env = dict(os.environ)
    env.update(TMPDIR=tmpdir, SOURCE_DATE_EPOCH="0", JW_CHAOS_MARK=mark,
               PYTHONPATH=PYTHONPATH, PYTHONDONTWRITEBYTECODE="1")
    env.pop("JW_CHAOS_SEED", None)
    return env


def make_references(docs, folder):
    """Each document in each format, converted without interruption: what a
    whole output is (absent where the conversion fails)."""
    refs = {}
    tmp = os.path.join(folder, "tmp")
    os.makedirs(tmp)
    # The inputs named as the cases name them ("in/NAME.jw" from the run's
    # folder): HTML's title is the input's path.
    os.makedirs(os.path.join(folder, "in"))
    for doc, path in docs.items():
        shutil.copyfile(path, os.path.join(folder, "in", doc))
    jobs = []
    for fmt in FORMATS:
        for doc in docs:
            out = os.path.join(folder, fmt, doc)
            os.makedirs(out)
            jobs.append((fmt, doc, out))

    def one(job):
        fmt, doc, out = job
        name = doc[:-3] + FORMATS[fmt]
        began = time.monotonic()
        subprocess.run([JWCONV, "--max-output", LIMIT, "--to", fmt, os.path.join("in", doc), "-o",
                        os.path.join(out, name)], env=base_env(tmp, "ref"), cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        refs[(fmt, doc)] = {f: os.path.join(out, f) for f in os.listdir(out)}
        DURATIONS[(fmt, doc)] = time.monotonic() - began
        if fmt == "png":
            # The Python module's page image: the first page alone, as
            # jwconv writes it to standard output.
            first = os.path.join(folder, "png1", doc)
            os.makedirs(first)
            path = os.path.join(first, doc[:-3] + ".png")
            with open(path, "wb") as f:
                r = subprocess.run([JWCONV, "--max-output", LIMIT, "--to", "png", "-o", "-",
                                    os.path.join("in", doc)], env=base_env(tmp, "ref"),
                                   cwd=folder, stdout=f, stderr=subprocess.DEVNULL)
            refs[("png1", doc)] = {doc[:-3] + ".png": path} if r.returncode == 0 else {}

    run_parallel(jobs, one)
    return refs


def run_parallel(items, fn, deadline=None):
    lock = threading.Lock()
    queue = list(reversed(items))

    def worker():
        while True:
            with lock:
                if not queue or (deadline is not None and time.monotonic() > deadline):
                    return
                item = queue.pop()
            fn(item)

    threads = [threading.Thread(target=worker) for _ in range(PARALLEL)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return len(queue)


# --- processes ------------------------------------------------------------------

def marked_processes(mark):
    """The processes whose environment carries `mark`."""
    found = []
    needle = f"JW_CHAOS_MARK={mark}".encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read() + b"\0"
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if needle in env and state != "Z":
            found.append(int(pid))
    return found


def command(case, inputs, out):
    fmt = case["format"]
    ext = FORMATS[fmt]
    front = case["front"]
    base = [JWCONV, "--max-output", LIMIT, "--to", fmt]
    if front == "jwconv":
        return base + [inputs[0], "-o", os.path.join(out, os.path.basename(inputs[0])[:-3] + ext)]
    if front == "jwconv-j4":
        return base + ["-j", "4", "-O", out] + inputs
    if front == "jwconv-timeout":
        return base + ["-j", "2", "--timeout", "20", "-O", out] + inputs
    if front == "batch":
        return [PYTHON, "-m", "jwfilter.batch", os.path.dirname(inputs[0]), "-O", out,
                "--to", fmt, "--workers", "2", "--max-output", LIMIT, "--no-progress"]
    script = {
        "py-convert": "for p in sys.argv[2:]:\n"
                      "    try: jwfilter.convert(p, to=sys.argv[1], max_output=4 << 20)\n"
                      "    except jwfilter.Error: pass\n",
        "py-convert_file": "import os\n"
                           "out, ext = sys.argv[2], sys.argv[3]\n"
                           "for p in sys.argv[4:]:\n"
                           "    d = os.path.join(out, os.path.basename(p)[:-3] + ext)\n"
                           "    try: jwfilter.convert_file(p, d, to=sys.argv[1], max_output=4 << 20)\n"
                           "    except jwfilter.Error as e: print(e, file=sys.stderr)\n",
        "py-read": "for p in sys.argv[2:]:\n"
                   "    try:\n"
                   "        for n, r in enumerate(jwfilter.read(p)):\n"
                   "            if n > 200000: break\n"
                   "    except jwfilter.Error: pass\n",
    }[front]
    args = [fmt] + ([out, ext] if front == "py-convert_file" else []) + inputs
    return [PYTHON, "-c", "import sys, jwfilter\n" + script] + args


def run_case(case, docs, refs):
    folder = os.path.join(WORK, f"case-{case['id']}")
    inputs_dir = os.path.join(folder, "in")
    out = os.path.join(folder, "out")
    tmp = os.path.join(folder, "tmp")
    for d in (inputs_dir, out, tmp):
        os.makedirs(d)
    inputs = []
    for doc in case["docs"]:
        shutil.copyfile(docs[doc], os.path.join(inputs_dir, doc))
        inputs.append(os.path.join("in", doc))  # from the run's folder, its working directory
    sums = {p: sha256(os.path.join(folder, p)) for p in inputs}
    mark = f"{SEED}-{case['id']}"
    env = base_env(tmp, mark)
    cmd = command(case, inputs, "out")
    log = open(os.path.join(folder, "stderr"), "wb")
    proc = subprocess.Popen(cmd, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    time.sleep(case["delay"])
    sig = getattr(signal, "SIG" + case["signal"])
    try:
        if case["target"] == "group":
            os.killpg(proc.pid, sig)
        else:
            proc.send_signal(sig)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        fail(case, f"still running 30 s after SIG{case['signal']}")
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    log.close()
    # Processes that were already ending get a moment.
    left = []
    for _ in range(40):
        left = marked_processes(mark)
        if not left:
            break
        time.sleep(0.05)
    if left:
        names = []
        for pid in left:
            try:
                names.append(f"{pid} {open(f'/proc/{pid}/cmdline').read().replace(chr(0), ' ')[:120]}")
            except OSError:
                pass
        fail(case, f"processes left: {names}")
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    inputs = [os.path.join(folder, p) for p in inputs]
    sums = {os.path.join(folder, p): v for p, v in sums.items()}
    check_files(case, inputs, sums, out, tmp, refs, after_kill=case["signal"] == "KILL")
    if case["signal"] == "KILL" and case["front"] in WRITERS:
        # The next run into the same folder removes what the killed one left.
        with open(os.path.join(folder, "stderr.next"), "wb") as log:
            subprocess.run(cmd, cwd=folder, env=base_env(tmp, mark + "-next"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                           timeout=120)
        check_files(case, inputs, sums, out, tmp, refs, after_kill=False, complete=True)
    if not case.get("keep"):
        shutil.rmtree(folder, ignore_errors=True)


def check_files(case, inputs, sums, out, tmp, refs, after_kill, complete=False):
    fmt = case["format"]
    for p in inputs:
        if sha256(p) != sums[p]:
            fail(case, f"the input {os.path.basename(p)} changed")
    inputs_dir = os.path.dirname(inputs[0])
    extra = sorted(set(os.listdir(inputs_dir)) - {os.path.basename(p) for p in inputs})
    if extra:
        fail(case, f"files beside the inputs: {extra}")
    left_tmp = os.listdir(tmp)
    if case["front"] == "batch" and after_kill:
        # A batch's private folder (its cluster's temporary files), which
        # only SIGKILL leaves; the next run removes it.
        left_tmp = [f for f in left_tmp if not f.startswith("jwfilter-batch-")]
    if left_tmp:
        fail(case, f"left in TMPDIR: {left_tmp}")
        for f in left_tmp:
            shutil.rmtree(os.path.join(tmp, f), ignore_errors=True)
    stray = []
    by_doc = {os.path.basename(p): [] for p in inputs}
    if case["front"] == "batch" and os.path.isdir(os.path.join(out, "in")):
        # A batch that mirrors its input folder's name: the outputs are in out/in.
        for f in os.listdir(out):
            if f not in ("in", "manifest.jsonl"):
                stray.append(f)
        out = os.path.join(out, "in")
    for root, dirs, files in os.walk(out):
        for d in dirs:
            if d.startswith("."):
                stray.append(os.path.relpath(os.path.join(root, d), out) + "/")
        if root != out:
            if not any(os.path.relpath(root, out).startswith(d[:-1]) for d in stray):
                stray.append(os.path.relpath(root, out) + "/")
            continue
        for f in files:
            if case["front"] == "batch" and f == "manifest.jsonl":
                continue
            owner = [d for d in by_doc if not f.startswith(".") and output_names(d, fmt, [f])]
            if owner:
                by_doc[owner[0]].append(f)
            else:
                stray.append(f)
    if stray and not after_kill:
        fail(case, f"files left{' by the next run' if complete else ''}: {sorted(stray)}")
    for doc, files in by_doc.items():
        ref = refs[(fmt, doc)]
        if fmt == "png" and case["front"] in ("py-convert_file", "batch"):
            ref = refs[("png1", doc)]  # the module writes the first page into NAME.png
        for f in files:
            if f not in ref:
                fail(case, f"{f}: an output that the uninterrupted conversion does not write")
            elif not same_output(fmt, os.path.join(out, f), ref[f]):
                fail(case, f"{f}: not whole (differs from the uninterrupted conversion)")
        if complete and case["front"] != "jwconv-timeout" and sorted(files) != sorted(ref):
            fail(case, f"{doc}: the next run wrote {sorted(files)}, wanted {sorted(ref)}")


# --- cases ----------------------------------------------------------------------

def make_cases(docs, durations):
    rng = random.Random(SEED)
    names = sorted(docs)
    ordinary = ["sample.jw", "basic.jw", "specials.jw", "fonts.jw", "escapes.jw", "long.jw"]
    hostile = [n for n in names if n not in ordinary]
    cases = []
    combos = [(f, fmt) for f in FRONT_ENDS for fmt in FORMATS]
    rng.shuffle(combos)
    rounds = [combos]
    # Later rounds without the batch, whose cluster takes seconds to start:
    # every format has had its batch run in the first.
    for _ in range(12):
        more = [c for c in combos if c[0] != "batch"]
        rng.shuffle(more)
        rounds.append(more)
    for combo_list in rounds:
        for front, fmt in combo_list:
            if front in ("py-read",) and fmt != "json":
                continue  # read() is one format: the model
            sig = rng.choice(["INT", "TERM", "KILL"])
            if front in BATCHED:
                chosen = rng.sample(ordinary, 2) + rng.sample(hostile, 2)
            else:
                pool = ordinary if rng.random() < 0.6 else hostile
                chosen = [rng.choice(pool)]
            if "long.jw" not in chosen and rng.random() < 0.5:
                chosen[0] = "long.jw"
            # Up to a little past the run's end: the start, then the documents
            # (side by side with -j and on the cluster).
            work = sum(DURATIONS.get((fmt, d), 0.1) for d in chosen)
            typical = durations[front] + (work / 2 if front in BATCHED else work)
            cases.append({
                "front": front, "format": fmt, "signal": sig, "docs": chosen,
                "target": rng.choice(["process", "group"]),
                "delay": rng.uniform(0.0, typical * 1.2),
            })
    for i, c in enumerate(cases):
        c["id"] = i
    return cases


def startup_durations():
    """How long each front end takes to start converting, roughly."""
    return {"jwconv": 0.02, "jwconv-j4": 0.02, "jwconv-timeout": 0.05, "py-convert": 0.3,
            "py-convert_file": 0.3, "py-read": 0.3, "batch": 4.0}


# --- full disk and read-only folder ------------------------------------------------

def limits_of_the_disk(docs):
    """A full file system and a read-only one: each front end that writes
    says why in one line per document and leaves no file."""
    if os.geteuid() != 0:
        if os.environ.get("CI") == "true":
            print("FAIL: the full-disk cases need root (a tmpfs of their own)")
            failures.append("full disk: not root")
        else:
            print("chaos: not root: the full-disk and read-only cases are skipped")
        return
    mnt = os.path.join(WORK, "small")
    os.makedirs(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,nr_inodes=64", "tmpfs", mnt]).returncode:
        print("FAIL: cannot mount a small tmpfs")
        failures.append("full disk: no tmpfs")
        return
    try:
        for kind in ("full", "read-only"):
            if kind == "read-only":
                subprocess.run(["mount", "-o", "remount,ro", mnt], check=True)
            for fmt in FORMATS:
                for front in ("jwconv", "jwconv-j4", "jwconv-timeout", "py-convert_file"):
                    if front.startswith("py") and not HAVE_PYTHON:
                        continue
                    one_disk_case(kind, mnt, fmt, front, docs)
    finally:
        subprocess.run(["umount", mnt])


def one_disk_case(kind, mnt, fmt, front, docs):
    case = {"id": f"{kind}-{front}-{fmt}", "front": front, "format": fmt, "signal": "-",
            "target": kind, "delay": 0, "docs": ["long.jw"]}
    out = os.path.join(mnt, "out")
    if kind == "full":
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        # All but 4 KiB of the file system taken: no output of long.jw fits.
        st = os.statvfs(mnt)
        free = st.f_bavail * st.f_frsize
        with open(os.path.join(mnt, "filler"), "ab") as f:
            f.write(b"\0" * max(0, free - 4096))
        before = set(os.listdir(out))
    else:
        before = set(os.listdir(out)) if os.path.isdir(out) else set()
    tmp = tempfile.mkdtemp(dir=WORK)
    inputs = [docs["long.jw"]]
    expected_cause = "No space left on device" if kind == "full" else "Read-only file system"
    r = subprocess.run(command(case, inputs, out if os.path.isdir(out) else mnt),
                       env=base_env(tmp, f"disk-{kind}"), capture_output=True, text=True,
                       timeout=120)
    lines = [l for l in r.stderr.splitlines() if l and "converted," not in l]
    if front.startswith("py"):
        # The script prints the message of each jwfilter.Error itself.
        if len(lines) != 1 or expected_cause not in lines[0]:
            fail(case, f"wanted one error naming \"{expected_cause}\": {lines}")
    elif r.returncode != 1:
        fail(case, f"exit status {r.returncode}, wanted 1: {r.stderr[-300:]}")
    elif len(lines) != 1 or expected_cause not in lines[0]:
        fail(case, f"wanted one line naming \"{expected_cause}\": {lines}")
    after = set(os.listdir(out)) if os.path.isdir(out) else set()
    left = sorted(after - before)
    if left:
        fail(case, f"files left on the {kind} file system: {left}")
        for f in left:
            p = os.path.join(out, f)
            shutil.rmtree(p) if os.path.isdir(p) else os.unlink(p)
    if os.listdir(tmp):
        fail(case, f"left in TMPDIR: {os.listdir(tmp)}")
    shutil.rmtree(tmp, ignore_errors=True)


# --- main -------------------------------------------------------------------------

def main():
    start = time.monotonic()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    print(f"chaos: seed {SEED}, front ends {', '.join(FRONT_ENDS)}, {len(FORMATS)} formats",
          flush=True)
    docs = make_corpus(os.path.join(WORK, "docs"))
    refs = make_references(docs, os.path.join(WORK, "refs"))
    print(f"chaos: {len(refs)} references in {time.monotonic() - start:.1f} s", flush=True)
    cases = make_cases(docs, startup_durations())
    if ONLY is not None:
        cases = [c for c in cases if str(c["id"]) == ONLY]
        for c in cases:
            c["keep"] = True
    deadline = start + SECONDS
    done = [0]

    def one(case):
        try:
            run_case(case, docs, refs)
        except Exception as e:  # noqa: BLE001 (a fault of the harness is a failure too)
            fail(case, f"harness: {type(e).__name__}: {e}")
        done[0] += 1

    skipped = run_parallel(cases, one, deadline=deadline if ONLY is None else None)
    limits_of_the_disk(docs)
    print(f"chaos: {done[0]} interrupted runs ({skipped} not reached in {SECONDS:.0f} s) "
          f"in {time.monotonic() - start:.1f} s", flush=True)
    if failures:
        print(f"chaos: {len(failures)} failures; seed {SEED} "
              f"(again: JW_CHAOS_SEED={SEED} bash scripts/ci/87-chaos.sh; one case: "
              f"JW_CHAOS_ONLY=N keeps its folder under {WORK})")
        return 1
    print(f"chaos: passed (seed {SEED})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
