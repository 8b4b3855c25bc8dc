#!/usr/bin/env bash
# A host program built only against the installed package talks to a broker
# that shares no code with this repository (independent_broker.py, written
# from the store layout and wire format alone), over ipc and over TCP.
# Exits 77 (skipped) for a static build or without Python's zmq module.
# Usage: check-independent-broker.sh <build dir> <source dir>
set -euo pipefail

# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
here="$source/tests/package"
require_shared_build
# Debian's python3-zmq belongs to the system's interpreter.
python=""
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import zmq' 2>/dev/null; then
        python=$candidate
        break
    fi
done
if [ -z "$python" ]; then
    echo "no python3 with the zmq module (Debian: python3-zmq)"
    exit 77
fi

broker_pid=""
on_exit() {
    if [ -n "$broker_pid" ]; then
        kill "$broker_pid" 2>/dev/null || true
        wait "$broker_pid" 2>/dev/null || true
    fi
}

echo "== install into $work/prefix and build the consumer"
install_package
configure_consumer "$here/consumer" "$work/consumer"
cmake --build "$work/consumer" --target client_app >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "building the consumer"
}

echo "== the independent broker, in a sandbox store"
export QELHALVEX_STORE_ROOT="$work/registry" QELHALVEX_DATA_DIR="$work/data"
mkdir -p "$QELHALVEX_DATA_DIR"
"$python" "$here/independent_broker.py" --name independent >"$work/broker.out" 2>"$work/broker.err" &
broker_pid=$!
ready=""
for _ in $(seq 200); do
    ready=$(grep '^independent-broker: ready ' "$work/broker.out" || true)
    [ -n "$ready" ] && break
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$ready" ] || {
    cat "$work/broker.err"
    fail "the independent broker did not start"
}
echo "$ready"
port=${ready##*tcp=}

status=0
"$work/consumer/client_app" ipc || status=$?
[ "$status" -eq 0 ] || fail "the consumer over ipc exited $status"
"$work/consumer/client_app" tcp "$port" || status=$?
[ "$status" -eq 0 ] || fail "the consumer over tcp exited $status"

kill -TERM "$broker_pid"
wait "$broker_pid" || fail "the independent broker exited $?"
broker_pid=""
[ ! -e "$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker/razudez-elevatedsocket.sz" ] \
    || fail "the independent broker left its value published"
echo "ok: the installed package's client exchanged messages with an independent broker over ipc and tcp"
