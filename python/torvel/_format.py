"""The table file's header and field descriptors, and the library's rules
for accepting a table, put into words.

The library answers -1 alike for a missing file and for every broken rule;
``diagnose`` applies the same rules, in the same order, to the file's bytes
so that the exception can say which rule and where. With derived offsets
each field lies right after the previous one (the first at 1) whatever its
descriptor stores, and the bounds apply to that layout.
"""
from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import List, Optional

VERSIONS = (0x03, 0x83, 0xF5, 0x8B)
FIELD_TYPES = b"CNLMGDFP"
HEADER_SIZE = 32
DESCRIPTOR_SIZE = 32
SMALLEST_TABLE = 65  # the header, one descriptor and the terminator
LARGEST_FILE = 0x7FFFFFFF  # the library reads sizes as 32-bit signed
LONGEST_NAME = 254
HEADER_TERMINATOR = 0x0D
FLAG_LIVE, FLAG_DELETED = 0x20, 0x2A

_header = struct.Struct("<BBBBIHH")
_descriptor = struct.Struct("<11scIBB")


@dataclass(frozen=True)
class Field:
    """One field: ``name`` and ``type`` (a letter of "CNLMGDFP"), ``length``
    and ``decimals`` as stored, ``offset`` within the record as this table
    is read (stored or derived), ``stored_offset`` as its descriptor has it,
    and ``index``, its position from 0."""

    name: str
    type: str
    length: int
    decimals: int
    offset: int
    stored_offset: int
    index: int
    raw_name: bytes


@dataclass(frozen=True)
class Header:
    version: int
    month: int
    day: int
    record_count: int
    header_length: int
    record_length: int
    code_page: int


@dataclass(frozen=True)
class Refusal:
    rule: str
    offset: int
    value: int
    words: str


def read_header(image: bytes) -> Header:
    version, _year, month, day, count, header_length, record_length = _header.unpack_from(image, 0)
    code_page = image[29] if len(image) > 29 else 0
    return Header(version, month, day, count, header_length, record_length, code_page)


def field_name(raw: bytes, encoding: str) -> str:
    return raw.split(b"\0", 1)[0].decode(encoding, "replace")


