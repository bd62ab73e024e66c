#!/usr/bin/env bash
# quorvel-programmer.exe under Wine, Xvfb and openbox, driven by keyboard: the window opens with
# its caption and a client area of template 102's size in its font's base units; "...", a typed
# path, Write EEprom and Enter in the adapter dialog run a whole job on the simulated segment,
# which ends verified with the progress bar shown during it; Esc then ends the window.
# Screenshots of each step are kept in WORK_DIR/screens. Exits 77 (skipped) where Wine, Xvfb,
# openbox, xdotool or ImageMagick is missing.
# Usage: window_test.sh PROGRAMMER.exe PROBE.exe IMAGE.bin WORK_DIR
set -uo pipefail

# In a network namespace of its own where one can be made (root): the adapter dialog then lists
# no interface of the machine, and the job can reach nothing but the simulated segment.
if [[ -z ${QUORVEL_WINDOW_TEST_NETNS:-} ]] && unshare -n true >/dev/null 2>&1; then
  exec unshare -n env QUORVEL_WINDOW_TEST_NETNS=1 bash "$0" "$@"
fi

programmer=$1
probe=$2
image=$3
work=$4

wine=""
for candidate in "${QUORVEL_WINE:-}" wine64 /usr/lib/wine/wine64 wine; do
  [[ -n $candidate ]] && command -v "$candidate" >/dev/null 2>&1 && { wine=$(command -v "$candidate"); break; }
done
missing=()
[[ -n $wine ]] || missing+=(wine64)
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "SKIP: ${missing[*]} not installed; the window cannot be driven here" >&2
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || command -v wineserver64)

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/screens" "$work/files"
mkdir -p "$work/screens" "$work/files"
# The window's own prefix: one shared with the tests that run without a display would tie its
# desktop to no display at all.
export WINEPREFIX=$work/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64

pids=()
fail() {
  echo "FAIL: $*" >&2
  import -window root "$work/screens/failure.png" >/dev/null 2>&1
  exit 1
}
cleanup() {
  WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# A display of its own (Xvfb picks a free number) and a window manager on it.
exec 5> >(cat >"$work/display")
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# The window manager, started again should it give up on a display not yet ready for it.
openbox_pid=""
: >"$work/openbox.log"
for _ in $(seq 5); do
  openbox >>"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  sleep 0.5
  kill -0 "$openbox_pid" 2>/dev/null && break
  openbox_pid=""
done
[[ -n $openbox_pid ]] || fail "openbox did not start: $(cat "$work/openbox.log")"
pids+=($openbox_pid)

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
fi

shot() { import -window root "$work/screens/$1.png" >/dev/null 2>&1; }
# Waits for a top-level window whose name is exactly $1 and prints its id.
window_named() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
window_gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

cp "$image" "$work/files/sample.bin"
# The file dialog takes Windows paths; Wine's Z: drive is the Linux root.
windows_path="Z:$(printf '%s' "$work/files/sample.bin" | tr '/' '\\')"

"$wine" "$programmer" --simulate >"$work/programmer.log" 2>&1 &
programmer_pid=$!
pids+=($programmer_pid)

main=$(window_named "Quorvel Programmer") || fail "the main window did not open"
"$wine" "$probe" geometry 60 >"$work/geometry.txt" 2>&1 || fail "probe: $(cat "$work/geometry.txt")"
tr -d '\r' <"$work/geometry.txt" >"$work/geometry.clean"
cat "$work/geometry.clean"
caption=$(sed -n 's/^caption=//p' "$work/geometry.clean")
client=$(sed -n 's/^client=//p' "$work/geometry.clean")
expected=$(sed -n 's/^expected=//p' "$work/geometry.clean")
[[ $caption == "Quorvel Programmer" ]] || fail "caption \"$caption\""
[[ -n $expected && $client == "$expected" ]] || fail "client area $client, template 102 gives $expected"
# What X shows is the client area too: the window manager draws the frame around it.
x_size=$(xdotool getwindowgeometry "$main" | sed -n 's/^ *Geometry: \([0-9]*\)x\([0-9]*\)$/\1 \2/p')
[[ $x_size == "$client" ]] || fail "the X window is $x_size, the client area $client"
shot 1-opened

xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
# The focus starts on Exit, the first tab stop; three tabs reach "...".
xdotool key --delay 100 Tab Tab Tab space
window_named "Open" >/dev/null || fail "the open-file dialog did not open"
sleep 0.5
shot 2-open-file
xdotool type --delay 10 "$windows_path"
xdotool key Return
window_gone "Open" || fail "the open-file dialog did not close"
shot 3-file-chosen

# The watcher follows the job from before it starts: the progress bar and the log's last text.
"$wine" "$probe" watch 120 >"$work/watch.txt" 2>&1 &
watch_pid=$!
pids+=($watch_pid)
sleep 1
# Back from "..." to "Write EEprom", and press it.
xdotool key --delay 100 shift+Tab shift+Tab space
window_named "Select Network Interface" >/dev/null || fail "the adapter dialog did not open"
sleep 0.5
shot 4-adapters
# Into the list (its marked line is the selected one), then Enter: OK, the default button.
xdotool key --delay 150 Tab Return
sleep 0.3
shot 5-writing
wait "$watch_pid"
watched=$?
tr -d '\r' <"$work/watch.txt" >"$work/watch.clean"
cat "$work/watch.clean"
shot 6-done
((watched == 0)) || fail "the job did not end"
grep -qx 'progress_seen=1' "$work/watch.clean" || fail "the progress bar was not shown during the job"
grep -qx 'progress_visible_after=0' "$work/watch.clean" || fail "the progress bar stayed after the job"
grep -qx 'Operation terminated successfully.' "$work/watch.clean" || fail "the job did not verify"
tail -n1 "$work/watch.clean" | grep -qx 'End, close socket.' || fail "the log does not end with the closing line"

# Esc is the cancel command: the window ends, and so does the process.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key Escape
for _ in $(seq 100); do
  kill -0 "$programmer_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$programmer_pid" 2>/dev/null; then fail "Esc did not end the window"; fi
echo "window: opened, ran a verified job by keyboard, ended with Esc"
