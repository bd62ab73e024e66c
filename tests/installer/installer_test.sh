#!/usr/bin/env bash
# The Windows installer under Wine: builds quorvel-VERSION-win64.exe and the .zip from the build's
# CPack configuration, installs silently (/S, with quorvel on the PATH of all users), runs the
# installed quorvel.exe --version, uninstalls silently, and checks that nothing is left behind.
# With the workbench (WORKBENCH 1): its program, its Start-menu entry beside the window's and its
# --version; a silent uninstallation keeps its settings key, and a second installation's
# uninstallation with /REMOVESETTINGS removes it.
# Exits 77 (skipped) where Wine or NSIS is missing.
# Usage: installer_test.sh BUILD_DIR VERSION [WORKBENCH]
set -uo pipefail

build=$1
version=$2
workbench=${3:-0}
programs=(quorvel.exe quorvel-programmer.exe)
((workbench)) && programs+=(quorvel-workbench.exe)

wine=""
for candidate in "${QUORVEL_WINE:-}" wine64 /usr/lib/wine/wine64 wine; do
  [[ -n $candidate ]] && command -v "$candidate" >/dev/null 2>&1 && { wine=$(command -v "$candidate"); break; }
done
if [[ -z $wine ]]; then
  echo "SKIP: Wine is not installed (wine64); the installer cannot run here" >&2
  exit 77
fi
if ! command -v makensis >/dev/null 2>&1; then
  echo "SKIP: NSIS is not installed (makensis); the installer cannot be built here" >&2
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || command -v wineserver64 || true)

work=$build/installer-test
rm -rf "$work/packages"
mkdir -p "$work/packages"
# The prefix is the test's own and kept between runs (making one takes a while).
export WINEPREFIX=$work/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  [[ -n $wineserver ]] && WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
}
trap cleanup EXIT

(cd "$work/packages" && cpack --config "$build/CPackConfig.cmake" -G "NSIS;ZIP" -B "$work/packages") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
installer=$work/packages/quorvel-$version-win64.exe
zip=$work/packages/quorvel-$version-win64.zip
[[ -f $installer ]] || { cat "$work/cpack.log" >&2; fail "no $installer"; }
[[ -f $zip ]] || fail "no $zip"
file "$installer" 2>/dev/null | grep -q 'PE32+' || fail "the installer is not a 64-bit program"

# The zip holds the programs.
python3 - "$zip" "$version" "${programs[@]}" <<'PY' || fail "the zip lacks a program"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for program in sys.argv[3:]:
    wanted = f"quorvel-{sys.argv[2]}-win64/bin/{program}"
    if wanted not in names:
        sys.exit(f"{wanted} not in {names}")
PY

drive=$WINEPREFIX/drive_c
install_dir="$drive/Program Files/Quorvel Programmer"
menu_dir="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvel Programmer"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel Programmer'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# A run that failed half-way may have left an installation behind: start from a new prefix.
if [[ -e $install_dir || -e $menu_dir ]] || grep -qs 'Uninstall\\\\Quorvel Programmer' "$WINEPREFIX/system.reg"; then
  rm -rf "$WINEPREFIX"
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
  "$wineserver" -w
fi

system_path() {
  "$wine" reg query "$environment_key" /v PATH 2>/dev/null | tr -d '\r' | grep -i 'PATH'
}

settings_key='HKCU\Software\Quorvel\Workbench'
install() {
  "$wine" "$installer" /S /PATH=all >/dev/null 2>&1
  "$wineserver" -w
  local program
  for program in "${programs[@]}"; do
    [[ -f $install_dir/bin/$program ]] || fail "$program is not installed under Program Files"
  done
  [[ -f $install_dir/Uninstall.exe ]] || fail "no uninstaller"
  [[ -f "$menu_dir/Quorvel Programmer.lnk" ]] || fail "no Start-menu entry for the window: $(ls -R "$drive/ProgramData/Microsoft/Windows/Start Menu" 2>&1)"
  if ((workbench)); then
    [[ -f "$menu_dir/Quorvel Workbench.lnk" ]] || fail "no Start-menu entry for the workbench: $(ls "$menu_dir" 2>&1)"
  fi
  "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "no entry under Apps & features"
  system_path | grep -qiF 'Quorvel Programmer\bin' || fail "bin\\ is not on the PATH: $(system_path)"
}
# The uninstaller copies itself to a temporary folder and runs from there; wineserver -w waits
# for that copy too.
uninstall() {
  "$wine" "$install_dir/Uninstall.exe" /S "$@" >/dev/null 2>&1
  "$wineserver" -w
  [[ ! -e $install_dir ]] || fail "left behind: $(find "$install_dir")"
  [[ ! -e $menu_dir ]] || fail "Start-menu folder left behind"
  if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then fail "Apps & features entry left behind"; fi
  if "$wine" reg query 'HKLM\Software\Quorvel\Quorvel Programmer' >/dev/null 2>&1; then
    fail "registry key left behind"
  fi
  if system_path | grep -qiF 'Quorvel Programmer\bin'; then fail "bin\\ left on the PATH"; fi
}
has_settings() { "$wine" reg query "$settings_key" /v adapter >/dev/null 2>&1; }

install
printed=$("$wine" "$install_dir/bin/quorvel.exe" --version 2>&1 | tr -d '\r')
[[ $printed == "quorvel $version" ]] || fail "installed quorvel.exe --version printed \"$printed\""
echo "installed: $printed"
# The windows answer --version without opening (window programs: no console of their own).
printed=$("$wine" "$install_dir/bin/quorvel-programmer.exe" --version 2>&1 | tr -d '\r')
[[ $printed == "quorvel-programmer $version" ]] || fail "installed quorvel-programmer.exe --version printed \"$printed\""
echo "installed: $printed"
if ((workbench)); then
  printed=$("$wine" "$install_dir/bin/quorvel-workbench.exe" --version 2>&1 | tr -d '\r')
  [[ $printed == "quorvel-workbench $version" ]] || fail "installed quorvel-workbench.exe --version printed \"$printed\""
  echo "installed: $printed"
  # Settings as the workbench leaves them.
  "$wine" reg add "$settings_key" /v adapter /t REG_SZ /d "sim:slaves=2" /f >/dev/null 2>&1 ||
    fail "could not write the workbench's settings"
fi

uninstall
echo "uninstalled: nothing left behind"
if ((workbench)); then
  has_settings || fail "a silent uninstallation removed the workbench's settings"
  echo "uninstalled silently: the workbench's settings kept"
  install
  uninstall /REMOVESETTINGS
  if has_settings; then fail "/REMOVESETTINGS left the workbench's settings"; fi
  if "$wine" reg query 'HKCU\Software\Quorvel' >/dev/null 2>&1; then
    fail "/REMOVESETTINGS left HKCU\\Software\\Quorvel behind"
  fi
  echo "uninstalled with /REMOVESETTINGS: the workbench's settings removed"
fi
