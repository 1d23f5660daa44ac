"""Where the library's messages go.

The library shows its messages (bad roots, guard overwrites, failed
requests, the unload audit) through one handler. This module installs one
that routes them into Python: by default each message becomes a warning
(``TorvelWarning`` or a subclass, by caption), so the ``warnings`` filters
apply, ``"error"`` included: a call whose message was turned into an
exception raises it when it returns. ``set_message_handler("logging")``
sends them to the ``logging`` logger ``"torvel"`` instead, a callable
receives ``(caption, text)``, and ``None`` gives them back to the library's
own default (standard error; on Windows a message box).
"""
from __future__ import annotations

import logging
import warnings
from typing import Callable, Union

from . import _library
from .errors import warning_for

Handler = Union[str, Callable[[str, str], None], None]

logger = logging.getLogger("torvel")


def to_warnings(caption: str, text: str) -> None:
    """Issues the message as a warning of the class that fits its caption."""
    # Points past the trampoline, the call wrapper and the module's method,
    # at the caller's line in the common case.
    warnings.warn(warning_for(caption, text), stacklevel=5)


def to_logging(caption: str, text: str) -> None:
    """Logs the message at level WARNING on the logger "torvel"."""
    logger.warning("%s: %s", caption, text, extra={"caption": caption, "text": text})


def install_default() -> None:
    _library.set_python_handler(to_warnings)


def set_message_handler(handler: Handler) -> None:
    """Routes the library's messages: ``"warnings"`` (the default),
    ``"logging"``, a callable taking ``(caption, text)``, or ``None`` for
    the library's own default. The handler may call into the library."""
    library = _library.get()
    if handler is None:
        with _library.lock:
            _library.set_python_handler(None)
            library.functions["TORVEL_SET_MESSAGE_HANDLER"](_library.MESSAGE_HANDLER(), None)
        return
    if handler == "warnings":
        chosen: Callable[[str, str], None] = to_warnings
    elif handler == "logging":
        chosen = to_logging
    elif callable(handler):
        chosen = handler
    else:
        raise ValueError(f"not a message handler: {handler!r} (use 'warnings', 'logging', a callable or None)")
    with _library.lock:
        _library.set_python_handler(chosen)
        library.functions["TORVEL_SET_MESSAGE_HANDLER"](_library._trampoline, None)
