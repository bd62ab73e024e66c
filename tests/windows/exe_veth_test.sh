#!/usr/bin/env bash
# quorvel.exe under Wine through the WinPcap API (Wine's wpcap.dll, in place of Npcap's) over one
# end of a veth pair, while the Linux `quorvel simulate` serves the other end: `adapters` lists
# that end and not the loopback; `program` programs and verifies, `verify` and `read` compare and
# read; the simulator's saved EEPROM shows what was written; `doctor` finds Npcap's stand-in, the
# link's state (up, then down), the slave and its header. `write` (the window's job) is not run
# here: Wine's wpcap.dll opens the device without libpcap's immediate mode, so each reply waits
# for the kernel's packet-block timeout (milliseconds), past the job's fixed 2 ms reply timeout;
# Npcap with PCAP_OPENFLAG_MAX_RESPONSIVENESS delivers at once. Exit 77 (skipped) where Wine, the
# Linux build or network namespaces are missing.
# Usage: exe_veth_test.sh WINE_RUN QUORVEL_EXE LINUX_QUORVEL IMAGE
set -euo pipefail

wine_run=$1
quorvel_exe=$2
quorvel_linux=$3
image=$4

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/veth_lib.sh"
[[ -x $quorvel_linux ]] || veth_skip "the Linux quorvel ($quorvel_linux) is not built"
bash "$wine_run" --stop-server || veth_skip "Wine is not installed"
veth_setup wv
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/write_log_lib.sh"

# The prefix's Wine services (its network information among them) must start in the test's
# namespace and must not outlive it: ended before the first and after the last program here.
cleanup_wine() {
    bash "$wine_run" --stop-server || true
    veth_cleanup
}
trap cleanup_wine EXIT

# Runs quorvel.exe in the master namespace; sets `status` and `output` (console carriage returns
# and durations masked).
run_exe() {
    status=0
    ip netns exec "$ns_master" bash "$wine_run" "$quorvel_exe" "$@" >"$work/out" 2>"$work/err" ||
        status=$?
    output=$(tr -d '\r' <"$work/out" | mask; echo x)
    output=${output%x}
}

# Judges the JSON of `quorvel.exe doctor` in $work/out against the link's state (up or down).
doctor_expect() {
    python3 - "$work/out" "$status" "$1" "$veth_master" <<'PY'
import json, sys
path, status, link_state, name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
doc = json.load(open(path, encoding="utf-8"))
checks = {}
for c in doc["checks"]:
    checks.setdefault(c["name"], []).append(c)
def one(check):
    assert len(checks.get(check, [])) == 1, (check, checks.get(check))
    return checks[check][0]
failures = []
def expect(cond, what):
    if not cond:
        failures.append(what)
problems = [c["name"] for c in doc["checks"] if c["verdict"] == "problem"]
expect(doc["exit"] == (1 if problems else 0) == status, "exit %s, status %s, problems %s"
       % (doc["exit"], status, problems))
raw = one("raw_access")
expect(raw["verdict"] == "ok" and raw["detail"].startswith("raw Ethernet frames: Npcap"),
       "raw access through Npcap: %s" % raw)
link = one("link")
expect(link["detail"].startswith(link_state), "link %s: %s" % (link_state, link))
coalescing = one("coalescing")
expect(coalescing["detail"] == "not reported by the driver"
       and '"Interrupt Moderation" = Disabled' in coalescing["advice"]
       and "Set-NetAdapterAdvancedProperty -Name '%s'" % name in coalescing["advice"],
       "coalescing advice: %s" % coalescing)
if link_state == "up":
    expect(link["verdict"] == "ok", "link ok: %s" % link)
    rtt = one("round_trip")["round_trip_us"]
    expect(0 < rtt["min"] <= rtt["median"] <= rtt["max"], "round trip measured: %s" % rtt)
    expect(one("slaves")["detail"] == "1 slave", "one slave")
    eeprom = one("eeprom")
    expect(eeprom["position"] == 1 and "header sound" in eeprom["detail"], "EEPROM: %s" % eeprom)
else:
    expect(link["verdict"] == "problem" and "Enable-NetAdapter -Name '%s'" % name in link["advice"],
           "link down, with the way to enable it: %s" % link)
    expect(one("adapter")["verdict"] == "problem", "the adapter cannot be opened")
    expect(status == 1, "exit 1 with the link down")
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
}

