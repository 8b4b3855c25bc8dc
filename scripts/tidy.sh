#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the library's and the
# tools' sources, with the compile commands of a build configured for it in
# build/tidy. Fails on any finding.
# Usage: scripts/tidy.sh [files...]   (default: every .cpp under src/ and tools/)
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "tidy.sh: run-clang-tidy not found; run scripts/install-deps.sh" >&2
  exit 2
fi
build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQELHALVEX_BUILD_TESTS=OFF -DQELHALVEX_BUILD_BENCH=OFF -DQELHALVEX_BUILD_FUZZ=OFF >/dev/null

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=('/(src|tools)/.*\.cpp$')
fi
if ! "$tidy" -p "$build" -j "${JOBS:-$(nproc)}" -quiet "${files[@]}" >"$build/tidy.log" 2>&1; then
  grep -E -A3 '(warning|error):' "$build/tidy.log" >&2 || cat "$build/tidy.log" >&2
  echo "tidy.sh: clang-tidy has findings (full output: $build/tidy.log)" >&2
  exit 1
fi
echo "tidy.sh: clean"
