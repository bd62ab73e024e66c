#!/usr/bin/env bash
# `quorvel doctor` over a veth pair against `quorvel simulate` with latency=300: root's raw-frame
# access, the link up, the veth driver's coalescing not reported, the round trip judged a warning
# with its median at least the latency, one slave with a sound header; exit 0. Skipped (exit 77)
# where namespaces cannot be made. Usage: doctor_veth_test.sh QUORVEL IMAGE
set -u

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup dr

veth_start_simulator "$quorvel" "slaves=1,eeprom=$image,latency=300"

status=0
doctor_status=0
ip netns exec "$ns_master" "$quorvel" doctor --adapter "$veth_master" --json >"$work/doctor.json" \
    2>"$work/doctor.err" || doctor_status=$?
if [ "$doctor_status" -ne 0 ]; then
    echo "FAILED: quorvel doctor exited with $doctor_status"
    cat "$work/doctor.json" "$work/doctor.err"
    status=1
fi
python3 - "$work/doctor.json" <<'PY' || status=1
import json, sys
doc = json.load(open(sys.argv[1]))
checks = {}
for c in doc["checks"]:
    assert {"name", "verdict", "advice"} <= c.keys(), c
    checks.setdefault(c["name"], []).append(c)
def one(name):
    assert len(checks.get(name, [])) == 1, (name, checks.get(name))
    return checks[name][0]
failures = []
def expect(cond, what):
    if not cond:
        failures.append(what)
expect(doc["exit"] == 0, "exit 0")
expect(one("raw_access")["verdict"] == "ok", "raw access as root")
expect(one("link")["detail"].startswith("up"), "link up: " + one("link")["detail"])
expect(one("coalescing")["detail"] == "not reported by the driver",
       "coalescing: " + one("coalescing")["detail"])
rtt = one("round_trip")
expect(rtt["verdict"] == "warning", "round trip judged a warning: " + rtt["verdict"])
expect(rtt["round_trip_us"]["median"] >= 300, "median at least the latency: %s" % rtt)
expect(rtt["round_trip_us"]["min"] <= rtt["round_trip_us"]["median"] <= rtt["round_trip_us"]["max"],
       "min <= median <= max")
expect(one("slaves")["detail"] == "1 slave", "one slave")
eeprom = one("eeprom")
expect(eeprom["position"] == 1 and eeprom["verdict"] == "ok" and "header sound" in eeprom["detail"],
       "sound EEPROM: %s" % eeprom)
if failures:
    print("FAILED: " + "; ".join(failures))
    print(json.dumps(doc, indent=2))
    sys.exit(1)
print("ok: doctor over veth")
PY

veth_stop_simulator || { echo "FAILED: quorvel simulate did not exit cleanly"; status=1; }
exit "$status"
