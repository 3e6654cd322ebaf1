"""Batches of documents on Dask distributed: one machine or many.

    python3 -m jwfilter.batch INPUT... -O OUT [--to FORMAT]
        [--workers N | --scheduler ADDRESS] [options]

Writes the tree ``jwconv -r -O OUT INPUT...`` writes (a folder's documents
keep their subfolders under OUT: ``in/a/b.jw`` becomes ``OUT/a/b.txt``),
with the same messages, and ``OUT/manifest.jsonl``: one line per input
(path, size, SHA-256, detection, status, error kind and message, output,
seconds, worker). A second run skips the documents whose line says
converted with the same SHA-256 and whose output exists, so an interrupted
batch resumes where it stopped. ``--help`` describes every option;
docs/python.md the rest.
"""

import argparse
import hashlib
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import jwfilter
from jwfilter import _jwfilter

PROG = "jwfilter.batch"
MANIFEST = "manifest.jsonl"
# Where workers write the manifest lines of their documents before they
# name the outputs (a client killed meanwhile loses no converted document);
# merged into the manifest, then removed, at the end of a run.
JOURNAL = ".manifest.d"

EXIT_FAILED = 1
EXIT_USAGE = 2

# Small documents travel in groups, so that the cluster's cost per task is
# paid once per group rather than once per document.
DEFAULT_TASK_BYTES = 4 << 20
MAX_TASK_DOCUMENTS = 256
# Groups are made small enough that every worker gets a few: the last ones
# to finish then keep few workers waiting.
GROUPS_PER_WORKER = 4
# A task starts no further document after this many seconds: the rest of
# its group goes back to the client, which hands it to other workers (a
# group of small documents that expand without end is not left to one).
TASK_SECONDS = 2.0

# A document up to this size is read once: its bytes are hashed, detected
# and converted. A larger one is hashed as it is read, then converted from
# its file, so that memory stays bounded whatever the document's length.
WHOLE_READ_BYTES = 16 << 20
# The documents converted before their manifest lines are written and their
# outputs named, at most.
COMMIT_EVERY = 16

DEFAULT_WAIT = 60.0  # --wait: seconds without any worker before the run ends
DEFAULT_CONNECT = 10.0  # --connect-timeout

_T0 = time.monotonic()


class UsageError(Exception):
    """A usage error: one line, exit status 2 (as jwconv's)."""


class RunError(Exception):
    """A run that cannot go on: one line, exit status 1."""


class _Stopped(Exception):
    """The run ends early (its scheduler is gone): what it did is kept."""


# --- on the workers -----------------------------------------------------------

_worker_address = None


def _worker_name():
    global _worker_address
    if _worker_address is None:
        try:
            from distributed import get_worker

            _worker_address = get_worker().address
        except (ImportError, ValueError):
            return f"pid {os.getpid()}"
    return _worker_address


def _blank_record(doc, worker):
    return {
        "path": doc[1],
        "input": doc[2],
        "size": None,
        "sha256": None,
        "detection": None,
        "status": "failed",
        "error": None,
        "message": None,
        "output": None,
        "output_size": None,
        "seconds": None,
        "worker": worker,
    }


# A document of a task: [path, display, key, output, output_display,
# explicit, new_folder]: `path` and `output` absolute and canonical (what
# the worker opens), `display` what messages call it (as the user typed
# it), `key` its path relative to its input's root (what resume looks for).
PATH, DISPLAY, KEY, OUTPUT, OUTPUT_DISPLAY, EXPLICIT, NEW_FOLDER = range(7)


class _Journal:
    """The worker's file of manifest lines in OUT/.manifest.d, appended to
    with one write per task."""

    fd = None
    folder = None

    @classmethod
    def write(cls, folder, text):
        if not folder or not text:
            return
        _write_all(cls.open(folder), text.encode("utf-8"))

    @classmethod
    def open(cls, folder):
        """The journal's descriptor (opened when needed), None without one."""
        if not folder:
            return None
        if cls.fd is not None and (cls.folder != folder or os.fstat(cls.fd).st_nlink == 0):
            # Another run's, or one whose run ended and removed it.
            os.close(cls.fd)
            cls.fd = None
        if cls.fd is None:
            os.makedirs(folder, exist_ok=True)
            name = f"{socket.gethostname()}-{os.getpid()}-{os.urandom(4).hex()}.jsonl"
            cls.fd = os.open(
                os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC
            )
            cls.folder = folder
        return cls.fd


def convert_documents(docs, options, worker=None, budget=0.0):
    """Converts documents on a worker, one after the other, until `budget`
    seconds are spent (0: all); returns the manifest records of those it
    converted (the others were not started).

    The module reads each small file once, detects and converts its bytes
    and hands them back for the SHA-256 (a larger file is hashed here as it
    is read again), COMMIT_EVERY documents at a time with the GIL released:
    the worker's own threads then seldom make the conversion wait for it.
    The outputs are named once their records are in the journal."""
    worker = worker or _worker_name()
    rows = [
        (d[PATH], d[DISPLAY], d[OUTPUT], bool(d[EXPLICIT] or options["all"]), d[NEW_FOLDER])
        for d in docs
    ]
    group = _jwfilter.BatchGroup(
        rows,
        options["to"],
        options["encoding"],
        options["max_output"],
        options.get("salvage", False),
        WHOLE_READ_BYTES,
        budget,
    )
    records = []
    while not group.finished:
        # A few documents at a time: their lines go into the journal, then
        # their outputs are named (a handful of unnamed outputs open at once).
        first = len(records)
        for doc, result in zip(docs[first:], group.convert(COMMIT_EVERY)):
            records.append(_record(doc, result, options, worker))
        _Journal.write(options.get("journal"), "".join(_encode(r) + "\n" for r in records[first:]))
        for index, error, message in group.commit():
            r = records[index]
            r["status"], r["error"], r["message"] = "failed", error, message
            r["output"] = r["output_size"] = None
    return records


