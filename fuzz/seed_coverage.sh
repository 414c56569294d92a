#!/bin/sh
# seed_coverage.sh FUZZER FUNCTION...: runs the fuzz target once over its
# seeds in fuzz/corpus/<target> (no fuzzing) and fails unless every named
# function is reached. Seeds that hold what their names promise (a deflated
# entry, say) keep the paths they stand for in every run, however short.
set -eu
fuzzer=$1
shift
name=$(basename "$fuzzer")
seeds=$(cd "$(dirname "$0")" && pwd)/corpus/$name
report=$("$fuzzer" -runs=0 -print_coverage=1 -close_fd_mask=1 "$seeds" 2>&1) || {
    printf '%s\n' "$report" >&2
    exit 1
}
status=0
for function in "$@"; do
    if ! printf '%s\n' "$report" | grep -q "^COVERED_FUNC: .*[: ]$function[( ]"; then
        echo "$name: the seeds in $seeds never reach $function" >&2
        status=1
    fi
done
exit $status
