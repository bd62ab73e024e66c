#!/usr/bin/env bash
# `quorvel adapters` in a network namespace the test makes, holding the loopback, one end of a
# veth pair and (where the kernel offers it) a tun device: only the veth end, an Ethernet
# interface, is listed; `--all` lists every capture device, the loopback and the pseudo-devices
# among them. Listing opens no device. Skipped (exit 77) where namespaces cannot be made.
# Usage: adapters_netns_test.sh QUORVEL
set -u

quorvel=$1

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup ad

fail() {
    echo "FAIL: $*"
    exit 1
}

ns=$ns_master
tun="adt${veth_master:3}"
ip -n "$ns" link set lo up || fail "cannot bring up the loopback"
have_tun=0
ip -n "$ns" tuntap add dev "$tun" mode tun 2>/dev/null && have_tun=1

listed=$(ip netns exec "$ns" "$quorvel" adapters) || fail "quorvel adapters exited $?"
all=$(ip netns exec "$ns" "$quorvel" adapters --all) || fail "quorvel adapters --all exited $?"
echo "== quorvel adapters"; echo "$listed"
echo "== quorvel adapters --all"; echo "$all"

names() { cut -f2; }

# The Ethernet interface alone, at position 0.
[ "$listed" = "0	$veth_master	No description available" ] || fail "the list is not exactly the veth end"

# Everything else is still there with --all.
for name in lo any "$veth_master"; do
    echo "$all" | names | grep -qx -- "$name" || fail "--all does not list $name"
done
if [ "$have_tun" -eq 1 ]; then
    echo "$all" | names | grep -qx -- "$tun" || fail "--all does not list the tun device $tun"
    echo "$listed" | names | grep -qx -- "$tun" && fail "the tun device (no Ethernet link) is listed"
else
    echo "note: no tun device could be made; that case is not checked"
fi
echo "PASS"