def _record(doc, result, options, worker):
    size, data, regular, detection, status, error, message, output_size, seconds = result
    start = time.monotonic()
    record = _blank_record(doc, worker)
    record["size"] = size
    if data is not None:
        record["sha256"] = hashlib.sha256(data).hexdigest()
    elif regular:
        try:
            record["sha256"] = _sha256(doc[PATH])
        except OSError:
            pass
    if detection is not None:
        family, version, confidence = detection
        record["detection"] = {"confidence": confidence, "family": family, "version": version}
    record["status"], record["error"], record["message"] = status, error, message
    if status == "converted":
        record["output"], record["output_size"] = doc[OUTPUT_DISPLAY], output_size
    record["format"] = options["to"]
    record["seconds"] = round(seconds + time.monotonic() - start, 6)
    return record


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


_encode = json.JSONEncoder(sort_keys=True).encode
_STATUS_LETTERS = {"converted": "c", "failed": "f", "skipped": "s"}
# A converted document with a note (salvaged): its line is read for the note.
_NOTED = "C"
_STATUS_OF = {"c": "converted", _NOTED: "converted", "f": "failed", "s": "skipped"}


def _result(records, left=0):
    """A task's result: a line of status letters (c, f, s), one for each
    document converted in the order of the task's documents, and the number
    of its documents not started (left to other tasks), then their manifest
    lines. A single string travels as a single frame; a list of records
    would be sent element by element, each send taking the GIL from the
    conversion in the worker's other thread."""
    letters = "".join(
        _NOTED if r["status"] == "converted" and r["message"] else _STATUS_LETTERS[r["status"]]
        for r in records
    )
    return f"{letters} {left}\n" + "".join(_encode(r) + "\n" for r in records)


def _remove_partial(output):
    # A child killed while writing leaves its temporary file beside the output.
    folder, name = os.path.split(output)
    try:
        for entry in os.listdir(folder or "."):
            if entry.startswith("." + name + ".") and entry.endswith(".part"):
                os.unlink(os.path.join(folder, entry))
    except OSError:
        pass


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data) :]


def _child_command():
    """The command and environment of a task's child process: this
    interpreter running jwfilter._child, with this jwfilter on its path."""
    global _CHILD
    if _CHILD is None:
        top = os.path.dirname(os.path.dirname(os.path.abspath(jwfilter.__file__)))
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([top] + [p for p in [env.get("PYTHONPATH")] if p])
        _CHILD = ([sys.executable, "-m", "jwfilter._child"], env)
    return _CHILD


_CHILD = None


def _convert_in_child(docs, options, worker):
    """Converts `docs` in a child process that reports each document's record
    as it finishes it, so that the one that takes longer than the timeout, or
    kills the child, is known. Returns (records, failure): the records of the
    documents before that one, and its own (None when all were converted).

    The child is a new program (jwfilter._child, started with exec): a
    worker has threads, and a copy of a process with threads made by fork
    alone may find a lock held by a thread it does not have. It writes into
    this worker's journal (its descriptor is passed on) and ends when its
    standard input does (this worker gone)."""
    timeout = options["timeout"]
    journal = _Journal.open(options.get("journal"))
    command, env = _child_command()
    task = {"docs": docs, "options": options, "worker": worker, "journal_fd": journal}
    proc = subprocess.Popen(
        command,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        env=env,
        pass_fds=() if journal is None else (journal,),
    )
    try:
        proc.stdin.write((json.dumps(task) + "\n").encode())
        proc.stdin.flush()
    except OSError:
        pass  # the child died at once: its status says how
    read_end = proc.stdout.fileno()
    records, pending = [], b""
    began = time.monotonic()
    try:
        while True:
            left = began + timeout - time.monotonic()
            if left <= 0:
                proc.kill()
                proc.wait()
                doc = docs[len(records)]
                _remove_partial(doc[OUTPUT])
                return records, _failure(
                    doc, worker, began, "timeout", f"{doc[DISPLAY]}: timed out after {timeout:g} s"
                )
            ready, _, _ = select.select([read_end], [], [], left)
            if not ready:
                continue
            data = os.read(read_end, 65536)
            if not data:
                break
            *lines, pending = (pending + data).split(b"\n")
            for line in lines:
                records.append(json.loads(line))
                began = time.monotonic()
        proc.wait()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
    status = proc.returncode
    if len(records) == len(docs):
        return records, None
    doc = docs[len(records)]
    _remove_partial(doc[OUTPUT])
    if status < 0:
        message = f"{doc[DISPLAY]}: the conversion died of signal {-status}"
    else:
        message = f"{doc[DISPLAY]}: the conversion ended with status {status}"
    return records, _failure(doc, worker, began, "error", message)


def _failure(doc, worker, began, kind, message):
    record = _blank_record(doc, worker)
    try:
        record["size"] = os.stat(doc[PATH]).st_size
    except OSError:
        pass
    record["error"], record["message"] = kind, message
    record["seconds"] = round(time.monotonic() - began, 6)
    return record


def convert_group(group, options):
    """A task: several documents, one after the other. `group` is their
    rows (see PATH...) as JSON (a single string is the cheapest task
    argument to send and to look through). Returns their statuses and
    manifest lines (see _result)."""
    docs = json.loads(group)
    worker = _worker_name()
    if options["timeout"] is None:
        records = convert_documents(docs, options, worker, TASK_SECONDS)
        return _result(records, len(docs) - len(records))
    # Each child converts the documents after the last one that failed in
    # its predecessor: a document that hangs or crashes fails alone.
    out = []
    began = time.monotonic()
    while len(out) < len(docs) and (not out or time.monotonic() - began < TASK_SECONDS):
        records, failure = _convert_in_child(docs[len(out) :], options, worker)
        out.extend(records)
        if failure is not None:
            _Journal.write(options.get("journal"), _encode(failure) + "\n")
            out.append(failure)
    return _result(out, len(docs) - len(out))


