#!/usr/bin/env bash
# What one unit's production records cost on an SQLite file and on a PostgreSQL server of its own
# (started as the tests start theirs, but with fsync on, as a line's server runs), median and
# worst of 100 units, next to the unit's programming time. Not a test: figures for the notes.
# Usage: bench/station_records.sh [QUORVEL_BENCH_RECORDS [IMAGE [UNITS]]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "${1:-$here/build/bin/quorvel-bench-records}")
image=$(realpath "${2:-$here/examples/sample_sii_2k.bin}")
units=${3:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data
# Both stores in temporary folders (TMPDIR): put it on the disk a station would use.
sqlite=$work/production.sqlite
status=0
QUORVEL_TEST_POSTGRES_FSYNC=on bash "$here/tests/station/record_store_server.sh" bash -c '
    $QUORVEL_TEST_POSTGRES_CREATEDB quorvel_bench &&
    "$0" "$1" --units "$2" --record "$3" --record "$QUORVEL_TEST_POSTGRES dbname=quorvel_bench"
' "$bench" "$image" "$units" "$sqlite" || status=$?
exit $status
