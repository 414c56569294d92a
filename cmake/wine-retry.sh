#!/bin/sh
# wine-retry.sh LOG COMMAND...: runs COMMAND, a test program under Wine, and
# runs it once more only when it ended as Wine's own start-up failure ends
# it: a failing status and no output at all on either stream (on a loaded
# machine a Wine process now and then dies so before the program runs; a
# test program always writes, GoogleTest its first line at once). Each retry
# is said on standard error and appended to LOG; any other failure counts.
set -u
log=$1
shift
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Runs COMMAND once, its output passing through and kept in $work/out and
# $work/err; returns its status.
run_once() {
    { { "$@"; echo $? >"$work/status"; } 2>&1 >&3 3>&- | tee "$work/err" >&2; } 3>&1 | tee "$work/out"
    return "$(cat "$work/status")"
}

run_once "$@"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then
    notice="wine-retry: $* ended with status $status and no output, as Wine's start-up failure does; run once more"
    echo "$notice" >&2
    echo "$notice" >>"$log"
    run_once "$@"
    status=$?
fi
exit "$status"
