#!/usr/bin/env bash
# The installed API reference in a browser: headless Chromium renders its
# start page and the Result class page (neither screenshot blank), the start
# page leads to the README, and no relative link below share/doc/qelhalvex
# is broken.
# Exits 77 (skipped) without chromium or without the reference in the build
# (QELHALVEX_BUILD_API_DOCS=OFF).
# Usage: check-api-pages.sh <build dir> <source dir>
set -euo pipefail

# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
case "$(cache_value QELHALVEX_BUILD_API_DOCS | tr '[:lower:]' '[:upper:]')" in
    ON | 1 | YES | TRUE | Y) ;;
    *) echo "skipped: the build has no API reference (QELHALVEX_BUILD_API_DOCS=OFF)"; exit 77 ;;
esac
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "skipped: no chromium on PATH (scripts/install-deps.sh --docs)"; exit 77; }

install_package
api="$work/prefix/share/doc/qelhalvex/api"
class_page="$api/classTorvel_1_1Qel_1_1Halvex_1_1Result.html"
[ -f "$api/index.html" ] || fail "no $api/index.html"
[ -f "$class_page" ] || fail "no class page $class_page"
grep -q 'href="../README.md"' "$api/index.html" || fail "the start page does not lead to the README"

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
shot() {
    local page=$1 png=$2 profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" "${sandbox[@]}" --window-size=1200,900 \
        --screenshot="$png" "file://$page" >"$work/chromium.log" 2>&1 \
        || { cat "$work/chromium.log"; fail "chromium on $page"; }
    [ -s "$png" ] || { cat "$work/chromium.log"; fail "chromium left no screenshot of $page"; }
    python3 "$source/tests/package/png_check.py" "$png" || fail "the screenshot of $page is blank"
}
shot "$api/index.html" "$work/index.png"
shot "$class_page" "$work/class.png"

python3 "$source/scripts/check-links.py" "$work/prefix/share/doc/qelhalvex" || fail "broken links"
echo "ok: the start page and the Result page render; every relative link resolves"
