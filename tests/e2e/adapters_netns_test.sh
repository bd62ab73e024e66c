#!/usr/bin/env bash
# `quorvel adapters` in a network namespace the test makes, holding the loopback, a veth pair and
# (where the kernel offers it) a tun device: only the veth ends, which are Ethernet interfaces, are
# listed; `--all` lists every capture device, the loopback and the pseudo-devices among them.
# Listing opens no device. Skipped (exit 77) where namespaces cannot be made.
# Usage: adapters_netns_test.sh QUORVEL
set -u

quorvel=$1
SKIP=77

skip() {
    echo "SKIPPED: $* (adapter list test not run)"
    exit "$SKIP"
}
fail() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "creating network namespaces needs root"
command -v ip >/dev/null 2>&1 || skip "the 'ip' command is missing"

tag=$(printf '%05x%04x' "$(( $$ % 1048576 ))" "$(( RANDOM % 65536 ))")
ns="quorvel-list-$tag"
veth_a="qa$tag"
veth_b="qb$tag"
tun="qt$tag"
cleanup() {
    ip netns del "$ns" 2>/dev/null
}
trap cleanup EXIT

ip netns add "$ns" 2>/dev/null || skip "cannot create network namespaces"
ip -n "$ns" link add "$veth_a" type veth peer name "$veth_b" 2>/dev/null ||
    skip "cannot create a veth pair"
ip -n "$ns" link set lo up || fail "cannot bring up the loopback"
have_tun=0
ip -n "$ns" tuntap add dev "$tun" mode tun 2>/dev/null && have_tun=1

listed=$(ip netns exec "$ns" "$quorvel" adapters) || fail "quorvel adapters exited $?"
all=$(ip netns exec "$ns" "$quorvel" adapters --all) || fail "quorvel adapters --all exited $?"
echo "== quorvel adapters"; echo "$listed"
echo "== quorvel adapters --all"; echo "$all"

names() { cut -f2; }
positions() { cut -f1 | tr '\n' ' '; }

# The Ethernet interfaces alone, numbered from 0, in the capture library's order.
[ "$(echo "$listed" | names | sort | tr '\n' ' ')" = "$(printf '%s\n' "$veth_a" "$veth_b" | sort | tr '\n' ' ')" ] ||
    fail "the list is not exactly the two veth ends"
[ "$(echo "$listed" | positions)" = "0 1 " ] || fail "positions are not 0 and 1"
[ "$(echo "$listed" | names | tr '\n' ' ')" = "$(echo "$all" | names | grep -xE "$veth_a|$veth_b" | tr '\n' ' ')" ] ||
    fail "the list's order is not the enumeration's"

# Everything else is still there with --all.
for name in lo any "$veth_a" "$veth_b"; do
    echo "$all" | names | grep -qx -- "$name" || fail "--all does not list $name"
done
if [ "$have_tun" -eq 1 ]; then
    echo "$all" | names | grep -qx -- "$tun" || fail "--all does not list the tun device $tun"
    echo "$listed" | names | grep -qx -- "$tun" && fail "the tun device (no Ethernet link) is listed"
else
    echo "note: no tun device could be made; that case is not checked"
fi
echo "PASS"
