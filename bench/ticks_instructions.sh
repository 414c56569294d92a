#!/bin/sh
# Instructions per tick firing (CLuaTick::OnTick) against a bare lua_pcall of
# the same empty function, counted exactly by callgrind. Needs valgrind.
# Usage: bench/ticks_instructions.sh [path/to/ticks_bench]
set -eu
bench=${1:-build/linux/bin/ticks_bench}
runs=20000
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$2" \
        "$bench" --instructions "$1" "$runs" 2>&1 | awk '/Collected :/ { print $4 }'
}
tick=$(count tick 'CountedTickFirings')
pcall=$(count pcall 'CountedBarePcalls')
awk -v t="$tick" -v p="$pcall" -v n="$runs" 'BEGIN {
    printf "instructions per call: tick firing %.0f, bare lua_pcall %.0f, ratio %.2fx\n", t / n, p / n, t / p }'
