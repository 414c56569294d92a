#!/bin/sh
# Makes docs/pictures/heap-leak.png from a real run: the runner runs
# examples/heap/leak.lua, memlab reads its snapshot (heap_picture.js makes
# the page) and headless Chromium renders the page. Needs the Linux build,
# Node with npm, and Chromium (tools/install-deps.sh docs installs Debian's).
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
work=$here/build/heap-picture
runner=$here/build/linux/bin/orvane
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -x "$runner" ] || { echo "heap-picture: build the runner first (make build-linux)" >&2; exit 1; }
[ -n "$browser" ] || { echo "heap-picture: no chromium on PATH (tools/install-deps.sh docs)" >&2; exit 1; }

# memlab, from the reader test's lockfile, without install scripts.
mkdir -p "$work"
npm_config_ignore_scripts=true PUPPETEER_SKIP_DOWNLOAD=1 cmake -DNPM="$(command -v npm)" \
    -DSOURCE_DIR="$here/tests/heap/reader" -DNODE_DIR="$work/node" -P "$here/tests/cmake/install_node_packages.cmake"

run=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$run" "$profile"' EXIT
cp "$here/examples/heap/leak.lua" "$run/"
(cd "$run" && "$runner" --heap-track --frames 1 leak.lua >/dev/null)
NODE_PATH="$work/node/node_modules" node "$here/tools/docs/heap_picture.js" "$run/level2.heapsnapshot" "$run/page.html" \
    >/dev/null

# Chromium refuses to start as root without --no-sandbox; users run it without.
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
mkdir -p "$here/docs/pictures"
"$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars $sandbox --user-data-dir="$profile" \
    --window-size=1240,330 --screenshot="$here/docs/pictures/heap-leak.png" "file://$run/page.html" 2>/dev/null
echo "heap-picture: docs/pictures/heap-leak.png"
