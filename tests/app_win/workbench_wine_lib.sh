# Sourced by the tests of quorvel-workbench.exe: Wine with a prefix of the test's choosing, on the
# X display the test started (tests/gui/workbench_x11_lib.sh), and the Windows side of paths.
#
#   wb_wine_start PREFIX   finds Wine (skips the test, exit 77, where it is missing), makes the
#                          prefix when it is new; sets wine, wineserver and WINEPREFIX
#   wb_wine_stop           ends the prefix's wineserver and every program of the prefix
#   wb_windows_path PATH   prints Wine's name of a Linux path (Z: is the Linux root)
#   wb_local_appdata       prints the Linux path of the prefix user's local application data
#   wb_wait_title REGEX    waits up to 20 s for a visible window whose title matches
#   wb_window REGEX        waits up to 60 s for it and activates it

wine=
wineserver=

wb_wine_start() {
    local candidate
    for candidate in "${QUORVEL_WINE:-}" wine64 /usr/lib/wine/wine64 wine; do
        [[ -n $candidate ]] && command -v "$candidate" >/dev/null 2>&1 &&
            { wine=$(command -v "$candidate"); break; }
    done
    if [[ -z $wine ]]; then
        echo "SKIPPED: Wine (wine64) is not installed; the window cannot run here" >&2
        exit 77
    fi
    wineserver=$(dirname "$wine")/wineserver
    [[ -x $wineserver ]] || wineserver=$(command -v wineserver || command -v wineserver64)
    mkdir -p "$1"
    export WINEPREFIX=$(cd "$1" && pwd) WINEDLLOVERRIDES="mscoree,mshtml=${WB_WINEDLLOVERRIDES:+;$WB_WINEDLLOVERRIDES}"
    export WINEDEBUG=-all WINEARCH=win64
    # A server left by an earlier run (or started in another network namespace) must not serve
    # this one.
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        "$wine" wineboot -i >/dev/null 2>&1 || { echo "FAIL: wineboot could not make the prefix" >&2; exit 1; }
    fi
}

wb_wine_stop() {
    [[ -n $wineserver ]] || return 0
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}

wb_windows_path() {
    printf 'Z:%s' "$1" | tr '/' '\\'
}

wb_local_appdata() {
    local windows
    windows=$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    "$wine" winepath -u "$windows" 2>/dev/null | tr -d '\r' | sed 's:/*$::'
}

# xdotool's own --sync search gives up with an X error when a window goes while it looks (Wine
# makes and ends short-lived windows); searched again instead.
wb_wait_title() {
    local tenth
    for tenth in $(seq 200); do
        xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -q . && return 0
        sleep 0.1
    done
    return 1
}

wb_window() {
    local tenth window
    for tenth in $(seq 600); do
        window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
        if [[ -n $window ]]; then
            xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
            return 0
        fi
        sleep 0.1
    done
    echo "FAIL: no window \"$1\" appeared" >&2
    return 1
}
