#!/usr/bin/env bash
# Renders the pictures of docs/ from their text sources (Graphviz):
# docs/<name>.dot -> docs/<name>.svg. Commit both.
# Usage: scripts/render-docs.sh   (needs `dot`: scripts/install-deps.sh --docs)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dot >/dev/null; then
  echo "render-docs.sh: dot not found; run scripts/install-deps.sh --docs" >&2
  exit 2
fi
for source in docs/*.dot; do
  dot -Tsvg "$source" -o "${source%.dot}.svg"
  echo "render-docs.sh: ${source%.dot}.svg"
done
