#!/bin/sh
# wine_retry_test.sh SCRIPT: cmake/wine-retry.sh with commands that fail in
# the ways a Wine run can: only a failure without any output, or a signal
# after every test passed, runs again, once, and every retry is reported.
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check CASE FIRST SECOND STATUS OUT RETRIES: the command runs FIRST on its
# first run and SECOND on any later one (shell code); compares the status,
# standard output and the number of retries reported (on standard error and
# in the log).
check() {
    rm -f "$work/runs" "$work/log"
    commands="if [ -e '$work/runs' ]; then $3; else touch '$work/runs'; $2; fi"
    out=$(sh "$script" "$work/log" sh -c "$commands" 2>"$work/err")
    status=$?
    reported=$(grep -c '^wine-retry: ' "$work/err")
    logged=$(cat "$work/log" 2>/dev/null | wc -l)
    if [ "$status" != "$4" ] || [ "$out" != "$5" ] || [ "$reported" != "$6" ] || [ "$logged" != "$6" ]; then
        echo "FAILED: $1: status $status (expected $4), out '$out' (expected '$5'), $reported reported and $logged logged retries (expected $6)"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

check "a silent failure, then a run" "exit 3" "echo ran" 0 "ran" 1
check "a silent failure twice" "exit 3" "exit 4" 4 "" 1
check "a failure that says something" "echo boom >&2; exit 1" "echo ran" 1 "" 0
check "a failure after output" "echo started; exit 1" "echo ran" 1 "started" 0
check "a silent success" "exit 0" "echo ran" 0 "" 0
check "a run" "echo ran" "echo again" 0 "ran" 0
passed="echo '[  PASSED  ] 1 test.'"
check "a signal after every test passed, then a run" "$passed; exit 139" "echo ran" 0 "[  PASSED  ] 1 test.
ran" 1
check "a signal after every test passed, twice" "$passed; exit 139" "$passed; exit 139" 139 "[  PASSED  ] 1 test.
[  PASSED  ] 1 test." 1
check "a signal after a test failed" "$passed; echo '[  FAILED  ] 1 test.'; exit 139" "echo ran" 139 "[  PASSED  ] 1 test.
[  FAILED  ] 1 test." 0
check "a failing status after every test passed" "$passed; exit 1" "echo ran" 1 "[  PASSED  ] 1 test." 0
exit $failures
