#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks the installed package from
# the outside:
#   (a) a consumer built with find_package(QelHalvex) runs and prints the
#       default ConnectionDetails text with its own process id;
#   (b) the same consumer built with `pkg-config --cflags --libs qelhalvex`;
#   (c) the shared library exports only the library's own classes and
#       functions;
#   (d) a host that calls zmq_bind on GetSocket() itself links and runs,
#       through the CMake package and through pkg-config;
#   (e) the same host through pkg-config against a static build of the
#       library, made here from the sources.
#   (f) a broker built on the broker-side calls publishes and withdraws its
#       name, and its socket and value get their modes whatever the umask.
# Exits 77 (skipped) for a static build.
# Usage: check-package.sh <build dir> <source dir>
set -euo pipefail

# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
consumer="$source/tests/package/consumer"
prefix="$work/prefix"
require_shared_build

# Runs a consumer, which must print exactly the default record's text with
# the consumer's own process id ($! is the pid of the program itself).
check_consumer() {
    local what=$1
    shift
    "$@" >"$work/out" &
    local pid=$!
    wait "$pid" || fail "$what: consumer exited with $?"
    local expected="{\"clientProcessId\":$pid,\"extensionId\":\"\",\"extensionName\":\"\",\"extensionVersion\":\"\",\"method\":1,\"name\":\"\",\"sdkLanguage\":\"\",\"sdkVersion\":\"\",\"type\":0}"
    local actual
    actual=$(cat "$work/out")
    [ "$actual" = "$expected" ] || fail "$what: consumer printed
  $actual
expected
  $expected"
    echo "ok: $what"
}

echo "== install into $prefix"
install_package

