#!/usr/bin/env bash
# End to end over a veth pair: `quorvel simulate` serves three slaves in one network namespace,
# the device commands work on them from the other through libpcap. The simulator's counters
# (printed when it stops) and the EEPROMs it saves show what was written.
# Usage: device_veth_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image whose Size word is 15)
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail

quorvel=$1
image=$2

source "$(dirname "${BASH_SOURCE[0]}")/veth_lib.sh"
veth_setup dv

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs a device command in the master namespace; sets `status` and `output`.
run() {
    status=0
    ip netns exec "$ns_master" "$quorvel" "$@" --adapter "$veth_master" >"$work/out" 2>"$work/err" \
        </dev/null || status=$?
    output=$(cat "$work/out")
}

expect_status() {  # expect_status NAME STATUS
    if [[ $status -ne $2 ]]; then
        fail "$1: exit status $status, expected $2"
        sed 's/^/  stdout: /' "$work/out" >&2
        sed 's/^/  stderr: /' "$work/err" >&2
    fi
}

# Starts a simulator of three slaves that hold IMAGE; their EEPROMs go to $work/saved when it
# stops.
start_simulator() {
    rm -rf "$work/saved"
    mkdir -p "$work/saved"
    veth_start_simulator "$quorvel" "slaves=3,eeprom=$image,saveall=$work/saved"
}

stop_simulator() {
    veth_stop_simulator || fail "the simulator exited with status $?"
}

# EEPROM write commands the simulator counted for slave $1.
write_commands() {
    sed -nE "s/^slave $1: [0-9]+ EEPROM read commands, ([0-9]+) EEPROM write commands.*/\1/p" \
        "$work/sim.err"
}

expect_writes() {  # expect_writes NAME COUNT1 COUNT2 COUNT3
    local name=$1 n
    shift
    for n in 1 2 3; do
        local counted
        counted=$(write_commands "$n")
        [[ $counted == "$1" ]] || fail "$name: slave $n took ${counted:-no count of} EEPROM writes, expected $1"
        shift
    done
}

# Session 1: reads to bin and HEX equal the EEPROM; refusals write nothing.
start_simulator
run read --slave 1 -o "$work/read.bin"
expect_status "read bin" 0
cmp -s "$work/read.bin" "$image" || fail "read bin: the file differs from the EEPROM"
run read --slave 2,3 -o "$work/read{slave}.hex"
expect_status "read hex" 0
run verify --slave all "$work/read3.hex"
expect_status "the HEX read equals every EEPROM" 0

cp "$image" "$work/bad_checksum.bin"
printf '\x77' | dd of="$work/bad_checksum.bin" bs=1 seek=2 conv=notrunc status=none
run program --slave all --backup-dir "$work/backups" "$work/bad_checksum.bin"
expect_status "refused: image checksum" 5
cp "$image" "$work/other_vendor.bin"
printf '\x52' | dd of="$work/other_vendor.bin" bs=1 seek=16 conv=notrunc status=none
run program --slave all --backup-dir "$work/backups" "$work/other_vendor.bin"
expect_status "refused: identity" 6
run program --slave 2,4 --backup-dir "$work/backups" "$image"
expect_status "absent slave" 3
[[ ! -e $work/backups ]] || [[ -z $(ls -A "$work/backups") ]] || fail "a refusal left a backup"
stop_simulator
expect_writes "reads and refusals" 0 0 0
for n in 1 2 3; do
    cmp -s "$work/saved/slave$n.bin" <(head -c 2048 "$image") ||
        fail "reads and refusals: slave $n's EEPROM changed"
done

# Session 2: three slaves programmed at once with an image that differs in three words: only
# those are written, every slave verifies, every backup holds the content before.
start_simulator
cp "$image" "$work/changed.bin"
printf '\x78\x56' | dd of="$work/changed.bin" bs=1 seek=28 conv=notrunc status=none  # serial
printf '\xA5' | dd of="$work/changed.bin" bs=1 seek=1024 conv=notrunc status=none
printf '\x5A' | dd of="$work/changed.bin" bs=1 seek=2046 conv=notrunc status=none
run program --slave all --json --backup-dir "$work/backups" "$work/changed.bin"
expect_status "program three slaves" 0
[[ $(grep -c '"outcome": "verified"' <<<"$output") -eq 4 ]] ||
    fail "program three slaves: not every slave verified: $output"
[[ $(grep -c '"words_written": 3' <<<"$output") -eq 3 ]] ||
    fail "program three slaves: expected 3 words written each: $output"
for n in 1 2 3; do
    backup=$(find "$work/backups" -name "*_slave-${n}_*.bin")
    [[ -n $backup ]] && cmp -s "$backup" "$image" || fail "slave $n: the backup differs from before"
done
stop_simulator
expect_writes "program three slaves" 3 3 3
for n in 1 2 3; do
    cmp -s "$work/saved/slave$n.bin" "$work/changed.bin" || fail "slave $n does not hold the image"
done

# Session 3: the alias changes words 4 and 7 only, with the right checksum.
start_simulator
run alias --slave 2 --no-backup 0x1234
expect_status "alias" 0
stop_simulator
expect_writes "alias" 0 2 0
changed=$({ cmp -l "$image" "$work/saved/slave2.bin" || true; } | awk '{ printf "%d ", int(($1 - 1) / 2) }')
[[ $changed == "4 4 7 " || $changed == "4 7 " ]] || fail "alias changed bytes of words: $changed"
python3 - "$work/saved/slave2.bin" <<'PY' || fail "alias: header checksum or alias wrong"
import sys
data = open(sys.argv[1], "rb").read()
crc = 0xFF
for byte in data[:14]:
    crc ^= byte
    for _ in range(8):
        crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
sys.exit(0 if data[8] | data[9] << 8 == 0x1234 and data[14] == crc and data[15] == 0 else 1)
PY

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
