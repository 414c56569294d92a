#!/bin/sh
# The tracefiles of two runner runs, read by Debian's lcov: the counts of
# lcov --summary, the HTML pages of genhtml, and the counts of the two runs
# merged with lcov -a. The scripts in scripts/ cover known lines: with
# "square" all of shapes.lua but the circle branch, the error line and the
# body of shapes.never; with "circle" the circle branch too.
#
#   lcov_readers_test.sh WORK_DIR SCRIPTS_DIR ORVANE [EMULATOR...]
set -eu
work=$1 scripts=$2
shift 2
# The last argument is the runner; any before it run it (wine).
rm -rf "$work" && mkdir -p "$work" && cp "$scripts"/*.lua "$work"/ && cd "$work"

fail() { echo "lcov_readers_test: $*" >&2; exit 1; }

# summary FILE: the "lines" and "functions" lines of lcov --summary.
summary() {
    lcov --summary "$1" 2>&1 | grep -E '^ *(lines|functions)\.' | sed 's/^ *//' ||
        fail "lcov --summary $1 found no counts"
}

expect_summary() {
    actual=$(summary "$1")
    [ "$actual" = "$2" ] || fail "lcov --summary $1 gave
$actual
expected
$2"
}

for kind in square circle; do
    "$@" --log-dir logs --coverage "$kind.info" main.lua "$kind" >"$kind.out" 2>"$kind.err" ||
        fail "the $kind run failed: $(cat "$kind.err")"
done

expect_summary square.info "lines......: 73.3% (11 of 15 lines)
functions..: 75.0% (3 of 4 functions)"
expect_summary circle.info "lines......: 80.0% (12 of 15 lines)
functions..: 75.0% (3 of 4 functions)"

genhtml --quiet --output-directory html square.info >genhtml.out 2>&1 || fail "genhtml: $(cat genhtml.out)"
[ -s html/index.html ] || fail "genhtml wrote no index.html"
grep -q '73.3' html/index.html || fail "index.html does not show the line rate"
page=$(find html -name 'shapes.lua.gcov.html' | head -n 1)
[ -n "$page" ] || fail "genhtml wrote no page for shapes.lua"
grep -q 'lineNoCov.*unknown shape' "$page" || fail "the page of shapes.lua does not show line 10 uncovered"
grep -q 'lineCov.*return size \* size' "$page" || fail "the page of shapes.lua does not show line 6 covered"

lcov --quiet --add-tracefile square.info --add-tracefile circle.info --output-file merged.info ||
    fail "lcov -a could not merge the runs"
expect_summary merged.info "lines......: 86.7% (13 of 15 lines)
functions..: 75.0% (3 of 4 functions)"
echo "lcov_readers_test: passed"
