"""Records of a table image to Python values, a block of records at a time.

Each block is unpacked with one ``struct`` layout (a ``bytes`` per field),
split into columns, and each column is parsed with calls that loop in C
(``map`` over ``int``, ``float``, ``bytes.decode``, dict lookups). Where a
column holds something the fast call does not take (a blank number, a
decimal comma, an unseen date), that column of that block is parsed value
by value with the field's parser (``_values``), which gives the same values
and says which value does not fit. Deleted records are dropped before
anything is parsed, as dbfread drops them.
"""
from __future__ import annotations

import codecs
import struct
from itertools import compress, islice, repeat
from operator import eq
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

from ._format import Field
from ._memo import MemoFile
from ._values import parse_logical, parser_for

Column = Sequence[bytes]
ColumnParser = Callable[[Column], List[Any]]

_block_records = 8192
_largest_date_cache = 100_000
_logicals = {bytes([c]): parse_logical(bytes([c])) for c in b"TtYyFfNn? "}


class CellError(ValueError):
    """A value of a column that its parser refused: ``index`` in the column."""

    def __init__(self, index: int, error: ValueError) -> None:
        super().__init__(str(error))
        self.index = index


def _is_single_byte(encoding: str) -> bool:
    """Whether every byte is one character of the codec, so that a column
    of fixed-width values decodes as one text of fixed-width slices."""
    if codecs.lookup(encoding).name.startswith("utf"):
        return False
    try:
        return all(len(bytes([b]).decode(encoding, "replace")) == 1 for b in range(256)) and \
            len(bytes(range(256)).decode(encoding, "replace")) == 256
    except (LookupError, TypeError):
        return False


def _one_by_one(parse: Callable[[bytes], Any], column: Column) -> List[Any]:
    out = []
    for i, data in enumerate(column):
        try:
            out.append(parse(data))
        except ValueError as error:
            raise CellError(i, error) from None
    return out


def column_parser(f: Field, encoding: str, errors: str, memo: Optional[MemoFile]) -> ColumnParser:
    """The parser of one field's column, giving what ``parser_for`` gives
    value by value."""
    parse = parser_for(f.type, encoding, errors, memo)
    if f.type == "C":
        width = f.length
        single_byte = _is_single_byte(encoding)

        def text(column: Column) -> List[Any]:
            try:
                if single_byte:
                    # One decode for the whole column, then a slice a value:
                    # the codec's Python wrapper runs once, not once a value.
                    joined = b"".join(column).decode(encoding, errors)
                    end = len(joined)
                    cut = map(joined.__getitem__, map(slice, range(0, end, width), range(width, end + width, width)))
                    return list(map(str.rstrip, cut, repeat(" \0")))
                return list(map(bytes.decode, map(bytes.rstrip, column, repeat(b" \0")),
                                repeat(encoding), repeat(errors)))
            except ValueError:
                return _one_by_one(parse, column)
        return text
    if f.type in "NF":
        def number(column: Column) -> List[Any]:
            try:
                # int() and float() take the blanks around the digits; a value
                # with a point is never an int.
                if all(map(bytes.__contains__, column, repeat(b"."))):
                    return list(map(float, column))
                return list(map(int, column))
            except ValueError:
                return _one_by_one(parse, column)
        return number
    if f.type == "D":
        seen: Dict[bytes, Any] = {}

        def date(column: Column) -> List[Any]:
            try:
                return list(map(seen.__getitem__, column))
            except KeyError:
                if len(seen) > _largest_date_cache:
                    return _one_by_one(parse, column)
                for i, data in enumerate(column):
                    if data not in seen:
                        try:
                            seen[data] = parse(data)
                        except ValueError as error:
                            raise CellError(i, error) from None
                return list(map(seen.__getitem__, column))
        return date
    if f.type == "L" and f.length == 1:
        def logical(column: Column) -> List[Any]:
            try:
                return list(map(_logicals.__getitem__, column))
            except KeyError:
                return _one_by_one(parse, column)
        return logical
    return lambda column: _one_by_one(parse, column)


def layout(fields: List[Field], record_length: int) -> Tuple[Optional[struct.Struct], List[int]]:
    """A struct layout that gives a record's deletion flag and its fields in
    field order, when the fields do not overlap (None otherwise), and the
    order in which it gives them."""
    order = sorted(range(len(fields)), key=lambda i: fields[i].offset)
    position = 1
    text = "<c"
    for i in order:
        f = fields[i]
        if f.offset < position:
            return None, order
        text += (f"{f.offset - position}x" if f.offset > position else "") + f"{f.length}s"
        position = f.offset + f.length
    text += f"{record_length - position}x" if record_length > position else ""
    return struct.Struct(text), order


def raw_rows(image: bytes, start: int, records: int, fields: List[Field], record_length: int) -> Iterator[Tuple[bytes, ...]]:
    """Each record as (deletion flag, field bytes in field order...)."""
    data = memoryview(image)[start:start + records * record_length]
    unpacker, order = layout(fields, record_length)
    if unpacker is not None:
        rows = unpacker.iter_unpack(data)
        if order == sorted(order):
            return rows
        back = [0] + [order.index(i) + 1 for i in range(len(order))]
        return (tuple(row[j] for j in back) for row in rows)
    spans = [(f.offset, f.offset + f.length) for f in fields]

    def sliced() -> Iterator[Tuple[bytes, ...]]:
        for at in range(0, len(data), record_length):
            record = data[at:at + record_length]
            yield (bytes(record[:1]),) + tuple(bytes(record[a:b]) for a, b in spans)
    return sliced()


def blocks(rows: Iterator[Tuple[bytes, ...]], parsers: List[ColumnParser],
           deleted: bool) -> Iterator[Tuple[Sequence[int], List[Tuple[Any, ...]]]]:
    """(record numbers, records as tuples of values) a block at a time. A
    value that does not fit raises BlockError with its record and field."""
    first = 1
    while True:
        block = list(islice(rows, _block_records))
        if not block:
            return
        numbers: Sequence[int] = range(first, first + len(block))
        first += len(block)
        columns = list(zip(*block))
        if not deleted and b"*" in b"".join(columns[0]):
            live = list(map(eq, columns[0], repeat(b" ")))
            block = list(compress(block, live))
            numbers = list(compress(numbers, live))
            if not block:
                continue
            columns = list(zip(*block))
        values = []
        for field_index, (parse, column) in enumerate(zip(parsers, columns[1:])):
            try:
                values.append(parse(column))
            except CellError as error:
                raise BlockError(numbers[error.index], field_index, error) from None
        yield numbers, list(zip(*values)) if values else [()] * len(block)


class BlockError(ValueError):
    """A stored value that does not fit: its record number, its field."""

    def __init__(self, record: int, field_index: int, error: ValueError) -> None:
        super().__init__(str(error))
        self.record = record
        self.field_index = field_index


__all__ = ["column_parser", "raw_rows", "blocks", "BlockError"]
