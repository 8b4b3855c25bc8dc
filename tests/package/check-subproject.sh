#!/usr/bin/env bash
# The library as another project's subproject: with BUILD_SHARED_LIBS unset,
# OFF and ON in the parent. Configures only.
# Usage: check-subproject.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for setting in unset OFF ON; do
  args=()
  [ "$setting" = unset ] || args=(-DBUILD_SHARED_LIBS="$setting")
  cmake -S "$source/tests/package/subproject" -B "$work/$setting" -DQELHALVEX_SOURCE_DIR="$source" \
    "${args[@]}" >"$work/$setting.log" 2>&1 || { cat "$work/$setting.log"; echo "FAIL: BUILD_SHARED_LIBS $setting"; exit 1; }
  echo "ok: BUILD_SHARED_LIBS $setting: $(grep -o 'follows the parent: .*' "$work/$setting.log")"
done
