#!/usr/bin/env bash
# `program --esi` and `verify --esi` as a production line runs them on the in-process simulated
# segment: three slaves of two identities and a catalogue folder; each slave gets its own device's
# image, an unmatched slave refuses the whole run, --skip-unmatched writes the rest, a blank
# slave needs --device.
# Usage: program_esi_test.sh QUORVEL
set -euo pipefail

quorvel=$1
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

slave_field() {  # slave_field POSITION KEY: a key of a slave in the JSON report
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
s = [s for s in d["slaves"] if s["position"] == int(sys.argv[2])][0]
print(s.get(sys.argv[3]))' "$work/out" "$1" "$2"
}

device() {  # device PRODUCT REVISION TYPE NAME: one Device element with a 2 KiB EEPROM
    echo "<Device Physics=\"YY\"><Type ProductCode=\"$1\" RevisionNo=\"$2\">$3</Type>" \
        "<Name LcId=\"1033\">$4</Name><Eeprom><ByteSize>2048</ByteSize>" \
        "<ConfigData>080E00CC</ConfigData></Eeprom></Device>"
}

esi() {  # esi FILE DEVICE...: an ESI file of vendor 0x0A51 with these devices
    local file=$1
    shift
    {
        echo '<?xml version="1.0"?><EtherCATInfo><Vendor><Id>#x0A51</Id></Vendor>'
        echo "<Descriptions><Devices>$*</Devices></Descriptions></EtherCATInfo>"
    } >"$file"
}

# The catalogue: a family of two revisions in one file, another product in a second, and a file
# that is not XML by name (ignored).
mkdir "$work/catalogue" "$work/old"
esi "$work/catalogue/alpha.xml" "$(device '#x100' 1 ALPHA-1 'Alpha, first revision')" \
    "$(device '#x100' 2 ALPHA-1 'Alpha, second revision')"
esi "$work/catalogue/beta.XML" "$(device '#x200' 1 BETA-2 'Beta')"
echo "not an ESI file" >"$work/catalogue/readme.txt"
# What the slaves hold before: the same identities with older contents, and a stranger.
esi "$work/old/old.xml" "$(device '#x100' 2 OLD-A 'old alpha')" "$(device '#x200' 1 OLD-B 'old beta')" \
    "$(device '#x300' 1 GAMMA 'gamma')"
for n in 1 2 3; do
    run esi2sii "$work/old/old.xml" --device "$n" -o "$work/old/$n.bin"
    expect_status "old image $n" 0
done
# The images each slave must end with.
run esi2sii "$work/catalogue/alpha.xml" --device 0x100:2 -o "$work/want_alpha.bin"
expect_status "alpha image" 0
run esi2sii "$work/catalogue/beta.XML" -o "$work/want_beta.bin"
expect_status "beta image" 0

segment() {  # segment EEPROM1 EEPROM2 EEPROM3 SAVE_DIR: the adapter name
    echo "sim:timing=fast,slaves=3,eeprom1=$1,eeprom2=$2,eeprom3=$3,saveall=$4"
}

# ---- Two identities: slaves 1 and 3 are alpha revision 2, slave 2 is beta.
mkdir "$work/after"
run program --adapter "$(segment "$work/old/1.bin" "$work/old/2.bin" "$work/old/1.bin" "$work/after")" \
    --slave all --no-backup --esi "$work/catalogue" --json
expect_status "program --esi" 0
for n in 1 2 3; do
    [[ $(slave_field $n outcome) == verified ]] || fail "program --esi: slave $n: $output"
done
cmp -s "$work/after/slave1.bin" "$work/want_alpha.bin" || fail "slave 1 does not hold alpha rev 2"
cmp -s "$work/after/slave2.bin" "$work/want_beta.bin" || fail "slave 2 does not hold beta"
cmp -s "$work/after/slave3.bin" "$work/want_alpha.bin" || fail "slave 3 does not hold alpha rev 2"
[[ $(slave_field 1 esi_file) == "$work/catalogue/alpha.xml" &&
    $(slave_field 1 esi_device) == "ALPHA-1 (Alpha, second revision)" &&
    $(slave_field 2 esi_file) == "$work/catalogue/beta.XML" &&
    $(slave_field 2 esi_device) == "BETA-2 (Beta)" ]] || fail "program --esi: the report's ESI: $output"

