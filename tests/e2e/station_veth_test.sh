#!/usr/bin/env bash
# End to end over a veth pair: `quorvel simulate` with units that come and go (units=3) and
# `quorvel station` on the other end. Three blank units are programmed, verified, reloaded and
# recorded with serials 1000-1002; each unit's saved EEPROM holds the image with its serial; the
# station ends with exit 0 on SIGINT between units; `quorvel records` lists the three.
# Usage: station_veth_test.sh QUORVEL IMAGE
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup st

UNITS=3
UNITS_WITHIN=60  # seconds for the three units (each well under a second of programming)
STOP_WITHIN=10   # seconds for the station to end after SIGINT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$work/saved"
veth_start_simulator "$quorvel" "slaves=1,units=$UNITS:300,saveall=$work/saved"

ip netns exec "$ns_master" "$quorvel" station --adapter "$veth_master" --serial-from 1000 \
    --station line1 --record "$work/production.sqlite" --backup-dir "$work/backups" "$image" \
    >"$work/out" 2>"$work/err" </dev/null &
pid=$!
started=$SECONDS
while ((SECONDS - started <= UNITS_WITHIN)); do
    [[ $(grep -c '^PASS' "$work/out" 2>/dev/null || true) -ge $UNITS ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
# Between units (the segment stays empty after the third): SIGINT ends the station with exit 0.
sleep 0.5
kill -INT "$pid" 2>/dev/null || true
stopped=$SECONDS
while kill -0 "$pid" 2>/dev/null && ((SECONDS - stopped <= STOP_WITHIN)); do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    fail "the station did not end ${STOP_WITHIN}s after SIGINT"
fi
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "station exit status $status after SIGINT between units, expected 0"
[[ $(grep -c '^PASS' "$work/out") -eq $UNITS ]] || fail "expected $UNITS PASS lines"
grep -q "^FAIL" "$work/out" && fail "a unit failed"
for serial in 1000 1001 1002; do
    grep -Eq "^PASS +serial $serial " "$work/out" || fail "no unit passed with serial $serial"
done
veth_stop_simulator || fail "quorvel simulate ended with a failure"

# Each unit's EEPROM: the image with the unit's serial in words 0x0E-0x0F (bytes 28-31).
for unit in 1 2 3; do
    saved="$work/saved/unit${unit}_slave1.bin"
    [[ -f $saved ]] || { fail "no saved EEPROM for unit $unit"; continue; }
    serial=$((999 + unit))
    expected="$work/expected$unit.bin"
    python3 - "$image" "$serial" "$expected" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[28:32] = struct.pack("<I", int(sys.argv[2]))
open(sys.argv[3], "wb").write(data)
EOF
    size=$(stat -c %s "$expected")
    cmp -s -n "$size" "$expected" "$saved" || fail "unit $unit's EEPROM is not the image with serial $serial"
done

# The record: three verified units of station line1, serials 1000-1002.
"$quorvel" records --record "$work/production.sqlite" --json >"$work/records.json"
python3 - "$work/records.json" <<'EOF' || fail "the records do not hold the three verified units"
import json, sys
doc = json.load(open(sys.argv[1]))
records = doc["records"]
assert doc["exit"] == 0, doc
assert [r["serial"] for r in records] == [1000, 1001, 1002], records
assert all(r["outcome"] == "verified" and r["station"] == "line1" for r in records), records
assert len({r["id"] for r in records}) == 3, records
EOF

if ((failures)); then
    echo "--- station output" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
fi
echo "station over veth: $UNITS units programmed, verified, reloaded and recorded"
