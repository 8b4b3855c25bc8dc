#!/usr/bin/env bash
# The installed package describes itself consistently: the loaded library's
# Version(), the CMake package, `pkg-config --modversion qelhalvex`,
# `qel-broker --version`, `qel-client --version` and both man pages give one
# version; the licence, changelog, README, docs and examples are installed under
# share/doc/qelhalvex, and the man pages under share/man/man1.
# Exits 77 (skipped) for a static build.
# Usage: check-metadata.sh <build dir> <source dir>
set -euo pipefail

# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
here="$source/tests/package"
prefix="$work/prefix"
require_shared_build

echo "== install into $prefix and build the consumer"
install_package
configure_consumer "$here/consumer" "$work/consumer"
cmake --build "$work/consumer" --target version_app >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    fail "building the consumer"
}

echo "== one version everywhere"
runtime=$("$work/consumer/version_app") || fail "version_app: $runtime"
echo "Version(): $runtime"
pc=$(find "$prefix" -name qelhalvex.pc -print -quit)
[ -n "$pc" ] || fail "no qelhalvex.pc under $prefix"
modversion=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --modversion qelhalvex)
[ "$modversion" = "$runtime" ] || fail "pkg-config --modversion says '$modversion', Version() '$runtime'"
grep -qx "# QelHalvex $runtime, licensed under the MIT License:" "$pc" || fail "$pc does not name the licence"

for tool in qel-broker qel-client; do
    [ -x "$prefix/bin/$tool" ] || fail "$tool is not installed"
    first=$("$prefix/bin/$tool" --version | head -n 1)
    [ "$first" = "$tool (QelHalvex) $runtime" ] || fail "$tool --version says '$first'"
    page="$prefix/share/man/man1/$tool.1"
    [ -f "$page" ] || fail "no man page $page"
    # The page's title line carries the version help2man read from the tool.
    grep -q "^\.TH \"*$(echo "$tool" | tr '[:lower:]' '[:upper:]')\"* .*\"QelHalvex $runtime\"" "$page" \
        || fail "$page does not carry version $runtime: $(grep '^\.TH' "$page")"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^QelHalvex $runtime " \
        || fail "man -l $page does not show QelHalvex $runtime"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^SEE ALSO" || fail "$page has no SEE ALSO section"
    echo "ok: $tool --version and its man page say $runtime"
done

echo "== documentation under share/doc/qelhalvex"
doc="$prefix/share/doc/qelhalvex"
for file in README.md LICENSE CHANGELOG.md docs/store.md docs/protocol.md examples/README.md \
    examples/echo_server/main.cpp examples/echo_server/CMakeLists.txt; do
    cmp -s "$doc/$file" "$source/$file" || fail "$doc/$file is missing or differs from the source's"
done
grep -q '^MIT License$' "$doc/LICENSE" || fail "$doc/LICENSE is not the MIT License"
echo "ok: README, LICENSE, CHANGELOG, docs and examples installed; pkg-config, Version(), the tools and man agree on $runtime"
