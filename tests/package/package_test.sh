#!/bin/sh
# The package as a game sees it, in steps that tests/package/CMakeLists.txt
# registers with CTest:
#   install BUILD PREFIX EXPECTED OBJDUMP
#                                       cmake --install; the files must be EXPECTED's,
#                                       the binaries stripped with their debug/ files
#                                       linked (OBJDUMP reads them)
#   archive BUILD OUTDIR EXPECTED OBJDUMP
#                                       cpack; the archive's files must be EXPECTED's
#                                       (below its top folder), checked as install's;
#                                       unpacks it in OUTDIR/sdk
#   consumer SOURCE BUILD PROGRAM EXPECTED [cmake options]
#                                       configures and builds a consumer project,
#                                       runs BUILD/PROGRAM (under $WINE when set)
#                                       and compares its standard output with EXPECTED
#   pkg-config PREFIX SOURCE OUTDIR EXPECTED COMPILER [flags]
#                                       builds SOURCE/main.cpp with orvane.pc's flags,
#                                       runs it and compares its output
#   c-host PREFIX OUTDIR EXPECTED COMPILER [flags]
#                                       builds c_host.c, a C99 program, with
#                                       orvane.pc's flags, runs it on
#                                       c_host_scripts/ packed and compares its
#                                       output; with DLLTOOL set, it links
#                                       import libraries that DLLTOOL makes from
#                                       PREFIX/lib/*.def instead of orvane.pc's
set -eu

# The files below a folder, one relative path a line, sorted.
list_files() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

same_or_fail() {  # what expected actual
    if ! diff -u "$2" "$3"; then
        echo "package_test: $1 differs from $2 (diff above: - expected, + actual)" >&2
        exit 1
    fi
}

fail() {
    echo "package_test: $*" >&2
    exit 1
}

