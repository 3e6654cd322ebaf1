"""python3 -m jwfilter.batch on a local cluster of worker processes."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import jwfilter
from conftest import corpus_markup
from jwfilter import batch

pytestmark = pytest.mark.batch


def run_batch(*args, timeout=300):
    """Runs a batch in a session of its own; checks that it leaves no
    process of it behind (workers, nannies, the fork server)."""
    proc = subprocess.Popen(
        [sys.executable, "-m", "jwfilter.batch", "--no-progress", *map(str, args)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    out, err = proc.communicate(timeout=timeout)
    _assert_all_ended(proc.pid)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def _assert_all_ended(sid):
    deadline = time.monotonic() + 10
    while _session(sid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not _session(sid), "processes of the batch outlived it"


def _session(sid):
    """The live processes of session `sid` (one that has ended but that its
    new parent has not yet waited for, as the fork server when its own
    parent left first, is gone)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def manifest(out):
    with open(os.path.join(out, "manifest.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


@pytest.fixture(scope="module")
def tree(make, tmp_path_factory):
    """A folder tree of generated documents, damaged and foreign files among them."""
    root = tmp_path_factory.mktemp("tree") / "docs"
    expect = {}
    for i in range(240):
        sub = root / f"box{i % 4}" / f"shelf{i % 3}"
        sub.mkdir(parents=True, exist_ok=True)
        path = make(corpus_markup(i), sub / f"doc{i}.jw")
        expect[path] = "converted"
    for i in range(12):  # cut copies: read as far as they go, then fail
        src = open(make(corpus_markup(1000 + i), root / f"whole{i}.tmp"), "rb").read()
        os.unlink(root / f"whole{i}.tmp")
        cut = root / "box0" / f"cut{i}.jw"
        cut.write_bytes(src[: 300 + 7 * i])
        expect[str(cut)] = "failed"
    for i in range(5):  # not documents of this family: skipped unless --all
        other = root / "box1" / f"notes{i}.txt"
        other.write_text("meeting notes\n" * (i + 1))
        expect[str(other)] = "skipped"
    gone = root / "box2" / "gone.jw"  # a link to nothing: passed over, as by jwconv
    os.symlink(root / "nowhere.jw", gone)
    pdf = root / "box3" / "paper.pdf"  # skipped, with jwconv's words for it
    pdf.write_bytes(b"%PDF-1.4\n" + b"x" * 200)
    expect[str(pdf)] = "skipped"
    return str(root), expect


def tree_of(folder):
    """The files under `folder` and their bytes, the manifest left out."""
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            if rel != "manifest.jsonl":
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def test_a_tree_on_three_workers_then_resumed(tree, jwconv, tmp_path):
    root, expect = tree
    out = tmp_path / "out"
    r = run_batch(root, "-O", out, "--to", "text", "--workers", 3)
    # The tree jwconv writes for the same command, and its messages.
    by_jwconv = tmp_path / "by-jwconv"
    j = subprocess.run([jwconv, "-r", "-O", by_jwconv, root], capture_output=True, text=True)
    assert tree_of(out) == tree_of(by_jwconv)
    said = {line for line in r.stderr.splitlines() if not line.startswith("jwfilter.batch: 2")}
    by_jwconv_said = {"jwfilter.batch: " + m[len("jwconv: "):] for m in j.stderr.splitlines()
                      if not m.startswith("jwconv: 2")}
    assert by_jwconv_said == said, (by_jwconv_said ^ said, r.stderr, j.stderr)
    assert r.returncode == 1, r.stderr  # the cut copies fail
    records = manifest(out)
    paths = [rec["path"] for rec in records]
    assert sorted(paths) == sorted(expect) and len(paths) == len(set(paths))
    for rec in records:
        assert rec["status"] == expect[rec["path"]], rec
        if os.path.exists(rec["path"]):
            with open(rec["path"], "rb") as f:
                data = f.read()
            assert rec["size"] == len(data)
            assert rec["sha256"] == hashlib.sha256(data).hexdigest()
        if rec["status"] == "converted":
            want = subprocess.run([jwconv, rec["path"]], capture_output=True, check=True).stdout
            with open(rec["output"], "rb") as f:
                assert f.read() == want
            rel = os.path.relpath(rec["path"], root)
            assert rec["input"] == rel
            assert rec["output"] == str(out) + "/" + os.path.splitext(rel)[0] + ".txt"
            assert rec["output_size"] == len(want)
            assert rec["worker"] and rec["detection"]["family"] is True
        elif rec["path"].endswith(".pdf"):
            assert rec["message"] == (rec["path"] + ": this is not a document of this family:"
                                      " it looks like a PDF file"), rec
        elif rec["status"] == "failed":
            assert rec["error"] in ("truncated", "no-ruler", "no-stream-directory",
                                    "bad-opening-codes", "no-information-block",
                                    "damaged-header", "not-this-family"), rec
            assert rec["message"] and rec["output"] is None
        else:
            assert rec["detection"]["family"] is False and rec["output"] is None
    assert "240 converted, 12 failed, 6 skipped" in r.stderr
    assert "Warning" not in r.stderr and "Traceback" not in r.stderr, r.stderr

    # The same run again, with the paths typed otherwise, converts nothing
    # that is done, and tries the failed documents once more.
    again = run_batch(os.path.join(root, "..", "docs", ""), "-O", os.path.abspath(out) + "/",
                      "--to", "text", "--workers", 3)
    assert "0 converted, 12 failed, 6 skipped, 240 already done" in again.stderr, again.stderr
    assert sorted(rec["input"] for rec in manifest(out)) == sorted(
        os.path.relpath(p, root) for p in expect)


def test_a_large_document_is_hashed_and_converted_from_its_file(make, tmp_path, monkeypatch):
    """Documents above the size read whole give the records of those read whole."""
    docs = [make(corpus_markup(i), tmp_path / f"d{i}.jw") for i in range(3)]
    cut = tmp_path / "cut.jw"
    cut.write_bytes(open(docs[0], "rb").read()[:400])
    notes = tmp_path / "notes.txt"
    notes.write_text("meeting notes\n")
    paths = docs + [str(cut), str(notes), str(tmp_path / "missing.jw")]
    options = {"to": "html", "encoding": "windows-1252", "max_output": None, "all": False}

    def records(folder, whole):
        monkeypatch.setattr(batch, "WHOLE_READ_BYTES", whole)
        rows = []
        for p in paths:
            out = str(tmp_path / folder / (os.path.basename(p) + ".html"))
            rows.append([p, p, os.path.basename(p), out, out, False, False])
        out = batch.convert_documents(rows, options, worker="test")
        for r in out:
            del r["seconds"]
            if r["output"]:
                with open(r["output"], "rb") as f:
                    r["output"] = f.read()
        return out

    read_whole, from_file = records("whole", 16 << 20), records("file", 100)
    assert read_whole == from_file
    assert [r["status"] for r in from_file] == ["converted"] * 3 + ["failed", "skipped", "failed"]
    assert from_file[0]["sha256"] == hashlib.sha256(open(docs[0], "rb").read()).hexdigest()


def _descendants(pid):
    """(pid, parent's pid, command line) of every process below `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), pid, cmd))
            found.extend(_descendants(int(entry)))
    return found


def _workers(pid):
    """The worker processes of the batch `pid`: those its fork server forked
    (the nannies run in the batch's own process; the resource tracker is one
    of its children too, but not the server's)."""
    procs = _descendants(pid)
    servers = {p for p, _, cmd in procs if b"multiprocessing.forkserver" in cmd}
    return [p for p, parent, _ in procs if parent in servers]


def test_a_killed_worker_loses_no_document(make, tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    # Documents large enough that the run lasts a few seconds.
    body = "\n".join(" ".join(["word"] * 200) for _ in range(400)) + "\n"
    for i in range(120):
        make(f"@blocks text=32000\nnumber {i}\n" + body, docs / f"d{i:02}.jw")
    out = tmp_path / "out"
    proc = subprocess.Popen(
        [sys.executable, "-m", "jwfilter.batch", "--no-progress", str(docs), "-O", str(out),
         "--to", "json", "--workers", "3", "--task-bytes", "1"],
        stderr=subprocess.PIPE, text=True, start_new_session=True,
    )
    killed = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and killed is None:
        time.sleep(0.05)
        if len(list(out.glob("*.jsonl"))) >= 5:
            workers = _workers(proc.pid)
            if workers:
                killed = workers[0]
                os.kill(killed, signal.SIGKILL)
    _, err = proc.communicate(timeout=300)
    _assert_all_ended(proc.pid)
    assert killed is not None, "the run ended before a worker could be killed"
    records = manifest(out)
    paths = [r["path"] for r in records]
    assert len(paths) == 120 and len(set(paths)) == 120, err
    assert all(r["status"] == "converted" for r in records), err
    assert proc.returncode == 0, err


def test_a_document_that_hangs_times_out_alone(make, tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    for i in range(12):
        make(corpus_markup(i), docs / f"d{i:02}.jw")
    # Opening it for reading waits for a writer that never comes (named on
    # the command line: a walk passes over what is not a regular file). On
    # one worker it shares its task with the other documents.
    fifo = tmp_path / "hangs.jw"
    os.mkfifo(fifo)
    out = tmp_path / "out"
    start = time.monotonic()
    r = run_batch(docs, fifo, "-O", out, "--workers", 1, "--timeout", 2)
    assert time.monotonic() - start < 120
    assert r.returncode == 1
    by_path = {rec["path"]: rec for rec in manifest(out)}
    assert len(by_path) == 13
    assert by_path[str(fifo)]["status"] == "failed", by_path[str(fifo)]
    assert by_path[str(fifo)]["error"] == "timeout"
    assert sum(rec["status"] == "converted" for rec in by_path.values()) == 12
    assert not [n for _, _, names in os.walk(out) for n in names if n.startswith(".")]


def test_the_timeout_child_is_a_program_of_its_own(make, tmp_path):
    """Under --timeout a task's documents are converted in a child started
    with exec (a worker has threads): the one that hangs is killed and
    recorded as timed out, and a new child converts the rest of the task."""
    docs = []
    for i in range(3):
        path = make(corpus_markup(i), tmp_path / f"d{i}.jw")
        docs.append([path, path, f"d{i}.jw", str(tmp_path / f"d{i}.txt"), f"d{i}.txt", True, False])
    fifo = tmp_path / "hangs.jw"
    os.mkfifo(fifo)
    docs.insert(1, [str(fifo), "hangs.jw", "hangs.jw", str(tmp_path / "hangs.txt"), "hangs.txt",
                    True, False])
    options = {"to": "text", "encoding": "cp437", "max_output": None, "timeout": 1.5,
               "all": False, "salvage": False, "journal": str(tmp_path / ".manifest.d")}
    seen = set()
    result = {}
    work = threading.Thread(target=lambda: result.update(r=batch.convert_group(json.dumps(docs),
                                                                                options)))
    work.start()
    while work.is_alive():
        seen.update(cmd for _, _, cmd in _descendants(os.getpid()))
        time.sleep(0.05)
    work.join()
    assert any(b"-m\0jwfilter._child" in cmd for cmd in seen), seen
    head, *lines = result["r"].splitlines()
    records = [json.loads(line) for line in lines]
    assert head == "cfcc 0"
    assert records[1]["error"] == "timeout" and "timed out after 1.5 s" in records[1]["message"]
    assert [open(tmp_path / f"d{i}.txt").read() for i in range(3)] == [
        jwfilter.convert(d[0]) for d in docs if d[1] != "hangs.jw"]
    # Every record went into the journal (the child's through this process's file).
    journal = [json.loads(line) for f in os.listdir(tmp_path / ".manifest.d")
               for line in open(tmp_path / ".manifest.d" / f)]
    assert sorted(r["input"] for r in journal) == sorted(d[2] for d in docs)
    assert not _descendants(os.getpid())


def test_a_local_cluster_leaves_nothing_in_tmpdir(make, tmp_path, monkeypatch):
    """Dask's and multiprocessing's folders go into a private folder of the
    run's; one that a killed run of this machine left is removed, one of a
    process still running is not."""
    docs = tmp_path / "docs"
    docs.mkdir()
    for i in range(4):
        make(corpus_markup(i), docs / f"d{i}.jw")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    machine = batch._machine_tag()
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True, check=True).stdout.strip()
    left = tmp / f"jwfilter-batch-{gone}-{machine}-0badcafe"
    (left / "dask-scratch-space").mkdir(parents=True)
    running = tmp / f"jwfilter-batch-{os.getpid()}-{machine}-0badcafe"
    running.mkdir()
    other = tmp / "jwfilter-batch-notes"
    other.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    r = run_batch(docs, "-O", tmp_path / "out", "--workers", 2, "--timeout", 30)
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(tmp)) == sorted([running.name, other.name])


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_tree_on_a_running_scheduler(make, jwconv, tmp_path):
    """--scheduler: the documents go to a cluster started apart, as on other
    machines (a scheduler and a worker command on loopback here)."""
    docs = tmp_path / "docs"
    for i in range(3):
        (docs / f"box{i}").mkdir(parents=True)
    for i in range(30):
        make(corpus_markup(i), docs / f"box{i % 3}" / f"d{i:02}.jw")
    (docs / "box0" / "cut.jw").write_bytes((docs / "box0" / "d00.jw").read_bytes()[:300])
    address_file = tmp_path / "scheduler.json"
    env = dict(os.environ, DASK_DISTRIBUTED__WORKER__DAEMON="False")
    cluster = [
        subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--scheduler-file", str(address_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    ]
    try:
        deadline = time.monotonic() + 60
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        address = json.loads(address_file.read_text())["address"]
        cluster.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "2",
             "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1",
             "--local-directory", str(tmp_path / "worker-space")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True))
        from distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            workers = set(client.scheduler_info()["workers"])
        out = tmp_path / "out"
        r = run_batch(docs, "-O", out, "--to", "text", "--scheduler", address)
        assert r.returncode == 1, r.stderr  # the cut copy fails
        assert "30 converted, 1 failed" in r.stderr, r.stderr
        records = manifest(out)
        assert len(records) == 31 and len({rec["path"] for rec in records}) == 31
        for rec in records:
            if rec["status"] != "converted":
                assert rec["path"].endswith("cut.jw") and rec["error"], rec
                continue
            want = subprocess.run([jwconv, rec["path"]], capture_output=True, check=True).stdout
            with open(rec["output"], "rb") as f:
                assert f.read() == want
            assert rec["worker"] in workers, rec  # the running cluster's, not one of its own
        again = run_batch(docs, "-O", out, "--to", "text", "--scheduler", address)
        assert "0 converted, 1 failed, 0 skipped, 30 already done" in again.stderr, again.stderr
    finally:
        for proc in reversed(cluster):
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in reversed(cluster):
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


def test_usage_and_run_errors_are_one_line(tmp_path, make):
    doc = make(corpus_markup(1), tmp_path / "d.jw")
    # (arguments, exit status, the line's start)
    cases = [
        (["--scheduler", "10.77.0.1"], 2, "jwfilter.batch: --scheduler 10.77.0.1: give the port"),
        (["--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "1"], 1,
         "jwfilter.batch: cannot reach the scheduler at tcp://127.0.0.1:1"),
        (["--to", "rtf"], 2, 'jwfilter.batch: unknown output format "rtf"'),
        (["--timeout", "0"], 2, "jwfilter.batch: argument --timeout"),
    ]
    for extra, status, start in cases:
        r = run_batch(doc, "-O", tmp_path / "out", *extra, timeout=60)
        assert r.returncode == status, (extra, r.stderr)
        assert r.stderr.startswith(start), (extra, r.stderr)
        assert "Traceback" not in r.stderr and "coroutine" not in r.stderr, r.stderr
        assert len(r.stderr.splitlines()) <= 2, r.stderr  # the line, and "(try --help)"


def test_help_describes_every_option():
    for action in batch.parser()._actions:
        assert action.help, action.option_strings


def test_an_output_never_replaces_its_input(make, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    make(corpus_markup(1), folder / "b.txt")
    before = (folder / "b.txt").read_bytes()
    r = subprocess.run([sys.executable, "-m", "jwfilter.batch", ".", "-O", ".", "--workers", "1"],
                       cwd=folder, capture_output=True, text=True, timeout=120)
    assert r.returncode == 2, r.stderr
    assert r.stderr.startswith("jwfilter.batch: ./b.txt is the input ./b.txt itself"), r.stderr
    assert (folder / "b.txt").read_bytes() == before and sorted(os.listdir(folder)) == ["b.txt"]


def _slow_corpus(make, folder, count):
    folder.mkdir()
    body = "\n".join(" ".join(["word"] * 200) for _ in range(400)) + "\n"
    for i in range(count):
        make(f"@blocks text=32000\nnumber {i}\n" + body, folder / f"d{i:03}.jw")


@pytest.mark.parametrize("sig,status", [(signal.SIGINT, 130), (signal.SIGKILL, -9)])
def test_an_interrupted_client_loses_nothing(sig, status, make, tmp_path):
    """Ctrl-C: one line, the manifest of what was done, status 130; SIGKILL of
    the client: every output named is in the manifest's folder of lines, so
    the next run converts none of them again."""
    docs = tmp_path / "docs"
    _slow_corpus(make, docs, 150)
    out = tmp_path / "out"
    proc = subprocess.Popen(
        [sys.executable, "-m", "jwfilter.batch", "--no-progress", str(docs), "-O", str(out),
         "--to", "json", "--workers", "2", "--task-bytes", "1"],
        stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and len(list(out.glob("d*.jsonl"))) < 20:
        time.sleep(0.02)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=120)
    _assert_all_ended(proc.pid)
    assert proc.returncode == status, err
    outputs = {p.name for p in out.glob("d*.jsonl")}
    assert 20 <= len(outputs) < 150, "the run ended before it was interrupted"
    if sig == signal.SIGINT:
        assert err.startswith("jwfilter.batch: interrupted: "), err
        assert err.rstrip().endswith("left; run again to resume") and "Traceback" not in err, err
        converted = [r for r in manifest(out) if r["status"] == "converted"]
        assert {os.path.basename(r["output"]) for r in converted} == outputs
    again = run_batch(docs, "-O", out, "--to", "json", "--workers", 2)
    assert again.returncode == 0, again.stderr
    assert f"{150 - len(outputs)} converted, 0 failed, 0 skipped, {len(outputs)} already done" \
        in again.stderr, (len(outputs), again.stderr)
    assert len(manifest(out)) == 150 and not (out / ".manifest.d").exists()


def test_a_task_hands_back_what_it_has_not_started(make, tmp_path, monkeypatch):
    """A task's time runs out: it converts no further document, and says how
    many it leaves (the client gives them to other workers)."""
    docs = [make(corpus_markup(i), tmp_path / f"d{i}.jw") for i in range(5)]
    rows = [[p, p, os.path.basename(p), p + ".txt", p + ".txt", False, False] for p in docs]
    options = {"to": "text", "encoding": "windows-1252", "max_output": None, "all": False,
               "timeout": None, "journal": str(tmp_path / "journal")}
    monkeypatch.setattr(batch, "TASK_SECONDS", 1e-9)
    head, _, text = batch.convert_group(json.dumps(rows), options).partition("\n")
    assert head == "c 4"
    (record,) = [json.loads(line) for line in text.splitlines()]
    assert record["input"] == "d0.jw" and os.path.exists(docs[0] + ".txt")
    assert not os.path.exists(docs[1] + ".txt")
    # Its line was in the journal before its output was named.
    (journal,) = os.listdir(tmp_path / "journal")
    assert json.loads(open(tmp_path / "journal" / journal).read())["sha256"] == record["sha256"]


def test_a_workers_journal_outlives_the_run_that_removed_it(tmp_path):
    """A worker of a cluster started apart serves many runs: a run that ended
    removed the journal folder its worker still has open, and the next run
    into the same folder must find its lines."""
    import shutil

    folder = str(tmp_path / "out" / ".manifest.d")
    batch._Journal.write(folder, '{"input": "a"}\n')
    shutil.rmtree(tmp_path / "out")
    batch._Journal.write(folder, '{"input": "b"}\n')
    assert batch.load_journals(str(tmp_path / "out")).keys() == {"b"}
