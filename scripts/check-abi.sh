#!/usr/bin/env bash
# Compares the exported ABI of libqelhalvex.so with the baseline kept in
# abi/libqelhalvex.abi (abigail-tools): the exported symbols, the layout of
# the records and classes they use, the order of the virtual functions, the
# SONAME. Any difference fails, an added symbol included, until the baseline
# is updated on purpose with scripts/update-abi-baseline.sh (bump the SONAME,
# QELHALVEX_VERSION_MAJOR, when the change breaks hosts).
#
# Usage: scripts/check-abi.sh [--update]
#   --update  writes the current ABI to the baseline instead of comparing.
# Builds the shared library alone, with debug info, in build/abi.
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=abi/libqelhalvex.abi
build=build/abi
update=0
for arg in "$@"; do
  case "$arg" in
    --update) update=1 ;;
    *) echo "check-abi.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

for tool in abidw abidiff; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-abi.sh: $tool not found; run scripts/install-deps.sh" >&2
    exit 2
  fi
done

mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
         -DQELHALVEX_BUILD_TESTS=OFF -DQELHALVEX_BUILD_TOOLS=OFF -DQELHALVEX_BUILD_BENCH=OFF \
         -DQELHALVEX_BUILD_FUZZ=OFF -DQELHALVEX_INSTALL=OFF -DQELHALVEX_SANITIZER= &&
       cmake --build "$build" --target qelhalvex -j "${JOBS:-$(nproc)}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "check-abi.sh: the library did not build" >&2
  exit 1
fi

# Only the types the exported headers define, as hosts see them.
current="$build/libqelhalvex.abi"
abidw --no-corpus-path --no-comp-dir-path --headers-dir include/torvel/qel/halvex --drop-private-types \
  --out-file "$current" "$build/src/libqelhalvex.so"

if [ "$update" = 1 ]; then
  cp "$current" "$baseline"
  echo "check-abi.sh: baseline $baseline updated; commit it with the change that needs it"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "check-abi.sh: no baseline $baseline; make one with scripts/update-abi-baseline.sh" >&2
  exit 1
fi
status=0
abidiff --no-show-locs "$baseline" "$current" || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-abi.sh: the exported ABI differs from $baseline (abidiff status $status)." >&2
  echo "  Restore it, or when the change is meant: scripts/update-abi-baseline.sh and commit the" >&2
  echo "  baseline with it (a change that breaks hosts also bumps QELHALVEX_VERSION_MAJOR)." >&2
  exit 1
fi
echo "check-abi.sh: the exported ABI matches $baseline"
