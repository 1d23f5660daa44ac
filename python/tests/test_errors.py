"""Errors: every way a table is refused says which rule and where, and
agrees with the library's own verdict; bad record numbers, field names,
stored values and search values raise what they should."""
from __future__ import annotations

import os
import struct
import threading

import pytest

import torvel

from conftest import Column, TablePlan, people, raw_select


def patched(offset: int, data: bytes):
    def change(image: bytearray) -> None:
        image[offset:offset + len(data)] = data
    return change


# name, change to the people table's bytes, rule, words in the message
REFUSALS = [
    ("short", lambda b: b.__delitem__(slice(64, None)), "image_size", "64 bytes long"),
    ("version", patched(0, b"\x30"), "version", "0x30 ('0')"),
    ("month_0", patched(2, b"\x00"), "month", "is 0; it must be 1 to 12"),
    ("month_13", patched(2, b"\x0d"), "month", "is 13"),
    ("day_0", patched(3, b"\x00"), "day", "is 0; it must be 1 to 31"),
    ("day_32", patched(3, b"\x20"), "day", "is 32"),
    ("header_length_66", patched(8, struct.pack("<H", 66)), "header_length", "is 66"),
    ("record_length_1", patched(10, struct.pack("<H", 1)), "record_length", "is 1"),
    ("terminator", patched(32 + 5 * 32, b"\x00"), "header_terminator", "must be 0x0D"),
    ("name_terminator", patched(32 + 10, b"X"), "name_terminator", "field 1 (NAME"),
    ("lower_case_type", patched(32 + 32 + 11, b"n"), "field_type", "field 2 (AGE): its type at offset 75 is 0x6E ('n')"),
    ("zero_length", patched(32 + 16, b"\x00"), "field_length", "field 1 (NAME): its length"),
    ("decimals_on_text", patched(32 + 17, b"\x01"), "decimal_count", "only fields of type N and F"),
    ("decimals_too_many", patched(32 + 64 + 17, b"\x07"), "decimal_count", "smaller than the field's length, 7"),
    ("deletion_flag", patched(193 + 32, b"X"), "deletion_flag", "record 2: its deletion flag"),
    ("record_count", patched(4, struct.pack("<I", 6)), "record_extent", "6 records"),
    ("field_past_record", patched(32 + 4 * 32 + 12, struct.pack("<I", 40)), "field_extent",
     "field 5 (OK): it ends at byte 41"),
]


