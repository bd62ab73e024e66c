#!/usr/bin/env bash
# End to end over a veth pair: `program` of about 300 words into two slaves (write cycle 3 ms)
# while the quorvel process is stopped for 30 ms every 200 ms (SIGSTOP/SIGCONT), as a busy or
# power-saving machine stops it. The slaves do nothing wrong meanwhile: every run verifies.
# Usage: program_stall_veth_test.sh QUORVEL IMAGE [RUNS]   (IMAGE: a 2 KiB SII image)
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2
runs=${3:-3}

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup ps

STOP_EVERY=0.2  # seconds between stops
STOP_FOR=0.03   # seconds each stop lasts

# The image with words 300..599 changed (after the category list's end): 300 words to write.
cp "$image" "$work/changed.bin"
printf 'QV%.0s' {1..300} | dd of="$work/changed.bin" bs=1 seek=600 conv=notrunc status=none

failures=0
for ((run = 1; run <= runs; run++)); do
    # A fresh segment per run: every run writes the same 300 words.
    veth_start_simulator "$quorvel" "slaves=2,twr=3000,eeprom=$image"
    ip netns exec "$ns_master" "$quorvel" program --slave all --no-backup --json \
        --adapter "$veth_master" "$work/changed.bin" >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    stops=0
    while kill -0 "$pid" 2>/dev/null; do
        sleep "$STOP_EVERY"
        kill -STOP "$pid" 2>/dev/null || break
        sleep "$STOP_FOR"
        kill -CONT "$pid" 2>/dev/null || true
        stops=$((stops + 1))
    done
    status=0
    wait "$pid" || status=$?
    written=$(grep -c '"words_written": 300' "$work/out" || true)
    if [[ $status -ne 0 || $written -ne 2 ]]; then
        echo "FAIL: run $run (stopped $stops times): exit $status, $written of 2 slaves wrote 300 words" >&2
        sed 's/^/  stdout: /' "$work/out" >&2
        sed 's/^/  stderr: /' "$work/err" >&2
        failures=$((failures + 1))
    else
        echo "run $run: verified, stopped $stops times"
    fi
    [[ $stops -gt 0 ]] || { echo "FAIL: run $run ended before the first stop" >&2; failures=$((failures + 1)); }
    veth_stop_simulator || { echo "FAIL: the simulator exited with status $?" >&2; failures=$((failures + 1)); }
done
[[ $failures -eq 0 ]] || exit 1
echo "PASS: $runs runs verified while stopped every ${STOP_EVERY}s for ${STOP_FOR}s"