def read_fields(image: bytes, header: Header, derive_offsets: bool, encoding: str) -> List[Field]:
    """The descriptors that lie inside the image, with their offsets as read."""
    fields = []
    next_offset = 1
    count = max(0, (header.header_length - HEADER_SIZE - 1) // DESCRIPTOR_SIZE)
    for i in range(count):
        at = HEADER_SIZE + DESCRIPTOR_SIZE * i
        if at + DESCRIPTOR_SIZE > len(image):
            break
        raw, type_byte, stored, length, decimals = _descriptor.unpack_from(image, at)
        raw = raw[:10]
        offset = next_offset if derive_offsets else stored
        next_offset += length
        fields.append(Field(field_name(raw, encoding), type_byte.decode("latin-1"), length, decimals,
                            offset, stored, i, raw))
    return fields


def _byte(value: int) -> str:
    return f"0x{value:02X} ('{chr(value)}')" if 0x20 <= value < 0x7F else f"0x{value:02X}"


def _field_words(fields: List[Field], at: int) -> str:
    index = (at - HEADER_SIZE) // DESCRIPTOR_SIZE
    name = fields[index].name if index < len(fields) else ""
    return f"field {index + 1} ({name})"


def diagnose(image: bytes, derive_offsets: bool, encoding: str = "latin-1") -> Optional[Refusal]:
    """None when the library accepts the image under these options, else
    the first rule it breaks."""
    size = len(image)

    def refuse(rule: str, offset: int, value: int, words: str) -> Refusal:
        return Refusal(rule, offset, value, words)

    if size < SMALLEST_TABLE:
        return refuse("image_size", 0, size,
                      f"the file is {size} bytes long, shorter than the 65 bytes of the smallest table "
                      "(a 32-byte header, one 32-byte field descriptor and the byte that ends them)")
    if size > LARGEST_FILE:
        return refuse("image_size", 0, size, "the library reads no file of 2 GiB or more")
    h = read_header(image)
    if h.version not in VERSIONS:
        return refuse("version", 0, h.version,
                      f"the version byte at offset 0 is {_byte(h.version)}; "
                      "the library accepts 0x03, 0x83, 0xF5 and 0x8B")
    if not 1 <= h.month <= 12:
        return refuse("month", 2, h.month,
                      f"the month of the last update, at offset 2, is {h.month}; it must be 1 to 12")
    if not 1 <= h.day <= 31:
        return refuse("day", 3, h.day, f"the day of the last update, at offset 3, is {h.day}; it must be 1 to 31")
    if h.header_length < SMALLEST_TABLE or h.header_length % 32 != 1:
        return refuse("header_length", 8, h.header_length,
                      f"the header length at offset 8 is {h.header_length}; it must be at least 65 and one "
                      "more than a multiple of 32 (32 bytes of header, 32 per field descriptor, 1 for the "
                      "byte that ends them)")
    if h.record_length < 2:
        return refuse("record_length", 10, h.record_length,
                      f"the record length at offset 10 is {h.record_length}; it must be at least 2 "
                      "(the deletion flag and one byte of data)")
    terminator_at = h.header_length - 1
    if terminator_at >= size:
        return refuse("header_extent", 8, h.header_length,
                      f"the header length at offset 8 is {h.header_length}, but the file holds only {size} bytes")
    if image[terminator_at] != HEADER_TERMINATOR:
        return refuse("header_terminator", terminator_at, image[terminator_at],
                      f"the byte at offset {terminator_at}, the last of the header, is "
                      f"{_byte(image[terminator_at])}; it must be 0x0D, which ends the field descriptors")
    fields = read_fields(image, h, derive_offsets, encoding)
    for f in fields:
        at = HEADER_SIZE + DESCRIPTOR_SIZE * f.index
        where = _field_words(fields, at)
        if image[at + 10] != 0:
            return refuse("name_terminator", at + 10, image[at + 10],
                          f"{where}: byte 10 of its descriptor, at offset {at + 10}, is {_byte(image[at + 10])}; "
                          "it must be 0, which ends a name of 10 characters")
        type_byte = image[at + 11]
        if type_byte == 0 or type_byte not in FIELD_TYPES:
            return refuse("field_type", at + 11, type_byte,
                          f"{where}: its type at offset {at + 11} is {_byte(type_byte)}; it must be one of "
                          "the upper-case letters C, N, L, M, G, D, F and P")
        if not derive_offsets and f.stored_offset == 0:
            return refuse("field_offset", at + 12, 0,
                          f"{where}: its offset within the record, the four bytes at offset {at + 12}, is 0; "
                          "the library's default rules use field offsets as stored, and tools that leave "
                          "them blank write 0 there (derive_offsets=True reads such tables)")
        if f.length == 0:
            return refuse("field_length", at + 16, 0, f"{where}: its length at offset {at + 16} is 0; "
                          "it must be at least 1")
        if f.decimals and (f.type not in "NF" or f.decimals >= f.length):
            rule = ("only fields of type N and F may have decimals" if f.type not in "NF"
                    else f"it must be smaller than the field's length, {f.length}")
            return refuse("decimal_count", at + 17, f.decimals,
                          f"{where}: its decimal count at offset {at + 17} is {f.decimals}; {rule}")
    records_end = h.header_length + h.record_count * h.record_length
    flags_end = min(records_end, size)
    flags = image[h.header_length:flags_end:h.record_length]
    bad = flags.translate(None, b" *")
    if bad:
        position = next(i for i, flag in enumerate(flags) if flag not in (FLAG_LIVE, FLAG_DELETED))
        at = h.header_length + position * h.record_length
        return refuse("deletion_flag", at, flags[position],
                      f"record {position + 1}: its deletion flag at offset {at} is {_byte(flags[position])}; "
                      "it must be a blank (a live record) or '*' (a deleted one)")
    if records_end > size:
        return refuse("record_extent", 4, records_end,
                      f"the records end at byte {records_end} (header length {h.header_length} + "
                      f"{h.record_count} records, the count at offset 4, x {h.record_length} bytes), "
                      f"but the file holds only {size} bytes")
    for f in fields:
        end = f.offset + f.length
        if end > h.record_length:
            at = HEADER_SIZE + DESCRIPTOR_SIZE * f.index + 16
            return refuse("field_extent", at, end,
                          f"{_field_words(fields, at)}: it ends at byte {end} of the record (its offset "
                          f"{f.offset} + its length, at offset {at}), past the record length of {h.record_length}")
    return None


def name_refusal(name: bytes) -> Optional[str]:
    """Why the library opens no file of this name, whatever it holds."""
    if b"?" in name or b"*" in name:
        return "the library opens no file whose name holds '?' or '*'"
    if len(name) > LONGEST_NAME:
        return "the library opens no file whose name is longer than 254 bytes"
    if len(name) == 2 and name[1:2] == b":" and name[:1].isalpha():
        return f"the library takes a name like '{name.decode('latin-1')}' for a whole drive"
    return None


def needs_derived_offsets(fields: List[Field]) -> bool:
    """Whether stored and derived offsets differ: only then do the two
    layouts read the table differently."""
    expected = 1
    for f in fields:
        if f.stored_offset != expected:
            return True
        expected += f.length
    return False


_fold = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")


def field_name_matches(name: bytes, wanted: bytes) -> bool:
    """The library's field-name rule: the first 10 characters, ASCII letters
    in either case, every other byte only itself."""
    return name[:10].translate(_fold) == wanted[:10].translate(_fold)
