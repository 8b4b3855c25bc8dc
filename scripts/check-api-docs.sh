#!/usr/bin/env bash
# Builds the API reference from the exported headers and fails on any
# Doxygen warning (an undocumented class, function, member or enum value, a
# broken reference, an unknown tag).
# Usage: scripts/check-api-docs.sh [output dir]   (default build/api-docs)
#
# Fixing a warning: document the entity with a `///` comment right above it
# (a plain `//` comment is invisible to Doxygen); for a group of overloads
# or numbers, one `///` comment with `/// @{` ... `/// @}` around them. Write
# `<name>` in backticks, or Doxygen takes it for an HTML tag, and `\\` for a
# backslash. A file's own comment starts with `/// \file`.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/api-docs}
command -v doxygen >/dev/null || scripts/install-deps.sh --docs
version=$(sed -n 's/^#define QELHALVEX_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    include/torvel/qel/halvex/version.h | paste -sd.)
rm -rf "$out"
mkdir -p "$out"
log="$out/warnings.log"
status=0
{ cat Doxyfile; echo "OUTPUT_DIRECTORY = \"$out\""; echo "PROJECT_NUMBER = $version"; } \
    | doxygen - >"$out/doxygen.log" 2>"$log" || status=$?
if [ -s "$log" ] || [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "check-api-docs.sh: $(grep -c . "$log") Doxygen warning(s); see the comment at the top of this script" >&2
    exit 1
fi
echo "check-api-docs.sh: no warnings; the reference is $out/html/index.html"
