#!/usr/bin/env bash
# The workbench's window under an X server, driven by the keyboard alone: on a simulated segment
# of three slaves (saved at the end), F5 scans, Ctrl+A selects all, Ctrl+P asks for the image,
# a typed path and Enter choose it, Enter in the preview writes. The saved EEPROMs must hold the
# image and a backup of every slave must exist. Then Ctrl+I inspects slave 1, Ctrl+M sets it beside
# another image (their differing words side by side), and Ctrl+S saves the log, which must tell
# the comparison. Screenshots stay in SHOTS for a person to see.
# Usage: workbench_x11_test.sh WORKBENCH IMAGE SHOTS
set -euo pipefail
workbench=$1
image=$2
shots=$3
here=$(dirname "$0")
# shellcheck source=workbench_x11_lib.sh
source "$here/workbench_x11_lib.sh"

work=$(mktemp -d)
app=
cleanup() {
    [[ -z $app ]] || kill "$app" 2>/dev/null || true
    x11_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    x11_shot failed 2>/dev/null || true
    exit 1
}

x11_start "$shots"
mkdir -p "$work/saved" "$work/state" "$work/config"
# A slow write cycle (15 ms a word), so that a screenshot catches the write under way.
XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config \
    "$workbench" --simulate=slaves=3,size=2048,timing=real,twr=15000,saveall="$work/saved" \
    >"$work/window.log" 2>&1 &
app=$!
x11_window '^Quorvel Workbench$' >/dev/null || fail "the window did not appear"
x11_shot 1-start
# Under a loaded machine the scan may take a while: the steps are tried again until the
# preview shows (Esc closes whatever a late step opened).
for attempt in 1 2 3; do
    xdotool key F5
    sleep $((2 * attempt))
    xdotool key ctrl+a
    [[ $attempt -eq 1 ]] && x11_shot 2-scanned
    xdotool key ctrl+p
    x11_wait_title '^Program from' || { xdotool key Escape; continue; }
    sleep 0.5
    xdotool type --delay 5 "$image"
    xdotool key Return
    x11_wait_title '^Preview of the write' && break
    xdotool key Escape
done
x11_wait_title '^Preview of the write' || fail "no preview after choosing the image"
sleep 0.5
x11_shot 3-preview
xdotool key Return
sleep 0.8
x11_shot 4-writing
# The write ends well within 30 s; the log says "verified" for each slave.
for _ in $(seq 300); do
    [[ $(ls "$work/state/quorvel/backups" 2>/dev/null | wc -l) -eq 3 ]] && break
    sleep 0.1
done
sleep 4
x11_shot 5-done

# Inspect slave 1 (the current row): its decoded tree, map and hex view; Esc closes it.
xdotool key ctrl+i
x11_wait_title '^Inspect slave 1$' || fail "Ctrl+I showed no inspection of slave 1"
sleep 0.5
x11_shot 6-inspect
xdotool key Escape
sleep 0.5
# Slave 1 beside another image, side by side with their differing words.
other=$(dirname "$image")/quorvel_qdio44.bin
# Tried again on a loaded machine where the typed path went astray (Esc closes what opened).
for attempt in 1 2 3; do
    xdotool key ctrl+m
    x11_wait_title '^Compare slave 1 with$' || fail "Ctrl+M asked for no file"
    sleep $attempt
    xdotool type --delay 5 "$other"
    xdotool key Return
    x11_wait_title "^Compare slave 1 with /" && break
    xdotool key Escape
    sleep 1
done
x11_wait_title "^Compare slave 1 with /" || fail "no comparison after choosing the file"
sleep 0.5
x11_shot 7-compare
xdotool key Escape
sleep 0.5
# The log, saved by keyboard, tells the comparison as the dialog's summary does.
xdotool key ctrl+s
x11_wait_title '^Save log' || fail "Ctrl+S asked for no file"
sleep 0.5
xdotool type --delay 5 "$work/log.txt"
xdotool key Return
for _ in $(seq 50); do
    [[ -s $work/log.txt ]] && break
    sleep 0.1
done
grep -q "^compare: slave 1 and $other: [0-9]* words differ: 0x" "$work/log.txt" ||
    fail "the log tells no comparison: $(cat "$work/log.txt")"

xdotool key ctrl+q
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not close the window"
wait "$app" || fail "the window exited with $?: $(cat "$work/window.log")"
app=

size=$(stat -c %s "$image")
for slave in 1 2 3; do
    [[ -f $work/saved/slave$slave.bin ]] || fail "slave $slave's EEPROM was not saved"
    cmp -n "$size" "$work/saved/slave$slave.bin" "$image" ||
        fail "slave $slave's EEPROM does not hold the image"
done
backups=$(ls "$work/state/quorvel/backups" | wc -l)
[[ $backups -eq 3 ]] || fail "$backups backups written, not 3"
echo "workbench window: 3 slaves programmed by keyboard; screenshots in $shots"
