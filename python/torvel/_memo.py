"""Memo text from the memo file beside a table: dBASE III and IV ``.dbt``,
FoxPro ``.fpt``.

A memo field holds the number of the memo's first block. In a ``.fpt`` the
block size is in the header (big-endian, at byte 6) and each memo starts
with its type and length (big-endian); in a dBASE IV ``.dbt`` the block size
is at byte 20 (little-endian) and each memo starts with FF FF 08 00 and its
length, header included; a dBASE III ``.dbt`` has blocks of 512 bytes and
each memo runs to the first 0x1A. The whole file is read at first use; a
reference outside it, or a damaged block, gives None.
"""
from __future__ import annotations

import struct
from typing import Optional, Union

MemoValue = Union[str, bytes, None]

_dbase3_block = 512
_dbase4_marker = b"\xff\xff\x08\x00"
_end_of_memo = b"\x1a"


class MemoFile:
    """The memo file of a table; ``get(block, text)`` answers the memo at
    that block: text decoded with the table's encoding when ``text``, bytes
    otherwise, or None."""

    def __init__(self, path: str, encoding: str, errors: str) -> None:
        self.path = path
        self.encoding = encoding
        self.errors = errors
        with open(path, "rb") as f:
            self.data = f.read()
        self.fox = path.lower().endswith(".fpt")
        if self.fox:
            size = struct.unpack_from(">H", self.data, 6)[0] if len(self.data) >= 8 else 0
        else:
            size = struct.unpack_from("<H", self.data, 20)[0] if len(self.data) >= 22 else 0
        self.block_size = size or _dbase3_block

    def raw(self, block: int) -> Optional[bytes]:
        if block <= 0:
            return None
        start = block * self.block_size
        data = self.data
        if start >= len(data):
            return None
        if self.fox:
            if start + 8 > len(data):
                return None
            _kind, length = struct.unpack_from(">II", data, start)
            if start + 8 + length > len(data):
                return None
            return data[start + 8:start + 8 + length]
        if data[start:start + 4] == _dbase4_marker:
            length = struct.unpack_from("<I", data, start + 4)[0]
            if length < 8 or start + length > len(data):
                return None
            return data[start + 8:start + length].split(b"\x1f", 1)[0]
        end = data.find(_end_of_memo, start)
        return data[start:end if end >= 0 else len(data)]

    def get(self, block: int, text: bool) -> MemoValue:
        raw = self.raw(block)
        if raw is None or not text:
            return raw
        return raw.decode(self.encoding, self.errors)


def block_number(stored: bytes) -> int:
    """The block number a memo field holds: digits, blank for none, or four
    binary bytes (little-endian) as Visual FoxPro writes them."""
    digits = stored.strip(b" \x00")
    if not digits:
        return 0
    if digits.isdigit():
        return int(digits)
    if len(stored) == 4:
        return struct.unpack("<I", stored)[0]
    raise ValueError(f"memo block number is not a number: {stored!r}")
