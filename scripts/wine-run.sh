#!/usr/bin/env bash
# Runs a Windows executable under Wine with a private prefix; the emulator of
# the MinGW cross build (cmake/toolchain-mingw64.cmake).
#
# Usage: wine-run.sh [--wineprefix DIR] [--path DIR]... [--] program.exe [args...]
#        wine-run.sh [--wineprefix DIR] --init
#   --wineprefix  Wine's prefix (default: $WINEPREFIX, else <repo>/build/wine)
#   --path        a folder to search for DLLs (repeatable; added to WINEPATH)
#   --init        only make the prefix (done anyway before the first program)
#
# In the prefix, a crash ends the program at once with its exception code
# instead of starting Wine's debugger, which can hang a test run. For a
# backtrace, run the program under winedbg by hand.
#
# A program that ends with a non-zero code before printing anything is
# started once more (see below).
#
# The program's output goes through a temporary file: Wine's background
# services, when started by this program, inherit its output, and would keep a
# pipe to ctest open after the program ended.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wineprefix=${WINEPREFIX:-$repo/build/wine}
dll_dirs=()
init_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wineprefix) wineprefix=$2; shift 2 ;;
    --path) dll_dirs+=("$2"); shift 2 ;;
    --init) init_only=1; shift ;;
    --) shift; break ;;
    -*) echo "wine-run.sh: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || [ "$init_only" -eq 1 ] || { echo "usage: wine-run.sh [--wineprefix DIR] [--path DIR]... [--] program.exe [args...]" >&2; exit 2; }

# Unix folder -> Wine's Z: drive path.
to_windows() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

winepath_value=""
for d in "${dll_dirs[@]}"; do
  [ -d "$d" ] || continue
  winepath_value+="${winepath_value:+;}$(to_windows "$d")"
done
[ -n "${WINEPATH:-}" ] && winepath_value+="${winepath_value:+;}$WINEPATH"

export WINEPREFIX=$wineprefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH=$winepath_value

# Make the prefix once, under a lock, so that parallel tests don't race.
ready=$WINEPREFIX/.qelhalvex-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wine wineboot --init </dev/null >/dev/null 2>&1 || true
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d false /f </dev/null >/dev/null 2>&1
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ "$init_only" -eq 1 ] && exit 0

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
# Wine puts a few pages at fixed addresses when a process starts; now and
# then a mapping the kernel placed at random is already there ("failed to
# map the shared user data: c0000018") and the program never starts. Without
# address randomisation that does not happen.
no_aslr=()
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
run_once() {
  rc=0
  "${no_aslr[@]}" wine "$@" </dev/null >"$out" 2>&1 || rc=$?
}
run_once "$@"
# Should Wine still fail to start a program, it ends at once with a
# non-zero code and, under WINEDEBUG=-all, prints nothing. Every program run
# here prints before it can fail (a test runner names its tests first), so
# no output at all means that the program never ran: it is started once
# more, and that is said.
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 ended with exit code $rc before printing anything; starting it once more" >&2
  run_once "$@"
fi
cat "$out"
if [ "$rc" -ne 0 ]; then
  echo "wine-run.sh: $1 ended with exit code $rc" >&2
fi
exit "$rc"
