"""Read and convert documents of "JustWrite 1.0", "JustWrite 2.0" and "Q&A Write 3.0".

A source is a path (``str`` or ``os.PathLike``), a bytes-like object, or a
binary file object with ``read`` and ``seek``. The filter reads with the GIL
released, so threads convert documents in parallel. See docs/python.md.
"""

import json as _json
import os as _os

from . import _jwfilter
from .errors import *  # noqa: F401,F403 (the exception classes are part of the API)
from .errors import Error, __all__ as _error_names

__version__ = _jwfilter.__version__

DEFAULT_ENCODING = "windows-1252"


def detect(source):
    """What the header says: ``{"family", "version", "confidence", "reason"}``.

    ``family`` is True for a document of this family, ``version`` its header
    version (0 to 8, None when not one), ``confidence`` "none", "low",
    "medium" or "high".
    """
    return _jwfilter.detect(source)


def formats():
    """The converter's table of formats: a list of dicts with ``name``,
    ``aliases``, ``extensions``, ``mime_type``, ``description`` and ``binary``."""
    return _jwfilter.formats()


def convert(source, to="text", *, encoding=DEFAULT_ENCODING, max_output=None):
    """The whole document in format ``to``: ``str`` for text formats, ``bytes``
    for binary ones (ODT, DOCX, ...). ``max_output`` bounds what the writer
    produces (None: the converter's default; 0: no limit)."""
    return _jwfilter.convert(source, to, encoding, max_output)


def convert_file(source, dest, *, to=None, encoding=DEFAULT_ENCODING, max_output=None):
    """Converts into the file ``dest``, in format ``to`` or, when it is None,
    the format of ``dest``'s extension. The file appears only once the
    document is converted: a failure leaves none."""
    dest = _os.fsdecode(_os.fspath(dest))
    if to is None:
        to = _jwfilter.format_for_path(dest)
        if to is None:
            names = ", ".join(f["name"] for f in formats())
            raise ValueError(f"{dest}: no format has this extension (formats: {names}); pass to=")
    _jwfilter.convert_file(source, dest, to, encoding, max_output)


def read(source, *, encoding=DEFAULT_ENCODING):
    """The document model as a generator of dicts, the JSON Lines records of
    docs/json.md, produced while the document is read: memory holds one
    paragraph's records at a time."""
    records = _jwfilter.open_records(source, encoding)
    while True:
        lines = records.next()
        for line in lines:
            yield _json.loads(line)
        if records.done:
            return


__all__ = [
    "DEFAULT_ENCODING",
    "convert",
    "convert_file",
    "detect",
    "formats",
    "read",
] + _error_names
