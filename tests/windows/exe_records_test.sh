#!/usr/bin/env bash
# quorvel.exe records under Wine: the SQLite store built into the program (the default store in
# %LOCALAPPDATA%\Quorvel, or a file named with --record), and a server store without libpq.dll: a
# clear error naming what to install, the password never shown. Exit 77 (skipped) where Wine is
# missing.
# Usage: exe_records_test.sh WINE_RUN QUORVEL_EXE
set -uo pipefail

wine_run=$1
quorvel=$2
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

if ((failures)); then
    exit 1
fi
echo "quorvel.exe records passed"
