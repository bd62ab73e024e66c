#!/usr/bin/env bash
# `quorvel write` as a user runs it, on the in-process simulated segment: the streamed log and the
# exit status of each ending, and the usage errors.
# Usage: write_cli_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image whose Size word is 15)
set -euo pipefail

quorvel=$1
image=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/write_log_lib.sh"

run() {  # run ARGS...: sets `status`, `output` (durations masked) and `errors`
    status=0
    "$quorvel" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    output=$(mask <"$work/out"; echo x)
    output=${output%x}
    errors=$(cat "$work/err")
}

run write --adapter sim:timing=fast "$image"
expect "verified" 0 "$(loaded_log "OK.
Operation terminated successfully.")
"
# (command substitution drops the final newline; the expected text puts it back)

# The first half of the image: bytes 1024-2047 stay blank (0xFF) in the EEPROM, but are compared
# with the reference's zeros, since the Size word still says 2 KiB.
head -c 1024 "$image" >"$work/half.bin"
run write --adapter sim:timing=fast "$work/half.bin"
expect "verification failed" 1 "$(loaded_log "ATTENTION: error during verifying.")
"

# A file that cannot be read is said before the adapter is opened: its name and the reason on
# standard error, no job (the window's job logs "Error reading file, abort." for it).
run write --adapter sim:timing=fast "$work/missing.bin"
expect "file cannot be read" 2 ""
grep -q "missing.bin: no such file" <<<"$errors" || fail "file cannot be read: $errors"

run write --adapter qwnone0 "$image"
expect "adapter cannot be opened" 4 "interface qwnone0 could not open with pcap
No socket connection.
Excecute as Administrator.
"

# Usage errors: nothing runs, nothing on standard output, a diagnostic on standard error.
for args in "write $image" "write --adapter sim" "write" "write --adapter= $image" \
    "write --adapter sim $image extra"; do
    # shellcheck disable=SC2086  # the arguments are split on purpose
    run $args
    expect "usage: quorvel $args" 64 ""
    [[ -n $errors ]] || fail "usage: quorvel $args: nothing on standard error"
done

finish
