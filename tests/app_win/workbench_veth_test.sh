#!/usr/bin/env bash
# quorvel-workbench.exe through the WinPcap API (Wine's wpcap.dll, in place of Npcap's) over one
# end of a veth pair, while the Linux `quorvel simulate` serves three blank slaves at the other:
# started with --adapter on that end (its \Device\NPF_{...} name, as quorvel.exe lists it), the
# window scans at once; Ctrl+A, Ctrl+P, a typed path and Enter in the preview program them by
# keyboard, and the EEPROMs the simulator saves must hold the image. Exit 77 (skipped) where
# Wine, the X tools, the Linux build or network namespaces are missing.
# Usage: workbench_veth_test.sh WORKBENCH.exe PROBE.exe QUORVEL.exe LINUX_QUORVEL IMAGE WORK_DIR
#        WINE_PREFIX
set -uo pipefail

workbench=$1
probe=$2
quorvel_exe=$3
quorvel_linux=$4
image=$5
shots=$6
prefix=$7
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/veth_lib.sh"
source "$here/../gui/workbench_x11_lib.sh"
source "$here/workbench_wine_lib.sh"

[[ -x $quorvel_linux ]] || veth_skip "the Linux quorvel ($quorvel_linux) is not built"
veth_setup wk
app=
stop_all() {
    [[ -z $app ]] || kill "$app" 2>/dev/null || true
    wb_wine_stop
    x11_stop
    veth_cleanup
}
trap stop_all EXIT
fail() {
    echo "FAIL: $*" >&2
    import -window root "$shots/veth-failure.png" >/dev/null 2>&1
    exit 1
}
# Wine, run in the master's namespace: its server and services (the network information among
# them) start there, once the server of any earlier run has ended.
in_master() { ip netns exec "$ns_master" "$@"; }

mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
x11_start "$shots"
wb_wine_start "$prefix"
wb_wine_stop
in_master ip link set lo up
backups=$(in_master bash -c "$(declare -f wb_local_appdata); wine=$wine; wb_local_appdata")/quorvel/backups
[[ $backups == /* ]] || fail "the prefix's local application data was not found"
rm -rf "$backups"
in_master "$wine" reg delete 'HKCU\Software\Quorvel\Workbench' /f >/dev/null 2>&1

device=$(in_master "$wine" "$quorvel_exe" adapters 2>"$work/adapters.err" | tr -d '\r' | head -n1 | cut -f2)
[[ $device =~ ^\\Device\\NPF_\{[0-9A-Fa-f-]+\}$ ]] ||
    fail "no \\Device\\NPF_{...} adapter listed: '$device' $(cat "$work/adapters.err")"

mkdir -p "$work/saved" "$work/files"
cp "$image" "$work/files/sample.bin"
veth_start_simulator "$quorvel_linux" "slaves=3,size=2048,saveall=$work/saved"
in_master "$wine" "$workbench" --adapter "$device" >"$work/window.log" 2>&1 &
app=$!
wb_window '^Quorvel Workbench$' || fail "the window did not appear"
in_master "$wine" "$probe" wait 90 "3 slaves" >"$work/scan.txt" 2>&1 ||
    fail "no scan at start over the veth pair: $(cat "$work/scan.txt")"
x11_shot veth-1-scanned
for attempt in 1 2 3; do
    xdotool key ctrl+a
    xdotool key ctrl+p
    wb_wait_title '^Program from$' || { xdotool key Escape; continue; }
    sleep 0.5
    xdotool type --delay 10 "$(wb_windows_path "$work/files/sample.bin")"
    xdotool key Return
    wb_wait_title '^Preview of the write$' && break
    xdotool key Escape
done
wb_wait_title '^Preview of the write$' || fail "no preview after choosing the image"
sleep 0.5
x11_shot veth-2-preview
xdotool key Return
in_master "$wine" "$probe" wait 240 "slave 1: verified" "slave 2: verified" "slave 3: verified" \
    >"$work/write.txt" 2>&1 || fail "the write over the veth pair did not verify: $(cat "$work/write.txt")"
x11_shot veth-3-done
xdotool key ctrl+q
for _ in $(seq 150); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not close the window"
app=
veth_stop_simulator || fail "the simulator exited with status $?"

size=$(stat -c %s "$image")
for slave in 1 2 3; do
    cmp -n "$size" "$work/saved/slave$slave.bin" "$image" ||
        fail "slave $slave's EEPROM does not hold the image"
done
count=$(ls "$backups" 2>/dev/null | grep -c '_slave-[123]_.*Z\.bin$')
[[ $count -eq 3 ]] || fail "$count backups, not 3"
echo "workbench window over veth: 3 slaves scanned and programmed through wpcap"
