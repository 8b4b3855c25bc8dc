#!/usr/bin/env bash
# The Debian packages in a clean Debian 12 root: apt-get installs them
# there (with what they depend on), a CMake host and a pkg-config host are
# built against them (the installed broker_client example, from the docs
# package), both and qel-client talk to the installed qel-broker over TCP on
# 127.0.0.1, and after apt-get purge and autoremove no file is left that was
# not there before.
#
# The clean root is made once with debootstrap from the machine's own apt
# source and kept in $QELHALVEX_ROOT_CACHE (default
# /var/cache/qelhalvex-test); each run works on an overlay of it (a copy where
# overlays are not allowed), so the cached root stays clean.
# Needs root. Exits 77 (skipped) without root, debootstrap or packages.
# Usage: check-debian-root.sh <folder with the .deb files>
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <deb folder>" >&2
    exit 2
fi
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $*"
    exit 77
}
[ -d "$1" ] || skip "no folder $1: scripts/debian-packages.sh builds the packages"
debs=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null || skip "no debootstrap: scripts/install-deps.sh --package"
mapfile -t packages < <(find "$debs" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | sort)
[ ${#packages[@]} -gt 0 ] || skip "no packages in $debs: scripts/debian-packages.sh builds them"

suite=bookworm
# This machine's apt sources for $suite and its updates (bookworm,
# bookworm-updates, bookworm-security), as sources.list lines; the first
# plain $suite one is the mirror debootstrap takes.
sources=$(python3 - "$suite" <<'PY'
import glob, re, sys
suite = sys.argv[1]
lines = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no":
            continue
        for uri in fields.get("uris", []):
            for s in fields.get("suites", []):
                if s == suite or s.startswith(suite + "-"):
                    lines.append(f"deb {uri} {s} {' '.join(fields.get('components', ['main']))}")
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        text = open(path).read().splitlines()
    except OSError:
        continue
    for line in text:
        words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
        if len(words) >= 3 and words[0] == "deb" and (words[2] == suite or words[2].startswith(suite + "-")):
            lines.append(" ".join(words))
lines.sort(key=lambda l: l.split()[2] != suite)
print("\n".join(dict.fromkeys(lines)))
PY
)
mirror=$(awk -v s="$suite" '$3 == s { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || skip "no apt source for $suite in /etc/apt"

# What the hosts are built with; what the packages pull in comes from the
# packages' own Depends, downloaded into the root's apt cache beforehand.
tools=(g++ make cmake pkg-config ca-certificates)
dev_depends=$(dpkg-deb -f "$(printf '%s\n' "${packages[@]}" | grep /libqelhalvex-dev_)" Depends \
    | tr ',' '\n' | sed 's/[ (].*//; s/^ *//' | grep -v '^libqelhalvex1$' | sort | paste -sd' ')
lib_depends=$(for p in "${packages[@]}"; do dpkg-deb -f "$p" Depends; done | tr ',|' '\n\n' \
    | sed 's/^ *//; s/[ (].*//' | grep -v '^libqelhalvex' | grep -v '^$' | sort -u | paste -sd' ')
cache_dir=${QELHALVEX_ROOT_CACHE:-/var/cache/qelhalvex-test}
key=$(printf '%s\n' 4 "$suite" "$sources" "${tools[*]}" "$dev_depends" "$lib_depends" | sha256sum | cut -c1-16)
cached="$cache_dir/$suite-$key"

work=$(mktemp -d "${TMPDIR:-/tmp}/qelhalvex-debroot.XXXXXX")
root="$work/root"
mounts=()
broker_pid=""
cleanup() {
    if [ -n "$broker_pid" ]; then
        kill "$broker_pid" 2>/dev/null || true
        wait "$broker_pid" 2>/dev/null || true
    fi
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }

# One maker of the cached root at a time; the others wait for it.
mkdir -p "$cache_dir"
exec 9>"$cache_dir/.lock"
flock 9
if [ ! -f "$cached/.complete" ]; then
    echo "== making the clean root $cached (once per machine) from $mirror"
    mkdir -p "$cache_dir"
    rm -rf --one-file-system "$cached.new"
    debootstrap --variant=minbase --include="$(echo "${tools[*]}" | tr ' ' ',')" \
        "$suite" "$cached.new" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 30 "$work/debootstrap.log"
        fail "debootstrap $suite from $mirror"
    }
    cp /etc/resolv.conf "$cached.new/etc/resolv.conf" 2>/dev/null || true
    echo "$sources" >"$cached.new/etc/apt/sources.list"
    mount -t proc proc "$cached.new/proc"
    # The packages' dependencies, downloaded only: the root stays as
    # debootstrap left it, and the install below needs no network.
    chroot "$cached.new" /usr/bin/env DEBIAN_FRONTEND=noninteractive sh -c \
        "apt-get update -qq && apt-get install -y -qq --download-only $dev_depends $lib_depends" \
        >"$work/download.log" 2>&1 || {
        umount "$cached.new/proc"
        tail -n 30 "$work/download.log"
        fail "downloading the packages' dependencies into the root"
    }
    umount "$cached.new/proc"
    touch "$cached.new/.complete"
    mv "$cached.new" "$cached"
fi
flock -u 9

echo "== a fresh overlay of $cached"
mkdir -p "$root" "$work/upper" "$work/overlay-work"
if mount -t overlay overlay -o "lowerdir=$cached,upperdir=$work/upper,workdir=$work/overlay-work" "$root" \
    2>/dev/null; then
    mounts+=("$root")
else
    echo "(no overlay here: copying the root)"
    cp -a "$cached/." "$root/"
fi
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
# debootstrap writes no hosts file; an installed system has one, and the
# library's client connects to tcp://localhost:<port>.
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$root/etc/hosts"

# Everything but the caches, logs and scratch folders, before and after.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/cache -o -path ./var/log \
        -o -path ./var/lib/apt -o -path ./run -o -path ./root \) -prune -o -print \
        | grep -v -e '-old$' -e '^\./var/lib/dpkg/triggers/' -e '^\./etc/ld\.so\.cache$' | sort)
}
snapshot >"$work/before.txt"

