#!/usr/bin/env bash
# The library at work, in one command: installs what is missing, builds the
# release preset's broker and client, then, in a temporary sandbox with its
# own store root and data folder (no root rights needed), starts qel-broker,
# runs qel-client through the handshake with a few requests, and stops the
# broker again: first over ipc, then over TCP. Fails on any error.
# Usage: scripts/demo.sh
# Environment: QELHALVEX_DEMO_BUILD, the build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QELHALVEX_DEMO_BUILD:-build/release}

step() { printf '\n=== %s\n' "$*"; }
fail() {
    echo "demo.sh: $*" >&2
    exit 1
}

step "build (preset release, in $build)"
scripts/install-deps.sh
cmake --preset release -B "$build" >"${TMPDIR:-/tmp}/qel-demo-configure.log" || {
    cat "${TMPDIR:-/tmp}/qel-demo-configure.log"
    fail "configuring failed"
}
cmake --build "$build" --target qel-broker qel-client
broker=$build/tools/qel-broker
client=$build/tools/qel-client

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/qel-demo.XXXXXX")
broker_pid=""
cleanup() {
    # Only the broker this script started.
    if [ -n "$broker_pid" ]; then
        kill -TERM "$broker_pid" 2>/dev/null || true
        wait "$broker_pid" 2>/dev/null || true
    fi
    rm -rf "$sandbox"
}
trap cleanup EXIT
export QELHALVEX_STORE_ROOT=$sandbox/registry QELHALVEX_DATA_DIR=$sandbox/data
mkdir -p "$QELHALVEX_DATA_DIR"
key=$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker
step "sandbox $sandbox"
echo "QELHALVEX_STORE_ROOT=$QELHALVEX_STORE_ROOT"
echo "QELHALVEX_DATA_DIR=$QELHALVEX_DATA_DIR"

# start_broker <log tag> <options...>: starts qel-broker in the background
# and waits for its ready line; sets broker_pid and ready.
start_broker() {
    local tag=$1
    shift
    echo "\$ qel-broker $*"
    "$broker" "$@" >"$sandbox/$tag.out" 2>"$sandbox/$tag.log" &
    broker_pid=$!
    ready=""
    local _
    for _ in $(seq 200); do
        ready=$(grep -m 1 '^qel-broker: listening on ' "$sandbox/$tag.out" || true)
        [ -n "$ready" ] && break
        kill -0 "$broker_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$ready" ]; then
        cat "$sandbox/$tag.log" >&2
        fail "qel-broker did not get ready"
    fi
    echo "$ready"
}

# stop_broker <log tag>: SIGTERM, exit 0 expected; shows the broker's log.
stop_broker() {
    echo "\$ kill -TERM $broker_pid"
    kill -TERM "$broker_pid"
    local status=0
    wait "$broker_pid" || status=$?
    broker_pid=""
    echo "broker's log:"
    sed 's/^/  /' "$sandbox/$1.log"
    [ "$status" -eq 0 ] || fail "qel-broker exited $status after SIGTERM"
}

# client <expected exit> <options...> [< input]: runs qel-client and checks
# its exit status.
client() {
    local expected=$1
    shift
    echo "\$ qel-client $*"
    local status=0
    "$client" "$@" || status=$?
    [ "$status" -eq "$expected" ] || fail "qel-client exited $status, expected $expected"
    echo "(exit status $status, as expected)"
}

step "ipc: the elevated broker publishes its socket name in the store"
start_broker ipc --ipc elevated
name=$(cat "$key/razudez-elevatedsocket.sz")
socket=$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/$name
echo "published: $key/razudez-elevatedsocket.sz holds '$name'"
[ -S "$socket" ] || fail "no socket at $socket"
echo "socket:    $socket"

step "ipc: handshake, Echo and WhoAmI"
printf 'Echo hello over ipc\nWhoAmI\n' | client 0 --ipc elevated --stdin
step "ipc: an unknown command gets an unsuccessful reply with the request's guid"
client 1 --ipc elevated --command Frobnicate --data 42 </dev/null

step "ipc: stop the broker"
stop_broker ipc
[ ! -e "$key/razudez-elevatedsocket.sz" ] || fail "the value is still published"
[ -z "$(find "$QELHALVEX_DATA_DIR" -type s)" ] || fail "socket files are left: $(find "$QELHALVEX_DATA_DIR" -type s)"
echo "the value and the socket files are gone"

step "tcp: a broker on a free port"
start_broker tcp --tcp 0
port=$(printf '%s\n' "$ready" | sed -n 's|^qel-broker: listening on tcp://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p')
[ -n "$port" ] || fail "no port in the ready line"

step "tcp: handshake, Echo and WhoAmI"
printf 'Echo hello over tcp\nWhoAmI\n' | client 0 --tcp "$port" --stdin
step "tcp: an unknown command"
client 1 --tcp "$port" --command Frobnicate </dev/null

step "tcp: stop the broker"
stop_broker tcp

step "done: the demo ran over ipc and TCP"