_CHECK = '''
def check(version, paths, token):
    """Run on every worker before the batch: what it lacks, or None."""
    import os, sys
    try:
        import jwfilter
        import jwfilter.batch
    except Exception as e:
        return ("cannot import the module jwfilter (%s: %s): start the worker with the module"
                " on its PYTHONPATH" % (type(e).__name__, e))
    if jwfilter.__version__ != version[0]:
        return "has jwfilter %s, the client %s" % (jwfilter.__version__, version[0])
    import hashlib
    try:
        with open(jwfilter.batch.__file__, "rb") as f:
            same = hashlib.sha256(f.read()).hexdigest() == version[1]
    except OSError:
        same = False
    if not same:
        return ("runs another jwfilter.batch (%s) than the client's: start it with the"
                " client's module on its PYTHONPATH" % jwfilter.batch.__file__)
    for path in paths:
        if not os.path.exists(path):
            return "cannot see the input %s (inputs must be on a path every worker sees)" % path
    if not os.path.exists(token):
        return ("cannot see the output folder %s (it must be the same folder on every"
                " machine)" % os.path.dirname(token))
    if not os.access(os.path.dirname(token), os.W_OK | os.X_OK):
        return "cannot write into the output folder %s" % os.path.dirname(token)
    return None
'''


def _check_function():
    """The check of a worker, sent by value: a worker without the module
    runs it too, and says so."""
    space = {"__name__": "jwfilter_batch_check"}
    exec(compile(_CHECK, "<jwfilter.batch check>", "exec"), space)  # noqa: S102
    return space["check"]

# --- on the client --------------------------------------------------------------


def _format(to):
    for row in jwfilter.formats():
        if to == row["name"] or to in row["aliases"]:
            _FORMAT_OF_EXTENSION["." + row["extensions"][0]] = row["name"]
            return row["name"], "." + row["extensions"][0]
    names = ", ".join(row["name"] for row in jwfilter.formats())
    raise UsageError(f'unknown output format "{to}" ({names})')


def _stem_of_walked(rel):
    # The stem the host's walk gives a file it found ("a/b" for "a/b.jw"):
    # here for the files it passed over, whose outputs --all alone writes.
    folder, _, name = rel.rpartition("/")
    dot = name.rfind(".")
    if 0 < dot < len(name) - 1:
        name = name[:dot]
    return (folder + "/" if folder else "") + name


def _output_abs(output, folders):
    # The output's folder canonical, its name as it is (an output that is a
    # link is replaced, as jwconv replaces it, not written through).
    folder, _, name = output.rpartition("/")
    real = folders.get(folder)
    if real is None:
        real = folders[folder] = os.path.realpath(folder or ".")
    return real + "/" + name


def collect(inputs, out_root, extension, convert_all=False, say=print):
    """The documents of the run, found by the host's input walk (jwconv -r's)
    and named by its output layout (jwconv -O's), in jwconv's order: dicts
    of path (absolute, canonical), display (as found), key (relative to its
    input's root), output (absolute), output_display and explicit. The files
    the walk passes over for not being documents come too (explicit False):
    recorded as skipped, or converted with --all. Raises UsageError as
    jwconv refuses the same command (two inputs on one output, an output
    that is an input)."""
    docs, planned = [], []
    for item in inputs:
        found, passed, messages, usage = _jwfilter.find_inputs([item], out_root)
        for message in messages:
            say(f"{PROG}: {message}")
        if usage:
            raise UsageError(usage)
        root = item.rstrip("/") or "/"
        walked = os.path.isdir(item)
        # The canonical root once: a document found under it is the root's
        # canonical path and its place under it (for its workers to open).
        real_root = os.path.realpath(root).rstrip("/") + "/" if walked else None
        for path, stem in found:
            if walked:
                key = path[len(root) + 1 :]
                real = real_root + key
            else:
                key, real = os.path.basename(path), os.path.realpath(path)
            doc = {"display": path, "key": key, "explicit": not walked, "path": real}
            docs.append(doc)
            planned.append((doc, stem))
        for path in passed:
            key = path[len(root) + 1 :]
            doc = {"display": path, "key": key, "explicit": False, "passed": True,
                   "path": real_root + key}
            docs.append(doc)
            if convert_all:
                planned.append((doc, _stem_of_walked(key)))
            else:
                doc["output_display"] = out_root + "/" + _stem_of_walked(key) + extension
    outputs, usage = _jwfilter.plan_outputs(
        [(d["display"], stem) for d, stem in planned], out_root, extension_format(extension)
    )
    if usage:
        raise UsageError(usage)
    for (doc, _), output in zip(planned, outputs):
        doc["output_display"] = output
    folders = {}
    for d in docs:
        d["output"] = _output_abs(d["output_display"], folders)
    return docs


_FORMAT_OF_EXTENSION = {}


def extension_format(extension):
    return _FORMAT_OF_EXTENSION[extension]


def _lines_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            yield from f
    except (FileNotFoundError, NotADirectoryError):
        return


def load_manifest(out_root):
    """{key: record} of previous runs: the manifest, then the journals of
    runs that did not end (newer)."""
    records = _records_of([os.path.join(out_root, MANIFEST)])
    records.update(load_journals(out_root))
    return records


def load_journals(out_root):
    """{key: record} of the lines workers wrote into OUT/.manifest.d."""
    journal = os.path.join(out_root, JOURNAL)
    try:
        return _records_of(sorted(os.path.join(journal, n) for n in os.listdir(journal)))
    except OSError:
        return {}


def _records_of(sources):
    records = {}
    for path in sources:
        for line in _lines_of(path):
            if not line.endswith("\n"):
                continue  # a line cut by an interrupted run
            try:
                r = json.loads(line)
            except ValueError:
                continue
            if not isinstance(r, dict):
                continue
            records[r.get("input") or r.get("path")] = r
    return records


def already_done(doc, record):
    if not record or record.get("status") != "converted":
        return False
    # The output of this run's layout (wherever the outputs are, however
    # the paths were typed), in the same format.
    if record.get("format") != doc["format"] or not os.path.exists(doc["output"]):
        return False
    try:
        return _sha256(doc["path"]) == record.get("sha256")
    except OSError:
        return False


def _row(d):
    return [
        d["path"],
        d["display"],
        d["key"],
        d["output"],
        d["output_display"],
        d["explicit"],
        d["new_folder"],
    ]


def _task_argument(group):
    return json.dumps([_row(d) for d in group])


