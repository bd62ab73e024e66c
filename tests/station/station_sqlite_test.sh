#!/usr/bin/env bash
# `quorvel station` processes on one SQLite record store, as a PC at the end of a line runs them:
#   1. two stations on two simulated segments, started at once on a store not yet made, while a
#      third program holds the store's write lock for a while: every serial given once, each saved
#      EEPROM holding its record's serial; `quorvel records --csv` read back by Python's csv module
#      (an image path with a comma, quotes and a line break, a backup folder with a comma);
#   2. a lock held past the store's bound: the station says so, writes nothing and records nothing;
#   3. a station killed (SIGKILL) mid-unit leaves a started record, the next start says so and
#      gives the next serial; SIGINT mid-unit records the unit as interrupted and exits 130.
# Usage: station_sqlite_test.sh QUORVEL IMAGE
set -uo pipefail

quorvel=$(realpath "$1")
sample=$(realpath "$2")
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state  # never the user's own store
unset QUORVEL_RECORD

WITHIN=60        # seconds for a station to reach what a case waits for
UNITS=6          # units on each of the two segments
GONE_MS=400      # how long a unit is gone before the next answers (the station polls every 50 ms)
HOLD_SHORT=2     # seconds a third program holds the write lock while the stations run
HOLD_LONG=14     # past the store's bound of 10 s

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Until `command` succeeds, at most WITHIN seconds; false when the time ran out.
wait_until() {
    local started=$SECONDS
    until "$@"; do
        ((SECONDS - started <= WITHIN)) || return 1
        sleep 0.1
    done
}
passes_at_least() { [[ $(grep -c '^PASS' "$1" 2>/dev/null) -ge $2 ]]; }
# A record of serial $2 in store $1 with outcome started (the station is mid-unit).
started_record() {
    [[ $("$quorvel" records --record "$1" --serial "$2" --outcome started --csv 2>/dev/null |
        tail -n +2 | wc -l) -ge 1 ]]
}

