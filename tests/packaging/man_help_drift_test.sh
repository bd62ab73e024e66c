#!/usr/bin/env bash
# The manual/help comparison catches drift both ways: a manual that lost an option and gained a
# command that the program does not have must fail with both named.
# Usage: man_help_drift_test.sh QUORVEL MAN_SOURCE COMPARER
set -euo pipefail

quorvel=$1
man_source=$2
comparer=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

grep -q '^\*--adapter\*' "$man_source" || fail "the manual documents no --adapter to remove"
# The same file name, since the comparer takes the program's name from it.
drifted=$work/quorvel.1.scd
{
    grep -v '^\*--adapter\*' "$man_source"
    printf '\n# COMMANDS\n\n## quorvel frobnicate FILE\n\n*--wibble*\n\tNothing.\n'
} >"$drifted"

status=0
output=$(python3 "$comparer" "$quorvel" "$drifted") || status=$?
[[ $status -eq 1 ]] || fail "the comparer exited with $status on a drifted manual:
$output"
for expected in "option --adapter of 'quorvel write' is in --help but not in the manual" \
    "command 'quorvel frobnicate' is in the manual but not in --help"; do
    grep -qF "$expected" <<<"$output" || fail "missing \"$expected\" in:
$output"
done
echo "drift found as expected"
