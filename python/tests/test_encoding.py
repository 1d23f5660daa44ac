"""Code pages: a .cpg file beside the table, else the language-driver byte,
else the fallback; an encoding given wins. The search text is encoded
with the same code page, so a select finds what iteration shows."""
from __future__ import annotations

import codecs

import pytest

import torvel

from conftest import Column, TablePlan

WORD = "Grüße Ωmega"


def plan_for(codec: str, code_page: int, word: str = WORD) -> TablePlan:
    return TablePlan([Column(b"WORD", b"C", 24)], [(word.encode(codec),), (b"plain",)], code_page=code_page)


GREEK, RUSSIAN = "Καλημέρα", "Приветствие"

# .cpg text, driver byte, the codec the text is stored in and is read with, the text
CASES = [
    ("UTF-8", 0x00, "utf-8", WORD),
    ("utf8\n", 0x03, "utf-8", WORD),
    ("65001", 0x00, "utf-8", WORD),
    ("1253", 0x00, "cp1253", GREEK),
    ("ANSI 1253", 0x03, "cp1253", GREEK),
    ("CP1253", 0x00, "cp1253", GREEK),
    ("ISO-8859-7", 0x00, "iso8859-7", GREEK),
    ("88597", 0x00, "iso8859-7", GREEK),
    ("no such page", 0xCB, "cp1253", GREEK),  # an unknown .cpg: the driver byte
    (None, 0xCB, "cp1253", GREEK),
    (None, 0x65, "cp866", RUSSIAN),
    (None, 0xC9, "cp1251", RUSSIAN),
]


@pytest.mark.parametrize("cpg,driver,codec,word", CASES, ids=[f"{c[0]}-{c[1]:#x}" for c in CASES])
def test_code_page(tmp_path, cpg, driver, codec, word):
    path = plan_for(codec, driver, word).write(tmp_path / "words.dbf")
    if cpg is not None:
        (tmp_path / "words.cpg").write_text(cpg, encoding="ascii")
    table = torvel.Table(path)
    assert codecs.lookup(table.encoding).name == codecs.lookup(codec).name
    assert [r["WORD"] for r in table] == [word, "plain"]
    assert table.select("WORD", word) == [1]
    assert table.project(1, "WORD") == word


def test_cpg_found_whatever_its_case(tmp_path):
    path = plan_for("utf-8", 0).write(tmp_path / "Words.DBF")
    (tmp_path / "WORDS.CPG").write_text("UTF-8", encoding="ascii")
    assert torvel.Table(path).encoding_source == "cpg"


def test_fallback(tmp_path):
    path = plan_for("cp1252", 0x00, "Café").write(tmp_path / "w.dbf")
    table = torvel.Table(path)
    assert (table.encoding, table.encoding_source) == (torvel.FALLBACK_ENCODING, "fallback")
    assert next(iter(table))["WORD"] == "Café"


def test_given_encoding_wins_and_errors_apply(tmp_path):
    path = plan_for("utf-8", 0x03).write(tmp_path / "w.dbf")
    assert next(iter(torvel.Table(path, encoding="utf-8")))["WORD"] == WORD
    with pytest.raises(torvel.FieldValueError, match="record 1, field 1 \\(WORD\\): 'ascii' codec can't decode"):
        list(torvel.Table(path, encoding="ascii"))
    assert "\ufffd" in next(iter(torvel.Table(path, encoding="ascii", errors="replace")))["WORD"]
