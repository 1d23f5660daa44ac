"""The table file as this module reads it: opened first (non-blocking, no
controlling terminal) and judged by fstat, so that a name swapped to a FIFO
or a device never blocks; and the name the library is given for it.
"""
from __future__ import annotations

import os
import stat

from . import _format
from .errors import TableFileError, TableRefusedError


def read_file(path: str) -> bytes:
    """The whole file, opened first and judged by fstat: a name swapped to a
    FIFO or a device never blocks the read."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0)
    try:
        fd = os.open(path, flags)
    except FileNotFoundError:
        raise TableFileError(path, "no such file") from None
    except IsADirectoryError:
        raise TableFileError(path, "is a directory") from None
    except OSError as error:
        raise TableFileError(path, f"cannot be read: {error.strerror}") from None
    try:
        status = os.fstat(fd)
        if stat.S_ISDIR(status.st_mode):
            raise TableFileError(path, "is a directory")
        if not stat.S_ISREG(status.st_mode):
            raise TableFileError(path, "is not a regular file")
        if status.st_size > _format.LARGEST_FILE:
            raise TableRefusedError(path, "the library reads no file of 2 GiB or more", "image_size", 0,
                                    status.st_size)
        with os.fdopen(os.dup(fd), "rb") as f:
            return f.read()
    except OSError as error:
        if isinstance(error, TableFileError):
            raise
        raise TableFileError(path, f"cannot be read: {error.strerror}") from None
    finally:
        os.close(fd)


def library_name(path: str) -> bytes:
    """The name the library is given: absolute, so that a later change of
    directory does not send its cache to another file, unless only the name
    as given fits its limit."""
    given = os.fsencode(path)
    absolute = os.fsencode(os.path.abspath(path))
    return absolute if len(absolute) <= _format.LONGEST_NAME or len(given) > _format.LONGEST_NAME else given