def make_groups(docs, sizes, task_bytes, workers):
    """The groups of documents, balanced by their expected cost: the
    largest first (so that the last tasks are short ones), each of at most
    `task_bytes` and of few enough documents that every worker gets a few
    groups at least."""
    wanted = math.ceil(len(docs) / (max(workers, 1) * GROUPS_PER_WORKER))
    per_group = max(1, min(MAX_TASK_DOCUMENTS, wanted))
    order = sorted(range(len(docs)), key=lambda i: -sizes[i])
    groups, group, size = [], [], 0
    for i in order:
        n = sizes[i]
        if group and (size + n > task_bytes or len(group) >= per_group):
            groups.append(group)
            group, size = [], 0
        group.append(docs[i])
        size += n
    if group:
        groups.append(group)
    return groups


def _split(docs, parts):
    """`docs` in up to `parts` groups of nearly equal length."""
    parts = max(1, min(parts, len(docs)))
    size = math.ceil(len(docs) / parts)
    return [docs[i : i + size] for i in range(0, len(docs), size)]


class Progress:
    def __init__(self, total, enabled):
        self.total, self.done, self.failed = total, 0, 0
        self.enabled = enabled and sys.stderr.isatty()
        self.last = 0.0
        self.shown = False

    def add(self, done, failed):
        self.done += done
        self.failed += failed
        now = time.monotonic()
        if self.enabled and (now - self.last > 0.1 or self.done == self.total):
            self.last = now
            width = 30
            filled = width * self.done // max(self.total, 1)
            sys.stderr.write(
                f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
                f" ({self.failed} failed)"
            )
            sys.stderr.flush()
            self.shown = True

    def say(self, line):
        """A line on standard error, under the bar."""
        if self.shown:
            sys.stderr.write("\r\033[K")
        print(line, file=sys.stderr)
        self.shown = False

    def end(self):
        if self.shown:
            sys.stderr.write("\n")
            self.shown = False


class Timings:
    """When asked (--timings), where the run's time went, on standard error:
    the phases one after the other from the module's import (the walk of the
    inputs, the import of Dask, the cluster's start, the conversions, the
    manifest, the close)."""

    def __init__(self, enabled):
        self.enabled = enabled
        self.marks = [("start", _T0)]

    def mark(self, name):
        self.marks.append((name, time.monotonic()))

    def report(self, converted_now):
        if not self.enabled:
            return
        parts = []
        for (_, before), (name, t) in zip(self.marks, self.marks[1:]):
            parts.append(f"{name} {t - before:.3f} s")
        total = self.marks[-1][1] - _T0
        marks = dict(self.marks)
        busy = marks["results"] - marks["cluster"]
        rate = f"{converted_now / busy:.0f}" if busy > 0 else "-"
        print(
            "jwfilter.batch: timings: " + ", ".join(parts) + f"; total {total:.3f} s"
            f" (after the module was imported); {converted_now} documents in"
            f" {busy:.3f} s once the cluster was up: {rate} documents/s",
            file=sys.stderr,
        )


def _cluster_settings(local):
    import dask

    # A task whose worker dies is tried once more elsewhere, then fails.
    settings = {"distributed.scheduler.allowed-failures": 1}
    if local:
        # Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set, so that
        # freed arrays go back to the system at once. Setting it also stops
        # malloc's own adjustment of the size above which blocks are mapped:
        # the buffers of every document (the file cache, the reader's
        # pieces) are then mapped, faulted in and unmapped again per
        # document, which costs four times the conversion itself. The local
        # workers keep malloc's defaults (those forked from the fork server
        # get its environment anyway).
        settings["distributed.nanny.pre-spawn-environ"] = _worker_environ(dask)
        if _FORKSERVER:
            settings["distributed.worker.multiprocessing-method"] = "forkserver"
    return settings


def _worker_environ(dask):
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    return {k: str(v) for k, v in environ.items()}


# The local workers are forked from a server process (multiprocessing's fork
# server) that imports Dask and this module once, started before this
# process walks the inputs and imports Dask itself: the two run side by side,
# and each worker then starts without importing everything again (the
# cluster is up 0.2 s after Dask is imported here instead of 0.45 s).
_FORKSERVER = False


def _start_forkserver():
    global _FORKSERVER
    import multiprocessing

    if "forkserver" not in multiprocessing.get_all_start_methods():
        return
    from multiprocessing import forkserver

    # The server's environment is the one its workers get. The nannies set
    # the thread counts of the numeric libraries to 1 before they start a
    # worker (Dask's distributed.nanny.pre-spawn-environ), too late for
    # the server: they are set now, while this process has no other thread,
    # so that the server itself starts no thread pool either.
    for name in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
        os.environ.setdefault(name, "1")
    forkserver.set_forkserver_preload(
        # What a worker imports before it registers (distributed reports the
        # versions of these), then the module. Not jwfilter.batch itself:
        # each worker runs the main module again by its name (as
        # __mp_main__), which runpy warns about when it is imported already.
        ["distributed", "numpy", "pandas", "lz4", "jwfilter"]
    )
    try:
        forkserver.ensure_running()
    except OSError:
        return  # the nannies spawn their workers, as by default
    _FORKSERVER = True




def _lost(doc, message):
    record = _blank_record(_row(doc), None)
    record["error"], record["message"] = "worker", f"{doc['display']}: {message}"
    return record