ip -n "$ns_master" link set lo up

run_exe adapters
[[ $status -eq 0 ]] || fail "adapters exited $status: $(cat "$work/err")"
echo "== quorvel.exe adapters"; printf '%s' "$output"
lines=$(printf '%s' "$output" | grep -c . || true)
[[ $lines -eq 1 ]] || fail "adapters lists $lines lines, expected the veth end alone"
device=$(printf '%s' "$output" | head -n1 | cut -f2)
[[ $device =~ ^\\Device\\NPF_\{[0-9A-Fa-f-]+\}$ ]] || fail "'$device' is no \\Device\\NPF_{...} name"
printf '%s' "$output" | head -n1 | cut -f3 | grep -q -- "$veth_master" ||
    fail "the listed adapter is not the veth end $veth_master"

run_exe adapters --all
echo "== quorvel.exe adapters --all"; printf '%s' "$output"
[[ $(printf '%s' "$output" | grep -c .) -gt $lines ]] || fail "--all lists no more than the Ethernet adapters"
printf '%s' "$output" | cut -f3 | grep -qx lo || fail "--all does not list the loopback"

# The transfer engine: a blank EEPROM with a 3 ms write cycle programmed and verified, its
# backup kept; `verify` then finds it equal, and the simulator saved the image.
veth_start_simulator "$quorvel_linux" "twr=3000,save=$work/saved.bin"
run_exe program --adapter "$device" --backup-dir "$work/backups" "$image"
[[ $status -eq 0 ]] || fail "program over the veth pair exited $status: $(cat "$work/err")"
grep -q "^slave 1: verified, [1-9][0-9]* words written" <<<"$output" || fail "program did not verify: $output"
[[ $(ls "$work/backups" | grep -c '\.bin$') -eq 1 ]] || fail "program kept no backup"
run_exe verify --adapter "$device" "$image"
[[ $status -eq 0 && $output == "slave 1: equal"$'\n' ]] || fail "verify after program: $status, $output"
veth_stop_simulator || fail "the simulator exited with status $?"
cmp -s <(head -c "$(stat -c %s "$image")" "$work/saved.bin") "$image" ||
    fail "program did not leave the image in the simulated EEPROM"

# And a slave that holds another image: verify finds the difference and exits 1, read gives
# back what the EEPROM holds.
other=$work/other.bin
cp "$image" "$other"
printf '\x5a' | dd of="$other" bs=1 seek=1000 conv=notrunc 2>/dev/null
veth_start_simulator "$quorvel_linux" "eeprom=$other"
run_exe verify --adapter "$device" "$image"
[[ $status -eq 1 ]] || fail "verify of a differing EEPROM exited $status, expected 1: $output"

# doctor through Wine's wpcap.dll: raw access granted through it, the link up as the IP helper
# gives it (Wine reports no speed for a veth, so none is asserted), the coalescing advice naming
# the adapter by the name PowerShell knows, the round trip measured (its verdict depends on how
# late Wine's wpcap delivers, so it is not judged here), the slave and its sound header; the exit
# status 1 exactly when a check is a problem.
run_exe doctor --adapter "$device" --json
doctor_expect up || fail "doctor over the veth pair: $(cat "$work/out" "$work/err")"
run_exe read --adapter "$device" -o "$work/read.bin"
[[ $status -eq 0 ]] || fail "read over the veth pair exited $status: $(cat "$work/err")"
cmp -s "$work/read.bin" "$other" || fail "read did not give back the EEPROM's content"
veth_stop_simulator || fail "the simulator exited with status $?"

# The veth end brought down: the link is down, with the way to enable the adapter, and the
# adapter cannot be opened; exit 1.
ip -n "$ns_master" link set "$veth_master" down
run_exe doctor --adapter "$device" --json
doctor_expect down || fail "doctor on a link that is down: $(cat "$work/out" "$work/err")"

finish
