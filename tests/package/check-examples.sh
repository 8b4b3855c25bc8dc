#!/usr/bin/env bash
# Installs a build into a fresh prefix, builds every program in examples/
# against the installed package only, and runs each:
#   echo_server   the installed qel-client completes its handshake and gets
#                 its echo, over TCP and over ipc (through a published name);
#   broker_client talks to the installed qel-broker, and names the reason
#                 when no broker is published;
#   event_loop    gets its replies from qel-broker through its own poll().
# Usage: check-examples.sh <build dir> <source dir>
set -euo pipefail
# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"

pids=()
on_exit() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

install_package
bin="$work/prefix/bin"
[ -x "$bin/qel-client" ] && [ -x "$bin/qel-broker" ] || fail "the package has no qel-client and qel-broker"
for example in echo_server broker_client event_loop; do
    configure_consumer "$source/examples/$example" "$work/$example"
    cmake --build "$work/$example" >"$work/$example.log" 2>&1 || {
        cat "$work/$example.log"
        fail "building examples/$example"
    }
done

export QELHALVEX_STORE_ROOT="$work/registry" QELHALVEX_DATA_DIR="$work/data"
mkdir -p "$QELHALVEX_DATA_DIR"

# wait_line <file> <pattern> <pid>: waits for a line in a program's output.
wait_line() {
    local _
    for _ in $(seq 200); do
        grep -q "$2" "$1" && return 0
        kill -0 "$3" 2>/dev/null || break
        sleep 0.05
    done
    cat "$1"
    return 1
}

# expect <what> <file> <fixed line>: the output holds that line.
expect() {
    grep -qxF "$3" "$2" || {
        cat "$2"
        fail "$1: no line '$3'"
    }
    echo "ok: $1"
}

echo "== echo_server over TCP, with the installed qel-client"
"$work/echo_server/echo_server" tcp '*' >"$work/echo.out" 2>"$work/echo.err" &
echo_pid=$!
pids+=("$echo_pid")
wait_line "$work/echo.out" '^echo_server: listening on ' "$echo_pid" || fail "echo_server did not start"
port=$(sed -n 's/^echo_server: listening on //p' "$work/echo.out")
"$bin/qel-client" --tcp "$port" --command Echo --data "hi there" >"$work/client.out" 2>&1 \
    || { cat "$work/client.out"; fail "qel-client against echo_server exited $?"; }
grep -q '^reply 1: *isSuccess=true .*data="hi there"$' "$work/client.out" || {
    cat "$work/client.out"
    fail "qel-client got no echo"
}
echo "ok: qel-client completes the handshake and gets its echo"
"$bin/qel-client" --tcp "$port" --command Quit >/dev/null 2>&1 || fail "Quit"
wait "$echo_pid" || fail "echo_server exited $?"

echo "== echo_server over ipc, found through the store"
folder="$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated"
mkdir -p "$folder" "$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker"
"$work/echo_server/echo_server" ipc "$folder/echo.sock" >"$work/echo-ipc.out" 2>"$work/echo-ipc.err" &
echo_pid=$!
pids+=("$echo_pid")
wait_line "$work/echo-ipc.out" '^echo_server: listening on ' "$echo_pid" || fail "echo_server did not start"
printf %s echo.sock >"$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker/razudez-elevatedsocket.sz"
"$bin/qel-client" --ipc elevated --command Echo --data "over ipc" >"$work/client-ipc.out" 2>&1 \
    || { cat "$work/client-ipc.out"; fail "qel-client over ipc exited $?"; }
expect "the callback is the whole path" "$work/client-ipc.out" "callback address: ipc://$folder/echo.sock"
"$bin/qel-client" --ipc elevated --command Quit >/dev/null 2>&1 || fail "Quit over ipc"
wait "$echo_pid" || fail "echo_server exited $?"
rm -f "$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker/razudez-elevatedsocket.sz"

echo "== broker_client and event_loop against qel-broker"
status=0
"$work/broker_client/broker_client" ipc shared-user >"$work/none.out" 2>"$work/none.err" || status=$?
[ "$status" -eq 3 ] || fail "broker_client without a broker exited $status, not 3"
expect "broker_client names the reason" "$work/none.err" \
    "broker_client: handshake failed: no broker address (4): no socket name published at $QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker/razudez-usersocket.sz"

"$bin/qel-broker" --tcp 0 >"$work/broker.out" 2>"$work/broker.err" &
broker_pid=$!
pids+=("$broker_pid")
wait_line "$work/broker.out" '^qel-broker: listening on ' "$broker_pid" || fail "qel-broker did not start"
port=$(sed -n 's|^qel-broker: listening on tcp://.*:\([0-9][0-9]*\)$|\1|p' "$work/broker.out")
[ -n "$port" ] || fail "no port in: $(cat "$work/broker.out")"
"$work/broker_client/broker_client" tcp "$port" >"$work/bc.out" 2>&1 || { cat "$work/bc.out"; fail "broker_client exited $?"; }
expect "broker_client's echo" "$work/bc.out" "Echo: isSuccess=true data=hello from Echo"
grep -q '^NoSuchCommand: isSuccess=false .* error=404 ' "$work/bc.out" || {
    cat "$work/bc.out"
    fail "broker_client: the unknown command was not refused"
}
echo "ok: broker_client's unknown command is refused"

"$work/event_loop/event_loop" tcp "$port" 5 >"$work/loop.out" 2>&1 || { cat "$work/loop.out"; fail "event_loop exited $?"; }
expect "event_loop's last reply" "$work/loop.out" "reply 4: request 4"
grep -q '^ticks while waiting: [0-9][0-9]*$' "$work/loop.out" || fail "event_loop printed no tick count"
echo "ok: event_loop gets its replies through its own poll()"
