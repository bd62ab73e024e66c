#!/usr/bin/env bash
# quorvel.exe under Wine on the in-process simulated segment: `write` ends with the verified log;
# `program` keeps its backups in a temporary folder, `read` and `info` work on files there; and
# without Npcap every device command exits 4 naming where to get it, while the simulated segment
# still works. Exit 77 (skipped) where Wine is missing.
# Usage: exe_sim_test.sh WINE_RUN QUORVEL_EXE IMAGE
set -uo pipefail

wine_run=$1
quorvel=$2
image=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/write_log_lib.sh"

# Runs quorvel.exe; sets `status`, `output` (carriage returns of the console's text mode and the
# durations masked) and leaves standard error in $work/err.
run() {
    status=0
    bash "$wine_run" "$quorvel" "$@" >"$work/out" 2>"$work/err" || status=$?
    if [[ $status -eq 77 ]]; then
        cat "$work/err" >&2
        exit 77
    fi
    output=$(tr -d '\r' <"$work/out" | mask; echo x)
    output=${output%x}
}

run write --adapter sim:timing=fast "$image"
expect "write on the simulated segment" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"

# The file is checked before the adapter is opened: no job log, the name and the reason on
# standard error.
run write --adapter sim:timing=fast "$work/missing.bin"
expect "write of a missing file" 2 ""
grep -q 'missing\.bin: no such file' "$work/err" ||
    fail "write of a missing file: standard error does not name the file and why: $(cat "$work/err")"

# program: two slaves, a backup of each in the temporary folder, then the EEPROM read back.
mkdir -p "$work/saved"
run program --adapter "sim:slaves=2,timing=fast,saveall=$work/saved" --slave all \
    --backup-dir "$work/backups" "$image"
[[ $status -eq 0 ]] || fail "program exited $status: $(cat "$work/err")"
backups=$(ls "$work/backups" 2>/dev/null | grep -c '_slave-[12]_.*Z\.bin$')
[[ $backups -eq 2 ]] || fail "program left $backups backups, expected 2: $(ls -a "$work/backups")"
[[ -z $(ls -A "$work/backups" | grep -v '\.bin$') ]] || fail "a temporary file was left: $(ls -A "$work/backups")"
for n in 1 2; do
    cmp -s <(head -c "$(stat -c %s "$image")" "$work/saved/slave$n.bin") "$image" ||
        fail "slave $n does not hold the image after program"
done

run read --adapter "sim:eeprom=$image,timing=fast" -o "$work/read.bin"
[[ $status -eq 0 ]] || fail "read exited $status: $(cat "$work/err")"
cmp -s "$work/read.bin" "$image" || fail "read did not give back the image"

run info --json "$work/read.bin"
[[ $status -eq 0 ]] || fail "info exited $status"
grep -q "\"vendor_id\": $((16#$(hex "$image" 16)))" <<<"$output" || fail "info does not give the vendor ID: $output"

# A file replaced through a temporary file and a rename: image fix in place.
cp "$image" "$work/fix.bin"
printf '\x00' | dd of="$work/fix.bin" bs=1 seek=14 conv=notrunc 2>/dev/null  # wrong checksum
run image check "$work/fix.bin"
[[ $status -eq 5 ]] || fail "image check of a wrong checksum exited $status, expected 5"
run image fix "$work/fix.bin"
[[ $status -eq 0 ]] || fail "image fix exited $status: $(cat "$work/err")"
cmp -s "$work/fix.bin" "$image" || fail "image fix did not restore the checksum"
[[ $(ls -A "$work" | grep -c tmp) -eq 0 ]] || fail "image fix left a temporary file: $(ls -A "$work")"

# Without Npcap (Wine's wpcap.dll switched off): exit 4 and where to get it, for the listing and
# for every command that opens a device; the simulated segment needs no Npcap.
export QUORVEL_WINEDLLOVERRIDES="wpcap="
for command in "adapters" "slaves --adapter \\Device\\NPF_{00000000-0000-0000-0000-000000000000}" \
    "write --adapter \\Device\\NPF_{00000000-0000-0000-0000-000000000000} $image"; do
    # shellcheck disable=SC2086  # the command's words
    run $command
    [[ $status -eq 4 ]] || fail "without Npcap, '$command' exited $status, expected 4"
    grep -q "Npcap is not installed: .*https://npcap.com" "$work/err" ||
        fail "without Npcap, '$command' does not say so: $(cat "$work/err")"
done
run write --adapter sim:timing=fast "$image"
[[ $status -eq 0 ]] || fail "without Npcap the simulated segment does not work: $status"
unset QUORVEL_WINEDLLOVERRIDES

finish