class Run:
    """The state of a run: the documents, what previous runs did, the
    records of this one (by key), appended to the manifest as they come."""

    def __init__(self, args, to, extension):
        self.args = args
        self.out_root = args.output_dir
        self.manifest_path = os.path.join(self.out_root, MANIFEST)
        self.journal = os.path.join(os.path.realpath(self.out_root), JOURNAL)
        self.docs = collect(
            args.inputs, self.out_root, extension, args.all, lambda line: print(line, file=sys.stderr)
        )
        for d in self.docs:
            d["format"] = to
        self.made = []  # the output folders this run made
        self.previous = {}
        self.todo = []
        self.lines = {}  # the manifest lines of records as they came, by key
        self.sizes = None
        self.groups = None
        self.counts = {"converted": 0, "failed": 0, "skipped": 0}

    def make_root(self):
        out = self.out_root
        try:
            os.makedirs(out)
            self.out_root_is_new = True
        except FileExistsError:
            self.out_root_is_new = False
            if not os.path.isdir(out):
                raise UsageError(f"{out} is not a folder") from None
        except OSError as e:
            raise RunError(f"{out}: cannot create the folder: {e.strerror}") from None

    def plan(self):
        """The documents a previous run did not convert already; their output
        folders are made now, and those that were not there are marked (the
        workers need not look for a device or a pipe in them)."""
        self.previous = load_manifest(self.out_root)
        self.todo = [d for d in self.docs if not already_done(d, self.previous.get(d["key"]))]
        root = os.path.realpath(self.out_root)
        made = {root: self.out_root_is_new}
        for d in self.todo:
            if d.get("passed") and not self.args.all:
                d["new_folder"] = False  # skipped: no folder for it, as jwconv makes none
                continue
            folder = os.path.dirname(d["output"])
            new = made.get(folder)
            if new is None:
                new = self._make_folders(folder, root)
                made[folder] = new
            d["new_folder"] = new

    def _make_folders(self, folder, root):
        parent = os.path.dirname(folder)
        if parent != folder and parent != root and not os.path.isdir(parent):
            self._make_folders(parent, root)
        try:
            os.mkdir(folder)
        except OSError:
            return False  # there already, or the workers report why not
        self.made.append(folder)
        return True

    def measure(self):
        """The sizes of the documents to convert, which group them: looked at
        by the module without the GIL, in a thread while Dask is imported."""
        sizes = _jwfilter.file_sizes([d["path"] for d in self.todo])
        self.sizes = [max(n, 0) for n in sizes]

    def add(self, records, progress, manifest):
        """Records the client made (a document whose worker died twice)."""
        text = "".join(_encode(r) + "\n" for r in records)
        letters = "".join(_STATUS_LETTERS[r["status"]] for r in records)
        self.add_lines([{"key": r["input"]} for r in records], letters, text, progress, manifest)

    def add_lines(self, docs, letters, text, progress, manifest):
        """A task's result: the manifest lines of `docs`' first documents,
        with their status letters. Only the lines of failed and noted
        documents are read (for their messages)."""
        lines = text.splitlines(keepends=True)
        failed = 0
        for doc, letter, line in zip(docs, letters, lines):
            self.lines[doc["key"]] = line
            self.counts[_STATUS_OF[letter]] += 1
            if letter == "f":
                failed += 1
                progress.say(f"{PROG}: {json.loads(line)['message']}")
            elif letter == _NOTED and not self.args.quiet:
                progress.say(f"{PROG}: {json.loads(line)['message']}")  # salvaged
        manifest.write(text)
        manifest.flush()
        progress.add(len(lines), failed)

    def left(self):
        return len(self.todo) - sum(self.counts.values())

    def write_manifest(self, complete, ended=False):
        """The manifest, one line per input (the latest), replaced whole.
        The lines the workers wrote that did not reach this client (a task
        that ended as the run was stopped) are merged in when their outputs
        are there. The journals are removed once no task can write to them
        any more: the run is `complete`, or its workers have `ended` (a local
        cluster, closed), their lines merged; otherwise the next run reads
        them again (tasks of a cluster started apart may still be running)."""
        # (A complete run has every line: the journals hold nothing more.)
        by_key = {} if complete else {d["key"]: d for d in self.todo}
        for key, r in load_journals(self.out_root).items() if by_key else ():
            doc = by_key.get(key)
            if doc is None or key in self.lines:
                continue
            if r.get("status") == "converted" and not os.path.exists(doc["output"]):
                continue  # its output was never named
            self.lines[key] = _encode(r) + "\n"
            self.counts[r["status"]] = self.counts.get(r["status"], 0) + 1
        lines = []
        for d in self.docs:  # in the order of the walk
            key = d["key"]
            line = self.lines.get(key)
            if line is None:
                r = self.previous.get(key)
                if r is None:
                    continue
                line = _encode(r) + "\n"
            lines.append(line)
        tmp = self.manifest_path + ".tmp"
        with open(tmp, "wb") as f:
            f.write("".join(lines).encode("utf-8"))
        os.replace(tmp, self.manifest_path)
        if complete or ended:
            try:
                for name in os.listdir(self.journal):
                    os.unlink(os.path.join(self.journal, name))
                os.rmdir(self.journal)
            except OSError:
                pass


def _scheduler_address(text):
    """The address of --scheduler, checked before anything connects:
    tcp://HOST:PORT (or HOST:PORT, another protocol of Dask's)."""
    m = re.fullmatch(r"(?:(tcp|tls|ws|wss|ucx|inproc)://)?(\[[0-9A-Fa-f:.]+\]|[^:/\[\]]+)(?::(\d+))?", text)
    if not m:
        raise UsageError(f"--scheduler {text}: not an address (tcp://HOST:PORT)")
    scheme, host, port = m.groups()
    if port is None or not 0 < int(port) < 65536:
        raise UsageError(f"--scheduler {text}: give the port too (tcp://{host}:8786)")
    return f"{scheme or 'tcp'}://{host}:{port}"


async def _with_timeout(awaitable, seconds):
    import asyncio

    return await asyncio.wait_for(awaitable, seconds)


async def _connect(args):
    import asyncio

    from distributed import Client

    address = args.scheduler
    try:
        client = await asyncio.wait_for(
            Client(address, asynchronous=True, timeout=args.connect_timeout),
            args.connect_timeout + 5,
        )
    except (OSError, asyncio.TimeoutError) as e:
        reason = str(e).split("\n")[0] or type(e).__name__
        if "Timed out" in reason or isinstance(e, asyncio.TimeoutError):
            reason = f"no answer within {args.connect_timeout:g} s"
        raise RunError(f"cannot reach the scheduler at {address}: {reason}") from None
    return client


