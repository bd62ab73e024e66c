#!/usr/bin/env bash
# `quorvel station` processes against the test's PostgreSQL server (run through
# record_store_server.sh), each on an in-process simulated segment whose units come and go:
#   line    two stations started together on a new database, 20 units each: 40 serials, each
#           given once and held by the unit it was recorded for; 40 finished records; the schema
#           made once
#   outage  the server stopped while a unit is being written (after its started record) and kept
#           away while the next unit arrives: the first unit finishes and its record is spooled;
#           the next is not touched until the server is back; then the spooled record reaches the
#           server exactly once and the waiting unit is programmed
#   csv     the same units programmed once into an SQLite file and once into the server:
#           `quorvel records --csv` prints the same table from both
# Usage: station_server_test.sh QUORVEL IMAGE CASE
set -uo pipefail

quorvel=$(realpath "$1")
sample=$(realpath "$2")
case=$3
if [[ -z ${QUORVEL_TEST_POSTGRES:-} ]]; then
    echo "SKIPPED: no test server (run through record_store_server.sh)"
    exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data  # no test touches the user's own store or spool
unset QUORVEL_RECORD
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
psql_on() { $QUORVEL_TEST_POSTGRES_PSQL "$@"; }

# The sample image with the unused bytes after its categories filled, so that a blank unit takes
# a write of every word (the outage case needs a write that lasts a few seconds); and a unit of
# another vendor (the header checksum made anew).
python3 - "$sample" "$work/image.bin" "$work/other.bin" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
offset = 0x40 * 2
while struct.unpack_from("<H", data, offset)[0] != 0xFFFF:
    offset += 4 + 2 * struct.unpack_from("<H", data, offset + 2)[0]
for i in range(offset + 2, len(data)):
    data[i] = (i * 7 + 3) & 0xFF
open(sys.argv[2], "wb").write(data)
def crc8(block):
    crc = 0xFF
    for byte in block:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc
other = bytearray(data)
struct.pack_into("<I", other, 0x08 * 2, 0x0BAD)
other[14] = crc8(other[:14])
other[15] = 0
open(sys.argv[3], "wb").write(other)
PY
image=$work/image.bin

