"""Read and convert documents of "JustWrite 1.0", "JustWrite 2.0" and "Q&A Write 3.0".

A *source* is a path (``str`` or ``os.PathLike``), a bytes-like object, or a
binary file object with ``read`` and ``seek`` (one that cannot seek, a pipe,
is copied into a temporary file as it is read). The filter reads with the
GIL released, so threads convert documents in parallel; Ctrl-C ends a
conversion at once with KeyboardInterrupt.

Functions: detect, convert, convert_file, read, iter_paragraphs, formats.
Every conversion is bounded: ``max_output`` (None: jwconv's default of
``DEFAULT_MAX_OUTPUT`` bytes; 0: no limit) ends a document that would
produce more. ``salvage=True`` converts what can be read of a cut or
damaged document instead of raising TruncatedError or DamagedBlockError.

Errors: every failure of a document raises a subclass of :class:`Error`
(attributes ``file``, ``kind``, ``message``, ``detail``), one per kind of
the converter's table of messages: InputError, NotThisFamilyError,
DamagedHeaderError, NoInformationBlockError, NoRulerError,
NoStreamDirectoryError, BadOpeningCodesError, TruncatedError,
ResourceError, OutputLimitError, TimedOutError, OutputError, EncodingError,
OutOfMemoryError, InternalError, DamagedBlockError (``KINDS`` maps each kind
to its class). A
source or argument of the wrong type is a TypeError, a bad value (an
unknown format, an output that would replace its input) a ValueError.
See docs/python.md.
"""

import json as _json
import os as _os

from . import _jwfilter
from . import errors as _errors
from .errors import KINDS, Error, error_class  # noqa: F401 (part of the API)

globals().update({_cls.__name__: _cls for _cls in KINDS.values()})

__version__ = _jwfilter.__version__

DEFAULT_ENCODING = "windows-1252"
#: The output limit of every front end (jwconv's --max-output default), in bytes.
DEFAULT_MAX_OUTPUT = _jwfilter.default_max_output


def _check(to, encoding, max_output, salvage):
    """The options of a call, checked: TypeError or ValueError, never a
    binding's error."""
    if not isinstance(to, str):
        raise TypeError(f"to must be a format name (str), not {type(to).__name__}")
    if not isinstance(encoding, str):
        raise TypeError(f"encoding must be a code page name (str), not {type(encoding).__name__}")
    if max_output is not None:
        if isinstance(max_output, bool) or not isinstance(max_output, int):
            raise TypeError(
                f"max_output must be an int or None, not {type(max_output).__name__}"
            )
        if not 0 <= max_output < 1 << 64:
            raise ValueError("max_output must be from 0 (no limit) to 2**64 - 1 bytes")
    if not isinstance(salvage, bool):
        raise TypeError(f"salvage must be True or False, not {type(salvage).__name__}")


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


def convert(source, to="text", *, encoding=DEFAULT_ENCODING, max_output=None, salvage=False):
    """The whole document in format ``to`` (a name of ``formats()``):
    ``str`` for text formats, ``bytes`` for binary ones (ODT, DOCX, ...)."""
    _check(to, encoding, max_output, salvage)
    return _jwfilter.convert(source, to, encoding, max_output, salvage)


def convert_file(
    source, dest, *, to=None, encoding=DEFAULT_ENCODING, max_output=None, salvage=False
):
    """Converts into the file ``dest``, in format ``to`` or, when it is None,
    the format of ``dest``'s extension. The file appears only once the
    document is converted: a failure leaves none. A ``dest`` that is the
    source itself (through links too) is a ValueError."""
    if not isinstance(dest, (str, bytes, _os.PathLike)):
        raise TypeError(f"dest must be a path, not {type(dest).__name__}")
    dest = _os.fsdecode(_os.fspath(dest))
    if to is None:
        to = _jwfilter.format_for_path(dest)
        if to is None:
            names = ", ".join(f["name"] for f in formats())
            raise ValueError(f"{dest}: no format has this extension (formats: {names}); pass to=")
    _check(to, encoding, max_output, salvage)
    _jwfilter.convert_file(source, dest, to, encoding, max_output, salvage)


def read(source, *, encoding=DEFAULT_ENCODING, max_output=None, salvage=False):
    """The document model as a generator of dicts, the JSON Lines records of
    docs/json.md (those of ``jwconv --to json``), produced while the
    document is read: memory holds a few hundred KB of records at a time,
    whatever the document's or a paragraph's length. ``max_output`` bounds
    them as it bounds ``convert(source, "json")``."""
    _check("json", encoding, max_output, salvage)
    records = _jwfilter.open_records(source, encoding, max_output, salvage)
    loads = _json.loads
    while True:
        lines = records.next()
        for line in lines:
            yield loads(line)
        if records.done:
            return


class Paragraph:
    """One paragraph of a document, as ``iter_paragraphs`` gives it.

    ``format``: the paragraph's format (the ``paragraph`` record of
    docs/json.md without its ``type``: alignment, indents, spacing, tabs);
    ``content``: its records in order (``span``, ``text``, ``tab``,
    ``line-break``, ``page-break``, ``field``); ``text``: its text as
    ``convert(source)`` gives it (without the paragraph's end): "\\t" for a
    tab, "\\n" for a line break, "\\f" for a page break, fields "#",
    "[time]" and "[date]", the optional hyphen left out."""

    __slots__ = ("format", "content")

    _MARKS = {"tab": "\t", "line-break": "\n", "page-break": "\f"}
    _FIELDS = {"page-number": "#", "time": "[time]", "date": "[date]"}

    def __init__(self, format, content):
        self.format = format
        self.content = content

    @property
    def text(self):
        marks, fields = self._MARKS, self._FIELDS
        parts = []
        for r in self.content:
            kind = r["type"]
            if kind == "text":
                parts.append(r["text"].replace("\u00ad", ""))
            elif kind == "field":
                parts.append(fields.get(r["field"], ""))
            else:
                parts.append(marks.get(kind, ""))
        return "".join(parts)

    def __repr__(self):
        text = self.text
        return f"Paragraph({text[:40] + '...' if len(text) > 40 else text!r})"


def iter_paragraphs(source, *, encoding=DEFAULT_ENCODING, max_output=None, salvage=False):
    """The document's paragraphs, one :class:`Paragraph` at a time, read as
    they are needed: memory holds one paragraph, and ``max_output`` (as for
    ``read``) ends one that would outgrow it with OutputLimitError."""
    paragraph = None
    for record in read(source, encoding=encoding, max_output=max_output, salvage=salvage):
        kind = record["type"]
        if kind == "paragraph":
            del record["type"]
            paragraph = Paragraph(record, [])
        elif kind == "end-paragraph":
            yield paragraph
            paragraph = None
        elif paragraph is not None:
            paragraph.content.append(record)


# help(jwfilter) documents these; the error classes are listed above and
# documented once, by Error (each is importable from jwfilter by its name).
__all__ = [
    "DEFAULT_ENCODING",
    "DEFAULT_MAX_OUTPUT",
    "Error",
    "Paragraph",
    "convert",
    "convert_file",
    "detect",
    "formats",
    "iter_paragraphs",
    "read",
]
