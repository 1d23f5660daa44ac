"""Tables: iteration against dbfread and a real writer (python3-dbf), the
queries against the records read in Python, duplicate names, and the
table options around the queries."""
from __future__ import annotations

import datetime
import struct
import threading
from pathlib import Path

import dbf
import dbfread
import pytest

import torvel
from torvel import _library

from conftest import SAMPLE, Column, TablePlan, library_options, people, raw_select


def dbfread_records(path: Path, **options):
    return [dict(r) for r in dbfread.DBF(str(path), **options)]


def test_sample_reads_as_dbfread_reads_it():
    with pytest.warns(torvel.TableWarning, match="no memo file"):
        table = torvel.Table(SAMPLE)
    assert list(table) == dbfread_records(SAMPLE, ignore_missing_memofile=True)


def test_people_read_as_dbfread_reads_them(people_table):
    table = torvel.Table(people_table)
    assert list(table) == dbfread_records(people_table)
    assert len(table) == 5
    assert [n for n, _ in table.records(numbers=True)] == [1, 2, 4, 5]
    assert len(list(table.records(deleted=True))) == 5
    assert table.is_deleted(3) and not table.is_deleted(2)


def test_fields_describe_the_descriptors(people_table):
    table = torvel.Table(people_table)
    assert [(f.name, f.type, f.length, f.decimals, f.offset) for f in table.fields] == [
        ("NAME", "C", 12, 0, 1), ("AGE", "N", 3, 0, 13), ("SCORE", "F", 7, 2, 16),
        ("BORN", "D", 8, 0, 23), ("OK", "L", 1, 0, 31)]
    assert table.field("score") is table.fields[2]
    assert table.field(4) is table.fields[4]


def test_table_written_by_python3_dbf(tmp_path):
    path = tmp_path / "writer.dbf"
    t = dbf.Table(str(path), "NAME C(20); QTY N(5,0); PRICE N(8,2); WHEN D; OK L; NOTE M",
                  dbf_type="db3", codepage="cp1252")
    t.open(dbf.READ_WRITE)
    rows = [("Zoë Ærø", 3, 1.5, datetime.date(2020, 1, 2), True, "first note " * 80),
            ("Bob", -42, -0.25, datetime.date(1999, 12, 31), False, "é"),
            ("", None, None, None, None, "")]
    for row in rows:
        t.append(row)
    t.close()
    table = torvel.Table(path)
    assert table.memo_file and table.memo_file.lower().endswith(".dbt")
    assert list(table) == dbfread_records(path)
    assert [r["NAME"] for r in table] == ["Zoë Ærø", "Bob", ""]
    assert table.select("NAME", "Zoë Ærø") == [1]
    assert table.select("QTY", -42) == [2]
    assert table.project(1, "NOTE") == "first note " * 80


@pytest.mark.parametrize("field,value,expected", [
    ("NAME", "Ann", [1]),               # record 3 is deleted; record 5 has a leading blank
    ("NAME", "Ann   ", [1]),            # trailing blanks never count
    ("NAME", " Ann", [5]),
    ("NAME", "ann", []),                # case counts
    ("NAME", "Bob", [2]),
    ("OK", "?", [2]),
    ("AGE", 31, [1, 5]),
    ("AGE", 31.0, [1, 5]),
    ("AGE", "31", [1, 5]),              # text on a numeric field: its number
    ("AGE", 0, [2, 4]),                 # blank and the overflow marker read as 0 by the library
    ("SCORE", 12.5, [1]),
    ("SCORE", -3.25, [5]),
    ("BORN", datetime.date(1993, 1, 2), [1]),
    ("OK", True, [1]),
    (None, None, [1, 2, 4, 5]),          # every live record
])
def test_select(people_table, field, value, expected):
    assert torvel.Table(people_table).select(field, value) == expected


def test_select_from_a_start_and_with_a_limit(people_table):
    table = torvel.Table(people_table)
    assert table.select("AGE", 31, start=1) == [5]
    assert table.select("AGE", 31, start=5) == []
    assert table.select(None, None, limit=2) == [1, 2]


def test_select_with_a_text_longer_than_any_field(people_table):
    assert torvel.Table(people_table).select("NAME", "x" * 300) == []


def test_project_gives_what_iteration_gives(people_table):
    table = torvel.Table(people_table)
    for number in range(1, len(table) + 1):
        record = table.record(number)
        for f in table.fields:
            assert table.project(number, f.name) == record[f.name], (number, f.name)


def test_project_raw_is_the_library_answer(people_table):
    table = torvel.Table(people_table)
    assert table.project_raw(1, "SCORE") == ("B", 12.5, b"  12.50")
    assert table.project_raw(1, "NAME") == ("C", None, b"Ann")
    assert table.project_raw(2, "AGE") == ("B", 0.0, b"")