# Waits up to SECONDS for COMMAND... to succeed; false when it did not.
wait_for() {
    local seconds=$1
    shift
    local until=$((SECONDS + seconds))
    while ((SECONDS <= until)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
passes() { grep -c '^PASS' "$1" 2>/dev/null; }
at_least_passes() { [[ $(passes "$1") -ge $2 ]]; }

# Starts `quorvel station` in the background with output in $work/NAME.out and .err.
start_station() {
    local name=$1
    shift
    "$quorvel" station "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
    pids+=($!)
}

# SIGINT to the station PID between units; its exit status must be 0.
stop_station() {
    local pid=$1 name=$2 status=0
    kill -INT "$pid" 2>/dev/null
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || fail "$name: exit status $status after SIGINT between units"
}

show_output() {
    for f in "$work"/*.out "$work"/*.err; do
        [[ -s $f ]] && { echo "--- $(basename "$f")"; cat "$f"; }
    done
}

# The serial each saved unit holds (SII words 0x0E-0x0F), one a line, in unit order.
saved_serials() {
    python3 - "$1" <<'PY'
import glob, os, re, struct, sys
files = glob.glob(os.path.join(sys.argv[1], "unit*_slave1.bin"))
for f in sorted(files, key=lambda f: int(re.search(r"unit(\d+)_", f).group(1))):
    print(struct.unpack_from("<I", open(f, "rb").read(), 0x0E * 2)[0])
PY
}

case $case in
line)
    database=quorvel_line
    $QUORVEL_TEST_POSTGRES_CREATEDB $database || exit 1
    store="$QUORVEL_TEST_POSTGRES dbname=$database"
    for s in 1 2; do
        mkdir -p "$work/saved$s"
        start_station "line-$s" --adapter "sim:timing=fast,units=20:200,saveall=$work/saved$s" \
            --serial-from 1000 --station "line-$s" --record "$store" --no-backup "$image"
    done
    wait_for 120 at_least_passes "$work/line-1.out" 20 || fail "station line-1: not 20 units passed"
    wait_for 60 at_least_passes "$work/line-2.out" 20 || fail "station line-2: not 20 units passed"
    sleep 0.3  # between units: the segments stay empty after their twentieth
    stop_station "${pids[0]}" line-1
    stop_station "${pids[1]}" line-2
    pids=()
    for s in 1 2; do
        grep -q '^FAIL' "$work/line-$s.out" && fail "station line-$s: a unit failed"
        [[ -s $work/line-$s.err ]] && fail "station line-$s wrote to standard error"
    done
    "$quorvel" records --record "$store" --json >"$work/records.json" || fail "records --json"
    for s in 1 2; do
        "$quorvel" records --record "$store" --station "line-$s" --json >"$work/records$s.json"
        saved_serials "$work/saved$s" >"$work/saved$s.txt"
    done
    python3 - "$work" <<'PY' || fail "the line's records, serials or saved units do not agree"
import json, os, sys
work = sys.argv[1]
records = json.load(open(os.path.join(work, "records.json")))["records"]
assert len(records) == 40, f"{len(records)} records, not 40"
assert all(r["outcome"] == "verified" for r in records), [r["outcome"] for r in records]
serials = sorted(r["serial"] for r in records)
assert serials == list(range(1000, 1040)), f"serials not 1000..1039 once each: {serials}"
assert len({r["id"] for r in records}) == 40, "ids not unique"
for s in (1, 2):
    mine = json.load(open(os.path.join(work, f"records{s}.json")))["records"]
    assert len(mine) == 20 and all(r["station"] == f"line-{s}" for r in mine), (s, len(mine))
    saved = [int(line) for line in open(os.path.join(work, f"saved{s}.txt"))]
    # Each unit holds the serial its record gives, in the order the station took them.
    assert saved == [r["serial"] for r in mine], (s, saved, [r["serial"] for r in mine])
PY
    rows=$(psql_on $database -c "SELECT count(*) FROM records")
    [[ $rows == 40 ]] || fail "$rows rows in the server's records table, not 40"
    versions=$(psql_on $database -c "SELECT count(*) FROM quorvel_schema")
    [[ $versions == 1 ]] || fail "two stations started together wrote the schema version $versions times"
    ;;

outage)
    database=quorvel_outage
    $QUORVEL_TEST_POSTGRES_CREATEDB $database || exit 1
    store="$QUORVEL_TEST_POSTGRES dbname=$database"
    mkdir -p "$work/saved"
    # Real timing with a 2 ms write cycle: the first unit's write lasts about two seconds.
    start_station outage --adapter "sim:twr=2000,units=2:300,saveall=$work/saved" \
        --serial-from 1000 --station line-1 --record "$store" --no-backup "$image"
    started() {
        [[ $(psql_on $database -c "SELECT count(*) FROM records WHERE outcome = 'started'" \
            2>/dev/null) == 1 ]]
    }
    wait_for 30 started || fail "no started record"
    eval "$QUORVEL_TEST_POSTGRES_STOP" || fail "the server did not stop"
    # The first unit finishes, its record spooled; the second arrives and is left untouched.
    wait_for 30 grep -q 'the unit was not touched' "$work/outage.out" ||
        fail "no verdict says the second unit was not touched"
    grep -q 'written to the server when it is back' "$work/outage.err" ||
        fail "no warning says the first unit's record was spooled"
    spooled=$(cat "$XDG_DATA_HOME"/quorvel/spool/pending-records-*.jsonl 2>/dev/null)
    [[ $(printf '%s\n' "$spooled" | grep -c '"outcome":"verified"') -eq 1 ]] ||
        fail "the spool does not hold the first unit's finished record: $spooled"
    spooled_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$spooled" 2>/dev/null)
    # The station tries the server again and again; the unit stays untouched meanwhile.
    sleep 1
    cp "$work/outage.out" "$work/before-restart.txt"
    eval "$QUORVEL_TEST_POSTGRES_START" || fail "the server did not start again"
    wait_for 60 at_least_passes "$work/outage.out" 2 || fail "the second unit did not pass after the server came back"
    sleep 0.3
    stop_station "${pids[0]}" outage
    pids=()
    python3 - "$work/before-restart.txt" "$work/outage.out" <<'PY' || fail "the station's lines are not as expected"
import re, sys
before = open(sys.argv[1]).read().splitlines()
lines = open(sys.argv[2]).read().splitlines()
verdicts = [l for l in lines if re.match(r"(PASS|FAIL) ", l)]
assert len(verdicts) == 3, verdicts
assert re.match(r"PASS +serial 1000 ", verdicts[0]), verdicts
assert re.match(r"FAIL +the record store cannot be reached: .*; the unit was not touched ", verdicts[1]), verdicts
assert re.match(r"PASS +serial 1001 ", verdicts[2]), verdicts
# Nothing happened to the second unit before the server was back.
assert [l for l in before if l.startswith("PASS")] == [verdicts[0]], before
assert lines.index("the record store is back") > lines.index(verdicts[1]), lines
assert lines.index("the record store is back") < lines.index(verdicts[2]), lines
PY
    rows=$(psql_on $database -c "SELECT id || ' ' || serial || ' ' || outcome FROM records ORDER BY seq")
    expected=$(printf '%s 1000 verified\n' "$spooled_id")
    [[ $(head -1 <<<"$rows") == "$expected" && $(wc -l <<<"$rows") -eq 2 &&
        $(sed -n 2p <<<"$rows") == *" 1001 verified" ]] ||
        fail "the server's records are not the spooled one once and the second unit: $rows"
    compgen -G "$XDG_DATA_HOME/quorvel/spool/pending-records-*" >/dev/null &&
        fail "a spool file is left after the server came back"
    [[ $(saved_serials "$work/saved" | tr '\n' ' ') == "1000 1001 " ]] ||
        fail "the units do not hold serials 1000 and 1001: $(saved_serials "$work/saved")"
    ;;

csv)
    # Each unit by `station --once`: two blank units, the first one coming back (it keeps its
    # serial), and a unit of another vendor (refused, no serial taken).
    program_units() {
        local store=$1 run=0 status
        for sim in "save=$work/unit1.bin" "" "eeprom=$work/unit1.bin" "eeprom=$work/other.bin"; do
            run=$((run + 1))
            "$quorvel" station --once --adapter "sim:timing=fast${sim:+,$sim}" \
                --serial-from 1000 --station 'line 1, "east"' --record "$store" --no-backup \
                "$image" >>"$work/csv.out" 2>&1 </dev/null
            status=$?
            echo "$status" >>"$work/status-$2"
        done
    }
    database=quorvel_csv
    $QUORVEL_TEST_POSTGRES_CREATEDB $database || exit 1
    program_units "$work/production.sqlite" sqlite
    program_units "$QUORVEL_TEST_POSTGRES dbname=$database" server
    [[ $(cat "$work/status-sqlite") == "$(printf '0\n0\n0\n6\n')" ]] ||
        fail "SQLite runs ended with $(tr '\n' ' ' <"$work/status-sqlite")"
    cmp -s "$work/status-sqlite" "$work/status-server" || fail "the runs ended otherwise on the server"
    "$quorvel" records --record "$work/production.sqlite" --csv >"$work/sqlite.csv"
    "$quorvel" records --record "$QUORVEL_TEST_POSTGRES dbname=$database" --csv >"$work/server.csv"
    # What differs between any two runs, on any store, is blanked: the id (random), the time,
    # and the measured write and read times. Every other field, and the header, must match.
    python3 - "$work/sqlite.csv" "$work/server.csv" <<'PY' || fail "the server's CSV differs from SQLite's"
import csv, sys
def table(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    for row in rows[1:]:
        for column in ("id", "time", "write_ms", "read_ms"):
            assert row[header.index(column)] != "", (column, row)
            row[header.index(column)] = "*"
    return rows
sqlite, server = table(sys.argv[1]), table(sys.argv[2])
assert len(sqlite) == 5, sqlite
serial = sqlite[0].index("serial")
assert [r[serial] for r in sqlite[1:]] == ["1000", "1001", "1000", "4660"], sqlite
for a, b in zip(sqlite, server):
    assert a == b, f"\nSQLite: {a}\nserver: {b}"
assert len(sqlite) == len(server), server
PY
    ;;

*)
    echo "unknown case $case"
    exit 64
    ;;
esac

if ((failures)); then
    show_output
    echo "$failures failure(s)"
    exit 1
fi
echo "station against the server: $case passed"
