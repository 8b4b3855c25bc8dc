#!/usr/bin/env bash
# qel-broker and qel-client as a user runs them, in a private store and data
# folder: the ready line, the published value and socket, requests and their
# exit codes, SIGTERM/SIGINT clean-up, and refused options.
# Usage: programs_test.sh <qel-broker> <qel-client>
set -euo pipefail

# shellcheck source=sandbox_lib.sh
. "$(dirname "$0")/sandbox_lib.sh" qel-tools-test "$@"
# Other users' clients must reach the shared-user broker inside it.
chmod 755 "$sandbox"
export QELHALVEX_STORE_ROOT=$sandbox/registry QELHALVEX_DATA_DIR=$sandbox/data
mkdir -p "$QELHALVEX_DATA_DIR"
key=$QELHALVEX_STORE_ROOT/Software/Torvel/QEL/broker

# start_broker_umask <umask> <tag> <args...>: start_broker under that umask.
start_broker_umask() {
    local saved
    saved=$(umask)
    umask "$1"
    shift
    local status=0
    start_broker "$@" || status=$?
    umask "$saved"
    return "$status"
}

# stop_broker <signal>: signals the broker and waits; sets broker_status.
stop_broker() {
    kill "-$1" "$broker_pid"
    broker_status=0
    wait "$broker_pid" || broker_status=$?
}

# run_client <tag> <args...>: runs the client; sets client_status.
run_client() {
    local tag=$1
    shift
    client_status=0
    "$client" "$@" >"$sandbox/$tag.out" 2>"$sandbox/$tag.err" </dev/null || client_status=$?
}

echo "== help and refused options"
for program in "$broker" "$client"; do
    name=$(basename "$program")
    status=0
    "$program" --help >"$sandbox/help" 2>&1 || status=$?
    check "$name --help exits 0 with a usage text" test "$status" -eq 0 -a -n "$(grep '^Usage: ' "$sandbox/help")"
done
for program in "$broker" "$client"; do
    name=$(basename "$program")
    status=0
    "$program" --version >"$sandbox/version" 2>&1 || status=$?
    check "$name --version exits 0 naming the program, the package and a version" \
        test "$status" -eq 0 -a -n "$(head -n 1 "$sandbox/version" | grep -x "$name (QelHalvex) [0-9]*\.[0-9]*\.[0-9]*")"
done
"$client" --help >"$sandbox/help"
check "qel-client --help says the handshake limit is fixed at 10 s" \
    grep -q 'The handshake always waits at most 10 s (10000 ms)' "$sandbox/help"
while IFS='|' read -r program args reason; do
    status=0
    # shellcheck disable=SC2086
    "${!program}" $args >"$sandbox/refused.out" 2>"$sandbox/refused.err" || status=$?
    if [ "$status" -eq 2 ] && grep -qF -- "$reason" "$sandbox/refused.err" && [ ! -s "$sandbox/refused.out" ]; then
        ok "$program $args: exit 2, '$reason'"
    else
        bad "$program $args: exit $status, stderr: $(cat "$sandbox/refused.err")"
    fi
done <<'CASES'
broker|--bogus|qel-broker: unknown option '--bogus'
broker|--ipc root|--ipc takes 'elevated' or 'shared-user'
broker|--tcp 70000|--tcp takes a port number
broker|--name ../escape|--name takes a plain file name
broker|--name a/b|--name takes a plain file name
broker|--session-idle-ms|needs a value
client|--tcp 5555|give either --command CMD or --stdin
client|--stdin --timeout-ms -5|--timeout-ms takes a number
client|--command|needs a value
CASES

echo "== failing to start or to find a broker"
status=0
QELHALVEX_DATA_DIR=$sandbox/missing "$broker" --quiet >"$sandbox/nodata.out" 2>"$sandbox/nodata.err" || status=$?
check "a broker without its data folder exits 1 with the reason" \
    test "$status" -eq 1 -a -n "$(grep 'data folder' "$sandbox/nodata.err")"
check "and the value it was given" grep -qF "QELHALVEX_DATA_DIR='$sandbox/missing'" "$sandbox/nodata.err"
check "and what moves the folders" grep -qF \
    "QELHALVEX_DATA_DIR (now '$sandbox/missing') and QELHALVEX_STORE_ROOT (now '$QELHALVEX_STORE_ROOT') move the socket folder and the store" \
    "$sandbox/nodata.err"
