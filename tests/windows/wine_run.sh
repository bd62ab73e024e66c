#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine for the tests: a Wine prefix of the build's own
# (QUORVEL_WINEPREFIX, else wineprefix/ beside this script's caller's build), no Mono or Gecko
# prompt, no debug chatter, no display needed. Exits 77 (skipped) where Wine is not installed.
# Usage: wine_run.sh PROGRAM.exe [ARGS...]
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
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
exec "$wine" "$@"
