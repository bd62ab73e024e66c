#!/usr/bin/env bash
# Makes the Wine prefix of the window's display-less tests: Wine's null graphics driver, so that
# windows and dialogs can be created without an X display. Exits 77 where Wine is missing.
# Usage: null_display_prefix.sh WINE_RUN.sh PREFIX
set -uo pipefail
wine_run=$1
export QUORVEL_WINEPREFIX=$2
if [[ -f $QUORVEL_WINEPREFIX/.null-display ]]; then
  exit 0
fi
bash "$wine_run" wineboot --init || exit $?
bash "$wine_run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || exit 1
# The desktop of this session started before the setting: wait for the session to end, so that
# the tests start a new one on the null driver.
wineserver=$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX=$QUORVEL_WINEPREFIX "$wineserver" -w
touch "$QUORVEL_WINEPREFIX/.null-display"
