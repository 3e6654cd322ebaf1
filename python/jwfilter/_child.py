"""The process in which a batch converts a task's documents under --timeout.

Started by the worker with exec (``python3 -m jwfilter._child``), never
forked from the worker itself (a process with threads). Standard input
brings one line of JSON (the documents, the options, the worker's name and
the descriptor of its journal, passed on to this process); standard output
takes back one line of JSON per document converted, as each is finished.
The end of standard input (the worker closed it, or died) ends this process
at once."""

import json
import os
import sys
import threading


def _watch(stdin):
    # The worker keeps standard input open until it has read every record:
    # its end means the worker is gone or no longer waits.
    while stdin.read(65536):
        pass
    os._exit(0)


def main():
    stdin = sys.stdin.buffer
    task = json.loads(stdin.readline())
    threading.Thread(target=_watch, args=(stdin,), daemon=True).start()
    from jwfilter import batch

    options = task["options"]
    journal = task.get("journal_fd")
    if journal is not None:
        batch._Journal.fd, batch._Journal.folder = journal, options.get("journal")
    out = sys.stdout.buffer
    for doc in task["docs"]:
        (record,) = batch.convert_documents([doc], options, task["worker"])
        out.write((json.dumps(record) + "\n").encode())
        out.flush()
    out.close()
    os._exit(0)  # nothing left to tidy: no thread outlives the records


if __name__ == "__main__":
    try:
        main()
    except BaseException:  # noqa: BLE001 (the worker fails the document)
        os._exit(70)
