"""One parser a field type, chosen by a table: the field's stored bytes to
the Python value, as dbfread gives them.

N and F: int when the text is an integer, else float (a decimal comma is
read as a point); None when blank or all '*' (the overflow marker that
writers store when a value does not fit). D: datetime.date, None when blank
or zeros. L: True for T/t/Y/y, False for F/f/N/n, None for blank or '?'.
C: text with trailing blanks and NULs cut, decoded. M: the memo's text from
the memo file, None without one; G and P: the memo's bytes. Text that does
not fit its type raises ValueError, which the table turns into
FieldValueError naming the record and field.
"""
from __future__ import annotations

import datetime
from typing import Any, Callable, Dict, Optional

from ._memo import MemoFile, block_number

Parser = Callable[[bytes], Any]

_blank_number = b" \x00"
_true, _false, _unknown = frozenset(b"TtYy"), frozenset(b"FfNn"), frozenset(b"? ")


def parse_number(data: bytes) -> Any:
    text = data.strip(_blank_number)
    if b"." in text:  # never an int: spare int() its exception
        try:
            return float(text)
        except ValueError:
            pass
    try:
        return int(text)
    except ValueError:
        if not text or not text.strip(b"*"):
            return None
        return float(text.replace(b",", b"."))


def _date_parser() -> Parser:
    # Tables repeat dates a lot: each distinct text is converted once.
    seen: Dict[bytes, Optional[datetime.date]] = {}

    def parse_date(data: bytes) -> Optional[datetime.date]:
        try:
            return seen[data]
        except KeyError:
            pass
        if not data.strip(b" 0\x00"):
            value = None
        else:
            try:
                value = datetime.date(int(data[:4]), int(data[4:6]), int(data[6:8]))
            except ValueError:
                raise ValueError(f"not a date: {data!r}") from None
        if len(seen) < 100_000:
            seen[data] = value
        return value

    return parse_date


def parse_logical(data: bytes) -> Optional[bool]:
    text = data.strip(b" ") or b" "
    if len(text) == 1:
        c = text[0]
        if c in _true:
            return True
        if c in _false:
            return False
        if c in _unknown:
            return None
    raise ValueError(f"not a logical value: {data!r}")


def parser_for(field_type: str, encoding: str, errors: str, memo: Optional[MemoFile]) -> Parser:
    """The parser of one field type for one table."""
    if field_type in "NF":
        return parse_number
    if field_type == "D":
        return _date_parser()
    if field_type == "L":
        return parse_logical
    if field_type in "MGP":
        if memo is None:
            return lambda data: None
        text = field_type == "M"
        return lambda data: memo.get(block_number(data), text)

    def parse_text(data: bytes) -> str:
        return data.rstrip(b" \x00").decode(encoding, errors)

    return parse_text


def from_library(field_type: str, text: bytes, encoding: str, errors: str) -> Any:
    """A value from the text DBFPROJECT gives (the stored bytes with
    trailing blanks cut), read as dbfread reads the stored bytes."""
    if field_type in "NF":
        return parse_number(text)
    if field_type == "D":
        return _date_parser()(text.ljust(8))
    if field_type == "L":
        return parse_logical(text or b" ")
    return text.rstrip(b"\x00").decode(encoding, errors)
