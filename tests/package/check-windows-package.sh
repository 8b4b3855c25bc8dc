#!/usr/bin/env bash
# The Windows package as a host sees it: installs a cross build into a fresh
# prefix, builds tests/package/consumer against that prefix alone (plus the
# dependency prefix) with find_package(QelHalvex), and runs the programs
# under Wine; for a static build, also builds the zmq_bind host with
# `pkg-config --cflags --libs qelhalvex`.
# Usage: check-windows-package.sh <build dir> <source dir> <dependency prefix> <emulator...>
set -euo pipefail

[ $# -ge 4 ] || { echo "usage: $0 <build dir> <source dir> <dependency prefix> <emulator...>" >&2; exit 2; }
deps=$(cd "$3" && pwd)
emulator=("${@:4}")
set -- "$1" "$2"
# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
consumer="$source/tests/package/consumer"
prefix="$work/prefix"
toolchain=$(cache_value CMAKE_TOOLCHAIN_FILE)
cxx=${QELHALVEX_PACKAGE_CXX:-$cxx}
shared=$(cache_value BUILD_SHARED_LIBS | tr '[:lower:]' '[:upper:]')

# Wine finds the installed DLL in the prefix's bin folder, as a host would
# beside its program or on PATH.
export WINEPATH="Z:${prefix//\//\\}\\bin"
run() { "${emulator[@]}" "$@" | tr -d '\r'; }

check_record() {
    local out
    out=$(run "$1") || fail "$2: exited with $?: $out"
    [[ "$out" =~ ^\{\"clientProcessId\":[1-9][0-9]*,\"extensionId\":\"\",.*\"method\":1,.*\"type\":0\}$ ]] \
        || fail "$2 printed '$out'"
    echo "ok: $2"
}

check_bound() {
    local out
    out=$(run "$1") || fail "$2: exited with $?: $out"
    [[ "$out" =~ ^bound\ tcp://127\.0\.0\.1:[0-9]+$ ]] || fail "$2 printed '$out'"
    echo "ok: $2"
}

echo "== install into $prefix"
install_package

echo "== find_package(QelHalvex) from the installed prefix"
cmake -S "$consumer" -B "$work/consumer" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix;$deps" -DCMAKE_FIND_ROOT_PATH="$prefix;$deps" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"
    fail "configuring the consumer against the installed prefix"
}
found=$(sed -n 's/^QelHalvex_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
case "$found" in
    "$prefix"/*) ;;
    *) fail "find_package took the package from '$found', not from $prefix" ;;
esac
cmake --build "$work/consumer" --target app zmq_app >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "building the consumer"
}
check_record "$work/consumer/app.exe" "find_package consumer under Wine"
check_bound "$work/consumer/zmq_app.exe" "find_package zmq_bind consumer under Wine"

if [ "$shared" != ON ]; then
    echo "== pkg-config qelhalvex (static)"
    export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$deps/lib/pkgconfig"
    export PKG_CONFIG_PATH=""
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/pkg-config-zmq-app.exe" \
        "$consumer/zmq_main.cpp" $(pkg-config --cflags --libs qelhalvex) \
        || fail "building the pkg-config zmq consumer: $(pkg-config --cflags --libs qelhalvex)"
    check_bound "$work/pkg-config-zmq-app.exe" "pkg-config zmq_bind consumer under Wine"
fi
