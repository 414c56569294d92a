#!/bin/sh
# wine-retry.sh LOG COMMAND...: runs COMMAND, a test program under Wine, and
# runs it once more only when it ended as one of Wine's own failures on a
# loaded machine ends it:
# - start-up: a failing status and no output at all on either stream (the
#   Wine process died before the program ran; a test program always
#   writes, GoogleTest its first line at once);
# - teardown: a signal's status (above 128) after GoogleTest's summary said
#   every test passed and none failed (the Wine process died as the
#   finished program was ending; a second run that dies so fails).
# Each retry is said on standard error and appended to LOG; any other
# failure counts.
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

# Whether the run ended as Wine's teardown failure does.
died_after_passing() {
    [ "$status" -gt 128 ] && grep -q '^\[  PASSED  \] ' "$work/out" && ! grep -q '^\[  FAILED  \] ' "$work/out"
}

run_once "$@"
status=$?
notice=
if [ "$status" -ne 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then
    notice="wine-retry: $* ended with status $status and no output, as Wine's start-up failure does; run once more"
elif died_after_passing; then
    notice="wine-retry: $* ended with status $status after every test passed, as Wine's teardown failure does; run once more"
fi
if [ -n "$notice" ]; then
    echo "$notice" >&2
    echo "$notice" >>"$log"
    run_once "$@"
    status=$?
fi
exit "$status"
