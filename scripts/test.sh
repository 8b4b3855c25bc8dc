#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the tests.
# Usage: scripts/test.sh [preset] [extra ctest arguments...]
#   preset: release (default), debug, asan or tsan
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}
shift || true

scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)" "$@"
