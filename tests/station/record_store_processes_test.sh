#!/usr/bin/env bash
# A record store used by several processes at once, by a process that dies mid-unit, and listed by
# `quorvel records` as a user runs it. On an SQLite file; on the test's server when run through
# record_store_server.sh (QUORVEL_TEST_POSTGRES set), with the server's own cases.
# Usage: record_store_processes_test.sh QUORVEL PROBE
set -uo pipefail

quorvel=$(realpath "$1")
probe=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data  # no test touches the user's own store or spool
unset QUORVEL_RECORD
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

server=${QUORVEL_TEST_POSTGRES:-}
# A new, empty store NAME of the backend under test.
new_store() {
    if [[ -n $server ]]; then
        $QUORVEL_TEST_POSTGRES_CREATEDB "quorvel_$1" || return 1
        echo "$server dbname=quorvel_$1"
    else
        echo "$work/$1/production.sqlite"
    fi
}
if [[ -n $server ]]; then echo "backend: the test's server"; else echo "backend: SQLite"; fi

# 1. Four processes take 25 serials each at the same time: 100 serials, each given once.
store=$(new_store processes)
"$probe" check "$store" || fail "the store cannot be made"
for p in 1 2 3 4; do
    "$probe" begin "$store" 25 1000 "p$p" >"$work/serials$p" 2>"$work/err$p" &
done
wait
cat "$work"/err[1-4]
given=$(cat "$work"/serials[1-4] | sort -n)
if [[ $given != "$(seq 1000 1099)" ]]; then
    fail "four processes: the serials given are not 1000..1099 once each: $(echo "$given" | uniq -d | head -5 | tr '\n' ' ')($(echo "$given" | wc -l) given)"
fi
finished=$("$quorvel" records --record "$store" --outcome verified --csv | tail -n +2 | wc -l)
[[ $finished -eq 100 ]] || fail "four processes: $finished finished records, not 100"

# 2. A station that dies between begin and finish leaves a started record; the next unit gets
# the next serial.
store=$(new_store crash)
serial=$("$probe" crash "$store" 5000 crash-1)
status=$?
[[ $status -eq 3 && $serial == 5000 ]] || fail "crash: status $status, serial '$serial'"
started=$("$quorvel" records --record "$store" --outcome started --json)
python3 - "$started" <<'PY' || fail "crash: the started record is not listed as such"
import json, sys
document = json.loads(sys.argv[1])
records = document["records"]
assert document["exit"] == 0, document
assert [(r["id"], r["serial"], r["outcome"]) for r in records] == [("crash-1", 5000, "started")], records
PY
next=$("$probe" begin "$store" 1 5000 after)
[[ $next == 5001 ]] || fail "after a crash the next serial is '$next', not 5001"

# 3. The CSV opens as a table: a header, one row per record, commas, quotes and line breaks in
# fields kept; the same values as --json.
store=$(new_store csv)
"$probe" put "$store" || fail "put"
"$quorvel" records --record "$store" --csv >"$work/records.csv" || fail "records --csv"
"$quorvel" records --record "$store" --json >"$work/records.json" || fail "records --json"
python3 - "$work/records.csv" "$work/records.json" <<'PY' || fail "the CSV does not read back as the records"
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
records = json.load(open(sys.argv[2], encoding="utf-8"))["records"]
header = rows[0]
fields = ["id", "time", "station", "adapter", "position", "vendor_id", "product_code", "revision",
          "serial_before", "serial", "image_source", "image_sha256", "esi_device", "outcome",
          "words_written", "write_ms", "read_ms", "backup", "version"]
assert header == fields and set(records[0]) == set(fields), header
assert len(rows) == 1 + len(records) == 3, rows
def text(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:.3f}".rstrip("0").rstrip(".")
    return str(value)
for row, record in zip(rows[1:], records):
    assert row == [text(record[k]) for k in header], (row, record)
assert rows[2][header.index("station")] == 'line 1,\nbench "east"', rows[2]
PY
"$quorvel" records --record "$store" | grep -q "^2 records$" || fail "the text listing does not end with its count"

# A password in a connection string is never printed.
out=$("$quorvel" records --record "postgresql://quorvel:S3cretPw0rd@/production?host=$work/none" --json 2>&1)
status=$?
[[ $status -eq 2 ]] || fail "an unreachable server: status $status, not 2"
[[ $out != *S3cretPw0rd* ]] || fail "the password was printed: $out"

if [[ -n $server ]]; then
    # 4. Stations started at once on a new database make its schema once.
    database=quorvel_schema_once
    $QUORVEL_TEST_POSTGRES_CREATEDB $database
    for p in 1 2 3 4 5; do
        "$probe" check "$server dbname=$database" 2>"$work/schema$p" &
    done
    wait
    cat "$work"/schema[1-5]
    versions=$($QUORVEL_TEST_POSTGRES_PSQL $database -c "SELECT count(*) FROM quorvel_schema")
    [[ $versions == 1 ]] || fail "the schema version was written $versions times"

    # 5. The same units print the same CSV from the server and from SQLite.
    "$probe" put "$work/same.sqlite"
    "$quorvel" records --record "$work/same.sqlite" --csv >"$work/sqlite.csv"
    cmp "$work/sqlite.csv" "$work/records.csv" || fail "the server's CSV differs from SQLite's"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "all record store process cases passed"