# Each file of ROOT/debug is the debug information of the binary of its name
# in bin/ or lib/, which holds none itself and links the file: binutils finds
# it beside the binary, with the CRC the link records.
check_debug_links() {  # root objdump
    root=$1 objdump=$2
    scratch=$root.debug-check
    for debug_file in "$root"/debug/*.debug; do
        name=$(basename "$debug_file" .debug)
        binary=$(find "$root/bin" "$root/lib" -maxdepth 1 -name "$name" | head -n 1)
        [ -n "$binary" ] || fail "$debug_file belongs to no shipped binary"
        "$objdump" -h "$binary" | grep -q '\.debug_info' && fail "$binary still holds debug information"
        "$objdump" -h "$debug_file" | grep -q '\.debug_info' || fail "$debug_file holds no debug information"
        rm -rf "$scratch"
        mkdir -p "$scratch"
        cp "$binary" "$debug_file" "$scratch"
        report=$(cd "$scratch" && "$objdump" -Wk "$name" 2>&1)
        case "$report" in
            *"CRC does not match"*) fail "$binary's link does not match $debug_file" ;;
            *"Found separate debug info file"*) ;;
            *) fail "$binary links no debug file: $report" ;;
        esac
    done
    rm -rf "$scratch"
}

jobs() { nproc 2>/dev/null || echo 2; }

# Packs the .lua files of a folder as the example's build does:
# OUTDIR/scripts.zip, names relative to the folder.
pack_scripts() {  # folder outdir
    (cd "$1" && cmake -E tar cf "$2/scripts.zip" --format=zip ./*.lua)
}

# Windows finds the DLLs beside the program: copies them from PREFIX/bin.
copy_runtime() {  # prefix outdir
    for dll in "$1"/bin/*.dll; do
        if [ -f "$dll" ]; then cp "$dll" "$2"; fi
    done
}

# Runs program $1 in its folder (it finds scripts.zip there) with the
# arguments after $2 and writes its standard output to $2, CR LF as LF; fails
# when the program does.
run_program() {
    dir=$(dirname "$1") name=$(basename "$1") output=$2
    shift 2
    status=0
    (cd "$dir" && ${WINE:-} "./$name" "$@" </dev/null >"$output.raw") || status=$?
    tr -d '\r' <"$output.raw" >"$output"
    if [ "$status" -ne 0 ]; then
        cat "$output" >&2
        echo "package_test: $1 ended with status $status" >&2
        exit 1
    fi
}

step=$1
shift
case "$step" in
install)
    build=$1 prefix=$2 expected=$3 objdump=$4
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    list_files "$prefix" >"$prefix.files"
    same_or_fail "the install tree" "$expected" "$prefix.files"
    check_debug_links "$prefix" "$objdump"
    ;;
archive)
    build=$1 out=$2 expected=$3 objdump=$4
    rm -rf "$out"
    mkdir -p "$out"
    cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
    archive=$(ls "$out"/orvane-*.zip "$out"/orvane-*.tar.gz 2>/dev/null | head -n 1)
    [ -n "$archive" ] || fail "cpack made no archive in $out"
    mkdir -p "$out/sdk"
    (cd "$out/sdk" && cmake -E tar xf "$archive")
    top=$(ls "$out/sdk")
    [ "$top" = "$(basename "$archive" | sed 's/\.zip$//; s/\.tar\.gz$//')" ] ||
        fail "$archive does not hold one folder named after it"
    list_files "$out/sdk/$top" >"$out/files"
    same_or_fail "the archive $archive" "$expected" "$out/files"
    check_debug_links "$out/sdk/$top" "$objdump"
    ;;
consumer)
    source=$1 build=$2 program=$3 expected=$4
    shift 4
    rm -rf "$build"
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log" >&2; exit 1; }
    cmake --build "$build" -j "$(jobs)" >"$build.build.log" 2>&1 ||
        { cat "$build.build.log" >&2; exit 1; }
    run_program "$build/$program" "$build.out"
    same_or_fail "the output of $program" "$expected" "$build.out"
    ;;
pkg-config)
    prefix=$1 source=$2 out=$3 expected=$4 compiler=$5
    shift 5
    rm -rf "$out"
    mkdir -p "$out"
    flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs orvane)
    # shellcheck disable=SC2086
    "$compiler" -std=c++17 -o "$out/embed" "$source/main.cpp" $flags "$@"
    copy_runtime "$prefix" "$out"
    program=$out/embed
    [ -f "$out/embed.exe" ] && program=$out/embed.exe
    pack_scripts "$source/scripts" "$out"
    run_program "$program" "$out/embed.out"
    same_or_fail "the output of the pkg-config build" "$expected" "$out/embed.out"
    ;;
c-host)
    prefix=$1 out=$2 expected=$3 compiler=$4
    shift 4
    here=$(cd "$(dirname "$0")" && pwd)
    rm -rf "$out"
    mkdir -p "$out"
    cflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags orvane)
    libs=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs orvane)
    if [ -n "${DLLTOOL:-}" ]; then
        # As a game whose toolchain reads no GNU import library makes its own
        # (MSVC: lib /def), in the format that MSVC's lib writes.
        libs=
        for def in "$prefix"/lib/*.def; do
            name=$(basename "$def" .def)
            "$DLLTOOL" -m i386 -D "$name.dll" -d "$def" -l "$out/$name.lib"
            libs="$libs $out/$name.lib"
        done
    fi
    # shellcheck disable=SC2086
    "$compiler" -std=c99 -pedantic -Wall -Wextra -Werror -o "$out/c_host" "$here/c_host.c" \
        $cflags $libs "$@"
    copy_runtime "$prefix" "$out"
    program=$out/c_host
    [ -f "$out/c_host.exe" ] && program=$out/c_host.exe
    pack_scripts "$here/c_host_scripts" "$out"
    run_program "$program" "$out/c_host.out" scripts.zip
    same_or_fail "the output of the C host" "$expected" "$out/c_host.out"
    ;;
*)
    echo "usage: $0 install|archive|consumer|pkg-config|c-host ..." >&2
    exit 2
    ;;
esac
