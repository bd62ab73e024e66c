#!/usr/bin/env bash
# What a user meets when a command goes wrong: nothing written that was not meant, and messages
# that say what to do. A table of cases (arguments, exit status, key words of the message), then
# the checks of what was or was not written.
# Usage: user_errors_test.sh QUORVEL IMAGE   (IMAGE: a 2 KiB SII image whose Size word is 15)
set -euo pipefail

quorvel=$(realpath "$1")
image=$(realpath "$2")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/cli_run_lib.sh"  # fail, run

# check NAME STATUS REGEX ARGS...: the exit status, and REGEX (extended, case-insensitive) found
# in standard output or standard error.
check() {
    local name=$1 expected=$2 words=$3
    shift 3
    run "$@"
    if [[ $status -ne $expected ]]; then
        fail "$name: exit status $status, expected $expected (quorvel $*)"
        [[ -z $output ]] || sed 's/^/  stdout: /' <<<"$output" >&2
        [[ -z $errors ]] || sed 's/^/  stderr: /' <<<"$errors" >&2
    fi
    if [[ -n $words ]] && ! grep -Eiq -- "$words" <<<"$output
$errors"; then
        fail "$name: no /$words/ in the output of quorvel $*"
        [[ -z $output ]] || sed 's/^/  stdout: /' <<<"$output" >&2
        [[ -z $errors ]] || sed 's/^/  stderr: /' <<<"$errors" >&2
    fi
}

blank_file() { head -c "$2" /dev/zero | tr '\0' '\377' >"$1"; }

# --- Fixtures --------------------------------------------------------------------------------
"$quorvel" image convert "$image" good.hex >/dev/null
# A HEX file with a hole: the record of bytes 0x0100-0x010F left out.
grep -v '^:10010000' good.hex >gap.hex
# A HEX file with a bad checksum on line 3.
sed '3s/..$/00/' good.hex >bad_line.hex
# A string category that runs past the end of the image: the first category's length word made
# huge (the header checksum covers words 0-6 only, so it stays right).
cp "$image" overrun.bin
printf '\xff\x7f' | dd of=overrun.bin bs=1 seek=$((0x82)) conv=notrunc status=none
mkdir a_folder
fast="sim:timing=fast"

# --- §1: data lost or a false report ---------------------------------------------------------

# write (the window's job) with an Intel HEX file programs the decoded image, not its text.
blank_file eeprom.bin 2048
check "write HEX" 0 "Vendor ID +: 00000A51" write --adapter "$fast,save=$work/saved.bin" good.hex
cmp -s <(head -c 2048 saved.bin) "$image" || fail "write HEX: the EEPROM does not hold the image"
check "write malformed HEX" 2 "bad_line.hex.*line 3" write --adapter "$fast" bad_line.hex
[[ -z $output ]] || fail "write malformed HEX: the job ran: $output"

# esi2sii on a folder: exit 2 naming the reason, and the JSON document under --json.
check "esi2sii on a folder" 2 "a_folder.*is a directory" esi2sii a_folder -o x.bin
check "esi2sii on a folder, JSON" 2 '"error": ".*is a directory' esi2sii a_folder -o x.bin --json
check "esi2sii missing" 2 "missing.xml.*no such file" esi2sii missing.xml -o x.bin
[[ ! -e x.bin ]] || fail "esi2sii wrote an output from nothing"

# A simulator that cannot save is refused when the segment is made, as other options are.
check "save into a missing folder" 64 "save.*missing" slaves --adapter "$fast,save=$work/missing/x.bin"
check "saveall into a missing folder" 64 "saveall.*missing" \
    program --adapter "$fast,saveall=missing/" --no-backup "$image"
