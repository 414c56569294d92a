#!/bin/sh
# run.sh FUZZER SECONDS: runs one fuzz target for SECONDS from the seeds in
# fuzz/corpus/<target> (with the dictionary fuzz/<target>.dict when there is
# one), and exits non-zero on any finding (crash, sanitizer report, leak,
# timeout, memory limit). New inputs that reach new code are
# kept in the build tree (corpus/<target> beside bin/), never in the seeds;
# a finding's input is saved in findings/ there and named in the output.
set -eu
fuzzer=$1 seconds=$2
name=$(basename "$fuzzer")
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$(dirname "$fuzzer")/.." && pwd)
seeds=$here/corpus/$name
work=$build/corpus/$name
findings=$build/findings
mkdir -p "$work" "$findings"
set --
[ -f "$here/$name.dict" ] && set -- -dict="$here/$name.dict"
# Standard output is closed for the inputs (-close_fd_mask=1): the targets'
# scripts print, and only the fuzzer's own report on standard error matters.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$@" "$work" "$seeds"
