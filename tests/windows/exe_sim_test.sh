#!/usr/bin/env bash
# quorvel.exe under Wine on the in-process simulated segment: `write` ends with the verified log;
# `program` keeps its backups in a temporary folder, `read` and `info` work on files there; and
# without Npcap every device command exits 4 naming where to get it, while the simulated segment
# still works, and doctor says what is missing. Exit 77 (skipped) where Wine is missing.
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

# doctor without Npcap: on a device name, raw access is the problem, with where to get Npcap, and
# the adapter cannot be opened (exit 1); on the simulated segment no raw access is needed and a
# sound slave leaves nothing to judge (exit 0).
doctor_expect() {  # doctor_expect NAME STATUS CHECK VERDICT DETAIL_PATTERN ADVICE_PATTERN
    [[ $status -eq $2 ]] || fail "$1: exit status $status, expected $2: $(cat "$work/err")"
    python3 - "$work/out" "$2" "$3" "$4" "$5" "$6" <<'PY' || fail "$1: $(cat "$work/out")"
import json, re, sys
path, exit_status, name, verdict, detail, advice = sys.argv[1:]
doc = json.load(open(path, encoding="utf-8"))
found = [c for c in doc["checks"] if c["name"] == name]
ok = (doc["exit"] == int(exit_status) and len(found) == 1 and found[0]["verdict"] == verdict
      and re.search(detail, found[0]["detail"]) and re.search(advice, found[0]["advice"]))
sys.exit(0 if ok else 1)
PY
}
run doctor --adapter "\\Device\\NPF_{00000000-0000-0000-0000-000000000000}" --json
doctor_expect "doctor without Npcap" 1 raw_access problem "^raw Ethernet frames: Npcap is not installed: " \
    "https://npcap\.com"
doctor_expect "doctor without Npcap" 1 adapter problem "Npcap is not installed" "."
run doctor --adapter "sim:eeprom=$image,timing=fast" --json
doctor_expect "doctor on the simulated segment without Npcap" 0 raw_access ok "^not needed" "^$"
doctor_expect "doctor on the simulated segment without Npcap" 0 eeprom ok "header sound" "^$"
unset QUORVEL_WINEDLLOVERRIDES

finish
