#!/usr/bin/env bash
# Builds everything (library, tools, tests, benchmarks) as C++20 with
# warnings as errors, once with GCC and once with clang, in
# build/cxx20-gcc and build/cxx20-clang. C++17 stays the floor and the
# default; this keeps the code clean for hosts on a later standard.
# Usage: scripts/cxx20-build.sh [gcc|clang]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --fuzz
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(gcc clang)
for compiler in "${compilers[@]}"; do
    case "$compiler" in
        gcc) cxx=g++ ;;
        clang) cxx=clang++ ;;
        *) echo "cxx20-build.sh: unknown compiler '$compiler'" >&2; exit 2 ;;
    esac
    echo "== C++20, $cxx"
    CXX=$cxx cmake --preset release -B "build/cxx20-$compiler" -DCMAKE_CXX_STANDARD=20 >/dev/null
    grep -q '^CMAKE_CXX_STANDARD:UNINITIALIZED=20$\|^CMAKE_CXX_STANDARD:STRING=20$' "build/cxx20-$compiler/CMakeCache.txt" \
        || { echo "cxx20-build.sh: the build did not take CMAKE_CXX_STANDARD=20" >&2; exit 1; }
    cmake --build "build/cxx20-$compiler" -j "$(nproc)"
done
