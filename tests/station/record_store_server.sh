#!/usr/bin/env bash
# Runs COMMAND... against a PostgreSQL server of its own: initdb and pg_ctl into a temporary
# folder (as an unprivileged user when run as root), listening only on a Unix socket in that
# folder; stopped and removed afterwards. The command finds the server through
#   QUORVEL_TEST_POSTGRES           key=value connection string without a database
#   QUORVEL_TEST_POSTGRES_CREATEDB  a command that makes the database named after it
#   QUORVEL_TEST_POSTGRES_PSQL      psql on the server (a database name and -c SQL after it)
#   QUORVEL_TEST_POSTGRES_STOP / _START  commands that stop and start the server
# QUORVEL_TEST_POSTGRES_FSYNC=on runs the server as a line's would (the tests skip its syncs).
# Exits 77 (skipped, with a notice) where the server's programs are not installed.
# Usage: record_store_server.sh COMMAND [ARGUMENT...]
set -uo pipefail

bindir=
if command -v pg_config >/dev/null 2>&1 && [[ -x "$(pg_config --bindir)/initdb" ]]; then
    bindir=$(pg_config --bindir)
fi
if [[ -z $bindir ]]; then
    for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [[ -x $candidate/initdb && -x $candidate/pg_ctl ]]; then bindir=$candidate; break; fi
    done
fi
if [[ -z $bindir ]]; then
    echo "SKIPPED: no PostgreSQL server programs (initdb, pg_ctl): install Debian's postgresql package (scripts/install-deps)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-pg-XXXXXX")
as_server=()
if [[ $(id -u) -eq 0 ]]; then
    # The server refuses to run as root.
    chown nobody "$work"
    as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env)
fi
cleanup() {
    "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

if ! "${as_server[@]}" "$bindir/initdb" -D "$work/data" -U quorvel --auth=trust -E UTF8 \
    --no-sync >"$work/initdb.log" 2>&1; then
    cat "$work/initdb.log"
    echo "FAIL: initdb"
    exit 1
fi
start=("${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60
    -o "-k $work -c listen_addresses= -c fsync=${QUORVEL_TEST_POSTGRES_FSYNC:-off} -c max_connections=40" start)
stop=("${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m fast -w stop)
if ! "${start[@]}" >/dev/null; then
    cat "$work/server.log"
    echo "FAIL: the test server did not start"
    exit 1
fi

export QUORVEL_TEST_POSTGRES="host=$work user=quorvel"
export QUORVEL_TEST_POSTGRES_CREATEDB="$bindir/createdb -h $work -U quorvel"
export QUORVEL_TEST_POSTGRES_PSQL="$bindir/psql -h $work -U quorvel -X -q -t -A"
printf -v stop_command '%q ' "${stop[@]}"
printf -v start_command '%q ' "${start[@]}"
export QUORVEL_TEST_POSTGRES_STOP="$stop_command >/dev/null"
export QUORVEL_TEST_POSTGRES_START="$start_command >/dev/null"
"$@"
