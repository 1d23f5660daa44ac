"""Writes a dBASE III table with python3-dbf, a writer of its own that fills
in the field offsets: text, numbers with and without decimals, dates,
logicals and empty values, some records deleted. Exit status 77 when the
dbf module is missing."""
import datetime
import random
import sys

try:
    import dbf
    dbf.Table
except (ImportError, AttributeError):
    sys.exit(77)

path = sys.argv[1]
rng = random.Random(1996)
table = dbf.Table(path, 'NAME C(20); CITY C(15); AMOUNT N(12,2); COUNT N(6,0); BORN D; MEMBER L',
                  dbf_type='db3')
table.open(mode=dbf.READ_WRITE)
names = ['Smith', 'Jones', 'Brown', 'van der Berg', "O'Neil", 'Zoe', '']
cities = ['Leeds', 'Paris', 'New York', 'Zurich', '']
for i in range(200):
    amount = None if i % 17 == 0 else round(rng.uniform(-99999, 99999), 2)
    count = None if i % 13 == 0 else rng.randint(-9999, 99999)
    born = None if i % 11 == 0 else datetime.date(1900, 1, 1) + datetime.timedelta(days=rng.randint(0, 45000))
    member = None if i % 7 == 0 else rng.random() < 0.5
    table.append((rng.choice(names), rng.choice(cities), amount, count, born, member))
for i, record in enumerate(table):
    if i % 9 == 4:
        dbf.delete(record)
table.close()
