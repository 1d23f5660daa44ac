"""Compares what `torvel dump` shows of dBASE tables with dbfread, a reader
of its own that takes each field by its position in the record.

Usage: compare_dbfread.py TORVEL FILE...

For every table that dbfread reads: torvel must read it too (unless it has
no field at all, which the library refuses and `torvel check` must say),
show the same live records, and each cell must equal dbfread's value: text
byte for byte (both sides read the stored bytes, --encoding raw), numbers
as numbers, dates, logicals and memo texts alike, empty exactly where
dbfread has None. The default output (CSV and JSON) must be valid UTF-8,
and every JSON line must parse. Prints one line per table and a summary;
exit status 1 when a table differs, 77 when dbfread is missing."""
import csv
import io
import json
import math
import subprocess
import sys

try:
    import dbfread
except ImportError:
    print('dbfread is not installed')
    sys.exit(77)

COMPARED_TYPES = set('CNFDLM')


def torvel(command, *args):
    return subprocess.run([command, *args], capture_output=True)


def header_length(path):
    with open(path, 'rb') as f:
        head = f.read(12)
    return int.from_bytes(head[8:10], 'little') if len(head) >= 10 else 0


def same_number(cell, value):
    if value is None:
        return cell == ''
    try:
        number = float(cell.replace(',', '.'))
    except ValueError:
        return False
    return number == float(value) or (math.isnan(number) and math.isnan(float(value)))


def same_cell(kind, cell, value):
    """cell: torvel's CSV cell (bytes read as Latin-1); value: dbfread's."""
    if kind in 'NF':
        return same_number(cell, value)
    if value is None:
        return cell == ''
    if kind == 'D':
        return cell == value.isoformat()
    if kind == 'L':
        return (cell in 'TtYy' and cell != '') == value and cell != ''
    if kind == 'C':
        # The library's text ends at a NUL inside the value.
        return cell == value or cell == value.split('\0')[0].rstrip(' ')
    return cell == value  # memo


def compare(command, path):
    try:
        table = dbfread.DBF(path, encoding='latin-1', recfactory=list, ignore_missing_memofile=False)
        expected = [[(f.type, v) for f, (_, v) in zip(table.fields, record)] for record in table]
    except Exception as e:  # dbfread cannot read it: nothing to compare with
        return 'skipped', 'dbfread cannot read it (%s: %s)' % (type(e).__name__, e)

    raw = torvel(command, 'dump', '--record-numbers', '--encoding', 'raw', path)
    if raw.returncode != 0:
        if header_length(path) == 33:
            check = torvel(command, 'check', path)
            if b'the table has no fields' in check.stdout:
                return 'no fields', 'refused: the table has no fields, as check says'
            return 'differs', 'refused without fields, but check does not say so'
        return 'differs', 'torvel refuses it: ' + raw.stderr.decode('latin-1').strip()

    rows = list(csv.reader(io.StringIO(raw.stdout.decode('latin-1'), newline='')))
    body = rows[1:]
    if len(body) != len(expected):
        return 'differs', '%d records, dbfread reads %d' % (len(body), len(expected))
    cells = 0
    for number, (row, record) in enumerate(zip(body, expected), 1):
        if len(row) != len(record) + 1:
            return 'differs', 'record %d has %d cells, dbfread %d' % (number, len(row) - 1, len(record))
        for column, (cell, (kind, value)) in enumerate(zip(row[1:], record), 1):
            if kind not in COMPARED_TYPES:
                continue
            cells += 1
            if not same_cell(kind, cell, value):
                return 'differs', 'record %s field %d (%s): torvel %r, dbfread %r' % (
                    row[0], column, kind, cell, value)

    for args in (['dump', path], ['dump', '--json', path]):
        out = torvel(command, *args)
        if out.returncode != 0:
            return 'differs', ' '.join(args[:-1]) + ' fails'
        try:
            text = out.stdout.decode('utf-8', 'strict')
        except UnicodeDecodeError as e:
            return 'differs', ' '.join(args[:-1]) + ' writes no valid UTF-8: %s' % e
        if '--json' in args:
            for line in text.splitlines():
                json.loads(line)
    return 'equal', '%d records, %d cells equal' % (len(body), cells)


def main():
    command, paths = sys.argv[1], sys.argv[2:]
    counts = {}
    for path in paths:
        verdict, detail = compare(command, path)
        counts[verdict] = counts.get(verdict, 0) + 1
        print('%-9s %s: %s' % (verdict, path, detail))
    print('summary: ' + ', '.join('%s %d' % kv for kv in sorted(counts.items())))
    return 1 if counts.get('differs') or not paths else 0


if __name__ == '__main__':
    sys.exit(main())
