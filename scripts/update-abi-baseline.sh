#!/usr/bin/env bash
# Writes the current exported ABI to abi/libqelhalvex.abi, for a change to
# the exported API that is meant. Commit the baseline with that change.
set -euo pipefail
exec "$(dirname "$0")/check-abi.sh" --update
