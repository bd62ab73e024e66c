# Shared by the `quorvel write` end-to-end scripts: failure counting, masking of the stage
# durations, the expectation check and the log of a loaded image. Source it after setting
# `image` (the image file); `expect` compares against `status` and `output`.

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The stage durations vary: "time : 12.345 ms" becomes "time : # ms".
mask() { sed -E 's/time : [0-9]+\.[0-9]{3} ms/time : # ms/'; }

expect() {  # expect NAME STATUS TEXT
    if [[ $status -ne $2 ]]; then
        fail "$1: exit status $status, expected $2"
    fi
    if [[ $output != "$3" ]]; then
        fail "$1: standard output differs"
        diff <(printf '%s' "$3") <(printf '%s' "$output") >&2 || true
        [[ -z ${work:-} || ! -s $work/err ]] || sed 's/^/  stderr: /' "$work/err" >&2
    fi
}

# The 32-bit little-endian value at byte offset $2 of file $1, as eight upper-case hex digits.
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

finish() {
    if [[ $failures -ne 0 ]]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "PASS"
}