async def _wait_for_workers(client, seconds):
    """The workers' threads, once there is one worker at least; RunError
    after `seconds` without any."""
    import asyncio

    deadline = time.monotonic() + seconds
    while True:
        try:
            threads = await asyncio.wait_for(client.nthreads(), 10)
        except (OSError, asyncio.TimeoutError):
            raise RunError("lost the scheduler") from None
        if threads:
            return threads
        if time.monotonic() >= deadline:
            raise RunError(f"no worker joined the scheduler within {seconds:g} s")
        await asyncio.sleep(0.2)


async def _check_workers(client, run):
    """Every worker can import the module and see the inputs and the output
    folder; RunError naming the first that cannot, within seconds."""
    import asyncio

    token = os.path.join(os.path.realpath(run.out_root), f".jwfilter-check-{os.urandom(6).hex()}")
    with open(token, "w"):
        pass
    roots = sorted({os.path.realpath(p) for p in run.args.inputs})
    try:
        answers = await asyncio.wait_for(
            client.run(_check_function(), _version(), roots, token), 30
        )
    except asyncio.TimeoutError:
        raise RunError("the workers did not answer the check within 30 s") from None
    except Exception as e:  # noqa: BLE001 (one line, whatever Dask raises)
        raise RunError(f"a worker failed the check: {type(e).__name__}: {e}") from None
    finally:
        try:
            os.unlink(token)
        except OSError:
            pass
    for worker, problem in sorted(answers.items()):
        if problem:
            raise RunError(f"worker {worker} {problem}")


def _version():
    """What a worker's module must be: the client's version and batch code."""
    with open(__file__, "rb") as f:
        return [jwfilter.__version__, hashlib.sha256(f.read()).hexdigest()]


def _is_killed_worker(exc):
    try:
        from distributed.scheduler import KilledWorker
    except ImportError:
        return True
    return isinstance(exc, KilledWorker)


def _is_import_error(exc):
    return isinstance(exc, ImportError) or "No module named" in str(exc)


async def _convert_all(client, run, options, progress, workers):
    """Runs the groups; every result goes into the manifest as it comes.
    A group's documents not started in its time go back out, split among
    the workers; a group whose worker died twice is split into tasks of one
    document, and one of those that dies twice more is recorded as failed."""
    from distributed import as_completed

    batches = run.groups
    futures = client.map(
        convert_group, [_task_argument(g) for g in batches], options=options, pure=False
    )
    of = {f.key: (g, False) for f, g in zip(futures, batches)}
    with open(run.manifest_path, "a", encoding="utf-8") as manifest:
        pending = as_completed(futures, with_results=True, raise_errors=False)

        def submit(docs, single):
            f = client.submit(convert_group, _task_argument(docs), options, pure=False)
            of[f.key] = (docs, single)
            pending.add(f)

        async for future, result in pending:
            group, single = of.pop(future.key)
            if future.status == "cancelled" or (
                future.status != "error" and not isinstance(result, str)
            ):
                raise _Stopped("lost the scheduler")
            if future.status == "error":
                exc = result[1] if isinstance(result, tuple) and len(result) > 1 else result
                if _is_import_error(exc):
                    raise RunError(
                        f"a worker cannot import the module jwfilter ({exc}): start the"
                        " workers with the module on their PYTHONPATH"
                    )
                if not _is_killed_worker(exc):
                    # An error of the task itself: its documents fail with it
                    # (trying them again would fail the same way).
                    why = f"the worker failed: {type(exc).__name__}: {exc}".split("\n")[0]
                    run.add([_lost(doc, why) for doc in group], progress, manifest)
                    continue
                if not single and len(group) > 1:
                    # Its documents go on one by one, so that one that kills
                    # its worker fails alone.
                    for doc in group:
                        submit([doc], True)
                    continue
                run.add([_lost(group[0], "the conversion ended its worker twice")], progress, manifest)
                continue
            head, _, text = result.partition("\n")
            letters, _, left = head.partition(" ")
            run.add_lines(group, letters, text, progress, manifest)
            rest = group[len(letters) :] if int(left or 0) else []
            if rest:
                for part in _split(rest, workers):
                    submit(part, single)


async def _supervise(client, work, seconds, progress):
    """Waits for `work`, ending it when the cluster has had no worker for
    `seconds` (or the scheduler is gone): the reason, or None. The wait is
    said when it begins."""
    import asyncio

    alone_since = None
    while True:
        done, _ = await asyncio.wait([work], timeout=1.0)
        if done:
            work.result()  # its RunError
            return None
        try:
            threads = await asyncio.wait_for(client.nthreads(), 10)
        except (OSError, asyncio.TimeoutError):
            threads = None
            reason = "lost the scheduler"
        else:
            reason = f"no worker for {seconds:g} s"
        now = time.monotonic()
        if threads:
            if alone_since is not None:
                progress.say(f"{PROG}: a worker is back; the run goes on")
            alone_since = None
            continue
        if alone_since is None:
            progress.say(f"{PROG}: {reason.replace(f'for {seconds:g} s', 'left')}; waiting up to"
                         f" {seconds:g} s for one (--wait)")
            alone_since = now
        if now - alone_since >= seconds:
            work.cancel()
            try:
                await work
            except BaseException:  # noqa: BLE001 (cancelled)
                pass
            return reason


async def _close(client, cluster):
    import asyncio

    for thing in (client, cluster):
        if thing is None:
            continue
        try:
            await asyncio.wait_for(thing.close(), 20)
        except BaseException:  # noqa: BLE001 (closing is best effort, bounded)
            pass


