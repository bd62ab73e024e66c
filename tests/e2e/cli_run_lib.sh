# Shared by the command-line test scripts: failure counting and one run of `quorvel`. Source it
# after setting `quorvel` (the program) and `work` (the script's temporary folder). Backups go
# under $work/state, never into the user's own state folder.

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

run() {  # run ARGS...: sets `status`, `output` and `errors`
    status=0
    XDG_STATE_HOME=$work/state "$quorvel" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    output=$(cat "$work/out")
    errors=$(cat "$work/err")
}
