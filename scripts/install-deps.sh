#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and benchmarks with.
# Does nothing when all of them are present.
# Usage: scripts/install-deps.sh [--windows] [--fuzz] [--docs] [--package]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libzmq3-dev cppzmq-dev libjsoncpp-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev
  clang-format clang-tidy abigail-tools python3 python3-zmq
  help2man man-db doxygen
)
for arg in "$@"; do
  case "$arg" in
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev googletest) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --docs) packages+=(graphviz chromium) ;;
    --package) packages+=(debhelper lintian debootstrap fakeroot dpkg-dev) ;;
    *) echo "install-deps.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "install-deps.sh: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
