#!/usr/bin/env bash
# quorvel.exe under Wine through the WinPcap API (Wine's wpcap.dll, in place of Npcap's) over one
# end of a veth pair, while the Linux `quorvel simulate` serves the other end: `adapters` lists
# that end and not the loopback, `write` programs and verifies, `program` (the transfer engine,
# which waits for frames through the capture handle) too; the simulator's saved EEPROM shows what
# was written. Exit 77 (skipped) where Wine, the Linux build or network namespaces are missing.
# Usage: exe_veth_test.sh WINE_RUN QUORVEL_EXE LINUX_QUORVEL IMAGE
set -euo pipefail

wine_run=$1
quorvel_exe=$2
quorvel_linux=$3
image=$4

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/veth_lib.sh"
[[ -x $quorvel_linux ]] || veth_skip "the Linux quorvel ($quorvel_linux) is not built"
bash "$wine_run" --stop-server || veth_skip "Wine is not installed"
veth_setup wv
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/write_log_lib.sh"

# The prefix's Wine services (its network information among them) must start in the test's
# namespace and must not outlive it: ended before the first and after the last program here.
cleanup_wine() {
    bash "$wine_run" --stop-server || true
    veth_cleanup
}
trap cleanup_wine EXIT

# Runs quorvel.exe in the master namespace; sets `status` and `output` (console carriage returns
# and durations masked).
run_exe() {
    status=0
    ip netns exec "$ns_master" bash "$wine_run" "$quorvel_exe" "$@" >"$work/out" 2>"$work/err" ||
        status=$?
    output=$(tr -d '\r' <"$work/out" | mask; echo x)
    output=${output%x}
}

ip -n "$ns_master" link set lo up

run_exe adapters
[[ $status -eq 0 ]] || fail "adapters exited $status: $(cat "$work/err")"
echo "== quorvel.exe adapters"; printf '%s' "$output"
lines=$(printf '%s' "$output" | grep -c . || true)
[[ $lines -eq 1 ]] || fail "adapters lists $lines lines, expected the veth end alone"
device=$(printf '%s' "$output" | head -n1 | cut -f2)
[[ $device =~ ^\\Device\\NPF_\{[0-9A-Fa-f-]+\}$ ]] || fail "'$device' is no \\Device\\NPF_{...} name"
printf '%s' "$output" | head -n1 | cut -f3 | grep -q -- "$veth_master" ||
    fail "the listed adapter is not the veth end $veth_master"

run_exe adapters --all
echo "== quorvel.exe adapters --all"; printf '%s' "$output"
[[ $(printf '%s' "$output" | grep -c .) -gt $lines ]] || fail "--all lists no more than the Ethernet adapters"
printf '%s' "$output" | cut -f3 | grep -qx lo || fail "--all does not list the loopback"

veth_start_simulator "$quorvel_linux" "save=$work/saved.bin"
run_exe write --adapter "$device" "$image"
expect "write over the veth pair" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"
veth_stop_simulator || fail "the simulator exited with status $?"
cmp -s "$work/saved.bin" "$image" || fail "the EEPROM the simulator saved differs from the image"

# The transfer engine: a blank EEPROM with a 3 ms write cycle programmed and verified.
veth_start_simulator "$quorvel_linux" "twr=3000,save=$work/saved2.bin"
run_exe program --adapter "$device" --backup-dir "$work/backups" "$image"
[[ $status -eq 0 ]] || fail "program over the veth pair exited $status: $(cat "$work/err")"
veth_stop_simulator || fail "the simulator exited with status $?"
cmp -s <(head -c "$(stat -c %s "$image")" "$work/saved2.bin") "$image" ||
    fail "program did not leave the image in the simulated EEPROM"
[[ $(ls "$work/backups" | grep -c '\.bin$') -eq 1 ]] || fail "program kept no backup"

finish
