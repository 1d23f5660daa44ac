"""Values: each field type's stored bytes read as dbfread reads them, one
case a row, checked against dbfread itself on the same file."""
from __future__ import annotations

import datetime

import dbfread
import pytest

import torvel

from conftest import Column, TablePlan

# type, length, decimals, stored bytes, value
CASES = [
    ("C", 10, 0, b"AB  CD    ", "AB  CD"),
    ("C", 6, 0, b"  lead", "  lead"),
    ("C", 6, 0, b"      ", ""),
    ("C", 6, 0, b"nul\0\0\0", "nul"),
    ("N", 8, 2, b"  -12.50", -12.5),
    ("N", 5, 0, b"   42", 42),
    ("N", 5, 0, b"  -07", -7),
    ("N", 5, 0, b"     ", None),
    ("N", 5, 0, b"*****", None),
    ("N", 6, 2, b"  1,50", 1.5),
    ("N", 5, 0, b"12\0\0\0", 12),
    ("F", 10, 3, b"  3.14e+00", 3.14),
    ("F", 6, 0, b"      ", None),
    ("D", 8, 0, b"20240229", datetime.date(2024, 2, 29)),
    ("D", 8, 0, b"        ", None),
    ("D", 8, 0, b"00000000", None),
    ("L", 1, 0, b"T", True),
    ("L", 1, 0, b"y", True),
    ("L", 1, 0, b"F", False),
    ("L", 1, 0, b"n", False),
    ("L", 1, 0, b"?", None),
    ("L", 1, 0, b" ", None),
]
# dbfread reads NUL-padded numbers as errors; this module cuts the NULs.
DBFREAD_DIFFERS = {b"12\0\0\0"}


@pytest.mark.parametrize("type_,length,decimals,stored,value", CASES,
                         ids=[f"{c[0]}-{c[3]!r}" for c in CASES])
def test_value(tmp_path, type_, length, decimals, stored, value):
    plan = TablePlan([Column(b"V", type_.encode(), length, decimals)], [(stored,)])
    path = plan.write(tmp_path / "v.dbf")
    table = torvel.Table(path)
    got = next(iter(table))["V"]
    assert got == value and type(got) is type(value)
    assert table.project(1, "V") == value
    if stored not in DBFREAD_DIFFERS:
        assert got == next(iter(dbfread.DBF(str(path))))["V"]
