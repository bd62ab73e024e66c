#!/usr/bin/env bash
# quorvel.exe records under Wine: the SQLite store built into the program (the default store in
# %LOCALAPPDATA%\Quorvel, or a file named with --record), and a server store without libpq.dll: a
# clear error naming what to install, the password never shown; quorvel.exe station giving
# serials from that store to units of the in-process segment. Exit 77 (skipped) where Wine is
# missing.
# Usage: exe_records_test.sh WINE_RUN QUORVEL_EXE IMAGE
set -uo pipefail

wine_run=$1
quorvel=$2
image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

run() {
    status=0
    bash "$wine_run" "$quorvel" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [[ $status -eq 77 ]]; then
        cat "$work/err" >&2
        exit 77
    fi
    output=$(cat "$work/out" "$work/err" | tr -d '\r')
}

# An empty file becomes a store (its schema made by the program) with no records.
: >"$work/production.sqlite"
run records --record "$work/production.sqlite" --csv
[[ $status -eq 0 ]] || fail "records on a new store: status $status: $output"
[[ $output == id,time,station,* ]] || fail "records --csv: no header line: $output"
run records --record "$work/production.sqlite" --json
[[ $status -eq 0 && $output == *'"records": []'* ]] || fail "records --json: $status $output"

run records --record "$work/none.sqlite"
[[ $status -eq 2 && $output == *"no record store at"* ]] || fail "a missing store: $status $output"

run records --record "postgresql://line:S3cretPw0rd@db.example/production" --json
[[ $status -eq 2 ]] || fail "a server store without libpq.dll: status $status, not 2"
[[ $output == *libpq.dll* && $output == *PostgreSQL* ]] ||
    fail "a server store without libpq.dll does not say what to install: $output"
[[ $output != *S3cretPw0rd* ]] || fail "the password was printed: $output"

# quorvel.exe station, a unit at a time (--once), each on a segment of its own: the serials come
# from the store built in, and records --csv lists both units as verified.
for serial in 1000 1001; do
    run station --adapter sim:timing=fast,units=1 --serial-from 1000 --station wine \
        --record "$work/line.sqlite" --no-backup --once "$image"
    [[ $status -eq 0 && $output == *"PASS  serial $serial "* ]] ||
        fail "station --once: status $status, no PASS with serial $serial: $output"
done
run records --record "$work/line.sqlite" --csv
listed=$(python3 -c '
import csv, sys
print(" ".join(r["serial"] for r in csv.DictReader(sys.stdin)
               if r["station"] == "wine" and r["outcome"] == "verified"))' <<<"$output")
[[ $listed == "1000 1001" ]] || fail "records --csv after two units: serials '$listed': $output"

if ((failures)); then
    exit 1
fi
echo "quorvel.exe records passed"
