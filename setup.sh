#!/bin/sh
# Set-up for a Debian 12 machine that has nothing but its minimal system (sh,
# apt-get, coreutils): installs what the build needs, make included, from
# Debian's packages (tools/install-deps.sh), then runs the make target.
#
#   sh setup.sh run    as `make run`: Linux packages, build, run the example
#   sh setup.sh test   as `make test`: every package, every test suite
#
# Run it as root, or as a user who may use sudo. Once it has run, `make run`
# and `make test` do the same.
set -eu
cd "$(dirname "$0")"

case "${1:-}" in
    run) sh tools/install-deps.sh linux ;;
    test) sh tools/install-deps.sh all ;;
    *) echo "usage: sh setup.sh run|test" >&2; exit 2 ;;
esac
exec make "$1"