@pytest.mark.parametrize("name,change,rule,words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusal_says_which_rule(tmp_path, name, change, rule, words):
    image = bytearray(people().build())
    change(image)
    path = tmp_path / f"{name}.dbf"
    path.write_bytes(bytes(image))
    with pytest.raises(torvel.TableRefusedError) as refused:
        torvel.Table(path, derive_offsets=False)
    assert refused.value.rule == rule
    assert words in str(refused.value)
    assert str(refused.value).startswith(f"{path}: ")
    # The library refuses it too.
    assert raw_select(path, 0, None, "C", 0.0, b"") == -1


# Variations the rules allow: the module must not refuse what the library reads.
ACCEPTED = [
    ("february_31", [patched(2, b"\x02"), patched(3, b"\x1f")]),
    ("year_255", [patched(1, b"\xff")]),
    ("version_8b", [patched(0, b"\x8b")]),
    ("trailing_bytes", [lambda b: b.extend(b"\x1a garbage")]),
    ("no_records", [patched(4, struct.pack("<I", 0))]),
]


@pytest.mark.parametrize("name,changes", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_accepted_by_both(tmp_path, name, changes):
    image = bytearray(people().build())
    for change in changes:
        change(image)
    path = tmp_path / f"{name}.dbf"
    path.write_bytes(bytes(image))
    torvel.Table(path, derive_offsets=False)
    assert raw_select(path, 0, None, "C", 0.0, b"") >= 0


def test_missing_file(tmp_path):
    with pytest.raises(torvel.TableFileError, match="no such file") as refused:
        torvel.Table(tmp_path / "none.dbf")
    assert isinstance(refused.value, OSError)


def test_directory(tmp_path):
    with pytest.raises(torvel.TableFileError, match="is a directory"):
        torvel.Table(tmp_path)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_fifo_is_refused_without_blocking(tmp_path):
    fifo = tmp_path / "fifo.dbf"
    os.mkfifo(fifo)
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(pytest.raises(torvel.TableFileError, torvel.Table, fifo)))
    worker.daemon = True
    worker.start()
    worker.join(10)
    assert outcome and "is not a regular file" in str(outcome[0].value)


def test_empty_file(tmp_path):
    (tmp_path / "empty.dbf").write_bytes(b"")
    with pytest.raises(torvel.TableRefusedError, match="0 bytes long"):
        torvel.Table(tmp_path / "empty.dbf")


@pytest.mark.parametrize("name,words", [("what?.dbf", r"'\?' or '\*'"),
                                        ("d" * 120 + "/" + "e" * 120 + "/t.dbf", "longer than 254 bytes")])
def test_names_the_library_cannot_open(tmp_path, name, words):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    people().write(path)
    with pytest.raises(torvel.TableRefusedError, match=words):
        torvel.Table(path)


def test_record_numbers_outside_the_table(people_table):
    table = torvel.Table(people_table)
    for number in (0, -1, 6):
        with pytest.raises(torvel.RecordNumberError, match=f"record {number} is not from 1 to 5"):
            table.project(number, "NAME")
    with pytest.raises(IndexError):
        table.record(6)
    with pytest.raises(torvel.RecordNumberError, match="not from 0 to 5"):
        table.select("NAME", "Ann", start=6)


def test_unknown_field_lists_the_fields(people_table):
    table = torvel.Table(people_table)
    with pytest.raises(torvel.FieldNotFoundError) as missing:
        table.select("NAMES", "Ann")
    assert str(missing.value).endswith("no field named 'NAMES' (fields: NAME, AGE, SCORE, BORN, OK)")
    assert isinstance(missing.value, KeyError)
    with pytest.raises(torvel.FieldNotFoundError, match="no field at position 9"):
        table.project(1, 9)


def test_field_names_match_as_the_library_matches_them(tmp_path):
    plan = TablePlan([Column(b"AMOUNT", b"N", 4), Column(b"LONGNAME_1", b"C", 2)], [(b"  12", b"ab")])
    table = torvel.Table(plan.write(tmp_path / "names.dbf"))
    assert table.project(1, "amount") == 12 and table.project(1, "Amount") == 12
    assert table.project(1, "LONGNAME_12") == "ab"   # the first 10 characters
    for name in ("AMOUNTS", "AMOUN"):
        with pytest.raises(torvel.FieldNotFoundError):
            table.project(1, name)


@pytest.mark.parametrize("column,stored,words", [
    (Column(b"BORN", b"D", 8), b"20231340", "not a date"),
    (Column(b"OK", b"L", 1), b"X", "not a logical value"),
    (Column(b"N", b"N", 4), b"12ab", "could not convert"),
])
def test_a_stored_value_that_does_not_fit_its_type(tmp_path, column, stored, words):
    plan = TablePlan([Column(b"ID", b"C", 2), column], [(b"a", b" " * column.length), (b"b", stored)])
    table = torvel.Table(plan.write(tmp_path / "bad.dbf"))
    with pytest.raises(torvel.FieldValueError, match=f"record 2, field 2 \\({column.name.decode()}\\): .*{words}"):
        list(table)
    with pytest.raises(torvel.FieldValueError, match="record 2, field 2"):
        table.project(2, 1)


@pytest.mark.parametrize("value,error", [(None, TypeError), ([1], TypeError), ("a\0b", ValueError)])
def test_search_values_that_cannot_be_searched(people_table, value, error):
    with pytest.raises(error):
        torvel.Table(people_table).select("NAME", value)


def test_a_table_changed_into_a_refused_one_says_why(tmp_path):
    path = people().write(tmp_path / "changing.dbf")
    table = torvel.Table(path)
    image = bytearray(path.read_bytes())
    image[3] = 0
    path.write_bytes(bytes(image))
    # Four larger tables evict the cached image: the library keeps four and
    # gives up the smallest.
    bigger = people()
    bigger.rows *= 2
    for i in range(4):
        torvel.Table(bigger.write(tmp_path / f"other{i}.dbf")).select(None, None)
    with pytest.raises(torvel.TableRefusedError, match="the day of the last update"):
        table.select("NAME", "Ann")
