# Sourced by the workbench's window tests: an X server (Xvfb) with a window manager for this run
# only, keys typed into the window as a person would, and screenshots of the screen.
#
#   x11_start OUTDIR     starts Xvfb and openbox (skips the test, exit 77, where they are missing)
#   x11_window TITLE     waits for a window of that title and activates it; prints its id
#   x11_shot NAME        saves the screen as OUTDIR/NAME.png
#   x11_stop             stops what x11_start started

X11_SKIP=77
x11_pids=()
x11_out=

x11_stop() {
    local p
    for p in "${x11_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${x11_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    x11_pids=()
}

x11_start() {
    x11_out=$1
    mkdir -p "$x11_out"
    local tool
    for tool in Xvfb openbox xdotool import; do
        command -v "$tool" >/dev/null 2>&1 || {
            echo "SKIPPED: $tool is missing (scripts/install-deps installs it)" >&2
            exit "$X11_SKIP"
        }
    done
    # A display number of this run's own.
    local n
    for n in $(seq $((100 + $$ % 400)) 600); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
    done
    export DISPLAY=:$n
    Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$x11_out/xvfb.log" 2>&1 &
    x11_pids+=($!)
    local tenths
    for tenths in $(seq 50); do
        xdotool getmouselocation >/dev/null 2>&1 && break
        sleep 0.1
    done
    openbox >"$x11_out/openbox.log" 2>&1 &
    x11_pids+=($!)
    sleep 0.5
}

x11_window() {
    local window
    window=$(timeout 30 xdotool search --sync --name "$1" | tail -1) || true
    [[ -n $window ]] || { echo "FAIL: no window \"$1\" appeared" >&2; return 1; }
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    echo "$window"
}

x11_shot() {
    import -window root "$x11_out/$1.png"
}

# Waits up to 15 s for a window whose title matches.
x11_wait_title() {
    timeout 15 xdotool search --sync --name "$1" >/dev/null
}