[[ ! -e missing ]] || fail "saveall: a folder appeared"
check "saveall is a file" 64 "saveall.*eeprom.bin" read --adapter "$fast,saveall=eeprom.bin" -o r.bin
check "simulate with a bad saveall" 64 "saveall" simulate qwnone0 "saveall=$work/missing"
check "write with a bad save" 64 "save" write --adapter "$fast,save=$work/missing/x.bin" "$image"
[[ -z $output ]] || fail "write with a bad save: the job ran: $output"

# read -o where nothing can be written: exit 2 naming the user's path, before any frame.
check "read -o into a missing folder" 2 "nowhere/r.bin" \
    read --adapter "$fast" -o "$work/nowhere/r.bin" --pcap frames.pcap
grep -q "slave 1" <<<"$output" && fail "read -o: a slave summary was printed: $output"
[[ ! -e frames.pcap || $(stat -c %s frames.pcap) -le 24 ]] || fail "read -o: frames were sent before the check"
grep -q "\.tmp-" <<<"$errors" && fail "read -o: the temporary file was named: $errors"
check "read -o a folder" 2 "a_folder.*is a directory" read --adapter "$fast" -o a_folder
check "read -o, JSON" 2 '"error": ".*nowhere' read --adapter "$fast" --json -o nowhere/r.bin

# program refuses an unsound image for every slave before any EEPROM access.
check "program unsound" 5 "use --force to write it anyway" \
    program --adapter "$fast,slaves=2,saveall=$work" --slave all --no-backup overrun.bin
grep -Eiq "past the end|beyond|outside" <<<"$output$errors" ||
    fail "program unsound: the problem is not listed: $output $errors"
cmp -s slave1.bin eeprom.bin && cmp -s slave2.bin eeprom.bin ||
    fail "program unsound: an EEPROM was written"
check "program HEX with a hole" 5 "0x0100.0x010F are not in any record" \
    program --adapter "$fast" --no-backup gap.hex
check "image check HEX with a hole" 5 \
    "bytes 0x0100–0x010F are not in any record; they would be written as 0xFF" image check gap.hex
check "program --force unsound" 0 "verified" \
    program --adapter "$fast" --no-backup --force overrun.bin

# image fix through a symbolic link fixes the target and keeps the link.
cp "$image" target.bin
printf '\x00' | dd of=target.bin bs=1 seek=14 conv=notrunc status=none
ln -s target.bin link.bin
check "image fix on a link" 0 "" image fix link.bin
[[ -L link.bin ]] || fail "image fix: the link was replaced by a file"
check "image check on the fixed target" 0 "sound" image check target.bin

# alias: words not acknowledged are a device fault (7) as in program; an alias the slave has
# already writes nothing and backs nothing up.
check "alias not acknowledged" 7 "" \
    alias --adapter "sim:timing=fast,twr=20000,eeprom=$image" --twr-bound 1 --slave 1 --no-backup 0x0102
check "program not acknowledged" 7 "" \
    program --adapter "sim:timing=fast,twr=20000" --twr-bound 1 --no-backup "$image"
cp "$image" aliased.bin
"$quorvel" alias --adapter "$fast,eeprom=$image,save=$work/aliased.bin" --slave 1 --no-backup 7 >/dev/null || true
check "alias unchanged" 0 "" alias --adapter "$fast,eeprom=$work/aliased.bin" --slave 1 \
    --backup-dir "$work/alias_backups" 7
grep -Eq "0 words written|unchanged|already" <<<"$output" || fail "alias unchanged: $output"
[[ -z $(ls -A alias_backups 2>/dev/null) ]] || fail "alias unchanged: a backup was made"

