#!/bin/sh
# Renders the picture of docs/coverage.md: the coverage example
# (examples/coverage) runs under the runner with --coverage, genhtml makes
# its pages, and headless Chromium takes a screenshot of the page of
# enemies.lua. Run by `make pictures`.
#
#   tools/coverage_picture.sh ORVANE WORK_DIR PICTURE
set -eu
orvane=$(realpath "$1") work=$2 picture=$(realpath -m "$3")
here=$(cd "$(dirname "$0")/.." && pwd)
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || { echo "coverage_picture: no chromium on PATH (set CHROMIUM)" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
# Run where the scripts are, so that the tracefile names them as genhtml finds them.
cd "$here/examples/coverage"
"$orvane" --log-dir "$work" --fast --coverage "$work/game.info" game.lua >/dev/null
genhtml --quiet --title "coverage example" --output-directory "$work/html" "$work/game.info"
page=$(find "$work/html" -name 'enemies.lua.gcov.html' | head -n 1)
[ -n "$page" ] || { echo "coverage_picture: genhtml wrote no page for enemies.lua" >&2; exit 1; }

# The flags keep Chromium from reaching the network; as root it needs --no-sandbox.
sandbox=
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
profile=$(mktemp -d)
mkdir -p "$(dirname "$picture")"
"$chromium" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" $sandbox \
    --hide-scrollbars --window-size=1000,840 --screenshot="$picture" "file://$page" >/dev/null 2>&1
rm -rf "$profile"
[ -s "$picture" ] || { echo "coverage_picture: chromium wrote no picture" >&2; exit 1; }
echo "coverage_picture: wrote $picture"
