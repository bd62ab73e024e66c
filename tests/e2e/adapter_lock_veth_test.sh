#!/usr/bin/env bash
# One program per adapter, over a veth pair against `quorvel simulate`: while a `program` writes
# slowly (tWR 3 ms), a second `program`, `slaves --json`, `write` and `doctor` on the same adapter
# are refused before their first frame with the sentence naming the first (exit 4; doctor reports
# it as its adapter_owner check), a second `simulate` on the simulator's interface too, and the
# first verifies unharmed; a program killed with SIGKILL leaves the adapter free at once.
# Usage: adapter_lock_veth_test.sh QUORVEL IMAGE   (exit 77, skipped, where namespaces cannot be made)
set -euo pipefail

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup lk

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

holder_pid=
cleanup_holder() {
    if [[ -n $holder_pid ]] && kill -0 "$holder_pid" 2>/dev/null; then
        kill -KILL "$holder_pid" 2>/dev/null || true
        wait "$holder_pid" 2>/dev/null || true
    fi
    veth_cleanup
}
trap cleanup_holder EXIT

# The lock file of the master's adapter, in the system's lock folder (where the test runs as root).
lock_file=/run/lock/quorvel-adapter-$veth_master.lock

# Runs a command in the master namespace; sets `status`.
run() {
    status=0
    ip netns exec "$ns_master" "$quorvel" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

show_output() {
    sed 's/^/  stdout: /' "$work/out" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
}

# Starts `program` of IMAGE in the background; returns once its lock names it.
start_holder() {
    ip netns exec "$ns_master" "$quorvel" program --adapter "$veth_master" --slave 1 --full \
        --no-backup "$1" >"$work/holder.out" 2>"$work/holder.err" </dev/null &
    holder_pid=$!
    local step
    for ((step = 0; step < 100; step++)); do
        [[ $(cat "$lock_file" 2>/dev/null) == "$holder_pid quorvel program" ]] && return 0
        kill -0 "$holder_pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$work/holder.out" "$work/holder.err" >&2
    echo "FAIL: the first program did not take the adapter" >&2
    exit 1
}

# A blank EEPROM and a slow write cycle: the first program writes every word (--full) for a few
# seconds.
veth_start_simulator "$quorvel" "slaves=1,twr=3000,save=$work/saved.bin"

# A second image, so that a write of the second would show in the EEPROM.
cp "$image" "$work/other.bin"
printf '\x5a' | dd of="$work/other.bin" bs=1 seek=1000 conv=notrunc status=none

start_holder "$image"
sleep 0.3  # well into the write
sentence="the adapter $veth_master is in use by another quorvel program (pid $holder_pid: quorvel program); wait for it to end, or stop it"

run program --adapter "$veth_master" --slave 1 "$work/other.bin"
if [[ $status -ne 4 || $(cat "$work/err") != "quorvel program: $sentence" || -s $work/out ]]; then
    fail "a second program: exit $status, expected 4 and the sentence alone"
    show_output
fi

run slaves --adapter "$veth_master" --json
if [[ $status -ne 4 ]] || ! python3 - "$work/out" "$sentence" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["error"] == sys.argv[2], doc
assert doc["exit"] == 4, doc
PY
then
    fail "slaves --json: exit $status, expected 4 with the sentence as its error"
    show_output
fi

run write --adapter "$veth_master" "$work/other.bin"
if [[ $status -ne 4 || $(cat "$work/err") != "quorvel write: $sentence" ||
      $(cat "$work/out") != "No socket connection."$'\n'"Excecute as Administrator." ]]; then
    fail "write: exit $status, expected 4, the log of an adapter not opened and the sentence"
    show_output
fi

run doctor --adapter "$veth_master" --json
if [[ $status -ne 1 ]] || ! python3 - "$work/out" "$holder_pid" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
names = [c["name"] for c in doc["checks"]]
owner = [c for c in doc["checks"] if c["name"] == "adapter_owner"]
assert len(owner) == 1, names
assert owner[0]["verdict"] == "problem", owner
assert owner[0]["detail"] == "in use by another quorvel program (pid %s: quorvel program)" % sys.argv[2], owner
# Nothing sent while another program uses the adapter.
assert "round_trip" not in names and "eeprom" not in names, names
PY
then
    fail "doctor: exit $status, expected 1 with adapter_owner naming the program"
    show_output
fi

# The simulator's interface is taken too: a second simulator there is refused.
status=0
ip netns exec "$ns_sim" "$quorvel" simulate "$veth_sim" >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
if [[ $status -ne 4 || $(cat "$work/err") != "quorvel simulate: the adapter $veth_sim is in use by another quorvel program (pid $sim_pid: quorvel simulate); wait for it to end, or stop it" ]]; then
    fail "a second simulate: exit $status, expected 4 and the sentence"
    show_output
fi

kill -0 "$holder_pid" 2>/dev/null || fail "the first program ended before the others were refused; make its write slower"
holder_status=0
wait "$holder_pid" || holder_status=$?
holder_pid=
if [[ $holder_status -ne 0 ]]; then
    fail "the first program: exit $holder_status, expected 0 (verified)"
    sed 's/^/  holder: /' "$work/holder.out" "$work/holder.err" >&2
fi

veth_stop_simulator || fail "the simulator exited with status $?"
cmp -s "$work/saved.bin" "$image" || fail "the EEPROM is not the first program's image alone"

# Killed mid-write: nothing is left holding the adapter, the next program takes it at once.
veth_start_simulator "$quorvel" "slaves=1,twr=3000"
start_holder "$image"
sleep 0.3
kill -0 "$holder_pid" 2>/dev/null || fail "the program to kill ended before; make its write slower"
kill -KILL "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=
run slaves --adapter "$veth_master"
if [[ $status -ne 0 ]]; then
    fail "slaves after a SIGKILL of the holder: exit $status, expected 0"
    show_output
fi
veth_stop_simulator || fail "the simulator exited with status $?"

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "ok: one program per adapter over veth"
