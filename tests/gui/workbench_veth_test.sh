#!/usr/bin/env bash
# The workbench over a veth pair against `quorvel simulate`: started with --adapter on the master
# end, it scans at once; Ctrl+A, Ctrl+P, a typed path and Enter in the preview program the three
# blank slaves through libpcap, and the EEPROMs the simulator saves must hold the image.
# Usage: workbench_veth_test.sh QUORVEL WORKBENCH IMAGE SHOTS
# Exit 77 (skipped) where network namespaces or the X tools are missing.
set -euo pipefail
quorvel=$1
workbench=$2
image=$3
shots=$4
here=$(dirname "$0")
source "$here/../e2e/veth_lib.sh"
source "$here/workbench_x11_lib.sh"

veth_setup wb
app=
stop_all() {
    [[ -z $app ]] || kill "$app" 2>/dev/null || true
    x11_stop
    veth_cleanup
}
trap stop_all EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

x11_start "$shots"
mkdir -p "$work/saved" "$work/state" "$work/config"
veth_start_simulator "$quorvel" "slaves=3,size=2048,saveall=$work/saved"
# The X server's socket file is reached from the master's network namespace too.
ip netns exec "$ns_master" env XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
    DISPLAY="$DISPLAY" "$workbench" --adapter "$veth_master" >"$work/window.log" 2>&1 &
app=$!
x11_window '^Quorvel Workbench$' >/dev/null || fail "the window did not appear"
# The scan at start, then the steps, tried again until the preview shows (a loaded machine).
for attempt in 1 2 3; do
    sleep $((2 * attempt))
    xdotool key ctrl+a
    xdotool key ctrl+p
    x11_wait_title '^Program from' || { xdotool key Escape; continue; }
    sleep 0.5
    xdotool type --delay 5 "$image"
    xdotool key Return
    x11_wait_title '^Preview of the write' && break
    xdotool key Escape
    xdotool key F5
done
x11_wait_title '^Preview of the write' || fail "no preview after choosing the image"
sleep 0.5
x11_shot veth-preview
xdotool key Return
for _ in $(seq 300); do
    [[ $(ls "$work/state/quorvel/backups" 2>/dev/null | wc -l) -eq 3 ]] && break
    sleep 0.1
done
sleep 3
x11_shot veth-done
xdotool key ctrl+q
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
wait "$app" || fail "the window exited with $?: $(cat "$work/window.log")"
app=
veth_stop_simulator || fail "the simulator exited with status $?"

size=$(stat -c %s "$image")
for slave in 1 2 3; do
    cmp -n "$size" "$work/saved/slave$slave.bin" "$image" ||
        fail "slave $slave's EEPROM does not hold the image: $(cat "$work/window.log")"
done
[[ $(ls "$work/state/quorvel/backups" | wc -l) -eq 3 ]] || fail "not 3 backups"
echo "workbench over veth: 3 slaves scanned and programmed"
