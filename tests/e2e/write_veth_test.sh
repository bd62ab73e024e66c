#!/usr/bin/env bash
# End to end over a veth pair: `quorvel simulate` serves a segment in one network namespace,
# `quorvel write` programs it from the other through libpcap. Checks the log text, the exit
# statuses and the EEPROM the simulator saved.
# Usage: write_veth_test.sh QUORVEL IMAGE
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup wr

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
    rm -f "$work/saved.bin"
    veth_start_simulator "$quorvel" "save=$work/saved.bin${1:+,$1}"
}

stop_simulator() {
    veth_stop_simulator || fail "the simulator exited with status $?"
}

start_simulator

write_image "$veth_master" "$image"
expect "verified job" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"

# A file that cannot be read is named with its reason before the adapter is opened: no job.
write_image "$veth_master" "$work/missing.bin"
expect "missing file" 2 ""
grep -q "missing.bin: no such file" "$work/err" || fail "missing file: $(cat "$work/err")"

stop_simulator
if ! cmp -s "$work/saved.bin" "$image"; then
    fail "the EEPROM the simulator saved differs from the image"
fi

# An EEPROM with a 5 ms write cycle: commands within it go unacknowledged until it ends.
start_simulator twr=5000
write_image "$veth_master" "$image"
expect "verified job, 5 ms write cycle" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"
stop_simulator
if ! cmp -s "$work/saved.bin" "$image"; then
    fail "the EEPROM with the 5 ms write cycle differs from the image"
fi

write_image "$veth_master" "$image"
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
