#!/usr/bin/env bash
# `quorvel write` as a user runs it, on the in-process simulated segment: the streamed log and the
# exit status of each ending, and the usage errors.
# Usage: write_cli_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image whose Size word is 15)
set -euo pipefail

quorvel=$1
image=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mask() { sed -E 's/time : [0-9]+\.[0-9]{3} ms/time : # ms/'; }

run() {  # run ARGS...: sets `status`, `output` (durations masked) and `errors`
    status=0
    "$quorvel" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    output=$(mask <"$work/out"; echo x)
    output=${output%x}
    errors=$(cat "$work/err")
}

expect() {  # expect NAME STATUS TEXT
    if [[ $status -ne $2 ]]; then
        fail "$1: exit status $status, expected $2"
    fi
    if [[ $output != "$3" ]]; then
        fail "$1: standard output differs"
        diff <(printf '%s' "$3") <(printf '%s' "$output") >&2 || true
    fi
}

hex() { od -An -tx1 -j "$2" -N 4 "$1" | tr -d ' \n' | sed -E 's/(..)(..)(..)(..)/\4\3\2\1/' |
    tr a-f A-F; }

loaded_log() {  # loaded_log VERDICT_LINES
    printf '%s' "ec_init succeeded.
1 slaves found.
Slave 1
 Vendor ID        : $(hex "$image" 16)
 Product Code     : $(hex "$image" 20)
 Revision Number  : $(hex "$image" 24)
 Serial Number    : $(hex "$image" 28)

Writing...

Finish.
Total EEPROM write time : # ms

Reading...

Finish.
Total EEPROM read time : # ms

Verifying...

$1
End, close socket.
"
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

run write --adapter sim:timing=fast "$work/missing.bin"
expect "file cannot be read" 2 "ec_init succeeded.
1 slaves found.
Error reading file, abort.
End, close socket.
"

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

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
