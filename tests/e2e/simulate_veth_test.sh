#!/usr/bin/env bash
# End-to-end test of the libpcap path: `quorvel simulate` serves a segment of three slaves in one
# network namespace; a raw EtherCAT probe in another namespace, joined by a veth pair, counts the
# slaves and reads and writes through the EEPROM interface. Skipped (exit 77) where namespaces
# cannot be made. Usage: simulate_veth_test.sh QUORVEL E2E_PROBE
set -u

quorvel=$1
probe=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup sm

# EEPROM content of every slave: bytes 0..255.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >"$work/in.bin" 2>/dev/null ||
    printf '%b' "$(for i in $(seq 0 255); do printf '\\x%02x' "$i"; done)" >"$work/in.bin"

veth_start_simulator "$quorvel" "slaves=3,size=256,eeprom=$work/in.bin,save=$work/out.bin"

status=0
ip netns exec "$ns_master" "$probe" "$veth_master" 3 "$work/in.bin" || status=1

# SIGTERM ends the server cleanly, and the save option writes slave 1's EEPROM.
sim_status=0
veth_stop_simulator || sim_status=$?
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
