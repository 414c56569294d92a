#!/bin/sh
# runner_interrupt_test.sh RUNNER [EMULATOR]: Ctrl-C (SIGINT) sent to the
# runner, end to end: running Lua code raises "interrupted!" with lua's
# traceback, and at the -i prompt a line being read is abandoned. Under Wine
# (EMULATOR) the signal reaches the program as the console's Ctrl-C; a read of
# a pipe cannot be ended there, so the abandoned line is left out.
set -u
unset LUA_INIT ORVANE_BATCH
runner=$1
emulator=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

printf 'local function spin()\n  while true do end\nend\nprint("ready") io.stdout:flush()\nspin()\n' > spin.lua
printf 'print("ready") io.stdout:flush()\nRegisterLuaTick(function() end, 10)\n' > tick.lua

# start ARGS...: runs the runner in the background (its process id in pid),
# standard input from a pipe kept open on descriptor 3.
start() {
    rm -f in out err
    mkfifo in
    $emulator "$runner" --log-dir logs "$@" <in >out 2>err &
    pid=$!
    exec 3>in
}

# wait_until TEST...: until the command TEST succeeds, 20 seconds at most.
wait_until() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ $tries -gt 400 ]; then
            echo "timed out: $*"
            return 1
        fi
        sleep 0.05
    done
}

# FILE (without carriage returns) holds TEXT / at least COUNT line ends.
holds() { [ -f "$1" ] && tr -d '\r' <"$1" | grep -qF -- "$2"; }
has_lines() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }
has_ended() { ! kill -0 "$pid" 2>/dev/null; }

# finish CASE EXPECTED_STATUS EXPECTED_OUT EXPECTED_ERR: closes standard
# input, waits for the end (killing a runner that does not end) and
# compares.
finish() {
    exec 3>&-
    wait_until has_ended || kill -KILL "$pid"
    wait "$pid"
    actual_status=$?
    actual_out=$(tr -d '\r' <out)
    actual_err=$(tr -d '\r' <err)
    if [ "$actual_status" != "$2" ] || [ "$actual_out" != "$3" ] || [ "$actual_err" != "$4" ]; then
        echo "FAILED: $1"
        echo "status $actual_status, expected $2"
        printf 'out:\n%s\nexpected:\n%s\n' "$actual_out" "$3"
        printf 'err:\n%s\nexpected:\n%s\n' "$actual_err" "$4"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

tab=$(printf '\t')

start --batch spin.lua
wait_until holds out ready && kill -INT "$pid"
finish "a running script" 1 "ready" "orvane: spin.lua:5: interrupted!
stack traceback:
${tab}spin.lua:2: in function 'spin'
${tab}spin.lua:5: in main chunk
${tab}[C]: ?"

start --batch tick.lua
wait_until holds out ready && kill -INT "$pid"
finish "the frame loop" 1 "ready" "orvane: interrupted!
stack traceback:
${tab}tick.lua:2: in function <tick.lua:2>"

start -i
wait_until holds out '> ' && echo "print('looping') io.stdout:flush() while true do end" >&3
wait_until holds out looping && kill -INT "$pid"
wait_until holds err 'interrupted!' && echo "print('still here')" >&3
finish "a statement at the prompt" 0 "$(head -n 1 out | tr -d '\r')
> looping
> still here
> " "interrupted!
stack traceback:
${tab}stdin:1: in main chunk
${tab}[C]: ?"

if [ -z "$emulator" ]; then
    start -i
    wait_until holds out '> ' && echo 'for i = 1, 2 do' >&3
    wait_until holds out '>> ' && kill -INT "$pid"
    wait_until has_lines out 2 && echo "print('after')" >&3
    finish "a line at the prompt" 0 "$(head -n 1 out)
> >> 
> after
> " ""
fi

exit $failures
