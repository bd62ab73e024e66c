#!/usr/bin/env bash
# quorvel.exe under Wine against a Linux PostgreSQL server of the test's own, through the
# libpq.dll that scripts/install-deps-windows cross-builds: a station on the in-process segment
# records three units to the server (libpq.dll found on PATH, as PostgreSQL's installer sets it
# up); the server holds them (read with psql); `quorvel.exe records` lists them (libpq.dll beside
# quorvel.exe; the server named by QUORVEL_RECORD too); a wrong password is refused, and so is
# sslmode=require (this libpq.dll has no TLS). The password of the URI is never printed; without
# libpq.dll a server store is an error naming what to install. Wine's libpq reaches the server
# over TCP on 127.0.0.1 (a Unix socket is not for it), with a password made for this run.
# Exit 77 (skipped, with a notice) where Wine, the server's programs or libpq.dll are missing.
# Usage: exe_station_server_test.sh SERVER_SH WINE_RUN QUORVEL_EXE LIBPQ_DIR IMAGE
set -uo pipefail

server_sh=$1
wine_run=$2
quorvel=$3
libpq_dir=$4
image=$5

if [[ ! -f $libpq_dir/libpq.dll ]]; then
    echo "SKIPPED: no cross-built libpq.dll in $libpq_dir: run scripts/install-deps-windows"
    exit 77
fi
# First pass: start the server (which runs this script again, with the server's environment).
if [[ -z ${QUORVEL_TEST_POSTGRES_PORT:-} ]]; then
    QUORVEL_TEST_POSTGRES_TCP_PASSWORD=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
    export QUORVEL_TEST_POSTGRES_TCP_PASSWORD
    exec bash "$server_sh" bash "$0" "$@"
fi
password=$QUORVEL_TEST_POSTGRES_TCP_PASSWORD
port=$QUORVEL_TEST_POSTGRES_PORT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# A folder as a Windows program sees it (Wine's drive Z: is the root).
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# Runs quorvel.exe (or another copy of it: $program) under Wine; output and status kept.
program=$quorvel
run() {
    status=0
    bash "$wine_run" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [[ $status -eq 77 ]]; then
        cat "$work/err" >&2
        exit 77
    fi
    output=$(cat "$work/out" "$work/err" | tr -d '\r')
    [[ $output != *"$password"* ]] || fail "the password was printed (quorvel.exe $1): $output"
}

$QUORVEL_TEST_POSTGRES_CREATEDB quorvel_wine || { echo "FAIL: createdb"; exit 1; }
uri="postgresql://quorvel:$password@127.0.0.1:$port/quorvel_wine"
unset QUORVEL_RECORD

# 1. Without libpq.dll (none beside quorvel.exe, none on PATH): an error naming what to install.
run records --record "$uri" --csv
[[ $status -eq 2 && $output == *libpq.dll* && $output == *"PostgreSQL's client tools"* ]] ||
    fail "a server store without libpq.dll: status $status: $output"

# 2. A station on the in-process segment records three units to the server, libpq.dll on PATH.
UNITS=3
UNITS_WITHIN=120  # seconds for the three units under Wine (each well under a second of writing)
STOP_WITHIN=20    # seconds for the station to end after SIGINT
WINEPATH=$(windows_path "$(cd "$libpq_dir" && pwd)") \
    bash "$wine_run" "$quorvel" station --adapter "sim:units=$UNITS:300,timing=fast" \
    --serial-from 1000 --station wine-1 --record "$uri" --backup-dir "$work/backups" "$image" \
    >"$work/station.out" 2>"$work/station.err" </dev/null &
pid=$!
started=$SECONDS
while ((SECONDS - started <= UNITS_WITHIN)); do
    [[ $(grep -c '^PASS' "$work/station.out" 2>/dev/null) -ge $UNITS ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
# Between units (the segment stays empty after the third): Ctrl+C (Wine turns SIGINT into it)
# ends the station.
sleep 0.5
kill -INT "$pid" 2>/dev/null
stopped=$SECONDS
while kill -0 "$pid" 2>/dev/null && ((SECONDS - stopped <= STOP_WITHIN)); do sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    fail "the station did not end ${STOP_WITHIN}s after Ctrl+C"
fi
wait "$pid"
status=$?
station_output=$(cat "$work/station.out" "$work/station.err" | tr -d '\r')
[[ $status -eq 0 ]] || fail "station exit status $status after Ctrl+C between units, not 0"
[[ $station_output != *"$password"* ]] || fail "the station printed the password"
for serial in 1000 1001 1002; do
    grep -Eq "^PASS +serial $serial " <<<"$station_output" || fail "no unit passed with serial $serial"
done
[[ $(grep -c '^PASS' <<<"$station_output") -eq $UNITS ]] || fail "not $UNITS PASS lines"

# 3. The server holds three finished records of station wine-1 with serials 1000-1002, each
# serial given once, and the counter at the last.
rows=$($QUORVEL_TEST_POSTGRES_PSQL quorvel_wine -F ' ' -c \
    "SELECT serial, outcome, station, words_written > 0 FROM records ORDER BY serial")
expected=$'1000 verified wine-1 t\n1001 verified wine-1 t\n1002 verified wine-1 t'
[[ $rows == "$expected" ]] || fail "the server's records: $rows"
given=$($QUORVEL_TEST_POSTGRES_PSQL quorvel_wine -F ' ' -c \
    "SELECT serial FROM given_serials ORDER BY serial")
[[ $given == $'1000\n1001\n1002' ]] || fail "the serials given on the server: $given"

# 4. quorvel.exe records lists them, libpq.dll beside quorvel.exe.
mkdir -p "$work/app"
cp "$quorvel" "$libpq_dir"/*.dll "$work/app/"
program=$work/app/$(basename "$quorvel")
run records --record "$uri" --csv
[[ $status -eq 0 ]] || fail "records --csv from the server: status $status: $output"
serials=$(python3 -c '
import csv, sys
rows = list(csv.DictReader(sys.stdin))
print(" ".join(r["serial"] + ":" + r["outcome"] + ":" + r["station"] for r in rows))' <<<"$output")
[[ $serials == "1000:verified:wine-1 1001:verified:wine-1 1002:verified:wine-1" ]] ||
    fail "records --csv from the server: $serials ($output)"
# The server as the default store of the machine's user (QUORVEL_RECORD), filtered by station.
QUORVEL_RECORD=$uri run records --station wine-1 --json
count=$(python3 -c 'import json, sys; d = json.load(sys.stdin); print(d["exit"], len(d["records"]))' \
    <<<"$output" 2>&1)
[[ $status -eq 0 && $count == "0 3" ]] || fail "records --json through QUORVEL_RECORD: $status $count"

# 5. A wrong password: refused with the server's reason; neither password printed.
wrong=wrong$password
run records --record "postgresql://quorvel:$wrong@127.0.0.1:$port/quorvel_wine" --csv
[[ $status -ne 0 && $output == *"password authentication failed"* ]] ||
    fail "a wrong password: status $status: $output"
[[ $output != *"$wrong"* ]] || fail "the wrong password was printed: $output"

# 6. This libpq.dll has no TLS (built without OpenSSL): a URI that requires TLS is refused with
# libpq's reason, never answered in the clear.
run records --record "$uri?sslmode=require" --csv
[[ $status -ne 0 && $output == *sslmode* ]] || fail "sslmode=require without TLS: status $status: $output"

if ((failures)); then
    echo "--- station output"
    echo "$station_output"
    exit 1
fi
echo "quorvel.exe recorded $UNITS units to the server through the cross-built libpq.dll"
