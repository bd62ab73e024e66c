#!/usr/bin/env bash
# Bash completion of quorvel against the real program: commands and options as its help offers
# them, adapter names as `quorvel adapters` lists them, files elsewhere. The program is reached
# through a wrapper that answers `adapters` with two made-up devices, so the result does not
# depend on this machine's interfaces.
# Usage: completion_test.sh QUORVEL COMPLETION_SCRIPT
set -uo pipefail

quorvel=$(realpath "$1")
completion=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

program=$work/quorvel
cat >"$program" <<WRAPPER
#!/usr/bin/env bash
if [[ \${1:-} == adapters ]]; then
    printf '0\tqwfake0\tFake adapter\n1\tqwfake1\tNo description available\n'
    exit 0
fi
exec "$quorvel" "\$@"
WRAPPER
chmod +x "$program"
mkdir "$work/files" "$work/files/backups"
touch "$work/files/image.bin" "$work/files/other.hex"
cd "$work/files"

# shellcheck source=/dev/null
source "$completion" || exit 1

# Completes LINE (words split at spaces; "=" as its own word, as bash splits it) at its end and
# prints the candidates sorted, one line.
complete_line() {
    local line=$1
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$program
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quorvel
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# Each case: the line, then the candidates expected ("!" before a word: it must not be offered).
check() {
    local line=$1
    shift
    local got word
    got=" $(complete_line "$line") "
    for word in "$@"; do
        if [[ $word == !* ]]; then
            [[ $got != *" ${word#!} "* ]] && continue
        else
            [[ $got == *" $word "* ]] && continue
        fi
        echo "FAIL: [$line] expected '$word', got [$got]"
        failures=$((failures + 1))
    done
}

# Exact candidate lists, where the whole list is known.
check_exact() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: [$line] expected [$expected], got [$got]"
        failures=$((failures + 1))
    fi
}

check "quorvel " adapters simulate write '!--help' '!image.bin'
check_exact "quorvel wr" "write"
check_exact "quorvel --" "--help --version"
check "quorvel write --" --adapter --help '!--version' '!write'
check_exact "quorvel write --adapter " "qwfake0 qwfake1 sim"
check_exact "quorvel write --adapter=" "qwfake0 qwfake1 sim"
check_exact "quorvel write --adapter=qw" "qwfake0 qwfake1"
check_exact "quorvel write --adapter sim " "backups image.bin other.hex"
check_exact "quorvel write --adapter sim i" "image.bin"
check_exact "quorvel write --adapter=sim image.bin --a" "--adapter"
check_exact "quorvel write image.bin --adapter q" "qwfake0 qwfake1"
check_exact "quorvel simulate " "qwfake0 qwfake1"
check_exact "quorvel simulate qwfake0 " "backups image.bin other.hex"
check_exact "quorvel frobnicate " "backups image.bin other.hex"
check "quorvel esi2sii --" --list --device --output --json
check "quorvel esi2sii --" --all
check "quorvel program --adapter sim --" --esi --device --skip-unmatched
check "quorvel verify --adapter sim --" --esi --device '!--skip-unmatched'
check_exact "quorvel program --adapter sim --esi " "backups image.bin other.hex"
check "quorvel " records doctor
check_exact "quorvel rec" "records"
check "quorvel records --" --record --serial --since --station --outcome --csv --json
check_exact "quorvel records --record " "backups image.bin other.hex"
# Commands below commands, and their options and values.
check_exact "quorvel image " "check convert fix"
check "quorvel image fix image.bin -" -o --output --json --help '!--adapter' '!--version'
check_exact "quorvel image fix image.bin -o " "backups image.bin other.hex"
check_exact "quorvel image convert image.bin o" "other.hex"

if ((failures)); then
    exit 1
fi
echo "completion cases passed"