def test_duplicate_names_are_read_by_position(tmp_path):
    plan = TablePlan([Column(b"NAME", b"C", 4), Column(b"NAME", b"C", 4), Column(b"N", b"N", 2)],
                     [(b"a", b"b", b" 1"), (b"c", b"d", b" 2")])
    table = torvel.Table(plan.write(tmp_path / "dup.dbf"))
    assert table.keys == ["NAME", "NAME_2", "N"]
    assert list(table) == [{"NAME": "a", "NAME_2": "b", "N": 1}, {"NAME": "c", "NAME_2": "d", "N": 2}]
    assert list(table.records(tuples=True)) == [("a", "b", 1), ("c", "d", 2)]
    assert table.select("NAME", "a") == [1]
    with pytest.raises(torvel.FieldNotFoundError, match="shares its name with field 1"):
        table.select(1, "b")


def test_a_closed_table_cannot_be_read(people_table):
    with torvel.Table(people_table) as table:
        pass
    for read in (lambda: list(table), lambda: table.select(None, None), lambda: table.project(1, "NAME")):
        with pytest.raises(ValueError, match="closed"):
            read()


def test_to_csv(people_table):
    assert torvel.Table(people_table).to_csv(fields=["NAME", "AGE", "BORN", "OK"]).splitlines() == [
        "NAME,AGE,BORN,OK", "Ann,31,1993-01-02,true", "Bob,,,", "Cy,,,true", " Ann,31,2000-02-29,false"]


def test_to_csv_to_a_file(people_table, tmp_path):
    out = tmp_path / "out.csv"
    torvel.Table(people_table).to_csv(out, deleted=True)
    assert out.read_bytes().count(b"\r\n") == 6


# ---- Field offsets -----------------------------------------------------------------------
@pytest.mark.parametrize("offsets", ["zero", "end"])
def test_derived_offsets(tmp_path, offsets):
    path = people(offsets).write(tmp_path / f"{offsets}.dbf")
    expected = list(torvel.Table(people().write(tmp_path / "start.dbf")))
    if torvel.has_table_options():
        table = torvel.Table(path)
        assert list(table) == expected
        assert table.select("NAME", "Ann") == [1]
        assert table.select("SCORE", -3.25) == [5]
        assert table.project(5, "BORN") == datetime.date(2000, 2, 29)
    else:
        with pytest.raises(torvel.TableRefusedError, match="TORVEL_SET_TABLE_OPTIONS"):
            torvel.Table(path)


def test_zero_offsets_under_the_default_rules(tmp_path):
    path = people("zero").write(tmp_path / "zero.dbf")
    with pytest.raises(torvel.TableRefusedError) as refused:
        torvel.Table(path, derive_offsets=False)
    assert refused.value.rule == "field_offset"
    assert "field 1 (NAME)" in str(refused.value) and "derive_offsets=True" in str(refused.value)


def test_a_library_without_table_options(tmp_path, monkeypatch):
    lib = _library.get()
    monkeypatch.setattr(lib, "has_table_options", False)
    # Tables whose stored offsets are the derived ones need no options.
    assert len(torvel.Table(people().write(tmp_path / "start.dbf"))) == 5
    with pytest.raises(torvel.TableRefusedError, match="has no TORVEL_SET_TABLE_OPTIONS") as refused:
        torvel.Table(people("zero").write(tmp_path / "zero.dbf"))
    assert refused.value.rule == "field_offset"


def test_queries_leave_the_library_options_as_they_were(tmp_path):
    path = people("zero").write(tmp_path / "zero.dbf")
    if torvel.has_table_options():
        torvel.Table(path).select("NAME", "Ann")
    assert library_options()[1] == 0
    # Another caller of the library still gets the default rules.
    assert raw_select(path, 0, None, "C", 0.0, b"") == -1


@pytest.mark.skipif("not torvel.has_table_options()")
def test_threads_with_different_options_each_read_their_layout(tmp_path):
    derived = torvel.Table(people("end").write(tmp_path / "end.dbf"))
    # The default rules bound every field by the record length: the stored
    # ends, read as starts, fit only records 8 bytes longer.
    plan = people("end")
    image = bytearray(plan.build())
    header_length, record_length = struct.unpack_from("<HH", image, 8)
    struct.pack_into("<H", image, 10, record_length + 8)
    records = image[header_length:]
    image[header_length:] = b"".join(records[i:i + record_length] + b" " * 8
                                     for i in range(0, len(records), record_length))
    (tmp_path / "end2.dbf").write_bytes(bytes(image))
    stored = torvel.Table(tmp_path / "end2.dbf", derive_offsets=False)
    wrong = stored.select("AGE", 31)  # the stored ends, read as starts
    failures = []

    def run(table, expected):
        for _ in range(50):
            got = table.select("AGE", 31)
            if got != expected:
                failures.append(got)

    threads = [threading.Thread(target=run, args=(derived, [1, 5])), threading.Thread(target=run, args=(stored, wrong))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong != [1, 5] and failures == []
