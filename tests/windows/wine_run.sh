#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine for the tests: a Wine prefix of the build's own
# (QUORVEL_WINEPREFIX, else wineprefix/ beside this script's caller's build), no Mono or Gecko
# prompt, no debug chatter, no display needed. Exits 77 (skipped) where Wine is not installed.
# QUORVEL_WINEDLLOVERRIDES adds DLL overrides (e.g. "wpcap=" to run as on a machine without Npcap).
# Usage: wine_run.sh PROGRAM.exe [ARGS...]
#        wine_run.sh --stop-server   ends the prefix's wineserver (and the prefix's services with
#                                    it), so that the next program starts them afresh, e.g. in
#                                    another network namespace
set -uo pipefail

wine_binary() {
  local candidate
  for candidate in "${QUORVEL_WINE:-}" wine64 /usr/lib/wine/wine64 wine; do
    [[ -n "$candidate" ]] || continue
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

if ! wine=$(wine_binary); then
  echo "SKIP: Wine is not installed (wine64), the Windows programs cannot run here" >&2
  exit 77
fi
: "${QUORVEL_WINEPREFIX:?must name the Wine prefix of the tests}"
export WINEPREFIX=$QUORVEL_WINEPREFIX
export WINEDLLOVERRIDES="mscoree,mshtml=${QUORVEL_WINEDLLOVERRIDES:+;$QUORVEL_WINEDLLOVERRIDES}"
export WINEDEBUG=-all
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
if [[ ${1:-} == --stop-server ]]; then
  server=$(dirname "$wine")/wineserver
  [[ -x $server ]] || server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  "$server" -k 2>/dev/null
  "$server" -w 2>/dev/null
  exit 0
fi
exec "$wine" "$@"
