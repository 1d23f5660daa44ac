"""Writes dBASE tables with a real, independent writer and compares what
`torvel dump` shows of them with dbfread (compare_dbfread.py).

Usage: write_tables.py WRITER OUTDIR TORVEL
  python_dbf  python3-dbf: dBASE III with a memo file and code page 1252,
              dBASE III without memo, FoxPro with a memo file (.fpt) and
              code page 437, some records deleted
  shapelib    dbfcreate and dbfadd: field offsets left zero, two fields of
              the same name, a number too wide for its field
  gdal        ogr2ogr from CSV: offsets left zero, a .cpg file saying UTF-8,
              null numbers, dates and logicals written as overflow markers
Exit status 77 when the writer is not installed, 1 when a table differs."""
import csv
import datetime
import os
import shutil
import subprocess
import sys

import compare_dbfread

SKIP = 77


def python_dbf(out, command):
    try:
        import dbf
        dbf.Table
    except (ImportError, AttributeError):
        return None
    made = []
    fields = 'NAME C(20); CITY C(12); AMOUNT N(10,2); BORN D; MEMBER L; NOTES M'
    rows = [('Müller', 'Zürich', 1250.5, datetime.date(1970, 1, 31), True, 'first memo\nsecond line ü'),
            ('Jones', '', -3.25, None, False, ''),
            ('', 'Paris', None, datetime.date(2000, 2, 29), None, 'x' * 700),
            ('Ærå', 'Café', 0, datetime.date(1999, 12, 31), True, 'short')]
    for kind, codepage, name in (('db3', 'cp1252', 'db3_memo'), ('fp', 'cp437', 'fp_memo')):
        path = os.path.join(out, name)
        table = dbf.Table(path, fields, dbf_type=kind, codepage=codepage)
        table.open(mode=dbf.READ_WRITE)
        for row in rows * 3:
            table.append(row)
        for i, record in enumerate(table):
            if i % 4 == 1:
                dbf.delete(record)
        table.close()
        made.append(path + '.dbf')
    path = os.path.join(out, 'db3_plain')
    table = dbf.Table(path, 'CODE C(5); QTY N(6,0); RATE N(8,3)', dbf_type='db3')
    table.open(mode=dbf.READ_WRITE)
    for i in range(300):
        table.append(('c%d' % i, None if i % 7 == 0 else i * 37 - 5000, i / 8))
    table.close()
    made.append(path + '.dbf')
    return made


def strip_backlink(fp_path, out_path):
    """python3-dbf writes FoxPro tables with the 263-byte area that Visual
    FoxPro keeps after the descriptors, which makes the header length no
    32 x n + 33 and the library refuses them. The same table without that
    area, and the writer's own .fpt beside it."""
    data = bytearray(open(fp_path, 'rb').read())
    header_length = int.from_bytes(data[8:10], 'little')
    end = data.index(0x0D, 32)
    new_length = end + 1
    data[8:10] = new_length.to_bytes(2, 'little')
    del data[new_length:header_length]
    open(out_path, 'wb').write(data)
    shutil.copy(fp_path[:-4] + '.fpt', out_path[:-4] + '.fpt')


def shapelib(out, command):
    if not shutil.which('dbfcreate') or not shutil.which('dbfadd'):
        return None
    path = os.path.join(out, 'shapelib.dbf')
    subprocess.run(['dbfcreate', path, '-s', 'NAME', '12', '-n', 'AMOUNT', '8', '2', '-s', 'NAME', '6',
                    '-n', 'COUNT', '4', '0'], check=True)
    for row in (['Smith', '12.5', 'first', '7'], ['Jones', '-3.25', 'second', '1234'],
                ['', '0', '', '0'], ['Wide', '123456789', 'third', '99999']):
        subprocess.run(['dbfadd', path] + row, check=True, capture_output=True)
    return [path]


def gdal(out, command):
    if not shutil.which('ogr2ogr'):
        return None
    source = os.path.join(out, 'source.csv')
    with open(source, 'w', newline='', encoding='utf-8') as f:
        w = csv.writer(f)
        w.writerow(['name', 'amount', 'count', 'day'])
        w.writerow(['Müller', '12.5', '7', '2020-01-31'])
        w.writerow(['Ærø Café', '-0.25', '', ''])
        w.writerow(['', '', '12', '1999-12-31'])
        w.writerow(['Żółw', '1e300', '3', '2001-02-03'])
    path = os.path.join(out, 'gdal.dbf')
    subprocess.run(['ogr2ogr', '-f', 'ESRI Shapefile', path, source, '-lco', 'ENCODING=UTF-8',
                    '-oo', 'AUTODETECT_TYPE=YES'], check=True, capture_output=True)
    return [path]


def main():
    writer, out, command = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    made = {'python_dbf': python_dbf, 'shapelib': shapelib, 'gdal': gdal}[writer](out, command)
    if made is None:
        print(writer + ' is not installed')
        return SKIP
    failed = False
    if writer == 'python_dbf':
        fp = [p for p in made if p.endswith('fp_memo.dbf')][0]
        # As written, the FoxPro table's header length breaks the format's
        # rule under either rules; check must say so.
        check = compare_dbfread.torvel(command, 'check', fp)
        if check.returncode == 0 or b'bytes follow them (Visual FoxPro writes 263 there)' not in check.stdout:
            print('differs   %s: expected a refusal for its header length' % fp)
            failed = True
        else:
            print('refused   %s: 263 bytes after the descriptors, as check says' % fp)
        made.remove(fp)
        stripped = os.path.join(out, 'fp_memo_no_backlink.dbf')
        strip_backlink(fp, stripped)
        made.append(stripped)
    for path in made:
        verdict, detail = compare_dbfread.compare(command, path)
        print('%-9s %s: %s' % (verdict, path, detail))
        failed |= verdict not in ('equal',)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
