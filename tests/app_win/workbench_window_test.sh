#!/usr/bin/env bash
# quorvel-workbench.exe under Wine, Xvfb and openbox, driven by the keyboard alone, as on the
# Linux workbench: started on a simulated segment of three slaves (saved when the window closes)
# it scans at once; Ctrl+A selects all, Ctrl+P asks for the image, a typed path and Enter choose
# it, Enter in the preview writes, Ctrl+I inspects the first slave. The saved EEPROMs must hold
# the image, the three backups lie in the user's local application data, and the adapter is
# remembered in the registry. Closing during a write asks, cancels and closes once the result is
# told. Then, as on a machine without Npcap: one message says what to install, and the simulated
# segment still scans. Screenshots stay in WORK_DIR/screens (4-writing.png is taken while the
# write runs).
# Usage: workbench_window_test.sh WORKBENCH.exe PROBE.exe IMAGE WORK_DIR WINE_PREFIX
set -uo pipefail

# In a network namespace of its own where one can be made (root): the adapter list then holds no
# interface of the machine.
if [[ -z ${QUORVEL_WINDOW_TEST_NETNS:-} ]] && unshare -n true >/dev/null 2>&1; then
    exec unshare -n env QUORVEL_WINDOW_TEST_NETNS=1 bash "$0" "$@"
fi

