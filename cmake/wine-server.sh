#!/bin/sh
# wine-server.sh start|stop: the wineserver that one CTest run of the Windows
# build shares. WINEPREFIX, WINE and WINESERVER come from the test's
# environment (cmake/WineTests.cmake).
set -eu
case "$1" in
    start)
        mkdir -p "$WINEPREFIX"
        # Kept running between the test programs, so that each starts in well
        # under a second; stop ends it, and should a run be cut short it ends
        # itself a minute after the last program. Fails harmlessly when one
        # is running already. Its output goes to a file: a holder of CTest's
        # pipes would keep this test from ending.
        "$WINESERVER" -p60 </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log" || true
        # The first program creates or updates the prefix and starts its
        # background services, which live as long as the server; they too
        # get no pipe of CTest's.
        "$WINE" cmd /c exit </dev/null >"$WINEPREFIX/prefix.log" 2>&1
        ;;
    stop)
        "$WINESERVER" -k 2>/dev/null || true
        "$WINESERVER" -w 2>/dev/null || true
        ;;
    *)
        echo "usage: $0 start|stop" >&2
        exit 2
        ;;
esac