# The text report names the device and file; verify --esi finds each slave equal.
run verify --adapter "$(segment "$work/after/slave1.bin" "$work/after/slave2.bin" \
    "$work/after/slave3.bin" "$work/after")" --slave all --esi "$work/catalogue/alpha.xml" \
    "$work/catalogue/beta.XML"
expect_status "verify --esi" 0
[[ $output == *"slave 2: equal, image of BETA-2 (Beta) from $work/catalogue/beta.XML"* ]] ||
    fail "verify --esi: text: $output"
run verify --adapter "$(segment "$work/old/1.bin" "$work/old/2.bin" "$work/old/1.bin" "$work/after")" \
    --slave 2 --esi "$work/catalogue"
expect_status "verify --esi differs" 1

# ---- A slave no device matches: the whole run is refused and nothing is written anywhere.
mkdir "$work/refused"
run program --adapter "$(segment "$work/old/1.bin" "$work/old/2.bin" "$work/old/3.bin" "$work/refused")" \
    --slave all --no-backup --esi "$work/catalogue" --json
expect_status "unmatched slave" 5
[[ $(slave_field 3 outcome) == refused_no_esi && $(slave_field 1 outcome) == differ &&
    $(slave_field 1 words_written) == 0 ]] || fail "unmatched slave: $output"
[[ $(slave_field 3 message) == *"no device of the ESI files has vendor ID 0x00000A51, product code 0x00000300"* ]] ||
    fail "unmatched slave: message: $output"
for n in 1 2 3; do
    cmp -s "$work/refused/slave$n.bin" "$work/old/$n.bin" ||
        fail "unmatched slave: slave $n was written"
done

# ---- --skip-unmatched: the others are written, the unmatched one is left and still reported.
mkdir "$work/skipped"
run program --adapter "$(segment "$work/old/1.bin" "$work/old/2.bin" "$work/old/3.bin" "$work/skipped")" \
    --slave all --no-backup --esi "$work/catalogue" --skip-unmatched
expect_status "--skip-unmatched" 5
[[ $output == *"slave 1: verified"* && $output == *"slave 3: refused: "* ]] ||
    fail "--skip-unmatched: $output"
cmp -s "$work/skipped/slave1.bin" "$work/want_alpha.bin" || fail "--skip-unmatched: slave 1"
cmp -s "$work/skipped/slave2.bin" "$work/want_beta.bin" || fail "--skip-unmatched: slave 2"
cmp -s "$work/skipped/slave3.bin" "$work/old/3.bin" || fail "--skip-unmatched: slave 3 was written"

# ---- A blank slave has no identity: refused, unless --device names the device to use.
mkdir "$work/blank"
blank_segment="sim:timing=fast,slaves=2,eeprom1=$work/old/2.bin,saveall=$work/blank"
run program --adapter "$blank_segment" --slave all --no-backup --esi "$work/catalogue"
expect_status "blank slave" 5
[[ $output == *"slave 2: refused: the slave's SII header is blank"* ]] ||
    fail "blank slave: $output"
run program --adapter "$blank_segment" --slave all --no-backup --esi "$work/catalogue" \
    --device ALPHA-1
expect_status "--device naming two revisions" 64
[[ $errors == *"names 2 devices"* ]] || fail "--device naming two revisions: $errors"
run program --adapter "$blank_segment" --slave all --no-backup --esi "$work/catalogue" \
    --device 0x100:0x2
expect_status "blank slave with --device" 0
cmp -s "$work/blank/slave2.bin" "$work/want_alpha.bin" || fail "--device: slave 2"
cmp -s "$work/blank/slave1.bin" "$work/want_beta.bin" || fail "--device: slave 1 (by identity)"

# ---- Usage and file errors end before any slave work.
while IFS='|' read -r name expected args; do
    # shellcheck disable=SC2086  # split on purpose
    run program --adapter sim:timing=fast --no-backup $args
    expect_status "$name" "$expected"
done <<EOF_CASES
no image and no --esi|64|
FILE and --esi|64|$work/want_beta.bin --esi $work/catalogue
--device without --esi|64|--device 1 $work/want_beta.bin
--skip-unmatched without --esi|64|--skip-unmatched $work/want_beta.bin
missing ESI file|2|--esi $work/none.xml
folder without ESI files|2|--esi $work/after
ESI file that is not ESI|2|--esi $work/catalogue/readme.txt
--device naming nothing|64|--esi $work/catalogue --device NOPE
EOF_CASES

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
