#!/usr/bin/env bash
# Prepares the dependencies of the 64-bit Windows cross build (MinGW-w64,
# posix threads) in a prefix inside the build folder:
#   libzmq 4.3.4 and JsonCpp 1.9.5, static, from Debian's source packages;
#   cppzmq's two headers, from Debian's cppzmq-dev;
#   GoogleTest and GoogleMock, static, from Debian's sources in /usr/src/googletest.
# Each piece is built once; a later run skips what its stamp says is done.
# Nothing is downloaded but Debian packages.
#
# Usage: scripts/windows-deps.sh [-j N]
# Environment: QELHALVEX_WINDOWS_DEPS_DIR (default: <repo>/build/windows-deps).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    *) echo "windows-deps.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done

top=${QELHALVEX_WINDOWS_DEPS_DIR:-$repo/build/windows-deps}
prefix=$top/prefix
srcdir=$top/src
blddir=$top/build
toolchain=$repo/cmake/toolchain-mingw64.cmake

zmq_version=4.3.4
jsoncpp_version=1.9.5

log() { echo "windows-deps.sh: $*" >&2; }

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

bash "$repo/scripts/install-deps.sh" --windows

mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin" "$srcdir" "$blddir"

# A stamp records what was built and how; a changed recipe rebuilds.
stamp_ok() { [ -f "$prefix/.stamp-$1" ] && [ "$(cat "$prefix/.stamp-$1")" = "$2" ]; }
stamp_set() { printf '%s' "$2" >"$prefix/.stamp-$1"; }

# --- Debian source packages ------------------------------------------------

# True when apt already has a deb-src entry for the Debian archive.
have_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -Eiq '^[[:space:]]*Types:.*deb-src' "$f" && return 0
  done
  return 1
}

# Writes deb-src twins of the machine's own Debian entries (same URIs,
# suites, components and keys) to a file of ours.
add_deb_src() {
  local out=/etc/apt/sources.list.d/qelhalvex-deb-src.sources
  local tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Copy each stanza that has a plain "deb" type and a Debian URI, with
    # its type changed to deb-src.
    awk '
      function flush() {
        if (stanza != "" && isdeb && isdebian) printf "%s\n", stanza
        stanza = ""; isdeb = 0; isdebian = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]*#/ { next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "uris:" && $0 ~ /debian/ { isdebian = 1 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # One-line form: "deb [opts] URI suite components..." -> deb822 stanza.
    awk '
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) {
          while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        if (uri !~ /debian/) next
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
        if (match(opts, /signed-by=[^] ]+/))
          printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
        printf "\n"
      }
    ' "$f" >>"$tmp"
  done
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "windows-deps.sh: found no Debian archive in apt's sources to add a deb-src entry for" >&2
    exit 1
  fi
  log "adding deb-src entries in $out"
  "${sudo[@]}" install -m 0644 "$tmp" "$out"
  rm -f "$tmp"
}

apt_updated=0
apt_update() {
  [ "$apt_updated" -eq 1 ] && return 0
  log "apt-get update"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  apt_updated=1
}

# fetch_source <source package> <upstream version>: unpacks the package's
# sources under $srcdir once and prints the folder.
fetch_source() {
  local pkg=$1 version=$2
  local dir
  dir=$(find "$srcdir" -mindepth 1 -maxdepth 1 -type d -name "*-$version" | head -n1)
  if [ -z "$dir" ]; then
    if ! have_deb_src; then
      add_deb_src >&2
      apt_update >&2
    fi
    log "apt-get source $pkg"
    if ! (cd "$srcdir" && apt-get source -qq "$pkg" >/dev/null 2>"$srcdir/$pkg.log"); then
      # Lists may be missing or stale: update once and try again.
      apt_update >&2
      (cd "$srcdir" && apt-get source -qq "$pkg" >/dev/null 2>"$srcdir/$pkg.log") || {
        cat "$srcdir/$pkg.log" >&2
        exit 1
      }
    fi
    dir=$(find "$srcdir" -mindepth 1 -maxdepth 1 -type d -name "*-$version" | head -n1)
    if [ -z "$dir" ]; then
      echo "windows-deps.sh: 'apt-get source $pkg' did not give version $version:" >&2
      ls "$srcdir" >&2
      exit 1
    fi
  fi
  echo "$dir"
}

