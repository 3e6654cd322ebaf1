"""Batches of documents on Dask distributed: one machine or many.

    python3 -m jwfilter.batch INPUT... -O OUT --to FORMAT
        [--workers N | --scheduler ADDRESS] [--timeout S] [--max-output N]
        [--encoding NAME] [--all] [--task-bytes N] [--no-progress]

Inputs are files or folders (walked recursively; only files that detection
accepts are converted unless --all). Outputs mirror the input tree under OUT,
and OUT/manifest.jsonl gets one line per input: path, size, SHA-256,
detection, status, error kind and message, output path and size, seconds and
worker. A second run with the same arguments skips the documents whose line
says converted with the same SHA-256 and whose output exists, so an
interrupted batch resumes where it stopped.

Without --scheduler a local cluster of N worker processes is started; with it
the documents go to a running cluster (``dask scheduler`` and ``dask worker``
on other machines; inputs and OUT on a path that every worker sees). A
document that hangs fails alone (--timeout: each document is then read in a
child process of the worker); a worker that dies is replaced and its
documents are tried once more, then recorded as failed. The run always
finishes; its exit status is 1 when any document failed.
"""

import argparse
import hashlib
import json
import os
import signal
import sys
import time

import jwfilter

MANIFEST = "manifest.jsonl"

# Small documents travel in groups, so that the cluster's cost per task is
# paid once per group rather than once per document.
DEFAULT_TASK_BYTES = 4 << 20
MAX_TASK_DOCUMENTS = 256


# --- on the workers -----------------------------------------------------------


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return f"pid {os.getpid()}"


