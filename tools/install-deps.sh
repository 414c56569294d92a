#!/bin/sh
# Installs, from Debian's packages only, what the build needs; fetches the
# Lua and zlib sources that the Windows build compiles into build/deps.
# Idempotent: a second run with everything present changes nothing and is quiet.
#
#   tools/install-deps.sh linux     Linux build, tests and benchmarks
#   tools/install-deps.sh windows   32-bit Windows cross-build and Wine
#   tools/install-deps.sh all       both
#   tools/install-deps.sh pictures  Graphviz, lcov and Chromium, for make pictures (the docs' pictures)
#   tools/install-deps.sh browser   Chromium and Node, for make heap-picture (docs/memory.md)
set -eu

target=${1:-all}
here=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${ORVANE_DEPS_DIR:-$here/build/deps}

linux_packages="cmake make g++ pkg-config liblua5.1-0-dev libgtest-dev googletest \
libbenchmark-dev libminizip-dev zlib1g-dev zip unzip clang libclang-rt-14-dev lua5.1 nlohmann-json3-dev nodejs \
chromium lcov"
# The coverage page's picture is genhtml's page in headless Chromium.
picture_packages="graphviz lcov chromium"
windows_packages="nlohmann-json3-dev clang lld llvm g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32 dpkg-dev lcov"
browser_packages="chromium nodejs"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
            *"install ok installed"*) ;;
            *) printf '%s ' "$package" ;;
        esac
    done
}

apt_updated=no
apt_update() {
    if [ "$apt_updated" = no ]; then
        as_root apt-get update -qq >/dev/null
        apt_updated=yes
    fi
}

install_packages() {
    # shellcheck disable=SC2086
    missing=$(missing_packages "$@")
    [ -n "$missing" ] || return 0
    echo "install-deps: installing $missing"
    apt_update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
        $missing >/dev/null
}

# The Windows build needs wine32, an i386 package.
enable_i386() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "install-deps: enabling the i386 architecture"
        as_root dpkg --add-architecture i386
        apt_updated=no
    fi
}

# apt-get source needs a deb-src index. It goes in a file of its own that
# repeats the machine's first Debian stanza with Types: deb-src.
source_list=/etc/apt/sources.list.d/orvane-deb-src.sources
enable_sources() {
    [ -f "$source_list" ] && return 0
    uris=http://deb.debian.org/debian
    signed_by=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        first=$(awk 'BEGIN{RS=""} NR==1' /etc/apt/sources.list.d/debian.sources)
        u=$(printf '%s\n' "$first" | sed -n 's/^URIs: *//p' | head -n 1)
        s=$(printf '%s\n' "$first" | sed -n 's/^Signed-By: *//p' | head -n 1)
        [ -n "$u" ] && uris=$u
        [ -n "$s" ] && signed_by=$s
    fi
    echo "install-deps: adding the Debian source index ($source_list)"
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "$uris" "$signed_by" | as_root tee "$source_list" >/dev/null
    apt_updated=no
}

# Downloads a Debian source package into build/deps once; $2 is a path
# inside the unpacked tree that proves it is there.
fetch_source() {
    package=$1 marker=$2
    ls -d "$deps_dir"/$marker >/dev/null 2>&1 && return 0
    enable_sources
    apt_update
    echo "install-deps: fetching the $package source into $deps_dir"
    mkdir -p "$deps_dir"
    (cd "$deps_dir" && apt-get source -qq "$package" >/dev/null 2>&1) || {
        echo "install-deps: apt-get source $package failed" >&2
        exit 1
    }
}

case "$target" in
    linux|windows|all) ;;
    pictures) install_packages $picture_packages; exit 0 ;;
    browser)
        install_packages $browser_packages
        command -v npm >/dev/null 2>&1 || install_packages npm
        exit 0 ;;
    *) echo "usage: $0 linux|windows|all|pictures|browser" >&2; exit 2 ;;
esac

if [ "$target" != windows ]; then
    install_packages $linux_packages
    # Some nodejs builds carry npm themselves; Debian's comes as a package.
    command -v npm >/dev/null 2>&1 || install_packages npm
fi
if [ "$target" != linux ]; then
    enable_i386
    install_packages cmake make $windows_packages googletest
    fetch_source lua5.1 'lua5.1-*/src/lapi.c'
    fetch_source zlib 'zlib-*/contrib/minizip/unzip.c'
fi