async def _run_async(args, run, options, timings):
    import asyncio

    from distributed import Client, LocalCluster

    loop = asyncio.get_running_loop()
    me = asyncio.current_task()
    stop = {}

    def terminate():
        stop["signal"] = signal.SIGTERM
        me.cancel()

    try:
        loop.add_signal_handler(signal.SIGTERM, terminate)
    except (NotImplementedError, RuntimeError):
        pass
    client = cluster = work = None
    progress = Progress(len(run.todo), args.progress)
    outcome = {"reason": None}
    try:
        if args.scheduler:
            client = await _connect(args)
            threads = await _wait_for_workers(client, args.wait)
            await _check_workers(client, run)
            workers = sum(threads.values())
        else:
            cluster = await LocalCluster(
                n_workers=args.workers,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                # The scheduler's HTTP routes (it serves them even without its
                # dashboard) on a free port of loopback, not on 8787 of every
                # address: two runs at once, or another cluster, then neither
                # clash nor warn on standard error.
                scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                silence_logs=40,
                asynchronous=True,
                local_directory=args.local_directory,
            )
            client = await Client(cluster, asynchronous=True)
            workers = args.workers
        timings.mark("cluster")
        run.groups = make_groups(run.todo, run.sizes, args.task_bytes, workers)
        work = asyncio.ensure_future(_convert_all(client, run, options, progress, workers))
        outcome["reason"] = await _supervise(client, work, args.wait, progress)
        progress.end()
        timings.mark("results")
    except _Stopped as e:
        outcome["reason"] = str(e)
    except asyncio.CancelledError:
        if hasattr(me, "uncancel"):
            me.uncancel()
        if work is not None:
            work.cancel()
        outcome["reason"] = "interrupted"
        outcome["signal"] = stop.get("signal", signal.SIGINT)
    finally:
        progress.end()
        complete = outcome["reason"] is None and run.left() == 0
        closing = asyncio.ensure_future(_close(client, cluster))
        try:
            ended = False
            if not complete:
                # The tasks still running end first (a local cluster's) and
                # their lines are merged.
                await asyncio.shield(closing)
                ended = cluster is not None and not args.scheduler
            await asyncio.shield(asyncio.to_thread(run.write_manifest, complete, ended))
            timings.mark("manifest")
        finally:
            await closing
            timings.mark("close")
    return outcome


# A local cluster's temporary files (Dask's worker folders, multiprocessing's
# folder of the fork server's socket) go into a folder of the run's own in
# TMPDIR, removed on every way out of the run. Its name says whose it is:
# "jwfilter-batch-PID-MACHINE-UNIQUE"; a run that finds one of a process of
# this machine that is gone (a client ended by SIGKILL) removes it.
_PRIVATE_PREFIX = "jwfilter-batch-"
_PRIVATE_NAME = re.compile(r"jwfilter-batch-(\d+)-([0-9a-f]{8})-[0-9a-f]+")


def _machine_tag():
    return f"{zlib.crc32(socket.gethostname().encode()):08x}"


def _sweep_private_folders(base):
    """Removes the private folders in `base` of runs of this machine that
    are gone."""
    machine = _machine_tag()
    try:
        names = os.listdir(base)
    except OSError:
        return
    for name in names:
        m = _PRIVATE_NAME.fullmatch(name)
        if m is None or m.group(2) != machine or int(m.group(1)) == os.getpid():
            continue
        try:
            os.kill(int(m.group(1)), 0)
            continue  # still running
        except ProcessLookupError:
            pass
        except OSError:
            continue  # another user's process: running
        shutil.rmtree(os.path.join(base, name), ignore_errors=True)


def _private_folder():
    base = tempfile.gettempdir()
    _sweep_private_folders(base)
    name = f"{_PRIVATE_PREFIX}{os.getpid()}-{_machine_tag()}-{os.urandom(4).hex()}"
    path = os.path.join(base, name)
    try:
        os.mkdir(path, 0o700)
    except OSError as e:
        raise RunError(f"{base}: cannot create a temporary folder: {e.strerror}") from None
    return path


# The private folder's keeper: a small program of its own (started with
# exec, in a session of its own so that a signal to the run's process group
# does not reach it) that waits for the end of its standard input, the
# client's end, however it came (SIGTERM before the run's handler is set,
# SIGKILL), then removes the folder, and once more after a moment, for what
# a worker that was ending wrote there meanwhile.
_KEEPER = """
import os, shutil, sys, time
while sys.stdin.buffer.read(65536):
    pass
for wait in (0, 0.3):
    time.sleep(wait)
    shutil.rmtree(sys.argv[1], ignore_errors=True)
"""


def _keep(folder):
    try:
        return subprocess.Popen(
            [sys.executable, "-I", "-S", "-c", _KEEPER, folder],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
    except OSError:
        return None  # the next run removes what is left


def run(args):
    """Runs the batch; a local cluster's temporary files in a private folder
    (see _private_folder), the process's TMPDIR then (set before any
    thread is started: the fork server, the workers and multiprocessing
    inherit it)."""
    if args.scheduler:
        return _run(args)
    import multiprocessing.process

    folder = _private_folder()
    keeper = _keep(folder)
    try:
        os.environ["TMPDIR"] = folder
        tempfile.tempdir = folder
        multiprocessing.process.current_process()._config["tempdir"] = folder
        args.local_directory = folder
        return _run(args)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        if keeper is not None:
            keeper.stdin.close()  # it ends at once


def _run(args):
    timings = Timings(args.timings)
    to, extension = _format(args.to)
    if args.scheduler:
        args.scheduler = _scheduler_address(args.scheduler)
    else:
        _start_forkserver()
    # The inputs are walked, the output folders made, a previous run's
    # documents hashed and the sizes looked at (mostly without the GIL) in a
    # thread, while this one imports Dask (and the fork server does).
    prepared = {}

    def prepare():
        try:
            run = prepared["run"] = Run(args, to, extension)
            if run.docs:
                run.make_root()
                run.plan()
                run.measure()
        except BaseException as e:  # noqa: BLE001 (raised again below)
            prepared["error"] = e

    preparing = threading.Thread(target=prepare, name="jwfilter.batch inputs")
    preparing.start()
    import asyncio
    import importlib

    try:
        import dask

        importlib.import_module("distributed")  # while the inputs are walked
    except ImportError as e:
        preparing.join()
        if "error" in prepared:
            raise prepared["error"]
        raise RunError(
            f"{sys.executable} cannot import Dask ({e}): install python3-distributed"
            " (Debian's /usr/bin/python3 has it then)"
        ) from None
    import logging

    # Dask's own notes (a lost worker, a task rescheduled) are not the run's
    # messages: this run says what happened, one line each.
    quiet = ("distributed", "tornado", "asyncio")
    for name in [n for n in logging.root.manager.loggerDict if n.split(".")[0] in quiet]:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    for name in quiet:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    preparing.join()
    if "error" in prepared:
        raise prepared["error"]
    run = prepared["run"]
    timings.mark("scan")
    if not run.docs:
        print(f"{PROG}: no document found", file=sys.stderr)
        return 0
    if run.sizes is None:
        raise RunError("the sizes of the inputs could not be looked at")
    options = {
        "to": to,
        "encoding": args.encoding,
        "max_output": args.max_output,
        "timeout": args.timeout,
        "all": args.all,
        "salvage": args.salvage,
        "journal": run.journal,
    }
    dask.config.set(_cluster_settings(local=not args.scheduler))
    dask.config.set({"distributed.comm.timeouts.connect": f"{args.connect_timeout}s"})
    timings.mark("import")

    try:
        outcome = asyncio.run(_run_async(args, run, options, timings))
    except KeyboardInterrupt:
        outcome = {"reason": "interrupted", "signal": signal.SIGINT}
    counts = run.counts
    converted = counts["converted"]
    reason = outcome.get("reason")
    if reason is not None:
        again = "run again to resume"
        print(f"{PROG}: {reason}: {converted} converted, {run.left()} left; {again}", file=sys.stderr)
        if "signal" in outcome:
            return 128 + outcome["signal"]
        return EXIT_FAILED
    print(
        f"{PROG}: {converted} converted, {counts['failed']} failed,"
        f" {counts['skipped']} skipped, {len(run.docs) - len(run.todo)} already done",
        file=sys.stderr,
    )
    timings.report(converted)
    return EXIT_FAILED if counts["failed"] else 0


def _size(text):
    units = {"K": 10, "M": 20, "G": 30}
    t = text.strip()
    shift = units.get(t[-1:].upper(), 0)
    number = t[:-1] if shift else t
    if not number.isdigit():
        raise argparse.ArgumentTypeError(f'bad size "{text}" (a number, suffix K, M or G)')
    return int(number) << shift


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f'bad number of seconds "{text}"') from None
    if not value > 0 or value != value or value == float("inf"):
        raise argparse.ArgumentTypeError(f'"{text}": seconds must be positive')
    return value


