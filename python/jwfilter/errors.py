"""The exceptions of jwfilter: one class per kind of failure the converter names.

Every exception carries ``file`` (the name of the document, "" when none is
concerned), ``kind`` (the converter's short name of the kind, as in the JSON
of ``jwconv --info`` and the batch manifest), ``message`` (the sentence for
people that jwconv prints) and ``detail`` (the technical detail that
``jwconv -v`` adds).
"""


class Error(Exception):
    """A document could not be detected, read or converted."""

    kind = "error"

    def __init__(self, message, file="", kind=None, detail=""):
        super().__init__(message)
        self.message = message
        self.detail = detail
        self.file = file
        if kind is not None:
            self.kind = kind


class InputError(Error):
    """The input cannot be opened or read."""

    kind = "input"


class NotThisFamilyError(Error):
    """The file is not a document of this family."""

    kind = "not-this-family"


class DamagedHeaderError(Error):
    """The header looks right but does not lead to a block chain."""

    kind = "damaged-header"


class NoInformationBlockError(Error):
    """The document has no information block."""

    kind = "no-information-block"


class NoRulerError(Error):
    """The document has no first ruler, or a broken chain of rulers."""

    kind = "no-ruler"


class NoStreamDirectoryError(Error):
    """The document has no usable stream directory."""

    kind = "no-stream-directory"


class BadOpeningCodesError(Error):
    """The text and code streams do not start as a document's do."""

    kind = "bad-opening-codes"


class TruncatedError(Error):
    """The file ends before the document does."""

    kind = "truncated"


class DamagedBlockError(Error):
    """A text or code block of the document cannot be read."""

    kind = "damaged-block"


class ResourceError(Error):
    """The filter could not allocate its records."""

    kind = "resource"


class OutputLimitError(Error):
    """The document would produce more output than allowed."""

    kind = "output-limit"


class TimedOutError(Error):
    """Reading the document took longer than allowed."""

    kind = "timeout"


class OutputError(Error):
    """The output cannot be written."""

    kind = "output"


class EncodingError(Error):
    """The code page is not one the converter knows."""

    kind = "encoding"


_BY_KIND = {
    cls.kind: cls
    for cls in (
        InputError,
        NotThisFamilyError,
        DamagedHeaderError,
        NoInformationBlockError,
        NoRulerError,
        NoStreamDirectoryError,
        BadOpeningCodesError,
        TruncatedError,
        DamagedBlockError,
        ResourceError,
        OutputLimitError,
        TimedOutError,
        OutputError,
        EncodingError,
    )
}


def error_class(kind):
    """The exception class of a kind name; Error for a kind without one."""
    return _BY_KIND.get(kind, Error)


__all__ = ["Error", "error_class"] + [cls.__name__ for cls in _BY_KIND.values()]
