#!/usr/bin/env bash
# torvel dump beside other readers of dBASE tables, on one generated table
# (ID N8, NAME C20, CITY C15, AMOUNT N12.2, DATE D8; 64-byte records), in
# one run: wall time and peak memory of each, and each one's time as a
# ratio to torvel's. Every tool writes the whole table to /dev/null:
#   torvel dump (CSV)  ogr2ogr -f CSV  pgdbf (SQL)  dbfread (CSV via Python)
# A tool that is not installed is left out.
#   bench/dump_vs_peers.sh BUILD_DIR [RECORDS]    (default 10000000)
set -euo pipefail
build=$(realpath "$1")
records=${2:-10000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table=$work/bench.dbf

"$build/bench/write_table" "$table" "$records"
size=$(stat -c %s "$table")
echo "table: $records records, $size bytes"
cat "$table" > /dev/null # into the page cache, for every tool alike

python=python3
for p in /usr/bin/python3 python3; do "$p" -c 'import dbfread' 2>/dev/null && { python=$p; break; }; done

declare -A seconds kib
run() { # NAME COMMAND...
  local name=$1
  shift
  if ! command -v "$1" > /dev/null; then
    echo "$name: not installed"
    return
  fi
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2> "$work/err" || {
    echo "$name: failed: $(tail -1 "$work/err")"
    return
  }
  read -r seconds[$name] kib[$name] < "$work/time"
  printf '%-8s %8.2f s %10d KiB peak\n' "$name" "${seconds[$name]}" "${kib[$name]}"
}

run torvel "$build/cli/torvel" dump "$table"
run ogr2ogr ogr2ogr -f CSV /vsistdout/ "$table"
run pgdbf pgdbf "$table"
run dbfread "$python" -c '
import csv, sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding="latin-1")
w = csv.writer(sys.stdout)
w.writerow(t.field_names)
for r in t:
    w.writerow(r.values())' "$table"

[[ -n ${seconds[torvel]:-} ]] || exit 1
echo "memory: torvel's peak less the table's size: $(( ${kib[torvel]} - size / 1024 )) KiB"
fastest=
for name in ogr2ogr pgdbf dbfread; do
  [[ -n ${seconds[$name]:-} ]] || continue
  ratio=$(awk -v a="${seconds[$name]}" -v b="${seconds[torvel]}" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  echo "ratio $name / torvel: $ratio"
  if [[ -z $fastest ]] || awk -v a="${seconds[$name]}" -v b="${seconds[$fastest]}" 'BEGIN { exit !(a < b) }'; then
    fastest=$name
  fi
done
[[ -n $fastest ]] && echo "fastest peer: $fastest; goal: at least 3.00"
