"""dBASE tables: ``Table`` reads the file's records in Python and answers
``select`` and ``project`` through the library's DBFSELECT and DBFPROJECT.

Iteration parses the file's bytes itself (one ``struct`` unpack a record,
one parser a field type), which is what makes it fast; the queries run in
the library over its cached image. Both read the same layout: the stored
field offsets, or with ``derive_offsets`` the offsets that the field
lengths give, which the library is asked for (TORVEL_SET_TABLE_OPTIONS)
around each query that needs it.
"""
from __future__ import annotations

import csv
import ctypes
import datetime
import io
import os
import warnings
from itertools import repeat
from typing import Any, Dict, Iterator, List, Optional, Sequence, TextIO, Tuple, Union

from . import _format, _library
from ._encoding import beside, table_encoding
from ._files import library_name, read_file
from ._format import Field, field_name_matches
from ._memo import MemoFile
from ._records import BlockError, blocks, column_parser, raw_rows
from ._values import from_library, parser_for
from .errors import (FieldNotFoundError, FieldValueError, RecordNumberError,
                     TableRefusedError, TableWarning)

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
FieldRef = Union[str, int, Field]
Value = Union[str, bytes, int, float, bool, datetime.date]

_longest_text = 255


class Table:
    """A dBASE table file, read once when opened.

    ``Table(path, derive_offsets=True, encoding=None, errors="strict")``

    - ``derive_offsets``: read each field right after the previous one (the
      first at byte 1 of the record), as dBASE lays them out, whatever the
      descriptors store (most writers leave zeros there). ``False`` keeps the
      library's default rules: offsets as stored, a zero one refused.
    - ``encoding``: the Python codec of the text; by default the ``.cpg``
      file beside the table, else the language-driver byte, else cp1252.
      ``errors`` is passed to ``bytes.decode``.

    Raises ``TableFileError`` when the file cannot be read and
    ``TableRefusedError`` (with ``rule``, ``offset`` and ``value``) when the
    library would not accept it, saying which rule it breaks.

    ``len(table)`` is the record count, deleted records included, as record
    numbers run from 1 to it; iterating gives the live records as dicts.
    """

    def __init__(self, path: PathLike, derive_offsets: bool = True, encoding: Optional[str] = None,
                 errors: str = "strict") -> None:
        self.path: str = os.fsdecode(os.fspath(path))
        self.derive_offsets = derive_offsets
        self.errors = errors
        self._name = library_name(self.path)
        image = read_file(self.path)
        refusal = _format.name_refusal(self._name)
        if refusal:
            raise TableRefusedError(self.path, refusal, "file_name")
        found = _format.diagnose(image, derive_offsets)
        if found:
            raise TableRefusedError(self.path, found.words, found.rule, found.offset, found.value)
        header = _format.read_header(image)
        if encoding:
            self.encoding, self.encoding_source = encoding, "given"
        else:
            self.encoding, self.encoding_source = table_encoding(self.path, header.code_page)
        self.version = header.version
        self.record_length = header.record_length
        self.header_length = header.header_length
        self._count = header.record_count
        self.fields: List[Field] = _format.read_fields(image, header, derive_offsets, self.encoding)
        self._image = image
        self._closed = False
        self._options = self._options_needed()
        self.keys: List[str] = self._unique_keys()
        self.memo_file: Optional[str] = None
        self._memo = self._open_memo()
        self._check_with_library()

    # ---- Layout and options ------------------------------------------------------------
    def _options_needed(self) -> Optional[int]:
        """The table options the library must read this table with, or None
        when both layouts are the same."""
        if not _format.needs_derived_offsets(self.fields):
            return None
        if not self.derive_offsets:
            return 0
        library = _library.get()
        if not library.has_table_options:
            stored = _format.diagnose(self._image, False)
            why = stored.words if stored else (
                "its stored field offsets differ from the layout that the field lengths give")
            raise TableRefusedError(
                self.path, f"{why}; and {library.path} has no TORVEL_SET_TABLE_OPTIONS, so it cannot "
                "derive the offsets from the field lengths (a newer libtorvel can)",
                stored.rule if stored else "field_offset", stored.offset if stored else 0, 0)
        return _library.TABLE_DERIVE_OFFSETS

    def _library_options(self) -> "_library.table_options":
        library = _library.get()
        return _library.table_options(library.table_options if self._options is None else self._options)

    def _check_with_library(self) -> None:
        with self._library_options():
            result = _library.call("DBFSELECT", self._name, self._count, None, ord("C"), 0.0, b"")
        if result < 0:
            self._raise_library_refusal()

    def _raise_library_refusal(self) -> None:
        """After a -1: why, from the file as it is now."""
        image = read_file(self.path)
        derived = self.derive_offsets if self._options is None else self._options == _library.TABLE_DERIVE_OFFSETS
        found = _format.diagnose(image, derived)
        if found:
            raise TableRefusedError(self.path, found.words, found.rule, found.offset, found.value)
        raise TableRefusedError(self.path, "the library refused it, although its contents pass every "
                                "rule this module knows", "library")

    def _unique_keys(self) -> List[str]:
        keys: List[str] = []
        seen: Dict[str, int] = {}
        for f in self.fields:
            n = seen.get(f.name, 0) + 1
            seen[f.name] = n
            keys.append(f.name if n == 1 else f"{f.name}_{n}")
        return keys

    def _open_memo(self) -> Optional[MemoFile]:
        if not any(f.type in "MGP" for f in self.fields):
            return None
        path = None
        for extension in ((".fpt", ".dbt") if self.version == 0xF5 else (".dbt", ".fpt")):
            path = beside(self.path, extension)
            if path:
                break
        if not path:
            warnings.warn(TableWarning("torvel", f"{self.path}: no memo file beside the table; "
                                                  "memo fields read as None"), stacklevel=3)
            return None
        try:
            memo = MemoFile(path, self.encoding, self.errors)
        except OSError as error:
            warnings.warn(TableWarning("torvel", f"{path}: cannot be read ({error.strerror}); "
                                                  "memo fields read as None"), stacklevel=3)
            return None
        self.memo_file = path
        return memo

    # ---- Records -----------------------------------------------------------------------
    def __len__(self) -> int:
        return self._count

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        return self.records()

    def __enter__(self) -> "Table":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        """Lets go of the file's bytes; the table cannot be read after."""
        self._image = b""
        self._closed = True

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError(f"{self.path}: the table was closed")

    def __repr__(self) -> str:
        return f"Table({self.path!r}, {self._count} records, {len(self.fields)} fields)"

    def records(self, deleted: bool = False, tuples: bool = False,
                numbers: bool = False) -> Iterator[Any]:
        """The records in order: dicts keyed by field name (a repeated name
        gets ``_2``, ``_3``... as in ``keys``), or with ``tuples`` tuples by
        position. ``deleted`` includes deleted records; ``numbers`` yields
        ``(record number, record)`` pairs."""
        self._check_open()
        parsers = [column_parser(f, self.encoding, self.errors, self._memo) for f in self.fields]
        rows = raw_rows(self._image, self.header_length, self._count, self.fields, self.record_length)
        keys = self.keys
        try:
            for record_numbers, block in blocks(rows, parsers, deleted):
                records: Iterator[Any] = iter(block) if tuples else map(dict, map(zip, repeat(keys), block))
                if numbers:
                    yield from zip(record_numbers, records)
                else:
                    yield from records
        except BlockError as error:
            f = self.fields[error.field_index]
            raise FieldValueError(f"{self.path}: record {error.record}, field {f.index + 1} ({f.name}): "
                                  f"{error}") from None

    def _raw_row(self, number: int) -> List[bytes]:
        at = self.header_length + (number - 1) * self.record_length
        record = self._image[at:at + self.record_length]
        return [record[f.offset:f.offset + f.length] for f in self.fields]

    def _check_number(self, number: int, lowest: int) -> None:
        self._check_open()
        if not isinstance(number, int) or not lowest <= number <= self._count:
            raise RecordNumberError(f"{self.path}: record {number!r} is not from {lowest} to {self._count}")

    def record(self, number: int, tuples: bool = False) -> Any:
        """Record ``number`` (from 1), deleted or not, read in Python."""
        self._check_number(number, 1)
        values = []
        for f, stored in zip(self.fields, self._raw_row(number)):
            try:
                values.append(parser_for(f.type, self.encoding, self.errors, self._memo)(stored))
            except ValueError as error:
                raise FieldValueError(f"{self.path}: record {number}, field {f.index + 1} ({f.name}): "
                                      f"{error}") from None
        return tuple(values) if tuples else dict(zip(self.keys, values))

    def is_deleted(self, number: int) -> bool:
        """Whether record ``number`` is marked deleted."""
        self._check_number(number, 1)
        return self._image[self.header_length + (number - 1) * self.record_length] != 0x20

    # ---- Fields --------------------------------------------------------------------------
    def field(self, ref: FieldRef) -> Field:
        """The field by name (as the library finds it: the first whose first
        10 characters match, ASCII letters in either case), by position from
        0, or a ``Field`` of this table."""
        if isinstance(ref, Field):
            if ref.index < len(self.fields) and self.fields[ref.index] == ref:
                return ref
            raise FieldNotFoundError(f"{self.path}: {ref.name!r} is not a field of this table")
        if isinstance(ref, int) and not isinstance(ref, bool):
            if 0 <= ref < len(self.fields):
                return self.fields[ref]
            raise FieldNotFoundError(f"{self.path}: no field at position {ref} (it has {len(self.fields)})")
        if isinstance(ref, str):
            wanted = ref.encode(self.encoding, "replace")
            for f in self.fields:
                if field_name_matches(f.raw_name.split(b"\0", 1)[0], wanted):
                    return f
            names = ", ".join(f.name for f in self.fields)
            raise FieldNotFoundError(f"{self.path}: no field named {ref!r} (fields: {names})")
        raise TypeError(f"a field is named by a str, a position or a Field, not {type(ref).__name__}")

    def _library_field(self, ref: FieldRef) -> Tuple[Field, bytes]:
        """The field and the name that makes the library find that field."""
        f = self.field(ref)
        name = f.raw_name.split(b"\0", 1)[0]
        first = self.field(f.name) if f.name else f
        if first.index != f.index:
            raise FieldNotFoundError(
                f"{self.path}: field {f.index + 1} ({f.name}) shares its name with field {first.index + 1}, "
                "and the library finds fields by name: read it by iterating (tuples=True) instead")
        return f, name

    # ---- Queries through the library -----------------------------------------------------
    def _search_value(self, f: Field, value: Value) -> Tuple[int, float, Optional[bytes]]:
        if isinstance(value, bool):
            return ord("C"), 0.0, b"T" if value else b"F"
        if isinstance(value, (int, float)):
            return ord("N"), float(value), None
        if isinstance(value, datetime.date):
            return ord("C"), 0.0, value.strftime("%Y%m%d").encode("ascii")
        if isinstance(value, str):
            return ord("C"), 0.0, value.encode(self.encoding, self.errors)
        if isinstance(value, (bytes, bytearray)):
            return ord("C"), 0.0, bytes(value)
        raise TypeError(f"cannot search for a {type(value).__name__}: give a str, bytes, a number, "
                        "a bool or a datetime.date ('' finds blank fields)")

    def select(self, field: Optional[FieldRef] = None, value: Optional[Value] = None, *, start: int = 0,
               limit: Optional[int] = None) -> List[int]:
        """The numbers of the live records after ``start`` whose field equals
        ``value``, in order, found by the library (DBFSELECT). Without a field,
        every live record. A str is compared as text (trailing blanks never
        count, case does) or, with an N or F field, as the number it begins
        with; an int or float is compared as a number, with any field's text
        read as a number; a date as its stored YYYYMMDD text; a bool as T or F."""
        self._check_number(start, 0)
        name: Optional[bytes] = None
        value_type, number, text = ord("C"), 0.0, b""
        if field is not None:
            f, name = self._library_field(field)
            if value is None:
                raise TypeError("select(field, value) needs a value ('' finds blank fields)")
            value_type, number, given = self._search_value(f, value)
            if given is not None:
                if b"\0" in given:
                    raise ValueError("a search text cannot hold a NUL byte")
                text = given.rstrip(b" ")
                if len(text) > _longest_text:
                    if f.type in "NF":
                        raise ValueError(f"a number given as text is at most {_longest_text} bytes long")
                    return []  # longer than any field: matches nothing
        found: List[int] = []
        record = start
        count = self._count
        wanted = count if limit is None else min(count, limit)
        dbfselect = _library.get().functions["DBFSELECT"]
        table_name = ctypes.c_char_p(self._name)
        field_name = ctypes.c_char_p(name)
        search_text = ctypes.c_char_p(text)
        # One pass over the table in as many calls as there are matches: the
        # options and the lock are taken once, the arguments made once.
        with self._library_options():
            try:
                while record < count and len(found) < wanted:
                    record = dbfselect(table_name, record, field_name, value_type, number, search_text)
                    if record <= 0:
                        break
                    found.append(record)
            finally:
                _library.raise_pending()
        if record < 0:
            self._raise_library_refusal()
        return found

    def project_raw(self, record: int, field: FieldRef) -> Tuple[str, Optional[float], bytes]:
        """The library's own answer (DBFPROJECT): the value type code ("B"
        for N and F fields, else "C"), the number (None for "C") and the text
        with trailing blanks cut (a memo field gives b"Memo" or b"")."""
        self._check_number(record, 1)
        f, name = self._library_field(field)
        type_out = ctypes.create_string_buffer(1)
        number_out = ctypes.c_double(0.0)
        text_out = ctypes.create_string_buffer(256)
        with self._library_options():
            length = _library.call("DBFPROJECT", type_out, ctypes.byref(number_out), text_out, self._name,
                                   record, name)
        if length < 0:
            self._raise_library_refusal()
        code = type_out.raw.decode("ascii")
        return code, number_out.value if code == "B" else None, text_out.raw[:length]

    def project(self, record: int, field: FieldRef) -> Any:
        """The value of the field of record ``record`` (from 1), deleted or
        not, read by the library (DBFPROJECT) and parsed as iteration parses
        it. Memo fields, whose text the library does not give, come from the
        memo file."""
        f = self._library_field(field)[0]
        _code, _number, text = self.project_raw(record, f)
        if f.type in "MGP":
            return self.record(record, tuples=True)[f.index]
        try:
            return from_library(f.type, text, self.encoding, self.errors)
        except ValueError as error:
            raise FieldValueError(f"{self.path}: record {record}, field {f.index + 1} ({f.name}): {error}") from None

    # ---- Output --------------------------------------------------------------------------
    def to_csv(self, target: Union[None, PathLike, TextIO] = None, fields: Optional[Sequence[FieldRef]] = None,
               deleted: bool = False) -> Optional[str]:
        """The records as CSV (RFC 4180), a header line of field names first:
        to ``target`` (a path or a text file) or, without one, as a str.
        None is an empty cell, True/False are ``true``/``false``, dates are
        ISO ``YYYY-MM-DD``, memo bytes (G, P) are hexadecimal."""
        chosen = [self.field(ref) for ref in fields] if fields is not None else self.fields
        indexes = [f.index for f in chosen]

        def cell(v: Any) -> Any:
            if v is None:
                return ""
            if v is True or v is False:
                return "true" if v else "false"
            if isinstance(v, datetime.date):
                return v.isoformat()
            if isinstance(v, bytes):
                return v.hex()
            return v

        def write(out: TextIO) -> None:
            writer = csv.writer(out, lineterminator="\r\n")
            writer.writerow([self.keys[i] for i in indexes])
            for row in self.records(deleted=deleted, tuples=True):
                writer.writerow([cell(row[i]) for i in indexes])

        if target is None:
            buffer = io.StringIO()
            write(buffer)
            return buffer.getvalue()
        if hasattr(target, "write"):
            write(target)  # type: ignore[arg-type]
            return None
        with open(os.fspath(target), "w", encoding="utf-8", newline="") as f:  # type: ignore[arg-type]
            write(f)
        return None


__all__ = ["Table", "Field"]
