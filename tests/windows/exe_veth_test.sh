#!/usr/bin/env bash
# quorvel.exe under Wine through the WinPcap API (Wine's wpcap.dll, in place of Npcap's) over one
# end of a veth pair, while the Linux `quorvel simulate` serves the other end: `adapters` lists
# that end and not the loopback; `program` programs and verifies, `verify` and `read` compare and
# read; the simulator's saved EEPROM shows what was written. `write` (the window's job) is not run
# here: Wine's wpcap.dll opens the device without libpcap's immediate mode, so each reply waits
# for the kernel's packet-block timeout (milliseconds), past the job's fixed 2 ms reply timeout;
# Npcap with PCAP_OPENFLAG_MAX_RESPONSIVENESS delivers at once. Exit 77 (skipped) where Wine, the
# Linux build or network namespaces are missing.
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

# The transfer engine: a blank EEPROM with a 3 ms write cycle programmed and verified, its
# backup kept; `verify` then finds it equal, and the simulator saved the image.
veth_start_simulator "$quorvel_linux" "twr=3000,save=$work/saved.bin"
run_exe program --adapter "$device" --backup-dir "$work/backups" "$image"
[[ $status -eq 0 ]] || fail "program over the veth pair exited $status: $(cat "$work/err")"
grep -q "^slave 1: verified, [1-9][0-9]* words written" <<<"$output" || fail "program did not verify: $output"
[[ $(ls "$work/backups" | grep -c '\.bin$') -eq 1 ]] || fail "program kept no backup"
run_exe verify --adapter "$device" "$image"
[[ $status -eq 0 && $output == "slave 1: equal"$'\n' ]] || fail "verify after program: $status, $output"
veth_stop_simulator || fail "the simulator exited with status $?"
cmp -s <(head -c "$(stat -c %s "$image")" "$work/saved.bin") "$image" ||
    fail "program did not leave the image in the simulated EEPROM"

# And a slave that holds another image: verify finds the difference and exits 1, read gives
# back what the EEPROM holds.
other=$work/other.bin
cp "$image" "$other"
printf '\x5a' | dd of="$other" bs=1 seek=1000 conv=notrunc 2>/dev/null
veth_start_simulator "$quorvel_linux" "eeprom=$other"
run_exe verify --adapter "$device" "$image"
[[ $status -eq 1 ]] || fail "verify of a differing EEPROM exited $status, expected 1: $output"
run_exe read --adapter "$device" -o "$work/read.bin"
[[ $status -eq 0 ]] || fail "read over the veth pair exited $status: $(cat "$work/err")"
cmp -s "$work/read.bin" "$other" || fail "read did not give back the EEPROM's content"
veth_stop_simulator || fail "the simulator exited with status $?"

finish
