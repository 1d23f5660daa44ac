"""Where messages go: warnings by default (so a filter can make them
errors raised by the call), logging, a callable that may call into the
library again, and back to the library's own default."""
from __future__ import annotations

import logging
import warnings

import pytest

import torvel


@pytest.fixture(autouse=True)
def default_route():
    yield
    torvel.set_message_handler("warnings")


def bad_free():
    with torvel.TaskMemory() as memory:
        block = memory.malloc(4)
        with torvel.TaskMemory() as other:
            other.free(block)


def test_warnings_filter_error_makes_the_call_raise():
    with warnings.catch_warnings():
        warnings.simplefilter("error", torvel.TaskMemoryWarning)
        with pytest.raises(torvel.TaskMemoryWarning, match="Invalid block in taskmem_free"):
            bad_free()


def test_logging(caplog):
    torvel.set_message_handler("logging")
    with caplog.at_level(logging.WARNING, logger="torvel"):
        bad_free()
    assert [r.getMessage() for r in caplog.records] == [
        "Task Memory Error Message: Invalid block in taskmem_free()"]


def test_a_handler_may_call_the_library():
    seen = []

    def handler(caption, text):
        # Into the library again, from inside one of its calls.
        with torvel.TaskMemory() as memory:
            seen.append((text, bytes(memory.strdup(text))))

    torvel.set_message_handler(handler)
    bad_free()
    assert seen == [("Invalid block in taskmem_free()", b"Invalid block in taskmem_free()\0")]


def test_an_exception_in_a_handler_is_raised_by_the_call():
    def handler(caption, text):
        raise RuntimeError(text)

    torvel.set_message_handler(handler)
    with pytest.raises(RuntimeError, match="Invalid block"):
        bad_free()


def test_none_gives_messages_back_to_the_library(capfd):
    torvel.set_message_handler(None)
    bad_free()
    assert "Task Memory Error Message: Invalid block in taskmem_free()" in capfd.readouterr().err


def test_not_a_handler():
    with pytest.raises(ValueError):
        torvel.set_message_handler("stdout")