echo "== apt-get install the packages"
mkdir -p "$root/tmp/debs"
cp "${packages[@]}" "$root/tmp/debs/"
names=()
files=()
for p in "${packages[@]}"; do
    names+=("$(dpkg-deb -f "$p" Package)")
    files+=("/tmp/debs/$(basename "$p")")
done
echo "  apt-get install ${files[*]}"
in_root apt-get install -y --no-install-recommends "${files[@]}" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "apt-get install of the packages"
}
grep -E '^(Setting up|Unpacking) ' "$work/install.log" | sed 's/^/  /'
version=$(dpkg-deb -f "$(printf '%s\n' "${packages[@]}" | grep /libqelhalvex1_)" Version)

echo "== the installed files"
for path in /usr/bin/qel-broker /usr/bin/qel-client /usr/share/man/man1/qel-broker.1.gz \
    /usr/include/torvel/qel/halvex.h /usr/share/doc/qelhalvex/api/index.html \
    /usr/share/doc/qelhalvex/README.md /usr/share/man/man3/Torvel_Qel_Halvex_Result.3.gz; do
    [ -e "$root$path" ] || fail "$path is not installed"
done
tool_version=$(in_root qel-broker --version | head -n 1)
[ "$tool_version" = "qel-broker (QelHalvex) $version" ] || fail "qel-broker --version says '$tool_version'"
echo "ok: $tool_version"

echo "== a CMake host and a pkg-config host, built against the packages"
in_root sh -ec '
    cp -r /usr/share/doc/qelhalvex/examples/broker_client /tmp/cmake-host
    cmake -S /tmp/cmake-host -B /tmp/cmake-host/build -DCMAKE_BUILD_TYPE=Release
    cmake --build /tmp/cmake-host/build
    mkdir -p /tmp/pc-host
    c++ -std=c++17 -o /tmp/pc-host/broker_client /usr/share/doc/qelhalvex/examples/broker_client/main.cpp \
        $(pkg-config --cflags --libs qelhalvex)
' >"$work/hosts.log" 2>&1 || {
    cat "$work/hosts.log"
    fail "building the hosts"
}
echo "ok: built with find_package(QelHalvex) and with pkg-config --cflags --libs qelhalvex"

echo "== the hosts and qel-client against qel-broker --tcp 0"
chroot "$root" /usr/bin/qel-broker --tcp 0 >"$work/broker.log" 2>&1 &
broker_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on tcp:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/broker.log" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/broker.log"; fail "qel-broker did not start"; }
for host in /tmp/cmake-host/build/broker_client /tmp/pc-host/broker_client; do
    status=0
    output=$(timeout 60 chroot "$root" "$host" tcp "$port" 2>&1) || status=$?
    # Echo and WhoAmI answered, the unknown command refused with 404: exit 0.
    [ "$status" -eq 0 ] && grep -q '^Echo: isSuccess=true data=hello from Echo$' <<<"$output" \
        || { echo "$output"; fail "$host against the broker: exit $status"; }
    echo "ok: $host: Echo answered"
done
status=0
output=$(timeout 60 chroot "$root" /usr/bin/qel-client --tcp "$port" --command Echo --data packaged 2>&1) \
    || status=$?
[ "$status" -eq 0 ] && grep -q 'packaged' <<<"$output" || { echo "$output"; fail "qel-client: exit $status"; }
echo "ok: qel-client --tcp $port --command Echo"
kill "$broker_pid"
status=0
wait "$broker_pid" || status=$?
broker_pid=""
[ "$status" -eq 0 ] || { cat "$work/broker.log"; fail "qel-broker exited $status on SIGTERM"; }

echo "== apt-get purge and autoremove"
rm -rf "$root/tmp/debs" "$root/tmp/cmake-host" "$root/tmp/pc-host"
in_root apt-get purge -y "${names[@]}" >"$work/purge.log" 2>&1 \
    && in_root apt-get autoremove --purge -y >>"$work/purge.log" 2>&1 || {
    cat "$work/purge.log"
    fail "apt-get purge"
}
snapshot >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
    cat "$work/left.txt"
    fail "the purge left the root changed (< gone, > left behind)"
fi
echo "ok: installed ${names[*]} $version, built and ran both hosts, purged: nothing left"
