#!/usr/bin/env bash
# `quorvel esi2sii` as a user runs it: the example converted, --list, --json, and every kind of
# bad input refused with its exit status, a message naming the element, and no file written.
# Usage: esi2sii_cli_test.sh QUORVEL EXAMPLE_ESI EXAMPLE_IMAGE
set -euo pipefail

quorvel=$1
example_esi=$2
example_image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/cli_run_lib.sh"  # fail, run

json_fields() {  # json_fields KEY...: the values of the keys in the JSON document, one a line
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print("\n".join(str(d.get(key)) for key in sys.argv[2:]))' "$work/out" "$@"
}

device() {  # device PRODUCT NAME [BODY]: one Device element
    echo "<Device><Type ProductCode=\"$1\" RevisionNo=\"#x10\">T$1</Type><Name>$2</Name>${3:-}" \
        "<Eeprom><ByteSize>256</ByteSize></Eeprom></Device>"
}

esi() {  # esi FILE DEVICE...: an ESI file with these devices
    local file=$1
    shift
    {
        echo '<?xml version="1.0"?><EtherCATInfo><Vendor><Id>#x0A51</Id></Vendor>'
        echo "<Descriptions><Devices>$*</Devices></Descriptions></EtherCATInfo>"
    } >"$file"
}

# ---- The example, as bin and as Intel HEX.
run esi2sii "$example_esi" -o "$work/x.bin"
[[ $status -eq 0 ]] || fail "example: exit $status: $errors"
cmp -s "$work/x.bin" "$example_image" || fail "example: the image differs from $example_image"
[[ $output == "$work/x.bin: 2048 bytes, vendor ID 0x00000A51, product code 0x0D440001, revision 0x00010000, QDIO-44 4 Ch. Dig. In/Out 24V" ]] ||
    fail "example: standard output: $output"
[[ $(ls -A "$work" | grep -vx "out\|err") == x.bin ]] || fail "example: files beside the image: $(ls -A "$work")"

# `info` shows the identity, the PDOs and their entries as the ESI has them; `image check` passes.
run info "$work/x.bin"
for line in "Vendor ID         0x00000A51" "Product code      0x0D440001" \
    'PDO 0x1A00 "DI Inputs"  SM 3  6 entries' '0x6010:01  8 bit  "Supply voltage (0.1 V)"  (USINT)' \
    'PDO 0x1600 "DO Outputs"  SM 2  5 entries' '0x7000:04  1 bit  "Output"  (BOOL)'; do
    [[ $output == *"$line"* ]] || fail "info of the example lacks: $line"
done
run image check "$work/x.bin"
[[ $status -eq 0 ]] || fail "image check of the example: exit $status: $output $errors"

run esi2sii "$example_esi" -o "$work/x.hex"
[[ $status -eq 0 ]] || fail "example as hex: exit $status: $errors"
[[ $(head -c 1 "$work/x.hex") == ":" && $(tail -n 1 "$work/x.hex" | tr -d '\r') == ":00000001FF" ]] ||
    fail "example as hex: not Intel HEX"

run esi2sii "$example_esi" --list
[[ $status -eq 0 && $output == $'1\t0x00000A51\t0x0D440001\t0x00010000\tQDIO-44\tQDIO-44 4 Ch. Dig. In/Out 24V' ]] ||
    fail "--list: exit $status, output: $output"

run esi2sii "$example_esi" -o "$work/j.bin" --json
[[ $status -eq 0 ]] || fail "--json: exit $status"
[[ $(json_fields exit bytes vendor_id product_code revision file name warnings) == \
    "$(printf '0\n2048\n2641\n222560257\n65536\n%s\nQDIO-44 4 Ch. Dig. In/Out 24V\n[]' "$work/j.bin")" ]] ||
    fail "--json: $output"

# The example's general category: ports YY (0x0011) and the mailbox data link layer flag.
general=$(od -An -tx1 -v "$work/x.bin" | tr -d ' \n' | grep -o '1e001000.\{64\}' | head -1)
[[ ${general:30:2} == 04 && ${general:40:4} == 1100 ]] || fail "example: general category $general"

# ---- Several devices: --list, --device, and the refusal without --device.
esi "$work/two.xml" "$(device '#x0D440001' First)" "$(device '#x0D440002' Second)"
run esi2sii "$work/two.xml" --list --json
[[ $status -eq 0 ]] || fail "--list --json: exit $status"
python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["exit"] == 0
assert d["devices"] == [
    {"index": 1, "type": "T#x0D440001", "name": "First", "vendor_id": 0x0A51,
     "product_code": 0x0D440001, "revision": 16},
    {"index": 2, "type": "T#x0D440002", "name": "Second", "vendor_id": 0x0A51,
     "product_code": 0x0D440002, "revision": 16}], d
' "$work/out" || fail "--list --json: $output"

