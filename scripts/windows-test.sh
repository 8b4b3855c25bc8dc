#!/usr/bin/env bash
# The Windows job: prepares the cross dependencies (cached in the build
# folder), cross-builds the DLL and the static presets with MinGW-w64, and
# runs the tests of both under Wine: all of them but those labelled "stress".
#
# Usage: scripts/windows-test.sh [extra ctest arguments...]
# Environment:
#   JOBS (default: nproc) for the builds and ctest.
#   QELHALVEX_WINDOWS_STRESS=1 also runs the tests labelled "stress" (soaks
#     and longer repeats), which take tens of minutes under Wine, where
#     making a ZeroMQ context and socket costs some 50 times what it does on
#     Linux.
#   QELHALVEX_STOP_RACE_ITERATIONS (default here: 200; the test's own is 1000)
#     for the same reason.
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

export QELHALVEX_STOP_RACE_ITERATIONS=${QELHALVEX_STOP_RACE_ITERATIONS:-200}
select=()
[ "${QELHALVEX_WINDOWS_STRESS:-0}" = 1 ] || select=(-LE stress)

status=0
for preset in "${presets[@]}"; do
  step "test $preset"
  ctest --preset "$preset" --timeout 60 -j "$jobs" "${select[@]}" "$@" || status=1
done

step "done"
exit "$status"