def _cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def parser():
    p = _Parser(
        prog=f"python3 -m {PROG}",
        description=(
            "Converts documents of this family on a Dask cluster into the tree"
            " jwconv -r -O OUT INPUT... writes, with a manifest of every input"
            " (OUT/manifest.jsonl); a second run resumes an interrupted one."
        ),
        epilog=(
            "Exit status: 0 all converted, 1 a document failed or the run could not"
            " finish (no worker, no scheduler), 2 a usage error; 130 (143) when"
            " interrupted by Ctrl-C (SIGTERM). See docs/python.md."
        ),
    )
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files or folders (walked)")
    p.add_argument("-O", "--output-dir", required=True, metavar="OUT",
                   help="the output folder: a folder's documents keep their subfolders under it")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT",
                   help="the output format (default text; jwconv --list-formats lists them)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=_cores(), metavar="N",
                       help="start a local cluster of N worker processes (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="send the documents to the running cluster at tcp://HOST:PORT; its"
                       " workers must see INPUT and OUT at the same paths")
    p.add_argument("--wait", type=_seconds, default=DEFAULT_WAIT, metavar="S",
                   help="end the run when the cluster has had no worker for S seconds, at the"
                   f" start or later (default {DEFAULT_WAIT:g})")
    p.add_argument("--connect-timeout", type=_seconds, default=DEFAULT_CONNECT, metavar="S",
                   help=f"give up on a scheduler that does not answer in S seconds"
                   f" (default {DEFAULT_CONNECT:g})")
    p.add_argument("--timeout", type=_seconds, metavar="S",
                   help="end a document that takes more than S seconds (each task's documents"
                   " are then read in a child process)")
    p.add_argument("--max-output", type=_size, metavar="N",
                   help="end a document after N bytes of output (suffix K, M, G; default 256M;"
                   " 0: no limit)")
    p.add_argument("-e", "--encoding", default=jwfilter.DEFAULT_ENCODING, metavar="NAME",
                   help="code page of the documents (default windows-1252)")
    p.add_argument("--salvage", action="store_true",
                   help="convert what can be read of a cut-off document rather than fail it")
    p.add_argument("--all", action="store_true",
                   help="convert files that detection rejects too (else they are skipped)")
    p.add_argument("--task-bytes", type=_size, default=DEFAULT_TASK_BYTES, metavar="N",
                   help="documents travel in groups of at most N bytes (default 4M)")
    p.add_argument("-q", "--quiet", action="store_true",
                   help="no notes (salvaged documents): failures and the summary only")
    p.add_argument("--no-progress", dest="progress", action="store_false",
                   help="no progress bar (there is one only on a terminal)")
    p.add_argument("--timings", action="store_true",
                   help="say where the run's time went (standard error)")
    return p


def main(argv=None):
    try:
        args = parser().parse_args(argv)
        if args.workers < 1:
            raise UsageError("--workers must be at least 1")
        return run(args)
    except UsageError as e:
        print(f"{PROG}: {e}\n(try python3 -m {PROG} --help)", file=sys.stderr)
        return EXIT_USAGE
    except RunError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted before the run started; nothing was converted", file=sys.stderr)
        return 128 + signal.SIGINT
    except Exception as e:  # noqa: BLE001 (one line, whatever Dask or the system raises)
        if os.environ.get("JW_BATCH_TRACEBACK"):
            raise
        reason = str(e).split("\n")[0]
        if type(e).__name__ in ("CommClosedError", "StreamClosedError"):
            reason = f"lost the scheduler ({reason})"
        print(f"{PROG}: the run failed: {type(e).__name__}: {reason}; run again to resume",
              file=sys.stderr)
        return EXIT_FAILED


if __name__ == "__main__":
    # The module's own functions, not this script's copies: the tasks then
    # name them (jwfilter.batch.convert_group) instead of carrying their code.
    from jwfilter import batch

    status = batch.main()
    # Nothing is left to do but leave: the interpreter's last collection
    # need not look at every object Dask made (a tenth of a second).
    import gc

    gc.freeze()
    sys.exit(status)
