#!/usr/bin/env bash
# The installed package describes itself consistently: the loaded library's
# Version(), the CMake package, `pkg-config --modversion qelhalvex`,
# `qel-broker --version`, `qel-client --version`, both man pages, the dated
# section of CHANGELOG.md and debian/changelog give one version; each man
# page has the whole usage as its SYNOPSIS, ENVIRONMENT, FILES, EXIT STATUS
# and a SEE ALSO that names the other tool, not itself; the licence,
# changelog, README, docs and examples are installed under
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
    MANWIDTH=200 man -l "$page" 2>/dev/null >"$work/$tool.txt"
    for section in SYNOPSIS ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"; do
        grep -qx "$section" "$work/$tool.txt" || fail "$page has no $section section"
    done
    # The whole usage in SYNOPSIS, and none of it left in DESCRIPTION.
    synopsis=$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' "$work/$tool.txt" | tr -s ' \n' ' ')
    usage=$("$prefix/bin/$tool" --help | sed -n '1,/^$/p' | sed 's/^Usage: //' | tr -s ' \n' ' ')
    [[ "$synopsis" == *"${usage% }"* ]] || fail "$page: SYNOPSIS is '$synopsis', the usage '$usage'"
    see_also=$(sed -n '/^SEE ALSO$/,/^[A-Z]/p' "$work/$tool.txt")
    grep -q "$tool(1)" <<<"$see_also" && fail "$page names itself under SEE ALSO"
    echo "ok: $tool --version and its man page say $runtime"
done

echo "== the release: CHANGELOG.md and debian/changelog"
grep -qE "^## \[$runtime\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$" "$source/CHANGELOG.md" \
    || fail "CHANGELOG.md has no dated section '## [$runtime] - YYYY-MM-DD'"
debian_version=$(sed -n '1s/^qelhalvex (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "$debian_version" = "$runtime" ] || fail "debian/changelog says '$debian_version', Version() '$runtime'"
echo "ok: CHANGELOG.md and debian/changelog have $runtime"

echo "== documentation under share/doc/qelhalvex"
doc="$prefix/share/doc/qelhalvex"
for file in README.md LICENSE CHANGELOG.md docs/store.md docs/protocol.md docs/broker.md examples/README.md \
    examples/echo_server/main.cpp examples/echo_server/CMakeLists.txt; do
    cmp -s "$doc/$file" "$source/$file" || fail "$doc/$file is missing or differs from the source's"
done
grep -q '^MIT License$' "$doc/LICENSE" || fail "$doc/LICENSE is not the MIT License"
echo "ok: README, LICENSE, CHANGELOG, docs and examples installed; pkg-config, Version(), the tools and man agree on $runtime"
