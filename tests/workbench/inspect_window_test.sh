#!/usr/bin/env bash
# The workbench's Inspect window under Wine, Xvfb and openbox, driven by keyboard through its test
# host: it opens on an image with the tree's first line chosen; End in the hex view scrolls to the
# image's end; back in the tree, typing a category's name chooses it and the hex view brings its
# words into sight; Esc closes the window. Then two images side by side (one word changed). The
# screenshots stay in WORK_DIR/screens. Exits 77 (skipped) where Wine, Xvfb, openbox, xdotool or
# ImageMagick is missing.
# Usage: inspect_window_test.sh HOST.exe IMAGE.bin WORK_DIR
set -uo pipefail

host=$1
image=$2
work=$3

source "$(dirname "$0")/../gui/workbench_x11_lib.sh"

wine=""
for candidate in "${QUORVEL_WINE:-}" wine64 /usr/lib/wine/wine64 wine; do
  [[ -n $candidate ]] && command -v "$candidate" >/dev/null 2>&1 && { wine=$(command -v "$candidate"); break; }
done
if [[ -z $wine ]]; then
  echo "SKIP: wine64 is not installed; the window cannot run here" >&2
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || command -v wineserver64)

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/screens" "$work/files"
mkdir -p "$work/files"
export WINEPREFIX=$work/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64

fail() {
  echo "FAIL: $*" >&2
  x11_shot failure >/dev/null 2>&1
  [[ -f $work/host.log ]] && { echo "host said:"; tr -d '\r' <"$work/host.log"; } >&2
  exit 1
}
cleanup() {
  WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
  x11_stop
}
trap cleanup EXIT

x11_start "$work/screens"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
fi

# Waits until the host has said a line matching the pattern; prints the last such line.
host_said() {
  local line
  for _ in $(seq 100); do
    line=$(tr -d '\r' <"$work/host.log" | grep -E "$1" | tail -n1)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}
ended() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

cp "$image" "$work/files/image.bin"
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# One image.
"$wine" "$host" "$(windows_path "$work/files/image.bin")" >"$work/host.log" 2>&1 &
host_pid=$!
x11_window '^Inspect .*image\.bin$' >/dev/null || fail "the inspect window did not open"
sleep 0.5
host_said '^tree: Header$' >/dev/null || fail "the tree's first line is not chosen"
host_said '^hex views: 1$' >/dev/null || fail "not one hex view"
x11_shot 1-opened

# Tab to the hex view, End: its last lines in sight.
xdotool key --delay 150 Tab End
sleep 0.5
end=$(host_said '^hex: top [1-9]') || fail "End did not scroll the hex view"
read -r top total sight < <(sed -E 's/^hex: top ([0-9]+) of ([0-9]+), ([0-9]+) in sight$/\1 \2 \3/' <<<"$end")
((top + sight == total)) || fail "End left the hex view at \"$end\""
x11_shot 2-hex-end

# Back in the tree, typing a category's name chooses it; its words come into sight.
xdotool key --delay 150 shift+Tab
xdotool type --delay 80 rxpdo
sleep 0.8
chosen=$(host_said '^tree: rxpdo at word') || fail "typing a category's name did not choose it"
word=$(sed -E 's/^tree: rxpdo at word 0x([0-9A-Fa-f]+),.*/\1/' <<<"$chosen")
line=$((16#$word * 2 / 16))
now=$(host_said '^hex: top') || fail "no hex view top"
read -r top total sight < <(sed -E 's/^hex: top ([0-9]+) of ([0-9]+), ([0-9]+) in sight$/\1 \2 \3/' <<<"$now")
((line >= top && line < top + sight)) || fail "the rxpdo category (line $line) is not in sight: $now"
x11_shot 3-category-chosen

xdotool key Escape
ended "$host_pid" || fail "Esc did not close the window"
host_said '^closed$' >/dev/null || fail "the host did not see the window close"
echo "one image: opened, scrolled, chose a category by keyboard, closed with Esc"

# Two images side by side: the serial number changed in the second.
cp "$image" "$work/files/changed.bin"
printf '\x99\x99' | dd of="$work/files/changed.bin" bs=1 seek=28 conv=notrunc status=none
"$wine" "$host" "$(windows_path "$work/files/image.bin")" "$(windows_path "$work/files/changed.bin")" \
  >"$work/host.log" 2>&1 &
host_pid=$!
x11_window '^Inspect .*image\.bin beside .*changed\.bin$' >/dev/null || fail "the side-by-side window did not open"
host_said '^hex views: 2$' >/dev/null || fail "not two hex views"
sleep 0.5
x11_shot 4-side-by-side
xdotool key Escape
ended "$host_pid" || fail "Esc did not close the side-by-side window"
echo "two images: side by side, closed with Esc"