product_of() { od -An -tx1 -j20 -N4 "$1" | tr -d ' '; }
revision_of() { od -An -tx1 -j24 -N4 "$1" | tr -d ' '; }
run esi2sii "$work/two.xml" --device 2 -o "$work/second.bin"
[[ $status -eq 0 && $(product_of "$work/second.bin") == 0200440d ]] ||
    fail "--device 2: exit $status, or not the second device's product code"

# ---- A catalogue of a family: revisions of one product; --device by number, identity, type.
family() {  # family PRODUCT REVISION TYPE
    echo "<Device><Type ProductCode=\"$1\" RevisionNo=\"$2\">$3</Type><Name LcId=\"1031\">D</Name>" \
        "<Name LcId=\"1033\">$3 rev $2</Name><Eeprom><ByteSize>256</ByteSize></Eeprom></Device>"
}
esi "$work/family.xml" "$(family '#x10B0' '#x00010003' QX-10)" "$(family '#x10B0' '#x00010004' QX-10)" \
    "$(family '#x10B1' '#x00010004' 'QX/11 x')" "$(family '#x10B1' '#x00010004' 'QX/11 x')"
run esi2sii "$work/family.xml" --list
[[ $(sed -n 2p <<<"$output") == $'2\t0x00000A51\t0x000010B0\t0x00010004\tQX-10\tQX-10 rev #x00010004' ]] ||
    fail "family --list: $output"
while IFS='|' read -r selector product revision; do
    run esi2sii "$work/family.xml" --device "$selector" -o "$work/sel.bin"
    [[ $status -eq 0 && $(product_of "$work/sel.bin") == "$product" &&
        $(revision_of "$work/sel.bin") == "$revision" ]] ||
        fail "--device $selector: exit $status, product $(product_of "$work/sel.bin"): $errors"
done <<EOF_SELECTORS
2|b0100000|04000100
0x10B0:0x00010003|b0100000|03000100
4272:65540|b0100000|04000100
3|b1100000|04000100
EOF_SELECTORS
run esi2sii "$work/family.xml" --device QX-10 -o "$work/sel.bin"
[[ $status -eq 64 && $errors == *"--device QX-10: 2 devices match"* ]] || fail "--device QX-10: $status $errors"
run esi2sii "$work/family.xml" --device QX-99 -o "$work/sel.bin"
[[ $status -eq 64 && $errors == *"no such device"* ]] || fail "--device QX-99: $status $errors"

# --all -o DIR: one image per device named after type and revision (a '/' of the type made '_';
# a second device of the same type and revision gets its number), each as --device makes it.
run esi2sii "$work/family.xml" --all -o "$work/all/images" --json
[[ $status -eq 0 ]] || fail "--all: exit $status: $errors"
[[ $(ls "$work/all/images" | tr '\n' ' ') == "QX-10_0x00010003.bin QX-10_0x00010004.bin QX_11_x_0x00010004.bin QX_11_x_0x00010004_4.bin " ]] ||
    fail "--all: files: $(ls -A "$work/all/images")"
run esi2sii "$work/family.xml" --device 2 -o "$work/sel.bin"
cmp -s "$work/sel.bin" "$work/all/images/QX-10_0x00010004.bin" || fail "--all: device 2's image differs"
run esi2sii "$work/family.xml" --all -o "$work/all/images"
[[ $status -eq 0 && $(wc -l <<<"$output") -eq 4 && $(ls -A "$work/all/images" | wc -l) -eq 4 ]] ||
    fail "--all again: exit $status, $(ls -A "$work/all/images")"
esi "$work/one_bad.xml" "$(family 1 1 GOOD)" "<Device><Type ProductCode=\"2\" RevisionNo=\"1\">BAD</Type><Name>B</Name></Device>"
run esi2sii "$work/one_bad.xml" --all -o "$work/bad"
[[ $status -eq 2 && $errors == *"device 2:"*"no Eeprom element"* && -e $work/bad/GOOD_0x00000001.bin &&
    $(ls -A "$work/bad" | wc -l) -eq 1 ]] || fail "--all with a bad device: exit $status: $errors"

# ---- What the SII cannot hold is said on standard error, and the rest still converted.
cat >"$work/modules.xml" <<'EOF_XML'
<?xml version="1.0"?>
<EtherCATInfo><Vendor><Id>1</Id></Vendor><Descriptions><Devices>
<Device Physics="YY"><Type ProductCode="1" RevisionNo="1">DRIVE</Type><Name>Drive</Name>
<Mailbox><CoE/></Mailbox>
<Profile><ProfileNo>402</ProfileNo><ChannelCount>2</ChannelCount></Profile>
<Slots><Slot/><Slot/></Slots><Eeprom><ByteSize>256</ByteSize></Eeprom></Device>
</Devices><Modules><Module/><Module/><Module/><Module/></Modules></Descriptions></EtherCATInfo>
EOF_XML
run esi2sii "$work/modules.xml" -o "$work/drive.bin"
[[ $status -eq 0 && $errors == *"EtherCATInfo/Descriptions/Modules: 4 modules and their PDOs are not stored in the SII image"* &&
    $errors == *"Device/Slots: 2 slots"* ]] || fail "modules: exit $status: $errors"

