"""Batches of documents on Dask distributed: one machine or many.

    python3 -m jwfilter.batch INPUT... -O OUT --to FORMAT
        [--workers N | --scheduler ADDRESS] [--timeout S] [--max-output N]
        [--encoding NAME] [--all] [--task-bytes N] [--no-progress] [--timings]

Inputs are files or folders (walked recursively; only files that detection
accepts are converted unless --all). Outputs mirror the input tree under OUT,
and OUT/manifest.jsonl gets one line per input: path, size, SHA-256,
detection, status, error kind and message, output path and size, seconds and
worker. A second run with the same arguments skips the documents whose line
says converted with the same SHA-256 and whose output exists, so an
interrupted batch resumes where it stopped.

Without --scheduler a local cluster of N worker processes is started (forked
from a server process that imports Dask while this one walks the inputs);
with it the documents go to a running cluster (``dask scheduler`` and ``dask
worker`` on other machines; inputs and OUT on a path that every worker sees).
A document that hangs fails alone (--timeout: the documents of a task are
then read in a child process of the worker, which is killed when one of them
takes too long, and the task's other documents go on in a new one); a worker
that dies is replaced and its documents are tried once more, then recorded
as failed. The run always finishes; its exit status is 1 when any document
failed. --timings says where the run's time went.
"""

import argparse
import hashlib
import json
import math
import os
import select
import signal
import sys
import threading
import time

import jwfilter
from jwfilter import _jwfilter

MANIFEST = "manifest.jsonl"

# Small documents travel in groups, so that the cluster's cost per task is
# paid once per group rather than once per document.
DEFAULT_TASK_BYTES = 4 << 20
MAX_TASK_DOCUMENTS = 256
# Groups are made small enough that every worker gets a few: the last ones
# to finish then keep few workers waiting.
GROUPS_PER_WORKER = 4

# A document up to this size is read once: its bytes are hashed, detected
# and converted. A larger one is hashed as it is read, then converted from
# its file, so that memory stays bounded whatever the document's length.
WHOLE_READ_BYTES = 16 << 20

_T0 = time.monotonic()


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


