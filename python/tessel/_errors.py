"""The exceptions the package raises beside Python's own."""

from __future__ import annotations


class FormatError(ValueError):
    """A document that cannot be read: its text is not JSON, or a value is not what its field allows.

    Attributes:
        message: the library's message, for example
            ``/schedule/allocations/17/tile: expected an integer from 0 to 65535, found 70000``.
        pointer: the JSON Pointer of the offending value (``/schedule/allocations/17/tile``),
            or ``""`` when the message names no value (``not valid JSON: ...``).
        file: the path read, or None for text given to ``tessel.loads``.
    """

    def __init__(self, message: str, pointer: str = "", file: str | None = None):
        super().__init__(f"{file}: {message}" if file is not None else message)
        self.message = message
        self.pointer = pointer
        self.file = file


class InternalError(RuntimeError):
    """An invariant of the libraries that valid input cannot break was broken (a bug in tessel)."""
