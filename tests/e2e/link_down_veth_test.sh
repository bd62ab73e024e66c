#!/usr/bin/env bash
# End to end over a veth pair: the master's end is set down about 1 s into a `program` (a pulled
# cable). The command ends within a few seconds as a device fault (exit 7) whose sentence says
# that the link went down, how many words were written and what to do; with the link up again
# the same command writes only what is left and verifies. Then the same for `alias` on an
# emulated EEPROM (every command lasts EMULATION_US, so that its two-word write takes long
# enough to pull the cable in the middle of it).
# Usage: link_down_veth_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image)
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup ld

DOWN_AFTER=1      # seconds into the write
END_WITHIN=5      # seconds after the link went down
TOTAL_WORDS=1024  # every word of the 2 KiB image

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# An EEPROM of zeros (3 ms write cycle): nearly every word of the image differs, the write
# lasts about 3 s. Its Size word says 128 bytes: the image goes in with --force.
head -c 2048 /dev/zero >"$work/zeros.bin"
veth_start_simulator "$quorvel" "slaves=1,twr=3000,eeprom=$work/zeros.bin"

ip netns exec "$ns_master" "$quorvel" program --force --no-backup --adapter "$veth_master" "$image" \
    >"$work/out" 2>"$work/err" </dev/null &
pid=$!
sleep "$DOWN_AFTER"
ip -n "$ns_master" link set "$veth_master" down
down_at=$SECONDS
ended=0
while ((SECONDS - down_at <= END_WITHIN)); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
done
if [[ $ended -eq 0 ]]; then
    kill -KILL "$pid" 2>/dev/null || true
    fail "program still ran ${END_WITHIN}s after the link went down"
fi
status=0
wait "$pid" || status=$?
[[ $status -eq 7 ]] || fail "exit status $status, expected 7 (device fault)"
sentence="the link of $veth_master went down during the write; [0-9]+ words were written; connect the cable and run the same command again: it writes only what is left"
grep -Eq "device fault: $sentence" "$work/out" || fail "the report does not say that the link went down"
written=$(sed -nE 's/.*went down during the write; ([0-9]+) words were written.*/\1/p' "$work/out")
[[ -n $written && $written -gt 0 && $written -lt $TOTAL_WORDS ]] ||
    fail "implausible count of words written before the link went down: '${written}'"

# The cable back in: the same command writes the rest and verifies.
ip -n "$ns_master" link set "$veth_master" up
sleep 0.5
status=0
ip netns exec "$ns_master" "$quorvel" program --force --no-backup --json --adapter "$veth_master" "$image" \
    >"$work/out2" 2>"$work/err2" </dev/null || status=$?
[[ $status -eq 0 ]] || fail "the repeated program: exit status $status"
rest=$(sed -nE 's/.*"words_written": ([0-9]+).*/\1/p' "$work/out2" | head -1)
[[ -n $written && -n $rest && $((written + rest)) -le $((TOTAL_WORDS + 1)) && $rest -lt $TOTAL_WORDS ]] ||
    fail "the repeated program wrote ${rest:-?} words after ${written:-?}: not only what was left"

veth_stop_simulator || fail "the simulator exited with status $?"

# alias: the header read (128 bytes in 16 commands of 8 bytes), the write of words 4 and 7, the
# read-back. With 600 ms a command the header read ends about 9.7 s after the start and the
# write lasts 1.2 s: the cable is pulled in its middle.
EMULATION_US=600000
ALIAS_DOWN_AFTER=10.3
veth_start_simulator "$quorvel" "slaves=1,emulation=$EMULATION_US"
ip netns exec "$ns_master" "$quorvel" alias --force --no-backup --adapter "$veth_master" --slave 1 0x1234 \
    >"$work/out3" 2>"$work/err3" </dev/null &
pid=$!
sleep "$ALIAS_DOWN_AFTER"
ip -n "$ns_master" link set "$veth_master" down
status=0
wait "$pid" || status=$?
[[ $status -eq 7 ]] || fail "alias: exit status $status, expected 7 (device fault)"
sentence="the link of $veth_master went down during the write; (nothing was written|1 word was written); connect the cable and run the same command again: it writes only what is left"
grep -Eq "device fault: $sentence" "$work/out3" || fail "alias: the report does not say that the link went down during the write"

if [[ $failures -ne 0 ]]; then
    sed 's/^/  stdout: /' "$work/out" "$work/out2" "$work/out3" >&2
    sed 's/^/  stderr: /' "$work/err" "$work/err2" "$work/err3" >&2
    veth_stop_simulator || true
    exit 1
fi
veth_stop_simulator || { echo "FAIL: the simulator exited with status $?" >&2; exit 1; }
echo "PASS: the link went down after ${written} words; the repeat wrote the other ${rest}; alias said so too"