workbench=$1
probe=$2
image=$3
work=$4
prefix=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../gui/workbench_x11_lib.sh"
source "$here/workbench_wine_lib.sh"

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/screens" "$work/saved" "$work/closing" "$work/files"
mkdir -p "$work/saved" "$work/closing" "$work/files"
app=
cleanup() {
    [[ -z $app ]] || kill "$app" 2>/dev/null || true
    wb_wine_stop
    x11_stop
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    import -window root "$work/screens/failure.png" >/dev/null 2>&1
    [[ -z $app ]] || "$wine" "$probe" log 5 >&2 2>/dev/null
    exit 1
}
# Visible top-level windows titled exactly "Quorvel Workbench" (the window, and a message box
# of its own).
titled() { xdotool search --onlyvisible --name '^Quorvel Workbench$' 2>/dev/null | wc -l; }
# Ctrl+A, Ctrl+P, the typed path and Enter, until the preview shows (a loaded machine may be
# slow to open a dialog; Esc closes whatever a late step opened). $2: a screenshot's name.
to_preview() {
    local attempt
    for attempt in 1 2 3; do
        echo "attempt $attempt: Ctrl+A, Ctrl+P" >&2
        xdotool key ctrl+a
        xdotool key ctrl+p
        wb_wait_title '^Program from$' || { xdotool key Escape; continue; }
        sleep 0.5
        [[ -z ${2:-} ]] || x11_shot "$2"
        xdotool type --delay 10 "$1"
        xdotool key Return
        wb_wait_title '^Preview of the write$' && return 0
        xdotool key Escape
    done
    return 1
}
# Waits for the window's process to end; false after 15 s.
window_ended() {
    for _ in $(seq 150); do
        kill -0 "$app" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

x11_start "$work/screens"
wb_wine_start "$prefix"
backups=$(wb_local_appdata)/quorvel/backups
[[ $backups == /* ]] || fail "the prefix's local application data was not found"
rm -rf "$backups"
# No setting of an earlier run: the adapter remembered would be chosen.
"$wine" reg delete 'HKCU\Software\Quorvel\Workbench' /f >/dev/null 2>&1
cp "$image" "$work/files/sample image.bin"
typed=$(wb_windows_path "$work/files/sample image.bin")

# A write cycle of 15 ms a word, so that a screenshot catches the write under way.
"$wine" "$workbench" --adapter "sim:slaves=3,size=2048,timing=real,twr=15000,saveall=$work/saved" \
    >"$work/window.log" 2>&1 &
app=$!
wb_window '^Quorvel Workbench$' || fail "the window did not appear"
"$wine" "$probe" wait 60 "3 slaves" >"$work/scan.txt" 2>&1 || fail "no scan at start: $(cat "$work/scan.txt")"
x11_shot 1-scanned
to_preview "$typed" 2-open-file || fail "no preview after choosing the image"
sleep 0.5
x11_shot 3-preview
xdotool key Return
sleep 1
x11_shot 4-writing
"$wine" "$probe" wait 120 "slave 1: verified" "slave 2: verified" "slave 3: verified" \
    >"$work/write.txt" 2>&1 || fail "the write did not verify: $(cat "$work/write.txt")"
x11_shot 5-done
# The focus is on the table's first row since the scan: Ctrl+I inspects slave 1 in a window of
# its own, which Esc closes.
xdotool key ctrl+i
wb_wait_title '^Inspect slave 1$' || fail "Ctrl+I did not inspect slave 1"
sleep 0.5
x11_shot 5-inspect
xdotool key Escape
for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Inspect slave 1$' 2>/dev/null | grep -q . || break
    sleep 0.1
done
xdotool key ctrl+q
window_ended || fail "Ctrl+Q did not close the window"
wait "$app" || fail "the window exited with $?: $(cat "$work/window.log")"
app=

size=$(stat -c %s "$image")
for slave in 1 2 3; do
    [[ -f $work/saved/slave$slave.bin ]] || fail "slave $slave's EEPROM was not saved"
    cmp -n "$size" "$work/saved/slave$slave.bin" "$image" ||
        fail "slave $slave's EEPROM does not hold the image"
done
count=$(ls "$backups" 2>/dev/null | grep -c '_slave-[123]_.*Z\.bin$')
[[ $count -eq 3 ]] || fail "$count backups in $backups, not 3: $(ls -A "$backups" 2>&1)"
echo "workbench window: 3 slaves programmed by keyboard, 3 backups in $backups"
# The adapter is remembered in the user's registry key; forgotten for what follows.
"$wine" reg query 'HKCU\Software\Quorvel\Workbench' /v adapter 2>/dev/null | tr -d '\r' |
    grep -q 'sim:slaves=3,' || fail "the adapter was not remembered in HKCU\\Software\\Quorvel\\Workbench"
"$wine" reg delete 'HKCU\Software\Quorvel\Workbench' /f >/dev/null 2>&1

# Closing during a write asks first; Yes cancels the write, whose result is told, and the window
# closes only then: the simulated segment saves its EEPROMs when the adapter closes.
"$wine" "$workbench" --adapter "sim:slaves=3,size=2048,timing=real,twr=15000,saveall=$work/closing" \
    >"$work/closing.log" 2>&1 &
app=$!
wb_window '^Quorvel Workbench$' || fail "the window did not appear"
"$wine" "$probe" wait 60 "3 slaves" >"$work/scan.txt" 2>&1 || fail "no scan at start: $(cat "$work/scan.txt")"
to_preview "$typed" || fail "no preview after choosing the image"
xdotool key Return
sleep 0.5
xdotool key ctrl+q
wb_wait_title '^Quit$' || fail "closing during the write did not ask"
x11_shot 6-quit-during-write
xdotool key y
window_ended || fail "the window did not close after the cancelled write"
wait "$app" || fail "the window exited with $?"
app=
for slave in 1 2 3; do
    [[ -f $work/closing/slave$slave.bin ]] || fail "slave $slave's EEPROM was not saved on closing"
done
count=$(ls "$backups" 2>/dev/null | grep -c '_slave-[123]_.*Z\.bin$')
[[ $count -eq 6 ]] || fail "the cancelled write kept no backups: $count in all"
"$wine" reg delete 'HKCU\Software\Quorvel\Workbench' /f >/dev/null 2>&1
echo "workbench window: closing during a write asked, cancelled it and closed"

# Without Npcap (Wine's wpcap.dll turned off): one message naming https://npcap.com, Enter
# closes it, and F5 scans the simulated segment the start option offers.
wb_wine_stop
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wpcap="
"$wine" "$workbench" --simulate=slaves=2,timing=fast >"$work/no-npcap.log" 2>&1 &
app=$!
for _ in $(seq 300); do
    [[ $(titled) -ge 2 ]] && break
    sleep 0.1
done
[[ $(titled) -eq 2 ]] || fail "no message about the missing Npcap"
sleep 0.5
x11_shot 7-no-npcap
message=$(xdotool search --onlyvisible --name '^Quorvel Workbench$' | tail -n1)
xdotool windowactivate --sync "$message" >/dev/null 2>&1 || true
xdotool key Return
for _ in $(seq 100); do
    [[ $(titled) -eq 1 ]] && break
    sleep 0.1
done
[[ $(titled) -eq 1 ]] || fail "the message did not close with Enter"
xdotool key F5
"$wine" "$probe" wait 60 "2 slaves" >"$work/no-npcap-scan.txt" 2>&1 ||
    fail "the simulated segment did not scan without Npcap: $(cat "$work/no-npcap-scan.txt")"
x11_shot 8-no-npcap-scanned
xdotool key ctrl+q
window_ended || fail "Ctrl+Q did not close the window"
app=
echo "workbench window: without Npcap, one message and the simulated segment scanned"
