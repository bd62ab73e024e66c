#!/usr/bin/env bash
# End-to-end test of the libpcap path: `quorvel simulate` serves a segment of three slaves in one
# network namespace; a raw EtherCAT probe in another namespace, joined by a veth pair, counts the
# slaves and reads and writes through the EEPROM interface. Skipped (exit 77) where namespaces
# cannot be made. Usage: simulate_veth_test.sh QUORVEL E2E_PROBE
set -u

quorvel=$1
probe=$2
SKIP=77
READY_TIMEOUT_TENTHS=100  # 10 s for "ready"
STOP_TIMEOUT_TENTHS=50    # 5 s for a clean exit after SIGTERM

skip() {
    echo "SKIPPED: $* (end-to-end veth test not run)"
    exit "$SKIP"
}

[ "$(id -u)" -eq 0 ] || skip "creating network namespaces needs root"
command -v ip >/dev/null 2>&1 || skip "the 'ip' command is missing"

# Names unique to this run, so that parallel runs do not collide (interface names: 15 chars).
tag=$(printf '%05x%04x' "$(( $$ % 1048576 ))" "$(( RANDOM % 65536 ))")
ns_sim="quorvel-sim-$tag"
ns_master="quorvel-master-$tag"
veth_sim="qs$tag"
veth_master="qm$tag"
work=$(mktemp -d)
sim_pid=""

cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -KILL "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    ip netns del "$ns_sim" 2>/dev/null
    ip netns del "$ns_master" 2>/dev/null
    ip link del "$veth_sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_sim" 2>/dev/null || skip "cannot create network namespaces"
ip netns add "$ns_master" 2>/dev/null || skip "cannot create network namespaces"
ip link add "$veth_sim" type veth peer name "$veth_master" 2>/dev/null || skip "cannot create a veth pair"
ip link set "$veth_sim" netns "$ns_sim" || exit 1
ip link set "$veth_master" netns "$ns_master" || exit 1
for pair in "$ns_sim $veth_sim" "$ns_master $veth_master"; do
    set -- $pair
    # No IPv6 chatter on the test link.
    ip netns exec "$1" sysctl -qw "net.ipv6.conf.$2.disable_ipv6=1" 2>/dev/null
    ip -n "$1" link set "$2" up || exit 1
done

# EEPROM content of every slave: bytes 0..255.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >"$work/in.bin" 2>/dev/null ||
    printf '%b' "$(for i in $(seq 0 255); do printf '\\x%02x' "$i"; done)" >"$work/in.bin"

ip netns exec "$ns_sim" "$quorvel" simulate "$veth_sim" \
    "slaves=3,size=256,eeprom=$work/in.bin,save=$work/out.bin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!

for _ in $(seq "$READY_TIMEOUT_TENTHS"); do
    grep -qx ready "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -qx ready "$work/sim.out"; then
    echo "FAILED: quorvel simulate did not print ready"
    cat "$work/sim.err"
    exit 1
fi

status=0
ip netns exec "$ns_master" "$probe" "$veth_master" 3 "$work/in.bin" || status=1

# SIGTERM ends the server cleanly, and the save option writes slave 1's EEPROM.
kill -TERM "$sim_pid"
for _ in $(seq "$STOP_TIMEOUT_TENTHS"); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$sim_pid" 2>/dev/null; then
    echo "FAILED: quorvel simulate did not stop on SIGTERM"
    exit 1
fi
wait "$sim_pid"
sim_status=$?
sim_pid=""
if [ "$sim_status" -ne 0 ]; then
    echo "FAILED: quorvel simulate exited with $sim_status"
    cat "$work/sim.err"
    status=1
fi

# Expected saved image: the input with word 0x10 (bytes 32 and 33) = 0xBEEF.
cp "$work/in.bin" "$work/expected.bin"
printf '\357\276' | dd of="$work/expected.bin" bs=1 seek=32 conv=notrunc status=none
if cmp -s "$work/expected.bin" "$work/out.bin"; then
    echo "ok: the saved EEPROM holds the written word"
else
    echo "FAILED: the saved EEPROM differs from the expected image"
    status=1
fi
exit "$status"
