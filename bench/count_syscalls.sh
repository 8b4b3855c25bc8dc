#!/bin/sh
# System calls per round trip on each side's application thread, raw and
# library, from a trace of bench_wait --markers: every thread's calls go to a
# file of their own, and the calls between the two getppid() markers of a
# thread are its measured round trips.
#
# Usage: bench/count_syscalls.sh [BENCH_WAIT] [ROUNDS] [ipc|tcp] [BYTES]
# (defaults: build/release/bench/bench_wait 2000 ipc 16). Needs strace.
set -eu
bench=${1:-build/release/bench/bench_wait}
rounds=${2:-2000}
transport=${3:-ipc}
size=${4:-16}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
strace -f -ff -o "$out/trace" "$bench" --markers --runs 1 --rounds "$rounds" --transport "$transport" \
    --size "$size" >/dev/null 2>"$out/pids"
# The client's process runs raw first, then the library.
count() {
    awk -v rounds="$rounds" '
        /^getppid\(/ { marks++; if (marks % 2 == 1) { inside = 1; count = 0 } else { inside = 0; printf " %.2f", count / rounds } next }
        inside && /^[a-z_0-9]+\(/ { count++ }
    ' "$out/trace.$1"
}
raw_server=$(awk '/^raw server/ { print $3 }' "$out/pids")
library_server=$(awk '/^library server/ { print $3 }' "$out/pids")
client=$(awk '/^client/ { print $2 }' "$out/pids")
echo "$transport $size B, system calls per round trip on the application thread:"
echo "  client (raw, library):$(count "$client")"
echo "  server raw:$(count "$raw_server")  library:$(count "$library_server")"