echo "== (a) find_package(QelHalvex)"
configure_consumer "$consumer" "$work/cmake-consumer"
found=$(sed -n 's/^QelHalvex_DIR:PATH=//p' "$work/cmake-consumer/CMakeCache.txt")
case "$found" in
    "$prefix"/*) ;;
    *) fail "find_package took the package from '$found', not from $prefix" ;;
esac
cmake --build "$work/cmake-consumer" >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "building the CMake consumer"
}
check_consumer "find_package consumer" "$work/cmake-consumer/app"

# A host's own ZeroMQ call on the endpoint's socket: prints the address it
# bound.
check_zmq_consumer() {
    local what=$1
    shift
    local out
    out=$("$@") || fail "$what: exited with $?: $out"
    case "$out" in
        "bound tcp://127.0.0.1:"[0-9]*) echo "ok: $what" ;;
        *) fail "$what printed '$out'" ;;
    esac
}

echo "== (b) pkg-config qelhalvex"
pc=$(find "$prefix" -name qelhalvex.pc -print -quit)
[ -n "$pc" ] || fail "no qelhalvex.pc under $prefix"
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
libdir=$(pkg-config --variable=libdir qelhalvex)
[ "$(cd "$libdir" && pwd -P)" = "$(cd "$(dirname "$pc")/.." && pwd -P)" ] \
    || fail "pkg-config's libdir '$libdir' is not the prefix's"
# The headers need C++17, which pkg-config cannot say; they must compile
# without a warning under strict flags.
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags -o "$work/pkg-config-app" "$consumer/main.cpp" \
    $(pkg-config --cflags --libs qelhalvex) || fail "building the pkg-config consumer"
check_consumer "pkg-config consumer" env LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$work/pkg-config-app"

# The public header includes cppzmq's zmq.hpp: the package must require it.
if pkg-config --exists cppzmq; then
    pkg-config --print-requires qelhalvex | grep -q '^cppzmq' \
        || fail "qelhalvex.pc does not require cppzmq: $(pkg-config --print-requires qelhalvex | tr '\n' ' ')"
    echo "ok: qelhalvex.pc requires cppzmq"
fi

echo "== (d) zmq_bind through GetSocket()"
check_zmq_consumer "find_package zmq consumer" "$work/cmake-consumer/zmq_app"
"$work/cmake-consumer/transport_app" || fail "the transport calls of the installed package"
echo "ok: the transport calls give the addresses and name checks a broker needs"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags -o "$work/pkg-config-zmq-app" "$consumer/zmq_main.cpp" \
    $(pkg-config --cflags --libs qelhalvex) || fail "building the pkg-config zmq consumer"
check_zmq_consumer "pkg-config zmq consumer" env LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$work/pkg-config-zmq-app"

echo "== (c) exported symbols"
library=$(find "$prefix" -name 'libqelhalvex.so.*' -type f -print -quit)
[ -n "$library" ] || fail "no libqelhalvex.so.* under $prefix"
nm -D --defined-only -C "$library" >"$work/symbols"
# Only the exported classes, with the C++ runtime's data about them, leave
# the library; a few symbols the linker adds on its own are allowed too.
classes='BrokerRoleLock|Notification|Result|ConnectionDetails|ConnectToQelCommandResponse|INotificationBase|INotificationClient|INotificationServer|NotificationFactory|LastErrorReason|LastErrorMessage|FailureReasonName|Version|VersionMajor|VersionMinor|VersionPatch'
calls='TransportName|TransportBindAddress|TransportConnectAddress|IsTransportBindName|IsTransportConnectName|BrokerValueName|BrokerValueLocation|BrokerSocketFolder|BrokerSocketPath|BrokerIpcAddress|CreateBrokerSocketFolder|SetBrokerSocketAccess|PublishBrokerSocketName|ReadBrokerSocketName|WithdrawBrokerSocketName'
pattern="^((typeinfo( name)?|vtable|VTT|construction vtable|(non-)?virtual thunk|covariant return thunk) (for|to) )?Torvel::Qel::Halvex::($classes|$calls)(\\[abi:cxx11\\])?(::|$| |\()"
linker='^(_init|_fini|_edata|_end|__bss_start)$'
strays=$(cut -d' ' -f3- "$work/symbols" | grep -Ev "$pattern" | grep -Ev "$linker" || true)
if [ -n "$strays" ]; then
    fail "symbols outside the exported classes:
$strays"
fi
grep -q 'Torvel::Qel::Halvex::ConnectionDetails::Serialize' "$work/symbols" \
    || fail "ConnectionDetails::Serialize is not exported"
echo "ok: $(wc -l <"$work/symbols") exported symbols, all of the library's classes"

echo "== (e) pkg-config against a static build"
static_build="$work/static-build"
static_prefix="$work/static-prefix"
cmake -S "$source" -B "$static_build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DBUILD_SHARED_LIBS=OFF \
    -DQELHALVEX_BUILD_TESTS=OFF -DQELHALVEX_BUILD_TOOLS=OFF -DQELHALVEX_BUILD_BENCH=OFF \
    -DQELHALVEX_BUILD_FUZZ=OFF >"$work/static.log" 2>&1 \
    && cmake --build "$static_build" -j "${JOBS:-4}" >>"$work/static.log" 2>&1 \
    && cmake --install "$static_build" --prefix "$static_prefix" >>"$work/static.log" 2>&1 || {
    cat "$work/static.log"
    fail "building and installing the static library"
}
static_pc=$(find "$static_prefix" -name qelhalvex.pc -print -quit)
export PKG_CONFIG_PATH="$(dirname "$static_pc")"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags -o "$work/static-zmq-app" "$consumer/zmq_main.cpp" \
    $(pkg-config --cflags --libs qelhalvex) || fail "building the static pkg-config zmq consumer"
check_zmq_consumer "static pkg-config zmq consumer" "$work/static-zmq-app"

for call in PublishBrokerSocketName WithdrawBrokerSocketName SetBrokerSocketAccess; do
    grep -q "Torvel::Qel::Halvex::$call(" "$work/symbols" || fail "$call is not exported"
done

echo "== (f) a broker on the broker-side calls"
sandbox="$work/sandbox"
mkdir -p "$sandbox/data"
mkfifo "$sandbox/go"
exec 3< <(
    cd "$sandbox" && umask 077 && QELHALVEX_STORE_ROOT="$sandbox/store" QELHALVEX_DATA_DIR="$sandbox/data" \
        "$work/cmake-consumer/broker_side_app" package-broker <"$sandbox/go" 2>"$sandbox/err"
    echo "exit $?"
)
exec 4>"$sandbox/go"
read -r socket <&3 || fail "broker_side_app printed no socket path: $(cat "$sandbox/err")"
read -r value <&3 || fail "broker_side_app printed no value location"
[ "$socket" = "$sandbox/data/Torvel/Qel/Broker/SharedUser/package-broker" ] || fail "socket path '$socket'"
[ "$(cat "$value")" = package-broker ] || fail "value $value holds '$(cat "$value")'"
[ "$(stat -c %a "$socket")" = 666 ] || fail "shared-user socket mode $(stat -c %a "$socket") under umask 077"
[ "$(stat -c %a "$value")" = 644 ] || fail "value mode $(stat -c %a "$value") under umask 077"
[ "$(stat -c %a "$(dirname "$socket")")" = 755 ] || fail "shared-user folder mode under umask 077"
for folder in "$sandbox/store" "$sandbox/store/Software/Torvel/QEL" "$(dirname "$value")"; do
    [ "$(stat -c %a "$folder")" = 755 ] || fail "store folder $folder mode $(stat -c %a "$folder") under umask 077"
done
lockfile="$(dirname "$socket")/.qel-broker.lock"
[ -f "$lockfile" ] && [ "$(stat -c %a "$lockfile")" = 644 ] || fail "no lock file $lockfile held (mode 644)"
echo go >&4
exec 4>&-
read -r status <&3 || true
[ "$status" = "exit 0" ] || fail "broker_side_app: $status: $(cat "$sandbox/err")"
[ ! -e "$value" ] || fail "the value is still published after the withdrawal"
[ ! -e "$lockfile" ] || fail "the lock file is still there after the release"
echo "ok: a broker on the installed broker-side calls locks, publishes, sets modes and withdraws"
