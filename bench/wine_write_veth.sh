#!/usr/bin/env bash
# Measurement: the window's job (`quorvel.exe write`) under Wine through Wine's wpcap.dll over a
# veth pair, against the Linux `quorvel simulate` at the other end: whether each run's read-back
# verified, its logged stage times, and the round trip `quorvel.exe doctor` measures through the
# same library. Needs root (network namespaces) and both builds. Figures are printed, not judged.
# Usage: bench/wine_write_veth.sh [RUNS] [SIMULATOR_OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
sim_options=${2:-twr=3000}
root=$(pwd)
wine_run=$root/tests/windows/wine_run.sh
quorvel_exe=$root/build-windows/bin/quorvel.exe
quorvel_linux=${QUORVEL_LINUX:-$root/build/bin/quorvel}
image=$root/examples/sample_sii_2k.bin
export QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX:-$root/build-windows/wineprefix}
[[ -f $quorvel_exe && -x $quorvel_linux ]] || { echo "build both presets first" >&2; exit 1; }

source tests/e2e/veth_lib.sh
bash "$wine_run" --stop-server || veth_skip "Wine is not installed"
veth_setup wb
cleanup_wine() {
    bash "$wine_run" --stop-server || true
    veth_cleanup
}
trap cleanup_wine EXIT
ip -n "$ns_master" link set lo up

exe() { ip netns exec "$ns_master" bash "$wine_run" "$quorvel_exe" "$@"; }

device=$(exe adapters | tr -d '\r' | head -n1 | cut -f2)
veth_start_simulator "$quorvel_linux" "$sim_options"
exe doctor --adapter "$device" --json | tr -d '\r' >"$work/doctor.json" || true
python3 - "$work/doctor.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for c in doc["checks"]:
    if c["name"] == "round_trip":
        print("doctor round trip through wpcap (µs): %s" % c["round_trip_us"])
PY
verified=0
for ((i = 1; i <= runs; i++)); do
    log=$(exe write --adapter "$device" "$image" 2>/dev/null | tr -d '\r' || true)
    write_ms=$(sed -n 's/^Total EEPROM write time : \(.*\) ms$/\1/p' <<<"$log")
    read_ms=$(sed -n 's/^Total EEPROM read time : \(.*\) ms$/\1/p' <<<"$log")
    last=$(grep -E '^(Operation terminated successfully\.|ATTENTION: .*|No socket connection\.)$' <<<"$log" |
        head -n1 || true)
    grep -qx 'Operation terminated successfully.' <<<"$log" && verified=$((verified + 1))
    printf 'run %d: write %s ms, read %s ms: %s\n' "$i" "${write_ms:--}" "${read_ms:--}" "$last"
done
veth_stop_simulator || true
echo "verified $verified of $runs"
