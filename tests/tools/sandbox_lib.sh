# Shared by the tool scripts; sourced, not run. The caller passes
# <sandbox name> and its own <qel-broker> <qel-client> and gets:
#   broker, client     the two programs
#   sandbox            a temporary folder, removed on exit
#   started            pids to end on exit (start_broker adds its own)
#   ok, bad, check     counted results in passed and failed
#   start_broker       a broker with its ready line read
if [ $# -ne 3 ]; then
    echo "usage: $0 <qel-broker> <qel-client>" >&2
    exit 2
fi
broker=$2
client=$3
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")

# Only the processes this script started are ended.
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$sandbox"
}
trap cleanup EXIT

passed=0
failed=0
ok() {
    echo "ok: $*"
    passed=$((passed + 1))
}
bad() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
# check <description> <command...>: the command must succeed.
check() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}

# start_broker <tag> <args...>: starts "$broker", waits for its ready line.
# Sets broker_pid and ready; output goes to $sandbox/<tag>.out and .err.
start_broker() {
    local tag=$1
    shift
    "$broker" "$@" >"$sandbox/$tag.out" 2>"$sandbox/$tag.err" &
    broker_pid=$!
    started+=("$broker_pid")
    local i
    for i in $(seq 200); do
        if grep -q '^qel-broker: listening on ' "$sandbox/$tag.out"; then
            ready=$(head -n 1 "$sandbox/$tag.out")
            return 0
        fi
        kill -0 "$broker_pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$sandbox/$tag.err" >&2
    return 1
}