# --- §2: errors a user can act on ----------------------------------------------------------
python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open('big4k.bin','wb').write(d+b'\xff'*2048)" "$image"
blank="sim:timing=fast,slaves=2"
# NAME|STATUS|KEY WORDS|ARGUMENTS (split on blanks)
while IFS='|' read -r name expected words arguments; do
    [[ -z $name || $name == \#* ]] && continue
    # shellcheck disable=SC2086  # the arguments are split on purpose
    check "$name" "$expected" "$words" $arguments
done <<TABLE
# Out-of-range requests are the user's: both sizes, and the EEPROM's size for --size.
verify past the EEPROM|5|refused.*4096 bytes.*holds 2048|verify --adapter $fast big4k.bin
program --force past the EEPROM|5|refused.*4096 bytes.*holds 2048|program --adapter $fast --force --no-backup big4k.bin
read --size past the EEPROM|64|--size 4096.*at most 2048 bytes|read --adapter $fast --size 4096 -o r.bin
# Bad simulator options are usage errors in every command.
slaves, bad sim option|64|unknown simulator option 'bogus'|slaves --adapter sim:bogus=1
read, bad sim option|64|slaves must be|read --adapter sim:slaves=0 -o r.bin
verify, bad sim option|64|known|verify --adapter sim:size=3 $image
program, bad sim option|64|known|program --adapter sim:read=5 $image
alias, bad sim option|64|eeprom|alias --adapter sim:eeprom=$work/none.bin --slave 1 5
info, bad sim option|64|bogus|info --adapter sim:bogus=1
write, bad sim option|64|bogus|write --adapter sim:bogus=1 $image
simulate, missing EEPROM file|64|none.bin.*no such file|simulate qwnone0 eeprom=$work/none.bin
# Mistyped commands and options: "did you mean".
mistyped command|64|^quorvel: unknown command 'progam'; did you mean 'program'\?|progam --adapter sim $image
mistyped option|64|^quorvel read: unknown option '--adaptor'; did you mean '--adapter'\?|read --adaptor sim -o r.bin
mistyped subcommand|64|^quorvel image: unknown command 'chek'; did you mean 'check'\?|image chek $image
far from any command|64|^quorvel: unknown command 'frobnicate'$|frobnicate
option before its command|64|^quorvel: unknown option '--json'; it belongs after the command: quorvel slaves --json$|--json slaves --adapter sim
missing option value|64|^quorvel read: .*--adapter|read -o r.bin
usage error under --json|64|"exit": 64|program --adapter sim --json --bogus $image
mistyped option under --json|64|"error": "unknown option '--jsn'|slaves --adapter sim --jsn --json
# The production record.
records, mistyped command|64|^quorvel: unknown command 'recods'; did you mean 'records'\?|recods
records, --csv with --json|64|excludes|records --csv --json
records, not a date|64|--since: "yesterday" is not a date|records --since yesterday
records, mistyped outcome|64|did you mean verified\?|records --outcome verifed
records, not a serial|64|--serial: "12ab" is not a serial number|records --serial 12ab
records, no such store|2|no record store at $work/none.sqlite|records --record $work/none.sqlite
records, not a store|2|record store a_folder|records --record a_folder
# Help says what is accepted.
alias --slave has no default|0|--slave TEXT REQUIRED|alias --help
# Blank EEPROMs are shown as blank.
slaves on blank EEPROMs|0|^2  blank|slaves --adapter $blank
slaves --json on blank EEPROMs|0|"blank": true|slaves --adapter $blank --json
info --adapter on a blank EEPROM|0|blank|info --adapter $blank --slave 2
info --adapter --json on a blank EEPROM|0|"blank": true|info --adapter $blank --json
# write says why a file cannot be read before it opens the adapter.
write, missing file|2|cannot read $work/none.bin: no such file|write --adapter qwnone0 $work/none.bin
write, a folder|2|a_folder: is a directory|write --adapter qwnone0 a_folder
TABLE

# Every error line names the program.
run progam
if grep -v '^quorvel' <<<"$errors" | grep -q .; then fail "an error line without 'quorvel': $errors"; fi
run read --adapter sim --slave 0 -o r.bin
if grep -v '^quorvel' <<<"$errors" | grep -q .; then fail "an error line without 'quorvel': $errors"; fi
run alias --help
grep -q -- '--slave TEXT=1' <<<"$output" && fail "alias --help shows a default slave: $output"

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
