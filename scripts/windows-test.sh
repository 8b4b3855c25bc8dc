#!/usr/bin/env bash
# The Windows job: prepares the cross dependencies (cached in the build
# folder), cross-builds the DLL and the static presets with MinGW-w64, and
# runs every test of both under Wine.
#
# Usage: scripts/windows-test.sh [extra ctest arguments...]
# Environment: JOBS (default: nproc) for the builds and ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
presets=(windows windows-static)

step() { printf '\n--- windows: %s (%s)\n' "$1" "$(date +%T)"; }

step "dependencies"
scripts/windows-deps.sh -j "$jobs"

for preset in "${presets[@]}"; do
  step "configure and build $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
done

# Wine's prefix is private to the build folder (the presets' QELHALVEX_WINEPREFIX).
export WINEPREFIX=$PWD/build/wine
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# Start Wine's server and its services before ctest: services started by the
# first test would otherwise inherit ctest's output pipe and hold it open.
step "wine"
scripts/wine-run.sh --init
stop_wine
wineserver -w >/dev/null 2>&1 </dev/null || true
wineserver -p >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null

status=0
for preset in "${presets[@]}"; do
  step "test $preset"
  ctest --preset "$preset" --timeout 60 -j "$jobs" "$@" || status=1
done

step "done"
exit "$status"
