#!/usr/bin/env bash
# End to end over a veth pair: `quorvel simulate` serves a segment in one network namespace,
# `quorvel write` programs it from the other through libpcap. Checks the log text, the exit
# statuses and the EEPROM the simulator saved.
# Usage: write_veth_test.sh QUORVEL IMAGE
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2

skip() {
    echo "SKIP: $*" >&2
    exit 77
}

[[ $(id -u) -eq 0 ]] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "the ip command (iproute2) is missing"

ns_sim=qw_sim_$$_$RANDOM
ns_master=qw_master_$$_$RANDOM
work=$(mktemp -d)
sim_pid=

cleanup() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    ip netns del "$ns_sim" 2>/dev/null || true
    ip netns del "$ns_master" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_sim" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$ns_master" || skip "cannot make network namespaces here"
ip -n "$ns_sim" link add qwsim0 type veth peer name qwmaster0 netns "$ns_master" ||
    skip "cannot make a veth pair here"
ip -n "$ns_sim" link set qwsim0 up
ip -n "$ns_master" link set qwmaster0 up

source "$(dirname "${BASH_SOURCE[0]}")/write_log_lib.sh"

# Runs `quorvel write` in the master namespace; sets `status` and `output` (durations masked).
write_image() {
    status=0
    ip netns exec "$ns_master" "$quorvel" write --adapter "$1" "$2" >"$work/out" 2>"$work/err" ||
        status=$?
    output=$(mask <"$work/out"; echo x)  # keep trailing newlines
    output=${output%x}
}

# Optional argument: more segment options (e.g. the EEPROM's write cycle).
start_simulator() {
    # An earlier run's "ready" must not be taken for this one's.
    rm -f "$work/saved.bin" "$work/sim.out"
    ip netns exec "$ns_sim" "$quorvel" simulate qwsim0 "save=$work/saved.bin${1:+,$1}" \
        >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for ((wait_steps_max = 100; wait_steps_max > 0; wait_steps_max--)); do
        grep -qx ready "$work/sim.out" && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/sim.out" >&2
    echo "FAIL: the simulator did not become ready" >&2
    exit 1
}

stop_simulator() {
    kill -TERM "$sim_pid"
    wait "$sim_pid" || fail "the simulator exited with status $?"
    sim_pid=
}

start_simulator

write_image qwmaster0 "$image"
expect "verified job" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"

write_image qwmaster0 "$work/missing.bin"
expect "missing file" 2 "ec_init succeeded.
1 slaves found.
Error reading file, abort.
End, close socket.
"

stop_simulator
if ! cmp -s "$work/saved.bin" "$image"; then
    fail "the EEPROM the simulator saved differs from the image"
fi

# An EEPROM with a 5 ms write cycle: commands within it go unacknowledged until it ends.
start_simulator twr=5000
write_image qwmaster0 "$image"
expect "verified job, 5 ms write cycle" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"
stop_simulator
if ! cmp -s "$work/saved.bin" "$image"; then
    fail "the EEPROM with the 5 ms write cycle differs from the image"
fi

write_image qwmaster0 "$image"
expect "no simulator running" 3 "ec_init succeeded.
No slaves found!
End, close socket.
"

write_image qwnone0 "$image"
expect "adapter that cannot be opened" 4 "interface qwnone0 could not open with pcap
No socket connection.
Excecute as Administrator.
"

finish