def _blank_record(path, worker):
    return {
        "path": path,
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


def convert_documents(docs, options, worker=None):
    """Converts documents on a worker, one after the other; returns their
    manifest records. `docs` are (path, output, explicit, new_folder) rows:
    `new_folder` when this batch made the output's folder (see Plan).

    The module reads each small file once, detects and converts its bytes
    and hands them back for the SHA-256 (a larger file is hashed here as it
    is read again), all documents with the GIL released: the worker's own
    threads then never make the conversion wait for it."""
    worker = worker or _worker_name()
    rows = [(path, output, explicit or options["all"], new) for path, output, explicit, new in docs]
    results = _jwfilter.convert_group(
        rows, options["to"], options["encoding"], options["max_output"], WHOLE_READ_BYTES
    )
    records = []
    for (path, output, _, _), result in zip(rows, results):
        size, data, regular, detection, status, error, message, output_size, seconds = result
        start = time.monotonic()
        record = _blank_record(path, worker)
        record["size"] = size
        if data is not None:
            record["sha256"] = hashlib.sha256(data).hexdigest()
        elif regular:
            try:
                record["sha256"] = _sha256(path)
            except OSError:
                pass
        if detection is not None:
            family, version, confidence = detection
            record["detection"] = {"confidence": confidence, "family": family, "version": version}
        record["status"], record["error"], record["message"] = status, error, message
        if status == "converted":
            record["output"], record["output_size"] = output, output_size
        record["seconds"] = round(seconds + time.monotonic() - start, 6)
        records.append(record)
    return records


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
_STATUSES = {letter: status for status, letter in _STATUS_LETTERS.items()}


def _result(records):
    """A task's result: one line of status letters (c, f, s), one for each
    document in the order of the task's documents, then their manifest
    lines. A single string travels as a single frame; a list of records
    would be sent element by element, each send taking the GIL from the
    conversion in the worker's other thread."""
    letters = "".join(_STATUS_LETTERS[r["status"]] for r in records)
    return letters + "\n" + "".join(_encode(r) + "\n" for r in records)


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


def _convert_in_child(docs, options, worker):
    """Converts `docs` in a child process that reports each document's record
    as it finishes it, so that the one that takes longer than the timeout, or
    kills the child, is known. Returns (records, failure): the records of the
    documents before that one, and its own (None when all were converted)."""
    timeout = options["timeout"]
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: convert, report, and leave at once
        status = 0
        try:
            os.close(read_end)
            for doc in docs:
                (record,) = convert_documents([doc], options, worker)
                _write_all(write_end, (json.dumps(record) + "\n").encode())
        except BaseException:  # noqa: BLE001 (the parent fails the document)
            status = 70
        finally:
            os._exit(status)
    os.close(write_end)
    records, pending = [], b""
    began = time.monotonic()
    try:
        while True:
            left = began + timeout - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                path, output = docs[len(records)][:2]
                _remove_partial(output)
                return records, _failure(
                    path, worker, began, "timeout", f"{path}: timed out after {timeout:g} s"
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
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(read_end)
    if len(records) == len(docs):
        return records, None
    path, output = docs[len(records)][:2]
    _remove_partial(output)
    if os.WIFSIGNALED(status):
        message = f"{path}: the conversion died of signal {os.WTERMSIG(status)}"
    else:
        message = f"{path}: the conversion ended with status {os.WEXITSTATUS(status)}"
    return records, _failure(path, worker, began, "error", message)


def _failure(path, worker, began, kind, message):
    record = _blank_record(path, worker)
    try:
        record["size"] = os.stat(path).st_size
    except OSError:
        pass
    record["error"], record["message"] = kind, message
    record["seconds"] = round(time.monotonic() - began, 6)
    return record


def convert_group(group, options):
    """A task: several documents, one after the other. `group` is their
    (path, output, explicit, new_folder) rows as JSON (a single string is the cheapest
    task argument to send and to look through). Returns their statuses and
    manifest lines (see _result)."""
    docs = json.loads(group)
    worker = _worker_name()
    if options["timeout"] is None:
        return _result(convert_documents(docs, options, worker))
    # Each child converts the documents after the last one that failed in
    # its predecessor: a document that hangs or crashes fails alone.
    out = []
    while len(out) < len(docs):
        records, failure = _convert_in_child(docs[len(out) :], options, worker)
        out.extend(records)
        if failure is not None:
            out.append(failure)
    return _result(out)


# --- on the client --------------------------------------------------------------


def _extension(to):
    for row in jwfilter.formats():
        if to == row["name"] or to in row["aliases"]:
            return row["name"], "." + row["extensions"][0]
    names = ", ".join(row["name"] for row in jwfilter.formats())
    raise SystemExit(f"jwfilter.batch: unknown format \"{to}\" (formats: {names})")


def collect(inputs, out_root, extension):
    """The documents of the run: dicts of path, output and explicit, in a
    stable order; each file once, however it was reached."""
    docs = []
    seen = set()
    out_real = os.path.realpath(out_root)
    out_prefix = os.path.join(out_root, "")

    def add(path, real, rel, name, explicit):
        if real in seen:
            return
        seen.add(real)
        # The stem as os.path.splitext has it: before the last dot that has
        # something other than dots before it.
        dot = name.rfind(".")
        stem = name[:dot] if dot > 0 and name[:dot].strip(".") else name
        docs.append(
            {
                "path": path,
                "output": out_prefix + rel + stem + extension,
                "explicit": explicit,
            }
        )

    def walk(folder, real_folder, rel_folder):
        # As os.walk, top-down, without following links to folders. The real
        # path of a file that is not a link is its folder's and its name
        # (the paths below end with a separator, for joining by hand: this
        # runs for every input).
        try:
            with os.scandir(folder) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError:
            return
        subfolders = []
        for entry in entries:
            try:
                is_dir = entry.is_dir()
            except OSError:
                is_dir = False
            if is_dir:
                if not entry.is_symlink():
                    subfolders.append(entry)
                continue
            name = entry.name
            if name == MANIFEST or name.startswith("."):
                continue
            if entry.is_symlink():
                real = os.path.realpath(entry.path)
            else:
                real = real_folder + name
            add(entry.path, real, rel_folder, name, False)
        for entry in subfolders:
            real = real_folder + entry.name
            if real != out_real:  # the output folder may lie inside an input folder
                walk(entry.path, real + os.sep, rel_folder + entry.name + os.sep)

    for item in inputs:
        if os.path.isdir(item):
            base = os.path.basename(os.path.normpath(item))
            walk(item, os.path.join(os.path.realpath(item), ""), os.path.join(base, ""))
        else:
            add(item, os.path.realpath(item), "", os.path.basename(item), True)
    return docs


def load_manifest(path):
    """{path: (record, line)} of a previous run's manifest."""
    records = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                try:
                    r = json.loads(line)
                except ValueError:
                    continue  # a line cut by an interrupted run
                if not line.endswith("\n"):
                    line += "\n"
                records[r.get("path")] = (r, line)
    except FileNotFoundError:
        pass
    return records


def already_done(doc, record):
    if not record or record.get("status") != "converted":
        return False
    output = record.get("output")
    if not output or output != doc["output"] or not os.path.exists(output):
        return False
    try:
        return _sha256(doc["path"]) == record.get("sha256")
    except OSError:
        return False


def groups(docs, sizes, task_bytes, max_documents=MAX_TASK_DOCUMENTS):
    group, size = [], 0
    for doc, n in zip(docs, sizes):
        if group and (size + n > task_bytes or len(group) >= max_documents):
            yield group
            group, size = [], 0
        group.append(doc)
        size += n
    if group:
        yield group


def _task_argument(group):
    return json.dumps([[d["path"], d["output"], d["explicit"], d["new_folder"]] for d in group])


def _tasks(todo, sizes, task_bytes, workers):
    """The groups of documents and their task arguments, a few groups for
    each worker at least."""
    wanted = math.ceil(len(todo) / (max(workers, 1) * GROUPS_PER_WORKER))
    per_group = max(1, min(MAX_TASK_DOCUMENTS, wanted))
    batches = list(groups(todo, sizes, task_bytes, per_group))
    return batches, [_task_argument(g) for g in batches]


class Progress:
    def __init__(self, total, enabled):
        self.total, self.done, self.failed = total, 0, 0
        self.enabled = enabled and sys.stderr.isatty()
        self.last = 0.0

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

    def end(self):
        if self.enabled:
            sys.stderr.write("\n")


def _lost(path, message):
    record = _blank_record(path, None)
    record["error"], record["message"] = "worker", f"{path}: {message}"
    return _result([record])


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


async def _convert_all(client, tasks, options, manifest_path, progress):
    """Runs the tasks, appends each group's lines to the manifest as they
    come; returns the counts of the statuses and the manifest lines of each
    group, in the order of the groups."""
    from distributed import as_completed

    counts = {"converted": 0, "failed": 0, "skipped": 0}
    batches, arguments = tasks
    texts = [None] * len(batches)
    futures = client.map(convert_group, arguments, options=options, pure=False)
    # key -> (group index, the document's place in it when the group was
    # split into tasks of one document)
    of = {f.key: (i, None) for i, f in enumerate(futures)}
    parts = {}  # the lines so far of each group that was split
    with open(manifest_path, "a", encoding="utf-8") as manifest:
        pending = as_completed(futures, with_results=True, raise_errors=False)
        async for future, result in pending:
            index, place = of.pop(future.key)
            group = batches[index]
            if future.status == "error":
                if place is None and len(group) > 1:
                    # Its documents go on one by one, so that one that kills
                    # its worker fails alone.
                    parts[index] = [None] * len(group)
                    for place, doc in enumerate(group):
                        f = client.submit(convert_group, _task_argument([doc]), options, pure=False)
                        of[f.key] = (index, place)
                        pending.add(f)
                    continue
                exc = result[1] if isinstance(result, tuple) and len(result) > 1 else result
                path = group[place or 0]["path"]
                result = _lost(path, f"its worker died twice ({type(exc).__name__})")
            letters, _, text = result.partition("\n")
            if place is None:
                texts[index] = text
            else:
                parts[index][place] = text
                if all(part is not None for part in parts[index]):
                    texts[index] = "".join(parts.pop(index))
            for letter in set(letters):
                counts[_STATUSES[letter]] += letters.count(letter)
            manifest.write(text)
            manifest.flush()
            progress.add(len(letters), letters.count("f"))
    return counts, texts


class Plan:
    """What the run is to do: the inputs found, those a previous run did
    not convert already, the manifest lines kept from it, and the tasks."""

    def __init__(self, args, extension, manifest_path, out_root_is_new):
        previous = load_manifest(manifest_path)
        self.docs = collect(args.inputs, args.output_dir, extension)
        self.todo = [
            d for d in self.docs if not already_done(d, previous.get(d["path"], (None,))[0])
        ]
        self.lines = {path: line for path, (_, line) in previous.items()}
        # The output folders are made now, and those that were not there are
        # marked: the workers need not look for a device or a pipe in them.
        root = os.path.normpath(args.output_dir)
        made = {}
        for d in self.todo:
            output = d["output"]
            folder = output[: output.rfind(os.sep) + 1]
            new = made.get(folder)
            if new is None:
                if os.path.normpath(folder) == root:
                    new = out_root_is_new
                else:
                    new = _make_folder(folder)
                made[folder] = new
            d["new_folder"] = new
        self.sizes = None
        self.tasks = None

    def measure(self):
        """The sizes of the documents to convert, which group them: looked at
        by the module without the GIL, in a thread while Dask is imported."""
        sizes = _jwfilter.file_sizes([d["path"] for d in self.todo])
        self.sizes = [max(n, 0) for n in sizes]

    def make_tasks(self, task_bytes, workers):
        self.tasks = _tasks(self.todo, self.sizes, task_bytes, workers)

    def write_manifest(self, manifest_path, texts):
        """The manifest, one line per input (the latest), replaced whole.
        `texts` are the lines of each task's group, in the order of the
        groups: when this run had every input to convert, they are the
        manifest as they stand."""
        if len(self.todo) == len(self.docs):
            content = "".join(texts)
        else:
            lines = self.lines
            for group, text in zip(self.tasks[0], texts):
                for doc, line in zip(group, text.splitlines(keepends=True)):
                    lines[doc["path"]] = line
            content = "".join(lines[d["path"]] for d in self.docs if d["path"] in lines)
        tmp = manifest_path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(content.encode("utf-8"))
        os.replace(tmp, manifest_path)


def _make_folder(folder):
    """Makes `folder` (and those above it); True when it was not there."""
    try:
        os.makedirs(folder)
        return True
    except OSError:
        return False  # there already, or the workers report why not


async def _close(client, cluster):
    if client is not None:
        await client.close()
    if cluster is not None:
        await cluster.close()


async def _run_async(args, plan, options, manifest_path, timings):
    import asyncio

    from distributed import Client, LocalCluster

    client = cluster = None
    try:
        if args.scheduler:
            client = await Client(args.scheduler, asynchronous=True)
            threads = sum((await client.nthreads()).values())
        else:
            cluster = await LocalCluster(
                n_workers=args.workers,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                silence_logs=40,
                asynchronous=True,
            )
            client = await Client(cluster, asynchronous=True)
        timings.mark("cluster")
        if plan.tasks is None:
            # The workers of a cluster that runs already, counted now.
            plan.make_tasks(args.task_bytes, threads)
        progress = Progress(len(plan.todo), args.progress)
        counts, texts = await _convert_all(client, plan.tasks, options, manifest_path, progress)
        progress.end()
        timings.mark("results")
        # The results are complete: the cluster closes while the manifest is
        # written.
        closing = asyncio.ensure_future(_close(client, cluster))
        client = cluster = None
        try:
            await asyncio.to_thread(plan.write_manifest, manifest_path, texts)
            timings.mark("manifest")
        finally:
            await closing
        timings.mark("close")
        counts["resumed"] = len(plan.docs) - len(plan.todo)
        return counts
    finally:
        await _close(client, cluster)


def run(args):
    timings = Timings(args.timings)
    to, extension = _extension(args.to)
    if not args.scheduler:
        _start_forkserver()
    out_root_is_new = _make_folder(args.output_dir)
    if not os.path.isdir(args.output_dir):
        raise SystemExit(f"jwfilter.batch: cannot make the output folder {args.output_dir}")
    manifest_path = os.path.join(args.output_dir, MANIFEST)
    # The inputs are walked (and a previous run's documents hashed) while the
    # fork server imports Dask, before this process imports it too.
    plan = Plan(args, extension, manifest_path, out_root_is_new)
    measuring = threading.Thread(target=plan.measure, name="jwfilter.batch sizes")
    measuring.start()
    timings.mark("scan")
    options = {
        "to": to,
        "encoding": args.encoding,
        "max_output": args.max_output,
        "timeout": args.timeout,
        "all": args.all,
    }

    import asyncio
    import importlib

    import dask

    importlib.import_module("distributed")  # while the sizes are looked at
    measuring.join()
    if plan.sizes is None:
        raise SystemExit("jwfilter.batch: the sizes of the inputs could not be looked at")
    if not args.scheduler:
        plan.make_tasks(args.task_bytes, args.workers)
    dask.config.set(_cluster_settings(local=not args.scheduler))
    timings.mark("import")

    counts = asyncio.run(_run_async(args, plan, options, manifest_path, timings))
    print(
        f"jwfilter.batch: {counts['converted']} converted, {counts['failed']} failed,"
        f" {counts['skipped']} skipped, {counts['resumed']} already done",
        file=sys.stderr,
    )
    timings.report(counts["converted"])
    return 1 if counts["failed"] else 0


def _size(text):
    units = {"K": 10, "M": 20, "G": 30}
    t = text.strip()
    shift = units.get(t[-1:].upper(), 0)
    number = t[:-1] if shift else t
    if not number.isdigit():
        raise argparse.ArgumentTypeError(f"bad size \"{text}\"")
    return int(number) << shift


def _cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def main(argv=None):
    p = argparse.ArgumentParser(
        prog="python3 -m jwfilter.batch",
        description="Converts documents of this family on a Dask cluster.",
    )
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files or folders")
    p.add_argument("-O", "--output-dir", required=True, metavar="OUT")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=_cores(), metavar="N")
    where.add_argument("--scheduler", metavar="ADDRESS")
    p.add_argument("--timeout", type=float, metavar="S")
    p.add_argument("--max-output", type=_size, metavar="N")
    p.add_argument("-e", "--encoding", default=jwfilter.DEFAULT_ENCODING, metavar="NAME")
    p.add_argument("--all", action="store_true", help="convert files detection rejects too")
    p.add_argument("--task-bytes", type=_size, default=DEFAULT_TASK_BYTES, metavar="N")
    p.add_argument("--no-progress", dest="progress", action="store_false")
    p.add_argument(
        "--timings", action="store_true", help="say where the run's time went (standard error)"
    )
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error("--workers must be at least 1")
    if args.timeout is not None and args.timeout <= 0:
        p.error("--timeout must be positive")
    return run(args)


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