# cross_build <name> <source dir> <cmake args...>: configure, build, install.
cross_build() {
  local name=$1 src=$2
  shift 2
  local bdir=$blddir/$name
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" \
    "$@" >"$blddir/$name.configure.log" 2>&1 || {
    tail -n 40 "$blddir/$name.configure.log" >&2
    exit 1
  }
  cmake --build "$bdir" -j "$jobs" >"$blddir/$name.build.log" 2>&1 || {
    tail -n 40 "$blddir/$name.build.log" >&2
    exit 1
  }
  cmake --install "$bdir" >"$blddir/$name.install.log" 2>&1 || {
    tail -n 40 "$blddir/$name.install.log" >&2
    exit 1
  }
}

# Keep the host's pkg-config files out of the cross builds.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export PKG_CONFIG_PATH=

# --- libzmq ----------------------------------------------------------------
zmq_args=(-DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DBUILD_TESTS=OFF -DWITH_DOCS=OFF
  -DWITH_PERF_TOOL=OFF -DWITH_LIBSODIUM=OFF -DWITH_LIBBSD=OFF -DENABLE_DRAFTS=OFF
  -DZMQ_HAVE_IPC=OFF -DENABLE_CPACK=OFF -DCMAKE_SYSTEM_VERSION=10.0)
zmq_recipe="libzmq $zmq_version ${zmq_args[*]}"
if stamp_ok libzmq "$zmq_recipe"; then
  log "libzmq $zmq_version: cached"
else
  src=$(fetch_source zeromq3 "$zmq_version")
  log "libzmq $zmq_version: building"
  cross_build libzmq "$src" "${zmq_args[@]}"
  stamp_set libzmq "$zmq_recipe"
fi

# --- JsonCpp ---------------------------------------------------------------
jsoncpp_args=(-DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON)
jsoncpp_recipe="jsoncpp $jsoncpp_version ${jsoncpp_args[*]}"
if stamp_ok jsoncpp "$jsoncpp_recipe"; then
  log "JsonCpp $jsoncpp_version: cached"
else
  src=$(fetch_source libjsoncpp "$jsoncpp_version")
  log "JsonCpp $jsoncpp_version: building"
  cross_build jsoncpp "$src" "${jsoncpp_args[@]}"
  stamp_set jsoncpp "$jsoncpp_recipe"
fi

# --- cppzmq headers --------------------------------------------------------
cppzmq_recipe="cppzmq $(dpkg-query -W -f='${Version}' cppzmq-dev)"
if stamp_ok cppzmq "$cppzmq_recipe"; then
  log "cppzmq headers: cached"
else
  for h in zmq.hpp zmq_addon.hpp; do
    path=$(dpkg -L cppzmq-dev | grep -E "/include/$h\$" | head -n1)
    [ -n "$path" ] || { echo "windows-deps.sh: cppzmq-dev has no $h" >&2; exit 1; }
    install -m 0644 "$path" "$prefix/include/$h"
  done
  log "cppzmq headers: copied"
  stamp_set cppzmq "$cppzmq_recipe"
fi

# --- GoogleTest ------------------------------------------------------------
gtest_src=/usr/src/googletest
gtest_args=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF -Dgtest_build_tests=OFF)
gtest_recipe="googletest $(dpkg-query -W -f='${Version}' googletest) ${gtest_args[*]}"
if stamp_ok googletest "$gtest_recipe"; then
  log "GoogleTest: cached"
else
  [ -f "$gtest_src/CMakeLists.txt" ] || { echo "windows-deps.sh: no $gtest_src" >&2; exit 1; }
  log "GoogleTest: building"
  cross_build googletest "$gtest_src" "${gtest_args[@]}"
  stamp_set googletest "$gtest_recipe"
fi

log "prefix ready: $prefix"
