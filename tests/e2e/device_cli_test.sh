#!/usr/bin/env bash
# The device commands as a user runs them on the in-process simulated segment: output, JSON,
# files, and the exit status of every ending that needs no injected fault.
# Usage: device_cli_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image whose Size word is 15)
set -euo pipefail

quorvel=$1
image=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/cli_run_lib.sh"  # fail, run

expect_status() {  # expect_status NAME STATUS
    if [[ $status -ne $2 ]]; then
        fail "$1: exit status $status, expected $2"
        [[ -z $output ]] || sed 's/^/  stdout: /' <<<"$output" >&2
        [[ -z $errors ]] || sed 's/^/  stderr: /' <<<"$errors" >&2
    fi
}

expect_output() {  # expect_output NAME EXTENDED-REGEX
    grep -Eq -- "$2" <<<"$output" || fail "$1: standard output lacks /$2/: $output"
}

sim="sim:timing=fast,slaves=3,eeprom=$image"
blank="sim:timing=fast,slaves=2"

# slaves: one line per slave with the sample's identity, and JSON numbers.
run slaves --adapter "$sim"
expect_status "slaves" 0
[[ $(wc -l <<<"$output") -eq 3 ]] || fail "slaves: expected 3 lines: $output"
expect_output "slaves" "^3  vendor 0x00000A51  product 0x0D080001 .* eeprom 2048 bytes  checksum ok$"
run slaves --adapter "$sim" --json
expect_status "slaves --json" 0
expect_output "slaves --json" '"vendor_id": 2641'
expect_output "slaves --json" '"checksum_ok": true'

# read: bin equals the EEPROM; HEX verifies against it; several slaves need {slave}.
run read --adapter "$sim" --slave 2 -o "$work/read.bin"
expect_status "read bin" 0
cmp -s "$work/read.bin" "$image" || fail "read bin: the file differs from the EEPROM"
run read --adapter "$sim" --slave all -o "$work/read{slave}.hex"
expect_status "read hex" 0
for n in 1 2 3; do
    head -1 "$work/read$n.hex" | grep -q '^:10000000' || fail "read hex: $work/read$n.hex"
done
run verify --adapter "$sim" --slave all "$work/read3.hex"
expect_status "verify read hex" 0
expect_output "verify read hex" "^slave 3: equal$"
run read --adapter "$sim" --slave 1,2 -o "$work/one.bin"
expect_status "several slaves into one file" 64

# verify and program against blank EEPROMs: differ, then written, backed up and verified.
run verify --adapter "$blank" --slave 2 "$image"
expect_status "verify differs" 1
expect_output "verify differs" "^slave 2: differ$"
run program --adapter "$blank" --slave all --json "$image"
expect_status "program" 0
expect_output "program" '"outcome": "verified"'
[[ $(find "$work/state/quorvel/backups" -name '*slave-2_*.bin' | wc -l) -eq 1 ]] ||
    fail "program: no backup of slave 2 in the default folder"
backups_of_slave_1() { find "$work/state/quorvel/backups" -name '*slave-1_*.bin' | wc -l; }
backups_before=$(backups_of_slave_1)
run program --adapter "$blank" --no-backup --pcap "$work/frames.pcap" "$image"
expect_status "program --no-backup --pcap" 0
expect_output "program --no-backup --pcap" "^slave 1: verified, .*words written"
[[ $(backups_of_slave_1) -eq $backups_before ]] || fail "--no-backup: a backup was written"
[[ $(od -An -tx1 -N4 "$work/frames.pcap" | tr -d ' ') == d4c3b2a1 ]] ||
    fail "--pcap: not a libpcap savefile"
# The savefile header alone is 24 bytes: more means frames were recorded.
[[ $(stat -c %s "$work/frames.pcap") -gt 24 ]] || fail "--pcap: no frame recorded"

# Refusals: a wrong image checksum (5), another vendor on a valid header (6).
cp "$image" "$work/bad_checksum.bin"
printf '\x77' | dd of="$work/bad_checksum.bin" bs=1 seek=2 conv=notrunc status=none
run program --adapter "$sim" --no-backup "$work/bad_checksum.bin"
expect_status "wrong image checksum" 5
expect_output "wrong image checksum" "^slave 1: refused: the image's header checksum is wrong.*use --force to write it anyway$"
cp "$image" "$work/other_vendor.bin"
printf '\x52' | dd of="$work/other_vendor.bin" bs=1 seek=16 conv=notrunc status=none
run program --adapter "$sim" --slave all --no-backup "$work/other_vendor.bin"
expect_status "other identity" 6
expect_output "other identity" "^all 3 slaves: refused: the image is for vendor 0x00000A52 product 0x0D080001; each slave is vendor 0x00000A51 product 0x0D080001; use --force to write it anyway$"

# Files that cannot be read, a backup folder that cannot be written.
run program --adapter "$sim" "$work/missing.bin"
expect_status "missing image" 2
head -c 101 "$image" >"$work/odd.bin"
run verify --adapter "$sim" "$work/odd.bin"
expect_status "odd-length image" 2
touch "$work/not_a_folder"
run program --adapter "$sim" --backup-dir "$work/not_a_folder/backups" "$image"
expect_status "backup folder not writable" 2
grep -q -- "--no-backup" <<<"$errors" || fail "backup refusal does not name --no-backup: $errors"
run program --adapter "$sim" --json --pcap "$work/no_folder/x.pcap" "$image"
expect_status "pcap file not writable" 2
expect_output "pcap file not writable" '"error": '

# info --adapter decodes what the slave holds, as info FILE decodes the file.
run info --adapter "$sim" --slave 3 --json
expect_status "info --adapter" 0
device_info=$output
run info --json "$image"
# The same document, and `blank` beside it: what a slave holds can be blank, a file is not.
grep -q '"blank": false' <<<"$device_info" || fail "info --adapter: no \"blank\": false"
[[ $(grep -v '"blank": ' <<<"$device_info") == "$output" ]] || fail "info --adapter differs from info FILE"
run info --adapter "$sim" --slave 4
expect_status "info --adapter absent slave" 3
run info --adapter "$sim" "$image"
expect_status "info with FILE and --adapter" 64

# Absent slave, adapter that cannot be opened.
run verify --adapter "$sim" --slave 4 "$image"
expect_status "absent slave" 3
grep -q "slave 4 is absent" <<<"$errors" || fail "absent slave: $errors"
run read --adapter qwnone0 -o "$work/x.bin"
expect_status "adapter cannot be opened" 4

# Usage errors.
for args in "read --adapter sim --slave 0 -o x.bin" "read --adapter sim --slave 2-1 -o x.bin" \
    "program --adapter sim --twr-bound 0 $image" "alias --adapter sim 5" \
    "alias --adapter sim --slave 1,2 5" "alias --adapter sim --slave 1 65536" \
    "read --adapter sim --size 7 -o x.bin" "verify --adapter sim"; do
    # shellcheck disable=SC2086  # the arguments are split on purpose
    run $args
    expect_status "usage: $args" 64
done

# alias on slave 1: verified; the register keeps its power-on value until a power cycle.
run alias --adapter "$sim" --slave 1 --no-backup 0x1234
expect_status "alias" 0
expect_output "alias" "^slave 1: verified, 2 words written.*power-cycle"

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
