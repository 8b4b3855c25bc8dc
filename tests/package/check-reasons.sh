#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds tests/package/reasons against
# the installed package only, and runs it: each failure reason of the
# library, provoked and checked, one line each.
# Usage: check-reasons.sh <build dir> <source dir>
set -euo pipefail
# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"

install_package
configure_consumer "$source/tests/package/reasons" "$work/build"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the reasons host"; }
# An empty store and data folder: no broker is published there.
mkdir -p "$work/store"
QELHALVEX_STORE_ROOT="$work/store" QELHALVEX_DATA_DIR="$work/store" "$work/build/reasons" "$work/store"
