import os
from typing import Any, BinaryIO, Iterator, Literal, Optional, TypedDict, Union

from .errors import (
    BadOpeningCodesError as BadOpeningCodesError,
    DamagedHeaderError as DamagedHeaderError,
    EncodingError as EncodingError,
    Error as Error,
    InputError as InputError,
    NoInformationBlockError as NoInformationBlockError,
    NoRulerError as NoRulerError,
    NoStreamDirectoryError as NoStreamDirectoryError,
    NotThisFamilyError as NotThisFamilyError,
    OutputError as OutputError,
    OutputLimitError as OutputLimitError,
    ResourceError as ResourceError,
    TimedOutError as TimedOutError,
    TruncatedError as TruncatedError,
)

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO]

__version__: str
DEFAULT_ENCODING: str

class Detection(TypedDict):
    family: bool
    version: Optional[int]
    confidence: Literal["none", "low", "medium", "high"]
    reason: str

class FormatRow(TypedDict):
    name: str
    aliases: list[str]
    extensions: list[str]
    mime_type: str
    description: str
    binary: bool

def detect(source: Source) -> Detection: ...
def formats() -> list[FormatRow]: ...
def convert(
    source: Source, to: str = ..., *, encoding: str = ..., max_output: Optional[int] = ...
) -> Union[str, bytes]: ...
def convert_file(
    source: Source,
    dest: Union[str, os.PathLike[str]],
    *,
    to: Optional[str] = ...,
    encoding: str = ...,
    max_output: Optional[int] = ...,
) -> None: ...
def read(source: Source, *, encoding: str = ...) -> Iterator[dict[str, Any]]: ...