# A store root below a plain file: the value cannot be published.
: >"$sandbox/plain-file"
status=0
QELHALVEX_STORE_ROOT=$sandbox/plain-file/registry "$broker" --quiet --name store-test >"$sandbox/nostore.out" \
    2>"$sandbox/nostore.err" || status=$?
check "a broker that cannot publish exits 1 naming what moves the store" \
    test "$status" -eq 1 -a -n "$(grep -F "QELHALVEX_STORE_ROOT (now '$sandbox/plain-file/registry')" "$sandbox/nostore.err")"
check "and leaves no socket behind" test -z "$(find "$QELHALVEX_DATA_DIR" -name 'store-test*')"
run_client nobroker --ipc elevated --command Echo
check "a client with nothing published exits 3 naming the store" \
    test "$client_status" -eq 3 -a -n "$(grep "no socket name is published as razudez-elevatedsocket.*$QELHALVEX_STORE_ROOT" "$sandbox/nobroker.err")"

# Each reason names what the client could not reach, with the system's error.
mkdir -p "$key"
while IFS='|' read -r what root value reason type; do
    rm -f "$key"/razudez-elevatedsocket.*
    [ -z "$value" ] || printf %s "$value" >"$key/razudez-elevatedsocket.${type:-sz}"
    client_status=0
    QELHALVEX_STORE_ROOT=${root:-$QELHALVEX_STORE_ROOT} "$client" --ipc elevated --command Echo \
        >"$sandbox/why.out" 2>"$sandbox/why.err" </dev/null || client_status=$?
    expected=${reason//@KEY@/$key}
    expected=${expected//@DATA@/$QELHALVEX_DATA_DIR}
    if [ "$client_status" -eq 3 ] && grep -qF -- "$expected" "$sandbox/why.err"; then
        ok "a client with $what exits 3: '$expected'"
    else
        bad "a client with $what: exit $client_status, stderr: $(cat "$sandbox/why.err")"
    fi
done <<'CASES'
nothing published|||cannot read @KEY@/razudez-elevatedsocket.sz: No such file or directory
a relative store root|relative/registry||the store root 'relative/registry' (QELHALVEX_STORE_ROOT) is not an absolute path
a published name but no socket||ghost|no socket at @DATA@/Torvel/Qel/Broker/Elevated/ghost: No such file or directory
a value of another type||ghost|the value is stored as @KEY@/razudez-elevatedsocket.dword, which is not a plain string|dword
CASES
rm -f "$key"/razudez-elevatedsocket.*

echo "== ipc"
check "the elevated broker starts" start_broker ipc --ipc elevated --name demo-broker
socket=$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/demo-broker
check "its ready line names the socket and the value" \
    test "$ready" = "qel-broker: listening on ipc://$socket (published as razudez-elevatedsocket=demo-broker)"
check "the value holds the socket name" test "$(cat "$key/razudez-elevatedsocket.sz")" = demo-broker
check "the socket is there" test -S "$socket"

printf 'Echo  hello world\n\nWhoAmI\n' >"$sandbox/requests"
client_status=0
"$client" --ipc elevated --stdin <"$sandbox/requests" >"$sandbox/stdin.out" 2>"$sandbox/stdin.err" || client_status=$?
check "Echo and WhoAmI from stdin exit 0" test "$client_status" -eq 0
check "the handshake record carries the socket name" \
    grep -q '^handshake record sent: {"clientProcessId":[0-9]*,.*"method":1,"name":"demo-broker",' "$sandbox/stdin.out"
check "the callback address is a path next to the socket" \
    grep -qx "callback address: ipc://$socket\.[0-9]*" "$sandbox/stdin.out"
check "the echo comes back, with the data's leading blank" \
    grep -q '^reply 1: *isSuccess=true guid=[0-9a-f-]\{36\} data=" hello world"$' "$sandbox/stdin.out"
check "WhoAmI tells the client's own record" \
    grep -q '^reply 2: .*isSuccess=true .*\\"extensionName\\":\\"qel-client\\"' "$sandbox/stdin.out"
check "blank lines send nothing" test "$(grep -c '^request ' "$sandbox/stdin.out")" -eq 2

run_client unknown --ipc elevated --command Frobnicate --data x
check "an unknown command exits 1" test "$client_status" -eq 1
check "its reply carries the guid and the error fields" grep -q \
    '^reply 1: *isSuccess=false guid=[0-9a-f-]\{36\} data="" errorCode=404 errorSource="qel-broker" errorMessage="unknown command '"'"'Frobnicate'"'"'"$' \
    "$sandbox/unknown.out"
request_guid=$(sed -n 's/^request 1: .* guid=\(.*\)$/\1/p' "$sandbox/unknown.out")
reply_guid=$(sed -n 's/^reply 1: .* guid=\([^ ]*\) .*$/\1/p' "$sandbox/unknown.out")
check "the reply's guid is the request's" test -n "$request_guid" -a "$request_guid" = "$reply_guid"

run_client shared --ipc shared-user --command Echo
check "the shared-user value is not this broker's" test "$client_status" -eq 3
check "the reason names the value it looked for" \
    grep -qx "qel-client: reason: no socket name published at $key/razudez-usersocket.sz" "$sandbox/shared.err"

# A reply that never comes: the broker is frozen after the handshake.
mkfifo "$sandbox/in"
client_status=0
"$client" --ipc elevated --stdin --timeout-ms 300 <"$sandbox/in" >"$sandbox/late.out" 2>"$sandbox/late.err" &
late_pid=$!
exec 3>"$sandbox/in"
for i in $(seq 200); do
    grep -q '^callback address: ' "$sandbox/late.out" && break
    sleep 0.05
done
kill -STOP "$broker_pid"
# The signal takes effect asynchronously: send only once the broker is stopped.
for i in $(seq 200); do
    [ "$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$broker_pid/status" 2>/dev/null)" = T ] && break
    sleep 0.01
done
echo "Echo too late" >&3
exec 3>&-
wait "$late_pid" || client_status=$?
kill -CONT "$broker_pid"
check "a reply past --timeout-ms exits 4" test "$client_status" -eq 4
check "and says so" grep -q '^qel-client: request 1 (Echo): no reply within 300 ms' "$sandbox/late.err"
check "with the library's reason" grep -qx 'qel-client: reason: timed out after 300 ms' "$sandbox/late.err"

stop_broker TERM
check "SIGTERM stops the broker with exit 0" test "$broker_status" -eq 0
check "the value is withdrawn" test ! -e "$key/razudez-elevatedsocket.sz"
check "the socket files are removed" test -z "$(find "$QELHALVEX_DATA_DIR" -type s)"
check "the log has a line per handshake" test "$(grep -c ': handshake from process ' "$sandbox/ipc.err")" -eq 3
check "and per session end" test "$(grep -c ': session [0-9]* (process [0-9]*) ended' "$sandbox/ipc.err")" -eq 3

echo "== a reply with another guid"
# Debian's python3-zmq belongs to the system's interpreter.
python=""
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import zmq' 2>/dev/null; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || bad "no python3 with the zmq module (Debian: python3-zmq)"
for limit in ${python:+"" 5000}; do
    coproc peer { exec "$python" "$(dirname "$0")/foreign_guid_broker.py"; }
    peer_pid=$peer_PID
    started+=("$peer_pid")
    read -r _ peer_port <&"${peer[0]}"
    client_status=0
    "$client" --tcp "$peer_port" --command Echo ${limit:+--timeout-ms "$limit"} \
        >"$sandbox/foreign.out" 2>"$sandbox/foreign.err" </dev/null || client_status=$?
    wait "$peer_pid" || true
    what="a foreign guid (--timeout-ms ${limit:-not given})"
    check "$what exits 4" test "$client_status" -eq 4
    request_guid=$(sed -n 's/^request 1: .* guid=\([0-9a-f-]\{36\}\)$/\1/p' "$sandbox/foreign.out")
    check "$what: the request line shows the request's guid" test -n "$request_guid"
    check "$what: the report names the reply's guid" \
        grep -qx 'qel-client: request 1 (Echo): the reply carries another guid (00000000-0000-0000-0000-0000000f0e19)' \
        "$sandbox/foreign.err"
    check "$what: the reason names both" grep -qx \
        "qel-client: reason: reply carried guid 00000000-0000-0000-0000-0000000f0e19, expected $request_guid" \
        "$sandbox/foreign.err"
done

echo "== tcp"
check "a broker on a free port starts" start_broker tcp --tcp 0 --quiet
port=$(printf '%s\n' "$ready" | sed -n 's|^qel-broker: listening on tcp://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p')
check "its ready line names the port" test -n "$port"
run_client tcp --tcp "$port" --command Echo --data "over tcp" --timeout-ms 5000
check "Echo over tcp exits 0" test "$client_status" -eq 0
check "the handshake record carries the port" grep -q "\"method\":0,\"name\":\"$port\"" "$sandbox/tcp.out"
check "the callback is a port of its own" grep -q '^callback address: tcp://localhost:[0-9]*$' "$sandbox/tcp.out"
check "the echo comes back" grep -q 'data="over tcp"$' "$sandbox/tcp.out"
status=0
"$broker" --tcp "$port" >"$sandbox/clash.out" 2>"$sandbox/clash.err" || status=$?
check "a second broker on the same port exits 1 with the system's words" \
    test "$status" -eq 1 -a -n "$(grep "cannot listen on tcp://127\.0\.0\.1:$port: .*Address already in use$" "$sandbox/clash.err")"
stop_broker INT
check "SIGINT stops the broker with exit 0" test "$broker_status" -eq 0
check "--quiet logs nothing" test ! -s "$sandbox/tcp.err"

check "a broker with --callback-port 0 starts" start_broker anyport --tcp 0 --callback-port 0 --quiet
port=$(printf '%s\n' "$ready" | sed -n 's|^qel-broker: listening on tcp://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p')
run_client anyport --tcp "$port" --command Echo --data "any port" --timeout-ms 5000
check "and serves each session on a free port of its own" \
    grep -q '^callback address: tcp://localhost:[1-9][0-9]*$' "$sandbox/anyport.out"
stop_broker TERM

echo "== SIGHUP"
check "a broker starts" start_broker hup --ipc shared-user --name hup-broker
run_client hup --ipc shared-user --command Echo
socket=$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/SharedUser/hup-broker
stop_broker HUP
check "SIGHUP stops the broker with exit 0" test "$broker_status" -eq 0
check "and says so" grep -q '^qel-broker: SIGHUP: stopping' "$sandbox/hup.err"
check "the value is withdrawn" test ! -e "$key/razudez-usersocket.sz"
check "the socket files are removed" test -z "$(find "$QELHALVEX_DATA_DIR" -type s)"

echo "== one broker per role"
# Two at once: one serves, the other exits 1 naming the holder.
"$broker" --ipc elevated --name racer-a >"$sandbox/race-a.out" 2>"$sandbox/race-a.err" &
race_a=$!
"$broker" --ipc elevated --name racer-b >"$sandbox/race-b.out" 2>"$sandbox/race-b.err" &
race_b=$!
started+=("$race_a" "$race_b")
for i in $(seq 200); do
    ready_count=$(cat "$sandbox/race-a.out" "$sandbox/race-b.out" | grep -c '^qel-broker: listening on ' || true)
    alive=0
    for pid in "$race_a" "$race_b"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
    [ "$ready_count" -ge 1 ] && [ "$alive" -le 1 ] && break
    sleep 0.05
done
if grep -q '^qel-broker: listening' "$sandbox/race-a.out"; then
    winner=$race_a winner_name=racer-a loser=$race_b loser_tag=race-b
else
    winner=$race_b winner_name=racer-b loser=$race_a loser_tag=race-a
fi
status=0
wait "$loser" || status=$?
check "of two brokers racing for a role exactly one serves" test "$ready_count" -eq 1
check "the other exits 1 naming the holder" \
    test "$status" -eq 1 -a -n "$(grep "another broker (process $winner) holds .*/Elevated/\.qel-broker\.lock; stop it first" "$sandbox/$loser_tag.err")"
check "the value is the winner's" test "$(cat "$key/razudez-elevatedsocket.sz")" = "$winner_name"
run_client race --ipc elevated --command Echo
check "and clients reach it" test "$client_status" -eq 0

# A broker that was killed leaves its value and socket behind: stale, so the
# next broker takes over.
kill -KILL "$winner"
{ wait "$winner" || true; } 2>/dev/null
check "a killed broker leaves its value behind" test -e "$key/razudez-elevatedsocket.sz"
check "a broker takes over from a killed one" start_broker takeover --ipc elevated --name heir
check "its value replaces the stale one" test "$(cat "$key/razudez-elevatedsocket.sz")" = heir
run_client takeover --ipc elevated --command Echo
check "and clients reach it" test "$client_status" -eq 0
stop_broker TERM
check "it stops with exit 0" test "$broker_status" -eq 0

# A live broker that holds no lock (another program) but answers on the
# published socket keeps its place too.
printf %s outsider >"$key/razudez-elevatedsocket.sz"
outsider=$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/outsider
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8)
print("ready", flush=True); time.sleep(30)' "$outsider" >"$sandbox/outsider.out" &
outsider_pid=$!
started+=("$outsider_pid")
for i in $(seq 100); do grep -q ready "$sandbox/outsider.out" && break; sleep 0.05; done
status=0
"$broker" --ipc elevated --name late >"$sandbox/late-broker.out" 2>"$sandbox/late-broker.err" || status=$?
check "a broker refuses to start while the published socket answers" \
    test "$status" -eq 1 -a -n "$(grep -F "a broker is listening on $outsider" "$sandbox/late-broker.err")"
check "and leaves the value alone" test "$(cat "$key/razudez-elevatedsocket.sz")" = outsider
kill "$outsider_pid" 2>/dev/null || true
wait "$outsider_pid" 2>/dev/null || true
rm -f "$outsider" "$key/razudez-elevatedsocket.sz"

echo "== who may connect, by role"
check "an elevated broker starts under umask 000" start_broker_umask 000 modes-e --ipc elevated --name modes
check "its folder is the owner's only" \
    test "$(stat -c %a "$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated")" = 700
check "its socket too" test "$(stat -c %a "$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/modes")" = 600
elevated_pid=$broker_pid
check "a shared-user broker starts under umask 077" start_broker_umask 077 modes-s --ipc shared-user --name modes
check "its folder is searchable by all" \
    test "$(stat -c %a "$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/SharedUser")" = 755
check "its socket open to all" test "$(stat -c %a "$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/SharedUser/modes")" = 666
# A system python: one under root's home is out of another user's reach.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
nobody_client=$client
# A build below a private home is out of that user's reach: it runs a copy of
# the client and its library from the sandbox.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null \
    && ! "${as_nobody[@]}" "$client" --help >/dev/null 2>&1; then
    mkdir -p "$sandbox/bin"
    cp "$client" "$sandbox/bin/"
    library=$(ldd "$client" | awk '/libqelhalvex/ { print $3 }')
    if [ -n "$library" ]; then cp -L "$library" "$sandbox/bin/"; fi
    chmod -R a+rX "$sandbox/bin"
    nobody_client=$sandbox/bin/$(basename "$client")
    as_nobody+=(env "LD_LIBRARY_PATH=$sandbox/bin")
fi
# Only where that user can run the client and reach the sandbox.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && [ -x /usr/bin/python3 ] \
    && "${as_nobody[@]}" "$nobody_client" --help >/dev/null 2>&1 \
    && "${as_nobody[@]}" test -r "$key/razudez-usersocket.sz"; then
    client_status=0
    "${as_nobody[@]}" "$nobody_client" --ipc shared-user --command Echo --data "from nobody" \
        >"$sandbox/nobody.out" 2>"$sandbox/nobody.err" </dev/null || client_status=$?
    check "another user's client is served by the shared-user broker" \
        test "$client_status" -eq 0 -a -n "$(grep 'data="from nobody"' "$sandbox/nobody.out")"
    status=0
    "${as_nobody[@]}" /usr/bin/python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except PermissionError as e:
    print(e); sys.exit(13)' "$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/modes" >"$sandbox/denied.out" 2>&1 || status=$?
    check "another user cannot connect to the elevated broker: permission denied" \
        test "$status" -eq 13 -a -n "$(grep -i 'permission denied' "$sandbox/denied.out")"
    # The client finds the refusal before the connect: well inside the
    # handshake's 10 s limit, and it says so rather than "not running".
    client_status=0
    began=$(date +%s%N)
    "${as_nobody[@]}" "$nobody_client" --ipc elevated --command Echo \
        >"$sandbox/nobody-elevated.out" 2>"$sandbox/nobody-elevated.err" </dev/null || client_status=$?
    took_ms=$((($(date +%s%N) - began) / 1000000))
    check "another user's elevated client is refused at once (exit 3 in ${took_ms} ms, under 5000)" \
        test "$client_status" -eq 3 -a "$took_ms" -lt 5000
    check "its reason says permission" grep -q \
        "^qel-client: reason: connect ipc://$QELHALVEX_DATA_DIR/Torvel/Qel/Broker/Elevated/modes: Permission denied$" \
        "$sandbox/nobody-elevated.err"
    check "and nothing asks whether the broker is running" \
        test -z "$(grep -i 'running\|no reply' "$sandbox/nobody-elevated.err")"
else
    echo "skip: connecting as another user needs root, setpriv, /usr/bin/python3 and a client and sandbox that user can reach"
fi
stop_broker TERM
broker_pid=$elevated_pid
stop_broker TERM
check "both stop with exit 0" test "$broker_status" -eq 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
