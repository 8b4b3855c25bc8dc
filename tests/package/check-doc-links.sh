#!/usr/bin/env bash
# Every relative link in the installed documentation (README, CHANGELOG,
# CONTRIBUTING, docs/, examples/, and the API reference when built) names a
# file that is installed.
# Usage: check-doc-links.sh <build dir> <source dir>
set -euo pipefail

# shellcheck source=package_lib.sh
. "$(dirname "$0")/package_lib.sh"
install_package
python3 "$source/scripts/check-links.py" "$work/prefix/share/doc/qelhalvex" || fail "broken links"