# ---- Refusals: exit status, the message, and nothing written.
long=$(printf 'n%.0s' {1..256})
many=""
for i in $(seq 1 255); do  # with T1 and Many: 257 strings
    many+="<Entry><Index>1</Index><SubIndex>1</SubIndex><BitLen>1</BitLen><Name>e$i</Name></Entry>"
done
printf 'not <xml at all' >"$work/not_xml.xml"
printf '<html><body/></html>' >"$work/not_esi.xml"
esi "$work/bad_number.xml" "$(device '#x0D44000G' Bad)"
esi "$work/bad_physics.xml" "$(device 1 Bad | sed 's/<Device>/<Device Physics="YQ">/')"
esi "$work/long_name.xml" "$(device 1 "$long")"
esi "$work/many_strings.xml" \
    "$(device 1 Many "<TxPdo><Index>#x1A00</Index>$many</TxPdo>" | sed 's/256</32768</')"
esi "$work/too_large.xml" "$(device 1 "$(printf 'x%.0s' {1..100})" \
    "<TxPdo><Index>#x1A00</Index><Name>$(printf 'p%.0s' {1..60})</Name></TxPdo>")"

while IFS='|' read -r name expected_status message args; do
    rm -f "$work/out.bin"
    echo "previous content" >"$work/kept.bin"
    files_before=$(ls -A "$work")
    # shellcheck disable=SC2086  # the arguments are split on purpose
    run esi2sii $args
    [[ $status -eq $expected_status ]] || fail "$name: exit $status, expected $expected_status"
    [[ $errors == *"$message"* ]] || fail "$name: message lacks \"$message\": $errors"
    [[ ! -e $work/out.bin && $(cat "$work/kept.bin") == "previous content" ]] ||
        fail "$name: a file was written"
    [[ $(ls -A "$work") == "$files_before" ]] || fail "$name: files left: $(ls -A "$work")"
    # The same with --json: one document with the status and the message.
    # shellcheck disable=SC2086
    run esi2sii $args --json
    [[ $status -eq $expected_status &&
        $(json_fields exit error) == "$expected_status"$'\n'*"$message"* ]] || fail "$name --json: $output"
done <<EOF_CASES
not XML|2|not XML: Error parsing element attribute at line 1, column 14|$work/not_xml.xml -o $work/out.bin
bad Physics|2|Device@Physics: "YQ": port 1 is 'Q'|$work/bad_physics.xml -o $work/out.bin
not ESI|2|root element is not EtherCATInfo|$work/not_esi.xml -o $work/kept.bin
missing file|2|cannot read|$work/none.xml -o $work/out.bin
bad number|2|Devices/Device/Type@ProductCode: "#x0D44000G" is not a number|$work/bad_number.xml -o $work/out.bin
name of 256 bytes|2|Devices/Device/Name: text of 256 bytes|$work/long_name.xml -o $work/kept.bin
257 strings|2|257 distinct strings, more than the 255|$work/many_strings.xml -o $work/out.bin
larger than ByteSize|5|Eeprom/ByteSize: the image needs 348 bytes, more than the EEPROM's 256|$work/too_large.xml -o $work/kept.bin
device past the list|64|--device 3|$work/two.xml --device 3 -o $work/out.bin
device 0|64|--device 0|$work/two.xml --device 0 -o $work/kept.bin
several devices|64|choose one with --device|$work/two.xml -o $work/out.bin
unwritable output|2|no-dir/out.bin|$example_esi -o $work/no-dir/out.bin
EOF_CASES

run esi2sii "$work/two.xml" -o "$work/out.bin"
[[ $errors == *$'2\t0x00000A51\t0x0D440002\t0x00000010\tT#x0D440002\tSecond'* ]] ||
    fail "several devices: the list is not shown: $errors"

# Usage errors: neither -o nor --list, or both, or --list with --device.
for args in "esi2sii $example_esi" "esi2sii $example_esi --list -o $work/out.bin" \
    "esi2sii $example_esi --list --device 1" "esi2sii $example_esi --device 1" "esi2sii" \
    "esi2sii $example_esi --all" "esi2sii $example_esi --all --device 1 -o $work/out.bin" \
    "esi2sii $example_esi --all --list"; do
    # shellcheck disable=SC2086
    run $args
    [[ $status -eq 64 && -n $errors && ! -e $work/out.bin ]] || fail "usage: quorvel $args: exit $status"
done

if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS"