# Sends `signal` to a station and waits for it; its exit status in `status`.
stop_station() {
    local pid=$1 signal=$2
    kill "-$signal" "$pid" 2>/dev/null
    local stopped=$SECONDS
    while kill -0 "$pid" 2>/dev/null && ((SECONDS - stopped <= 10)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null && fail "the station did not end 10 s after SIG$signal"
    status=0
    wait "$pid" || status=$?
}

# Holds the store's write lock for `seconds` (as a database browser with unsaved changes does);
# prints "held" once it has it.
hold_lock() {
    python3 - "$1" "$2" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
db.execute("BEGIN IMMEDIATE")
print("held", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("COMMIT")
PY
}

# The image under a name a spreadsheet must quote: a comma, double quotes and a line break.
images="$work/images, line \"1\""
mkdir -p "$images"
image="$images/"$'board "A",\nrev 2.bin'
cp "$sample" "$image"
backups="$work/backups, east"

# 1. Two stations at once on one store that does not exist yet.
store=$work/line/production.sqlite
for s in a b; do
    mkdir -p "$work/saved-$s"
    "$quorvel" station --adapter "sim:timing=fast,units=$UNITS:$GONE_MS,saveall=$work/saved-$s" \
        --serial-from 1000 --station "station-$s" --record "$store" --backup-dir "$backups" \
        "$image" >"$work/out-$s" 2>"$work/err-$s" </dev/null &
    pids+=($!)
    eval "pid_$s=\$!"
done
# Once the first units passed, a third program takes the write lock; the stations' next units
# wait for it rather than fail.
wait_until passes_at_least "$work/out-a" 1 || fail "station a passed no unit"
hold_lock "$store" "$HOLD_SHORT" >"$work/hold" &
holder=$!
pids+=($holder)
wait_until grep -q held "$work/hold" || fail "the lock could not be taken"
for s in a b; do
    wait_until passes_at_least "$work/out-$s" "$UNITS" || fail "station $s: fewer than $UNITS units passed"
done
wait "$holder" || fail "the program holding the lock failed"
for s in a b; do
    eval "pid=\$pid_$s"
    stop_station "$pid" INT
    [[ $status == 0 ]] || fail "station $s: exit $status after SIGINT between units, not 0"
    grep -q "^station ended: $UNITS units, $UNITS passed, 0 failed$" "$work/out-$s" ||
        fail "station $s: no summary of $UNITS passed units"
    ! grep -q "^FAIL" "$work/out-$s" || fail "station $s: a unit failed"
done
"$quorvel" records --record "$store" --csv >"$work/records.csv" || fail "records --csv"
"$quorvel" records --record "$store" --json >"$work/records.json" || fail "records --json"
python3 - "$work/records.csv" "$work/records.json" "$image" "$backups" "$work" "$UNITS" <<'PY' ||
import csv, json, struct, sys
csv_path, json_path, image, backups, work, units = sys.argv[1:]
units = int(units)
with open(csv_path, newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
header, rows = rows[0], [dict(zip(rows[0], row)) for row in rows[1:]]
records = json.load(open(json_path, encoding="utf-8"))["records"]
assert header[:4] == ["id", "time", "station", "adapter"] and "serial" in header, header
assert len(rows) == len(records) == 2 * units, (len(rows), len(records))
for row, record in zip(rows, records):
    assert row["id"] == record["id"] and row["serial"] == str(record["serial"]), (row, record)
    assert row["image_source"] == image, row["image_source"]
    assert row["backup"].startswith(backups + "/"), row["backup"]
    assert row["outcome"] == "verified", row
    assert row["serial_before"] == "" and record["serial_before"] is None, "a blank unit"
serials = sorted(int(r["serial"]) for r in rows)
assert serials == list(range(1000, 1000 + 2 * units)), f"serials given: {serials}"
# What each unit's EEPROM holds (serial words 0x0E-0x0F) is its record's serial, unit by unit.
for s in "ab":
    recorded = [int(r["serial"]) for r in rows if r["station"] == f"station-{s}"]
    saved = []
    for u in range(1, units + 1):
        with open(f"{work}/saved-{s}/unit{u}_slave1.bin", "rb") as f:
            saved.append(struct.unpack("<I", f.read(32)[28:32])[0])
    assert saved == recorded, (s, saved, recorded)
PY
    fail "the two stations' records and EEPROMs do not hold every serial once"

# 2. A lock held past the bound: the unit is not written and takes no serial.
hold_lock "$store" "$HOLD_LONG" >"$work/hold" &
holder=$!
pids+=($holder)
wait_until grep -q held "$work/hold" || fail "the lock could not be taken"
mkdir -p "$work/saved-held"
"$quorvel" station --adapter "sim:timing=fast,saveall=$work/saved-held" --serial-from 1000 \
    --station held --record "$store" --backup-dir "$backups" --once "$image" \
    >"$work/out-held" 2>"$work/err-held" </dev/null
status=$?
[[ $status == 2 ]] || fail "a store held too long: exit $status, not 2"
grep -q "is held by another program for more than 10 s" "$work/err-held" "$work/out-held" ||
    fail "a store held too long: no sentence that says so"
grep -q "nothing was written" "$work/err-held" "$work/out-held" ||
    fail "a store held too long: the station does not say that nothing was written"
python3 -c 'import sys; assert set(open(sys.argv[1], "rb").read()) == {0xFF}' \
    "$work/saved-held/slave1.bin" || fail "a store held too long: the unit was written"
wait "$holder" || fail "the program holding the lock failed"
held=$("$quorvel" records --record "$store" --station held --csv | tail -n +2 | wc -l)
[[ $held == 0 ]] || fail "a store held too long: $held records of the unit, not 0"

# 3. A station ended mid-unit (a 50 ms write cycle: the write takes seconds): by SIGKILL, and by
# SIGINT. What it leaves in the record, its exit status, and what the next start says and gives.
store=$work/crash/production.sqlite
crash_case() {
    local signal=$1 serial=$2 want_status=$3 want_outcome=$4
    "$quorvel" station --adapter "sim:timing=fast,twr=50000" --serial-from 2000 --station crash \
        --record "$store" --no-backup "$image" >"$work/out-$signal" 2>"$work/err-$signal" \
        </dev/null &
    local pid=$!
    pids+=($pid)
    if ! wait_until started_record "$store" "$serial"; then
        fail "SIG$signal: the unit with serial $serial was never recorded as started"
        return
    fi
    sleep 0.3  # some words into the write
    stop_station "$pid" "$signal"
    [[ $status == "$want_status" ]] || fail "SIG$signal mid-unit: exit $status, not $want_status"
    "$quorvel" records --record "$store" --serial "$serial" --json >"$work/unit.json"
    python3 - "$work/unit.json" "$want_outcome" <<'PY' ||
import json, sys
records = json.load(open(sys.argv[1]))["records"]
assert len(records) == 1 and records[0]["outcome"] == sys.argv[2], records
assert 0 < records[0]["words_written"] < 116 or sys.argv[2] == "started", records
PY
        fail "SIG$signal mid-unit: the record of serial $serial is not one '$want_outcome' record"
}
crash_case KILL 2000 137 started
# The next start says what it found and gives the next serial.
"$quorvel" station --adapter "sim:timing=fast" --serial-from 2000 --station crash \
    --record "$store" --no-backup --once "$image" >"$work/out-next" 2>"$work/err-next" </dev/null
status=$?
[[ $status == 0 ]] || fail "after a crash: exit $status, not 0"
grep -Eq "^PASS +serial 2001 " "$work/out-next" || fail "after a crash the next unit did not get 2001"
grep -q "holds 1 unit of station crash never finished (the last: serial 2000, started " \
    "$work/err-next" || fail "after a crash the station does not say what it found"
crash_case INT 2002 130 interrupted
grep -q "^FAIL .*interrupted" "$work/out-INT" || fail "SIGINT mid-unit: no FAIL line that says interrupted"

if ((failures)); then
    for f in "$work"/out-* "$work"/err-*; do
        echo "--- $(basename "$f")"
        cat "$f"
    done
    echo "$failures failure(s)"
    exit 1
fi
echo "all station cases on SQLite passed"
