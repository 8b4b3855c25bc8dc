#!/usr/bin/env bash
# A host program built only against the installed package talks to a broker
# that shares no code with this repository (independent_broker.py, written
# from the store layout and wire format alone), over ipc and over TCP.
# Exits 77 (skipped) for a static build or without Python's zmq module.
# Usage: check-independent-broker.sh <build dir> <source dir>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build dir> <source dir>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
here="$source/tests/package"

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

case "$(cache_value BUILD_SHARED_LIBS | tr '[:lower:]' '[:upper:]')" in
    ON | 1 | YES | TRUE | Y) ;;
    *)
        echo "static build: the check needs the installed shared library"
        exit 77
        ;;
esac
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

cxx=$(cache_value CMAKE_CXX_COMPILER)
generator=$(cache_value CMAKE_GENERATOR)
flags=""
sanitizer=$(cache_value QELHALVEX_SANITIZER)
if [ -n "$sanitizer" ]; then
    flags="-fsanitize=$sanitizer"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qelhalvex-independent.XXXXXX")
broker_pid=""
cleanup() {
    if [ -n "$broker_pid" ]; then
        kill "$broker_pid" 2>/dev/null || true
        wait "$broker_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== install into $work/prefix and build the consumer"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
cmake -S "$here/consumer" -B "$work/consumer" -G "$generator" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"
    fail "configuring the consumer"
}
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
