#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds the host server program
# against the installed package only, and runs it: 10,000 requests over TCP
# and over ipc, then a Stop() from another thread during a blocked wait.
# Usage: check-host-server.sh <build dir> <source dir>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qelhalvex-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
flags=""
sanitizer=$(cache_value QELHALVEX_SANITIZER)
[ -n "$sanitizer" ] && flags="-fsanitize=$sanitizer"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
cmake -S "$source/tests/package/host_server" -B "$work/build" -G "$(cache_value CMAKE_GENERATOR)" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
"$work/build/host_server"
