"""The exceptions of jwfilter: one class per kind of failure, made from the
host library's table of messages (the table jwconv and the viewer speak
from), so that every kind the converter names has its class.

Every exception is an :class:`Error` and carries:

``file``
    the name of the document ("(bytes)" for a bytes-like source, "" when
    no document is concerned);
``kind``
    the converter's short name of the kind ("truncated", ...), as in the
    JSON of ``jwconv --info`` and the batch manifest;
``message``
    the sentence for people, as jwconv prints it (also ``str(e)``);
``detail``
    the technical detail that ``jwconv -v`` adds.

``error_class(kind)`` gives the class of a kind; ``KINDS`` maps every kind
to its class.
"""

from . import _jwfilter


class Error(Exception):
    """A document could not be detected, read or converted.

    Attributes: ``file`` (the document's name), ``kind`` (the kind's short
    name), ``message`` (the sentence for people, also ``str(e)``) and
    ``detail`` (the technical detail)."""

    kind = "error"

    def __init__(self, message, file="", kind=None, detail=""):
        super().__init__(message)
        self.message = message
        self.detail = detail
        self.file = file
        if kind is not None:
            self.kind = kind

    def __reduce__(self):
        # Picklable (a batch's worker raises, its client reads).
        return (type(self), (self.message, self.file, self.kind, self.detail))


# The class names of the kinds whose name would not do as it is: the one of
# `timeout` would hide the built-in TimeoutError.
_NAMES = {"timeout": "TimedOutError"}


def _class_name(kind):
    return _NAMES.get(kind) or "".join(part.capitalize() for part in kind.split("-")) + "Error"


def _make_classes():
    classes = {}
    for row in _jwfilter.messages():
        kind, plain = row["kind"], row["plain"]
        doc = plain[0].upper() + plain[1:] + "."
        cls = type(
            _class_name(kind),
            (Error,),
            {"__doc__": f"{doc} (kind {kind!r})", "kind": kind, "__module__": __name__},
        )
        classes[kind] = cls
    return classes


KINDS = _make_classes()
globals().update({cls.__name__: cls for cls in KINDS.values()})


def error_class(kind):
    """The exception class of a kind name; Error for a kind without one."""
    return KINDS.get(kind, Error)


# What the host's sentences call the converter's options, as this module's
# keyword arguments call them.
_KEYWORDS = (
    ("raise it with --max-output", "raise it with max_output="),
    ("--max-output", "max_output="),
    ("--salvage", "salvage=True"),
    ("(--list-encodings lists them)", "(encoding= takes the names jwconv --list-encodings lists)"),
    ("; raise the limit with --max-pages", " (the converter's limit of pages)"),
)


def _for_python(text):
    for option, keyword in _KEYWORDS:
        text = text.replace(option, keyword)
    return text


def _make(kind, message, file, detail):
    """The exception of a failure the module reports (called by _jwfilter)."""
    return error_class(kind)(_for_python(message), file, kind, _for_python(detail))


__all__ = ["Error", "KINDS", "error_class"] + [cls.__name__ for cls in KINDS.values()]
