#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds the host server program
# against the installed package only, and runs it: 10,000 requests over TCP
# and over ipc, then a Stop() from another thread during a blocked wait.
# Usage: check-host-server.sh <build dir> <source dir>
set -euo pipefail
# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"

install_package
configure_consumer "$source/tests/package/host_server" "$work/build"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the host"; }
"$work/build/host_server"
