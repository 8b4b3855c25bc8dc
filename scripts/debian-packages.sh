#!/usr/bin/env bash
# Builds the Debian packages from debian/ (dpkg-buildpackage -us -uc -b, in
# a copy of the source tree), checks them with lintian (any error or warning
# fails), then installs them in a clean Debian 12 root and uses them there
# (tests/package/check-debian-root.sh; needs root).
# Usage: scripts/debian-packages.sh [--no-root-test]
# The packages land in build/debian/.
set -euo pipefail
cd "$(dirname "$0")/.."

root_test=1
for arg in "$@"; do
    case "$arg" in
        --no-root-test) root_test=0 ;;
        *) echo "debian-packages.sh: unknown option '$arg'" >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh --package --docs
out="$PWD/build/debian"
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
version=$(dpkg-parsechangelog -S Version)
src="$out/qelhalvex-$version"
rm -rf "$out"
mkdir -p "$src"
# The tracked and new files, as a fresh clone would have them.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && cp --parents -P -t "$src" "$f"
done

echo "== dpkg-buildpackage -us -uc -b"
(cd "$src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$jobs} dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; echo "debian-packages.sh: the package build failed (log: $out/build.log)" >&2; exit 1; }
ls -l "$out"/*.deb

echo "== lintian"
changes=$(ls "$out"/qelhalvex_"$version"_*.changes)
lintian --fail-on error,warning --display-info "$changes" | tee "$out/lintian.log"
echo "lintian: no error, no warning"

if [ "$root_test" -eq 1 ]; then
    echo "== install in a clean Debian 12 root"
    bash tests/package/check-debian-root.sh "$out"
fi
