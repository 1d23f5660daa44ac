"""The code page of a table's text: a ``.cpg`` file beside the table, else
the language-driver byte (header byte 29), else ``FALLBACK_ENCODING``.

A ``.cpg`` holds a code page name or number as GIS tools write it
("UTF-8", "1252", "ANSI 1252", "88591", "ISO-8859-1"). The driver codes are
the common ones of dBASE, FoxPro and the GIS writers.
"""
from __future__ import annotations

import codecs
import os
from typing import Optional, Tuple

#: Used when neither a .cpg file nor the language-driver byte names a code
#: page: the Windows Western code page, which most writers of such tables
#: used, and which reads plain ASCII unchanged.
FALLBACK_ENCODING = "cp1252"

LANGUAGE_DRIVERS = {
    0x01: "cp437", 0x02: "cp850", 0x03: "cp1252", 0x04: "mac_roman",
    0x08: "cp865", 0x09: "cp437", 0x0A: "cp850", 0x0B: "cp437", 0x0D: "cp437", 0x0E: "cp850",
    0x0F: "cp437", 0x10: "cp850", 0x11: "cp437", 0x12: "cp850", 0x13: "cp932", 0x14: "cp850",
    0x15: "cp437", 0x16: "cp850", 0x17: "cp865", 0x18: "cp437", 0x19: "cp437", 0x1A: "cp850",
    0x1B: "cp437", 0x1C: "cp863", 0x1D: "cp850", 0x1F: "cp852", 0x22: "cp852", 0x23: "cp852",
    0x24: "cp860", 0x25: "cp850", 0x26: "cp866", 0x37: "cp850", 0x40: "cp852", 0x4D: "cp936",
    0x4E: "cp949", 0x4F: "cp950", 0x50: "cp874", 0x57: "cp1252", 0x58: "cp1252", 0x59: "cp1252",
    0x64: "cp852", 0x65: "cp866", 0x66: "cp865", 0x67: "cp861", 0x6A: "cp737", 0x6B: "cp857",
    0x78: "cp950", 0x79: "cp949", 0x7A: "cp936", 0x7B: "cp932", 0x7C: "cp874", 0x7D: "cp1255",
    0x7E: "cp1256", 0x96: "mac_cyrillic", 0x97: "mac_latin2", 0x98: "mac_greek",
    0xC8: "cp1250", 0xC9: "cp1251", 0xCA: "cp1254", 0xCB: "cp1253",
}

# Names in .cpg files that Python's codec registry does not know as such.
_cpg_numbers = {"65001": "utf-8", "20127": "ascii", "28591": "latin-1", "88591": "latin-1"}


def beside(path: str, extension: str) -> Optional[str]:
    """The file with the table's stem and this extension, found ignoring the
    case of the extension and of the stem, or None."""
    directory, name = os.path.split(path)
    stem = os.path.splitext(name)[0]
    exact = os.path.join(directory, stem + extension)
    for candidate in (exact, os.path.join(directory, stem + extension.upper())):
        if os.path.isfile(candidate):
            return candidate
    wanted = (stem + extension).lower()
    try:
        for entry in os.listdir(directory or "."):
            if entry.lower() == wanted and os.path.isfile(os.path.join(directory, entry)):
                return os.path.join(directory, entry)
    except OSError:
        pass
    return None


def codec_of_cpg(text: str) -> Optional[str]:
    """The Python codec that a .cpg file's text names, or None."""
    name = text.strip().strip("\ufeff").strip()
    if not name:
        return None
    upper = name.upper()
    for prefix in ("ANSI ", "OEM ", "CP", "WINDOWS-"):
        if upper.startswith(prefix) and upper[len(prefix):].strip().isdigit():
            name = upper[len(prefix):].strip()
            break
    if name.isdigit():
        if name in _cpg_numbers:
            return _cpg_numbers[name]
        if name.startswith("8859") and len(name) > 4:
            name = "iso8859-" + name[4:]
        else:
            name = "cp" + name
    try:
        return codecs.lookup(name).name
    except LookupError:
        return None


def table_encoding(path: str, code_page_byte: int) -> Tuple[str, str]:
    """The codec for the table's text and where it came from ("cpg",
    "language driver" or "fallback")."""
    cpg = beside(path, ".cpg")
    if cpg:
        try:
            with open(cpg, "r", encoding="ascii", errors="replace") as f:
                codec = codec_of_cpg(f.read(200))
            if codec:
                return codec, "cpg"
        except OSError:
            pass
    if code_page_byte in LANGUAGE_DRIVERS:
        return LANGUAGE_DRIVERS[code_page_byte], "language driver"
    return FALLBACK_ENCODING, "fallback"