def _convert_in_child(path, output, to, encoding, max_output, timeout):
    """Converts in a child process, so that a document that does not end can
    be stopped; returns None or (kind, message)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: convert, report, and leave at once
        os.close(read_end)
        result = b""
        try:
            jwfilter.convert_file(path, output, to=to, encoding=encoding, max_output=max_output)
        except jwfilter.Error as e:
            result = json.dumps([e.kind, str(e)]).encode()
        except BaseException as e:  # noqa: BLE001 (anything else fails the document)
            result = json.dumps(["error", f"{path}: {e}"]).encode()
        os.write(write_end, result)
        os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + timeout
    chunks = []
    try:
        import select

        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                _remove_partial(output)
                return ("timeout", f"{path}: timed out after {timeout:g} s")
            ready, _, _ = select.select([read_end], [], [], left)
            if ready:
                data = os.read(read_end, 65536)
                if not data:
                    break
                chunks.append(data)
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(read_end)
    if os.WIFSIGNALED(status):
        return ("error", f"{path}: the conversion died of signal {os.WTERMSIG(status)}")
    if chunks:
        kind, message = json.loads(b"".join(chunks))
        return (kind, message)
    return None


def _remove_partial(output):
    # A child killed while writing leaves its temporary file beside the output.
    folder, name = os.path.split(output)
    try:
        for entry in os.listdir(folder or "."):
            if entry.startswith("." + name + ".") and entry.endswith(".part"):
                os.unlink(os.path.join(folder, entry))
    except OSError:
        pass


def convert_one(doc, options):
    """Converts one document on a worker; returns its manifest record."""
    path, output, explicit = doc["path"], doc["output"], doc["explicit"]
    start = time.monotonic()
    record = {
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
        "worker": _worker_name(),
    }
    try:
        record["size"] = os.path.getsize(path)
        if options["timeout"] is None:
            record["sha256"] = _sha256(path)
            d = jwfilter.detect(path)
            record["detection"] = {k: d[k] for k in ("family", "version", "confidence")}
            if not d["family"] and not explicit and not options["all"]:
                record["status"] = "skipped"
                record["message"] = "not a document of this family"
                return record
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        if options["timeout"] is None:
            jwfilter.convert_file(
                path,
                output,
                to=options["to"],
                encoding=options["encoding"],
                max_output=options["max_output"],
            )
            failure = None
        else:
            # Everything that reads the file happens in the child, so that a
            # file that blocks (a pipe, a hung network share) times out too.
            failure = _convert_in_child(
                path, output, options["to"], options["encoding"], options["max_output"],
                options["timeout"],
            )
            if failure is None:
                record["sha256"] = _sha256(path)
                d = jwfilter.detect(path)
                record["detection"] = {k: d[k] for k in ("family", "version", "confidence")}
        if failure is None:
            record["status"] = "converted"
            record["output"] = output
            record["output_size"] = os.path.getsize(output)
        else:
            record["error"], record["message"] = failure
    except jwfilter.Error as e:
        record["error"], record["message"] = e.kind, str(e)
    except OSError as e:
        record["error"], record["message"] = "input", f"{path}: {e.strerror or e}"
    except MemoryError:
        record["error"], record["message"] = "resource", f"{path}: out of memory"
    finally:
        record["seconds"] = round(time.monotonic() - start, 6)
    return record


def convert_group(docs, options):
    """A task: several documents, one after the other."""
    return [convert_one(doc, options) for doc in docs]


# --- on the client --------------------------------------------------------------


def _extension(to):
    for row in jwfilter.formats():
        if to == row["name"] or to in row["aliases"]:
            return row["name"], "." + row["extensions"][0]
    names = ", ".join(row["name"] for row in jwfilter.formats())
    raise SystemExit(f"jwfilter.batch: unknown format \"{to}\" (formats: {names})")


def collect(inputs, out_root, extension):
    """The documents of the run: (path, output, explicit), in a stable order."""
    docs = []
    seen = set()
    out_real = os.path.realpath(out_root)

    def add(path, rel, explicit):
        real = os.path.realpath(path)
        if real in seen:
            return
        seen.add(real)
        stem, _ = os.path.splitext(rel)
        docs.append(
            {"path": path, "output": os.path.join(out_root, stem + extension), "explicit": explicit}
        )

    for item in inputs:
        if os.path.isdir(item):
            base = os.path.basename(os.path.normpath(item))
            for folder, subfolders, files in os.walk(item):
                subfolders.sort()
                # The output folder may lie inside an input folder.
                subfolders[:] = [
                    s for s in subfolders if os.path.realpath(os.path.join(folder, s)) != out_real
                ]
                for name in sorted(files):
                    if name == MANIFEST or name.startswith("."):
                        continue
                    path = os.path.join(folder, name)
                    rel = os.path.join(base, os.path.relpath(path, item))
                    add(path, rel, False)
        else:
            add(item, os.path.basename(item), True)
    return docs


def load_manifest(path):
    records = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    r = json.loads(line)
                except ValueError:
                    continue  # a line cut by an interrupted run
                records[r.get("path")] = r
    except FileNotFoundError:
        pass
    return records


def already_done(doc, record):
    if not record or record.get("status") != "converted":
        return False
    output = record.get("output")
    if not output or not os.path.exists(output) or output != doc["output"]:
        return False
    try:
        return _sha256(doc["path"]) == record.get("sha256")
    except OSError:
        return False


def groups(docs, task_bytes):
    group, size = [], 0
    for doc in docs:
        try:
            n = os.path.getsize(doc["path"])
        except OSError:
            n = 0
        if group and (size + n > task_bytes or len(group) >= MAX_TASK_DOCUMENTS):
            yield group
            group, size = [], 0
        group.append(doc)
        size += n
    if group:
        yield group


class Progress:
    def __init__(self, total, enabled):
        self.total, self.done, self.failed = total, 0, 0
        self.enabled = enabled and sys.stderr.isatty()
        self.last = 0.0

    def add(self, records):
        self.done += len(records)
        self.failed += sum(r["status"] == "failed" for r in records)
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


def _lost_record(doc, message):
    return {
        "path": doc["path"],
        "size": None,
        "sha256": None,
        "detection": None,
        "status": "failed",
        "error": "worker",
        "message": f"{doc['path']}: {message}",
        "output": None,
        "output_size": None,
        "seconds": None,
        "worker": None,
    }


def run(args):
    from distributed import Client, LocalCluster, as_completed
    import dask

    to, extension = _extension(args.to)
    out_root = args.output_dir
    os.makedirs(out_root, exist_ok=True)
    manifest_path = os.path.join(out_root, MANIFEST)
    previous = load_manifest(manifest_path)

    docs = collect(args.inputs, out_root, extension)
    todo = [d for d in docs if not already_done(d, previous.get(d["path"]))]
    resumed = len(docs) - len(todo)
    options = {
        "to": to,
        "encoding": args.encoding,
        "max_output": args.max_output,
        "timeout": args.timeout,
        "all": args.all,
    }

    # A task whose worker dies is tried once more elsewhere, then fails.
    # Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set, so that freed
    # arrays go back to the system at once. Setting it also stops malloc's
    # own adjustment of the size above which blocks are mapped: the buffers
    # of every document (the file cache, the reader's pieces) are then
    # mapped, faulted in and unmapped again per document, which costs four
    # times the conversion itself. The local workers keep malloc's defaults.
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    settings = {
        "distributed.scheduler.allowed-failures": 1,
        "distributed.nanny.pre-spawn-environ": environ,
    }
    with dask.config.set(settings):
        if args.scheduler:
            cluster = None
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(
                n_workers=args.workers,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                silence_logs=40,
            )
            client = Client(cluster)
    results = dict(previous)
    progress = Progress(len(todo), args.progress)
    manifest = open(manifest_path, "a", encoding="utf-8")
    try:
        futures = {}
        for group in groups(todo, args.task_bytes):
            futures[client.submit(convert_group, group, options, pure=False)] = group
        pending = as_completed(list(futures))
        for future in pending:
            group = futures.pop(future)
            try:
                records = future.result()
            except Exception as e:  # noqa: BLE001 (a task that could not finish)
                if len(group) > 1:
                    # Its documents go on one by one, so that one that kills
                    # its worker fails alone.
                    for doc in group:
                        f = client.submit(convert_group, [doc], options, pure=False)
                        futures[f] = [doc]
                        pending.add(f)
                    continue
                records = [_lost_record(group[0], f"its worker died twice ({type(e).__name__})")]
            for r in records:
                results[r["path"]] = r
                manifest.write(json.dumps(r, sort_keys=True) + "\n")
            manifest.flush()
            progress.add(records)
    finally:
        manifest.close()
        progress.end()
        client.close()
        if cluster is not None:
            cluster.close()

    # The manifest, one line per input (the latest), replaced whole.
    tmp = manifest_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for doc in docs:
            r = results.get(doc["path"])
            if r is not None:
                f.write(json.dumps(r, sort_keys=True) + "\n")
    os.replace(tmp, manifest_path)

    run_records = [results[d["path"]] for d in todo if d["path"] in results]
    converted = sum(r["status"] == "converted" for r in run_records)
    failed = sum(r["status"] == "failed" for r in run_records)
    skipped = sum(r["status"] == "skipped" for r in run_records)
    print(
        f"jwfilter.batch: {converted} converted, {failed} failed, {skipped} skipped,"
        f" {resumed} already done",
        file=sys.stderr,
    )
    return 1 if failed else 0


def _size(text):
    units = {"K": 10, "M": 20, "G": 30}
    t = text.strip()
    shift = units.get(t[-1:].upper(), 0)
    number = t[:-1] if shift else t
    if not number.isdigit():
        raise argparse.ArgumentTypeError(f"bad size \"{text}\"")
    return int(number) << shift


def main(argv=None):
    p = argparse.ArgumentParser(
        prog="python3 -m jwfilter.batch",
        description="Converts documents of this family on a Dask cluster.",
    )
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files or folders")
    p.add_argument("-O", "--output-dir", required=True, metavar="OUT")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N")
    where.add_argument("--scheduler", metavar="ADDRESS")
    p.add_argument("--timeout", type=float, metavar="S")
    p.add_argument("--max-output", type=_size, metavar="N")
    p.add_argument("-e", "--encoding", default=jwfilter.DEFAULT_ENCODING, metavar="NAME")
    p.add_argument("--all", action="store_true", help="convert files detection rejects too")
    p.add_argument("--task-bytes", type=_size, default=DEFAULT_TASK_BYTES, metavar="N")
    p.add_argument("--no-progress", dest="progress", action="store_false")
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error("--workers must be at least 1")
    if args.timeout is not None and args.timeout <= 0:
        p.error("--timeout must be positive")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
