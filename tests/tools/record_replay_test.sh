#!/usr/bin/env bash
# qel-broker's traffic record as a user relies on it: every completed
# exchange is in the file, also after SIGTERM and SIGKILL, each line whole;
# and qel-client --replay names the replies that changed since.
# Usage: record_replay_test.sh <qel-broker> <qel-client>
set -euo pipefail

# shellcheck source=sandbox_lib.sh
. "$(dirname "$0")/sandbox_lib.sh" qel-record-test "$@"

# start_tcp_broker <tag> <args...>: a TCP broker on a free port; sets
# broker_pid and port.
start_tcp_broker() {
    start_broker "$1" --tcp 0 "${@:2}" || return 1
    port=$(sed -n 's|^qel-broker: listening on tcp://.*:\([0-9][0-9]*\)$|\1|p' "$sandbox/$1.out")
    [ -n "$port" ]
}

# whole_lines <file>: every line is a JSON object and the file ends with a
# line break (a line cut short would fail both).
whole_lines() {
    python3 - "$1" <<'PY'
import json, sys
data = open(sys.argv[1], "rb").read()
if data and not data.endswith(b"\n"):
    sys.exit("the last line is not whole")
for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
    if not isinstance(json.loads(line), dict):
        sys.exit("line %d is not an object" % number)
PY
}

# replied_guids_recorded <client output> <record>: each reply the client got
# has its reply line in the record, with the same guid and data.
replied_guids_recorded() {
    python3 - "$1" "$2" <<'PY'
import json, re, sys
got = [m.group(1) for m in re.finditer(r"^reply \d+: +isSuccess=\w+ guid=(\S+)", open(sys.argv[1]).read(), re.M)]
replies = {}
for line in open(sys.argv[2]):
    entry = json.loads(line)
    if entry["direction"] == "reply":
        replies[entry["guid"]] = entry
missing = [g for g in got if g not in replies]
if not got or missing:
    sys.exit("%d replies, not recorded: %s" % (len(got), missing[:5]))
print(len(got))
PY
}

echo "== a record, stopped by SIGTERM"
printf '%s\n' '{"command":"Ping","data":"pong"}' >"$sandbox/replies-1.jsonl"
start_tcp_broker term --record "$sandbox/term.jsonl" --replies "$sandbox/replies-1.jsonl" --quiet
printf 'Echo hello\nPing x\nNope y\n' >"$sandbox/requests"
status=0
"$client" --tcp "$port" --stdin <"$sandbox/requests" >"$sandbox/term-client.out" 2>&1 || status=$?
check "the client gets three replies, one unsuccessful (exit 1)" test "$status" -eq 1
kill -TERM "$broker_pid"
wait "$broker_pid" || true
check "the record is made with mode 600" test "$(stat -c %a "$sandbox/term.jsonl")" = 600
check "it holds a request and a reply line per exchange" test "$(wc -l <"$sandbox/term.jsonl")" -eq 6
check "each line whole" whole_lines "$sandbox/term.jsonl"
check "each reply the client got is recorded" replied_guids_recorded "$sandbox/term-client.out" "$sandbox/term.jsonl"

echo "== replay against a server whose reply changed"
printf '%s\n' '{"command":"Ping","data":"PONG"}' >"$sandbox/replies-2.jsonl"
start_tcp_broker changed --replies "$sandbox/replies-2.jsonl" --quiet
status=0
"$client" --tcp "$port" --replay "$sandbox/term.jsonl" >"$sandbox/replay.out" 2>&1 || status=$?
check "replay exits 1 when a reply differs" test "$status" -eq 1
check "the unchanged replies are the same" \
    test "$(grep -c '^replay [13] (line [15]): command="\(Echo\|Nope\)": same$' "$sandbox/replay.out")" -eq 2
check "the changed one differs, by its data" grep -qxF 'replay 2 (line 3): command="Ping": differs' "$sandbox/replay.out"
check "naming both values" grep -qxF '  data: recorded "pong", now "PONG"' "$sandbox/replay.out"
check "and the count" grep -qxF 'replayed 3 requests: 2 same, 1 differ, 0 not compared' "$sandbox/replay.out"
kill -TERM "$broker_pid"
wait "$broker_pid" || true
start_tcp_broker same --replies "$sandbox/replies-1.jsonl" --quiet
status=0
"$client" --tcp "$port" --replay "$sandbox/term.jsonl" >"$sandbox/replay-same.out" 2>&1 || status=$?
check "replay against the same server exits 0" test "$status" -eq 0
kill -TERM "$broker_pid"
wait "$broker_pid" || true
printf '{"direction":"request"\n' >"$sandbox/broken.jsonl"
status=0
"$client" --tcp 1 --replay "$sandbox/broken.jsonl" >"$sandbox/broken.out" 2>&1 || status=$?
check "a record that cannot be read exits 2 naming the line" \
    test "$status" -eq 2 -a -n "$(grep -F "broken.jsonl line 1: " "$sandbox/broken.out")"

echo "== a record, ended by SIGKILL in the middle of the traffic"
start_tcp_broker kill --record "$sandbox/kill.jsonl" --quiet
for i in $(seq 2000); do echo "Echo request $i with some data to write"; done >"$sandbox/many"
"$client" --tcp "$port" --stdin --timeout-ms 3000 <"$sandbox/many" >"$sandbox/kill-client.out" 2>&1 &
client_pid=$!
started+=("$client_pid")
for _ in $(seq 200); do
    [ "$(grep -c '^reply ' "$sandbox/kill-client.out")" -ge 200 ] && break
    sleep 0.02
done
kill -KILL "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
status=0
wait "$client_pid" || status=$?
check "the client ends on the missing reply (exit 4)" test "$status" -eq 4
check "each line of the record whole" whole_lines "$sandbox/kill.jsonl"
check "each reply the client got is recorded" replied_guids_recorded "$sandbox/kill-client.out" "$sandbox/kill.jsonl"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
